#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <utility>

namespace morvell {

// A desktop notification with at most two actions.
struct Notification {
    QString summary;
    QString body;
    // The action's label ("Open"), also taken by a click on the notification; empty for none.
    QString actionLabel;
    // A second action beside it ("Done"); only with a first one.
    QString secondActionLabel;
};

// Shows desktop notifications. Where the desktop has no notification service a notification is
// dropped (with one log line), never an error: they are a convenience.
class Notifier {
public:
    virtual ~Notifier() = default;
    // `onAction` runs when the user takes the notification's action, `onSecondAction` for the
    // second one; at most one of them, once.
    virtual void show(const Notification &notification, std::function<void()> onAction,
                      std::function<void()> onSecondAction = {}) = 0;
};

// Keeps what it was asked to show; a test takes an action with invoke().
class MemoryNotifier : public Notifier {
public:
    struct Shown {
        Notification notification;
        std::function<void()> onAction;
        std::function<void()> onSecondAction;
    };

    void show(const Notification &notification, std::function<void()> onAction,
              std::function<void()> onSecondAction = {}) override
    {
        shown.append({notification, std::move(onAction), std::move(onSecondAction)});
    }
    void invoke(qsizetype index, bool second = false)
    {
        auto action = std::exchange(shown[index].onAction, {});
        auto other = std::exchange(shown[index].onSecondAction, {});
        if (auto &taken = second ? other : action)
            taken();
    }

    QList<Shown> shown;
};

} // namespace morvell
