/*
 * Sends each log line to the installed sink or, with none, to stderr with a flush. One mutex
 * covers writes and sink changes.
 */
#include "log.h"

#include <QMutex>
#include <cstdio>

namespace morvell {

namespace {
QMutex sinkMutex;
LogSink &sink()
{
    static LogSink s;
    return s;
}
} // namespace

void logLine(const QString &line)
{
    QMutexLocker lock(&sinkMutex);
    if (sink()) {
        // The mutex is held while the sink runs, so a sink must not call logLine itself.
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void setLogSink(LogSink s)
{
    QMutexLocker lock(&sinkMutex);
    sink() = std::move(s);
}

} // namespace morvell
