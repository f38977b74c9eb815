#pragma once

#include <QPointer>
#include <initializer_list>

namespace morvell {

// Points `slot` at `next` and runs `refresh` of `receiver` on each of the part's `signals`.
// Returns false when `next` is already the part.
template <class Part, class Receiver>
bool rebindState(QPointer<Part> &slot, Part *next, Receiver *receiver, void (Receiver::*refresh)(),
                 std::initializer_list<void (Part::*)()> signals)
{
    if (next == slot)
        return false;
    if (slot)
        QObject::disconnect(slot, nullptr, receiver, nullptr);
    slot = next;
    if (slot)
        for (auto signal : signals)
            QObject::connect(slot.data(), signal, receiver, refresh);
    return true;
}

} // namespace morvell
