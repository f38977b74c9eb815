#include "ical_file.h"

#include "core/errors.h"
#include "ical_export.h"

#include <QSaveFile>

namespace morvell {

QCoro::Task<qsizetype> exportTasksToFile(std::shared_ptr<AppDb> db, QString account, QString path)
{
    const QList<Task> tasks = co_await db->tasks(account);
    QHash<QString, EmailMessage> emails;
    for (const Task &task : tasks) {
        if (std::optional<EmailMessage> email = co_await db->email(task.emailId))
            emails.insert(task.emailId, *email);
    }
    const QByteArray calendar = tasksToICalendar(tasks, emails);
    // Written whole or not at all: an interrupted export never leaves half a calendar.
    QSaveFile file(path);
    // Senders, subjects and tasks: private like the database, whatever the umask or an older file.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(calendar) != calendar.size() || !file.commit())
        throw Failure(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString());
    co_return tasks.size();
}

} // namespace morvell
