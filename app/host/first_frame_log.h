#pragma once

class QQuickView;

namespace morvell {

// With MORVELL_LOG_FIRST_FRAME set (bench/startup), writes one line to stderr when the first
// frame that holds the home screen's list with its rows has been shown: "first frame: " and the steady
// clock's reading in milliseconds, to compare with the time the process was started.
void logFirstFrameIfAsked(QQuickView &view);

} // namespace morvell
