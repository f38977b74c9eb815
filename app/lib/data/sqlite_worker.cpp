#include "sqlite_worker.h"

#include "sqlite_statement.h"

namespace morvell {

SqliteWorker::SqliteWorker()
{
    m_thread.setObjectName(QStringLiteral("sqlite"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SqliteWorker::~SqliteWorker()
{
    // Close on the thread that owns the connection, before its event loop stops.
    QMetaObject::invokeMethod(
        m_context, [this] { sql::close(m_db); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void SqliteWorker::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

} // namespace morvell
