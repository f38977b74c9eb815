#pragma once

#include "app_state.h"

#include <QtQml/qqml.h>

namespace morvell {

// AppState is built in app_core, outside the QML module; this makes it a known, typed (and
// uncreatable) type of the module, so that the tools check every binding to it.
struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(morvell::AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The start sequence creates the one AppState.")
};

} // namespace morvell
