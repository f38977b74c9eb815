#include "sync_status.h"

#include "core/errors.h"

namespace morvell {

SyncStatus SyncStatus::progress(QString text)
{
    return {Kind::Progress, std::move(text)};
}

SyncStatus SyncStatus::done(QString text)
{
    return {Kind::Done, std::move(text)};
}

SyncStatus SyncStatus::error(const QString &cause)
{
    return {Kind::Error, QStringLiteral("Error: ") + cause};
}

SyncStatus SyncStatus::error(const std::exception_ptr &exception)
{
    SyncStatus status = error(errorText(exception));
    try {
        std::rethrow_exception(exception);
    } catch (const Failure &failure) {
        // Its text only adds "Exception: " to the message, which tells the user nothing.
        status.m_short = failure.message();
    } catch (...) {
    }
    return status;
}

} // namespace morvell
