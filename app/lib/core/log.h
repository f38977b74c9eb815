#pragma once

#include <QString>
#include <functional>

namespace morvell {

// The debug log. Every line starts with a bracketed area tag ("[startup] ", "[extract] "…).
// Lines never carry tokens, codes, verifiers or passwords.
void logLine(const QString &line);

// Replaces where lines go (tests capture them); an empty function restores stderr.
using LogSink = std::function<void(const QString &)>;
void setLogSink(LogSink sink);

} // namespace morvell
