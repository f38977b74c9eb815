#pragma once

#include "state/app_state.h"

#include <QtQml/qqml.h>

namespace morvell {

// The state is its own layer, outside the QML module; these make the root, its parts and their
// list models known, typed (and uncreatable) types of the module, so that the tools check every
// binding. This is the one place they are registered.
struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(morvell::AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The start sequence creates the one AppState.")
};

struct AccountSessionForeign {
    Q_GADGET
    QML_FOREIGN(morvell::AccountSession)
    QML_NAMED_ELEMENT(AccountSession)
    QML_UNCREATABLE("The state hands out its one AccountSession.")
};

struct MailListsForeign {
    Q_GADGET
    QML_FOREIGN(morvell::MailLists)
    QML_NAMED_ELEMENT(MailLists)
    QML_UNCREATABLE("The state hands out its one MailLists.")
};

struct SyncControllerForeign {
    Q_GADGET
    QML_FOREIGN(morvell::SyncController)
    QML_NAMED_ELEMENT(SyncController)
    QML_UNCREATABLE("The state hands out its one SyncController.")
};

struct ExtractionQueueForeign {
    Q_GADGET
    QML_FOREIGN(morvell::ExtractionQueue)
    QML_NAMED_ELEMENT(ExtractionQueue)
    QML_UNCREATABLE("The state hands out its one ExtractionQueue.")
};

struct LiveControllerForeign {
    Q_GADGET
    QML_FOREIGN(morvell::LiveController)
    QML_NAMED_ELEMENT(LiveController)
    QML_UNCREATABLE("The state hands out its one LiveController.")
};

struct TaskAppForeign {
    Q_GADGET
    QML_FOREIGN(morvell::TaskApp)
    QML_NAMED_ELEMENT(TaskApp)
    QML_UNCREATABLE("The state hands out its one TaskApp.")
};

struct RemindersForeign {
    Q_GADGET
    QML_FOREIGN(morvell::Reminders)
    QML_NAMED_ELEMENT(Reminders)
    QML_UNCREATABLE("The state hands out its one Reminders.")
};

struct MailSearchForeign {
    Q_GADGET
    QML_FOREIGN(morvell::MailSearch)
    QML_NAMED_ELEMENT(MailSearch)
    QML_UNCREATABLE("The state hands out its one MailSearch.")
};

struct TaskListModelForeign {
    Q_GADGET
    QML_FOREIGN(morvell::TaskListModel)
    QML_NAMED_ELEMENT(TaskListModel)
    QML_UNCREATABLE("The lists hand out their task model.")
};

struct EmailListModelForeign {
    Q_GADGET
    QML_FOREIGN(morvell::EmailListModel)
    QML_NAMED_ELEMENT(EmailListModel)
    QML_UNCREATABLE("The lists hand out their e-mail model.")
};

struct LabelListModelForeign {
    Q_GADGET
    QML_FOREIGN(morvell::LabelListModel)
    QML_NAMED_ELEMENT(LabelListModel)
    QML_UNCREATABLE("The lists hand out their label model.")
};

// The status line is a value: its kind and texts are checked like any other binding; its kinds
// are named `SyncStatus.Error` and the like.
struct SyncStatusForeign {
    Q_GADGET
    QML_FOREIGN(morvell::SyncStatus)
    QML_ANONYMOUS
};

namespace SyncStatusKindsForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(morvell::SyncStatusKinds)
QML_NAMED_ELEMENT(SyncStatus)
} // namespace SyncStatusKindsForeign

} // namespace morvell
