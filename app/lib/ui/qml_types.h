#pragma once

#include "state/app_state.h"

#include <QtQml/qqml.h>

namespace morvell {

// The state is built in app_core, outside the QML module; these make the root and its parts
// known, typed (and uncreatable) types of the module, so that the tools check every binding.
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

} // namespace morvell
