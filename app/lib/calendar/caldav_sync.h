#pragma once

#include "caldav_client.h"
#include "data/app_db.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

struct CaldavSyncOptions {
    // The hour of the due day's reminder written into each to-do; none: reminders are off.
    std::optional<QTime> reminder = QTime(9, 0);
    // The name of the task list made when the collection is missing.
    QString newCollectionName = QStringLiteral("Morvell Tasks");
    // Runs each database write; the window passes its one write chain. Unset: run directly.
    std::function<QCoro::Task<>(std::function<QCoro::Task<>()>)> write;
    // The clock (UTC); unset: the system's.
    std::function<QDateTime()> now;
};

struct CaldavSyncCounts {
    int created = 0;
    int updated = 0;
    int pulled = 0;    // done marks that came from the task app
    int conflicts = 0; // writes that met a newer version, and done marks changed on both sides
    int dismissed = 0; // to-dos deleted in the task app
    int requests = 0;
    // The e-mails whose tasks took a done mark from the task app, for the lists to follow.
    QList<QString> pulledEmails;

    QJsonObject toJson() const;
};

// One two-way pass between the listed tasks of the mail account `account` and the collection
// `caldav.url` (made when missing): the task app's changes first (a done mark ticked there comes
// back; a to-do deleted there is not written again), then ours (new tasks are created, changed
// fields written into the server's copy, never over an edit made there). A pass with nothing
// changed asks the server once or twice and writes nothing. Throws Failure on what ends the pass
// (sign-in refused, an address refused, an unreadable answer); what it stored until then stays.
QCoro::Task<CaldavSyncCounts> syncTasks(std::shared_ptr<AppDb> db, QString account, CaldavAccount caldav,
                                        CaldavSyncOptions options = {});

} // namespace morvell
