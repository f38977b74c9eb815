#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <utility>

namespace morvell {

// A desktop notification with at most one action.
struct Notification {
    QString summary;
    QString body;
    // The action's label ("Open"); empty for none.
    QString actionLabel;
};

// Shows desktop notifications. Where the desktop has no notification service a notification is
// dropped (with one log line), never an error: they are a convenience.
class Notifier {
public:
    virtual ~Notifier() = default;
    // `onAction` runs, at most once, when the user takes the notification's action.
    virtual void show(const Notification &notification, std::function<void()> onAction) = 0;
};

// Keeps what it was asked to show; a test takes an action with invoke().
class MemoryNotifier : public Notifier {
public:
    struct Shown {
        Notification notification;
        std::function<void()> onAction;
    };

    void show(const Notification &notification, std::function<void()> onAction) override
    {
        shown.append({notification, std::move(onAction)});
    }
    void invoke(qsizetype index)
    {
        if (auto action = std::exchange(shown[index].onAction, {}))
            action();
    }

    QList<Shown> shown;
};

} // namespace morvell
