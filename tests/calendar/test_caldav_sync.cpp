// The two-way pass against real CalDAV servers (Radicale and Xandikos), another client's changes
// made with plain requests, and a real task app (vdirsyncer and todoman) on the other side.
#include "calendar/caldav_server.h"
#include "calendar/caldav_sync.h"
#include "core/errors.h"
#include "data/app_db.h"
#include "export/ical_parts.h"
#include "platform/config.h"
#include "support/cli.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <libical/ical.h>
#include <sqlite3.h>

using namespace morvell;
using morvell::testing::CaldavServer;
using morvell::testing::wait;

namespace {
// The account key used for every e-mail, task and pass in these tests. taskUid builds each to-do's
// UID from it, so href() points at the members a pass writes. The tick test uses a different key
// to show that another account's task is refused.
const QString kKey = QStringLiteral("imap:me@example.com");

// The rows of a table as text, to tell whether a pass wrote anything.
QString dump(const QString &path, const char *statement)
{
    // Opened read-only, so inspecting a case file cannot change the state being compared. Each
    // cell is followed by '|' and each row by a newline, so one row holding 1 reads "1|\n".
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    // A length of -1 makes SQLite read the statement up to its terminating NUL.
    sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr);
    QString out;
    // Every row is appended until the step no longer yields SQLITE_ROW.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // SQLite gives a null pointer for an SQL NULL, which is written as the word NULL so it
            // differs from an empty text.
            const auto *text = sqlite3_column_text(stmt, i);
            out += (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL")) +
                   QLatin1Char('|');
        }
        out += QLatin1Char('\n');
    }
    // The statement is finalized before the connection is closed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Runs one statement on the case file behind AppDb's back. The tests use it to delete the sync
// records or overwrite the stored sync token, and no result is read.
void exec(const QString &path, const QString &statement)
{
    sqlite3 *db = nullptr;
    // sqlite3_open opens the file for reading and writing, and creates it if it is missing.
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Three tables joined into one text. When the texts taken before and after a pass or a refused run
// are equal, nothing was written. Tasks and links are ordered by key, so row order cannot make
// equal states differ.
QString dumpState(const QString &path)
{
    return dump(path, "SELECT * FROM tasks ORDER BY id") +
           dump(path, "SELECT * FROM calendar_links ORDER BY email_id") + dump(path, "SELECT * FROM calendar_accounts");
}

// The fields of a to-do read back from the server. found stays false when the body did not parse
// or held no VTODO, and every other field then keeps its default.
struct Todo {
    bool found = false;
    QString summary, description, url, category, status;
    QDate due;
    bool completedStamp = false;
    int alarms = 0;
};

Todo readTodo(const QByteArray &text)
{
    Todo t;
    // icalparser_parse_string returns null on text it cannot parse, so root is tested before its
    // first VTODO is looked up.
    IcalComponent root(icalparser_parse_string(text.constData()));
    icalcomponent *todo = root ? icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT) : nullptr;
    if (!todo)
        return t;
    t.found = true;
    t.summary = QString::fromUtf8(icalcomponent_get_summary(todo));
    // DESCRIPTION may be absent, and a null result becomes an empty text.
    t.description = QString::fromUtf8(icalcomponent_get_description(todo) ? icalcomponent_get_description(todo) : "");
    if (icalproperty *p = icalcomponent_get_first_property(todo, ICAL_URL_PROPERTY))
        t.url = QString::fromUtf8(icalproperty_get_url(p));
    if (icalproperty *p = icalcomponent_get_first_property(todo, ICAL_CATEGORIES_PROPERTY))
        t.category = QString::fromUtf8(icalproperty_get_categories(p));
    // The status as iCalendar text, such as "COMPLETED" or "NEEDS-ACTION", which twoWayPass
    // compares directly.
    t.status = QString::fromUtf8(icalproperty_status_to_string(icalcomponent_get_status(todo)));
    if (icalproperty *p = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
        const icaltimetype due = icalproperty_get_due(p);
        // Only a date-valued DUE is kept. A DUE with a time of day leaves due invalid, so a date
        // check against it fails.
        if (due.is_date)
            t.due = QDate(due.year, due.month, due.day);
    }
    // Only records whether a COMPLETED timestamp exists, not its value.
    t.completedStamp = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
    // Counts VALARM subcomponents. The pushed m1, which has a due day, is expected to carry one,
    // and m2 none.
    t.alarms = icalcomponent_count_components(todo, ICAL_VALARM_COMPONENT);
    return t;
}

// What another client does to a to-do: the change, and the LAST-MODIFIED it writes.
enum class Peer { none, tick, untick, editSummary, remove };
// Ours: a tick, the record of the to-dos lost (as after a restore of an older file), a sync
// token the server does not know, or the task extracted again (a new row, open).
enum class Local { none, tick, untick, forget, forgetAndTick, unknownToken, reextract };

} // namespace

// Both servers start once for the whole run and are shared. Each test case gets its own database
// file and its own collection through freshCase, so cases cannot see each other's to-dos or
// records.
class TestCaldavSync : public QObject {
    Q_OBJECT

    morvell::testing::FakePlatform m_platform;
    // Both live until the object is destroyed, and the CaldavServer destructor stops them.
    CaldavServer m_radicale;
    CaldavServer m_xandikos;
    // Holds the case databases, the password files and the task app's folder.
    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<AppDb> m_db;
    // Numbers both the database file and the collection, so the third case uses case3.db and
    // list3/.
    int m_collections = 0;

    // Any name other than Xandikos's resolves to the Radicale server.
    CaldavServer &server(const QString &name) { return name == m_xandikos.name() ? m_xandikos : m_radicale; }

    // A fresh database with two listed tasks, and a collection of its own.
    QString freshCase(CaldavServer &on)
    {
        // The previous case's handle is dropped here before the next file is opened.
        m_db.reset();
        m_path = m_dir.filePath(QStringLiteral("case%1.db").arg(++m_collections));
        m_db = wait(AppDb::openFile(m_path));
        // m1 has a project, a due day and a Message-ID, while m2 has none of these. The push
        // checks rely on this contrast: a URL, a due day and an alarm are expected only on m1.
        const QList<std::tuple<QString, QString, QString, QDate, QString>> rows = {
            {QStringLiteral("m1"), QStringLiteral("Send the report"), QStringLiteral("Apollo"), QDate(2026, 12, 18),
             QStringLiteral("<report.1@example.com>")},
            {QStringLiteral("m2"), QStringLiteral("Book the room"), QString(), QDate(), QString()},
        };
        for (const auto &[id, description, project, due, messageId] : rows) {
            EmailMessage e;
            e.id = id;
            e.account = kKey;
            e.sender = QStringLiteral("Ann Lee <ann@example.com>");
            e.subject = QStringLiteral("About ") + description;
            e.body = QStringLiteral("Please.");
            // A fixed date and time, so the pushed text does not depend on when the test runs.
            e.date = Timestamp(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
            e.messageId = messageId;
            wait(m_db->upsertEmail(e));
            Task t;
            t.emailId = id;
            t.account = kKey;
            t.isTask = true;
            t.description = description;
            t.projectName = project;
            t.assigner = QStringLiteral("Ann");
            // The due text "Friday" is set only when a due day exists, so m2 has neither.
            t.dueDate = due.isValid() ? QStringLiteral("Friday") : QString();
            t.dueOn = due;
            wait(m_db->saveTask(t));
        }
        // The collection URL, for example base() + "list3/". It is not created here, because the
        // first pass makes the list.
        return on.base() + QStringLiteral("list%1/").arg(m_collections);
    }

    CaldavSyncCounts pass(CaldavServer &on, const QString &collection)
    {
        // No CA file is passed, as the fourth field is empty. wait blocks until the pass ends and
        // returns its counts, or lets its failure through.
        auto running = syncTasks(m_db, kKey, CaldavAccount{collection, on.user(), on.password(), {}});
        return wait(running);
    }

    // Both helpers expect a stored task for the e-mail, and taskId also expects that task to have
    // an id.
    qint64 taskId(const QString &emailId) { return *wait(m_db->taskForEmail(emailId))->id; }
    bool isDoneHere(const QString &emailId) { return wait(m_db->taskForEmail(emailId))->done; }
    static QString href(const QString &collection, const QString &emailId)
    {
        // The member URL is the collection, then taskUid of the account and e-mail, then ".ics".
        // It must follow the same scheme the sync uses, or GET, PUT and DELETE would miss the
        // to-do a pass wrote.
        return collection + QString::fromUtf8(taskUid(kKey, emailId)) + QStringLiteral(".ics");
    }

    // Another client rewrites the to-do: `edit` on its component, LAST-MODIFIED `at`.
    void peerEdit(CaldavServer &on, const QString &url, const std::function<void(icalcomponent *)> &edit,
                  const QDateTime &at)
    {
        // The to-do must already exist on the server, which means the first push made it.
        const CaldavServer::Answer got = on.send("GET", url);
        QCOMPARE(got.status, 200);
        IcalComponent root(icalparser_parse_string(got.body.constData()));
        icalcomponent *todo = icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT);
        // The edit is applied first. Then every LAST-MODIFIED is removed and exactly one carrying
        // `at` is added. The sync compares this time with our own change time.
        edit(todo);
        // The first matching property is looked up again after each removal instead of iterating.
        // The loop ends when none is left.
        for (icalproperty *p = icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY); p;
             p = icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY)) {
            icalcomponent_remove_property(todo, p);
            icalproperty_free(p);
        }
        // `at` becomes a UTC date-time from its epoch seconds, so its time of day is kept and it
        // is not a plain date.
        icalcomponent_add_property(todo, icalproperty_new_lastmodified(icaltime_from_timet_with_zone(
                                             at.toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone())));
        // Any 2xx answer counts as a stored write, because a PUT can answer with more than one
        // success code.
        const int status = on.send("PUT", url, icalText(root.get())).status;
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));
    }

    static void setStatus(icalcomponent *todo, bool done)
    {
        // STATUS, COMPLETED and PERCENT-COMPLETE are all removed, so no old stamp or percentage
        // contradicts the new state. A tick therefore sets STATUS:COMPLETED without adding a
        // COMPLETED timestamp.
        for (icalproperty_kind kind : {ICAL_STATUS_PROPERTY, ICAL_COMPLETED_PROPERTY, ICAL_PERCENTCOMPLETE_PROPERTY})
            for (icalproperty *p = icalcomponent_get_first_property(todo, kind); p;
                 p = icalcomponent_get_first_property(todo, kind)) {
                icalcomponent_remove_property(todo, p);
                icalproperty_free(p);
            }
        icalcomponent_set_status(todo, done ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION);
    }

    // The collection's current sync token, as another client that just listed it would have it.
    QString currentToken(CaldavServer &on, const QString &collection)
    {
        // An empty sync-token asks for the collection from scratch. Only the token in the answer
        // is used.
        const QByteArray body = "<?xml version=\"1.0\"?><d:sync-collection xmlns:d=\"DAV:\"><d:sync-token/>"
                                "<d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>";
        const CaldavServer::Answer answer =
            on.send("REPORT", collection, body, {{"Content-Type", "application/xml"}, {"Depth", "0"}});
        // Captures the text between "sync-token>" and the next '<', whatever namespace prefix the
        // server uses. It gives an empty text when nothing matches.
        const QRegularExpressionMatch token =
            QRegularExpression(QStringLiteral("sync-token>([^<]+)<")).match(QString::fromUtf8(answer.body));
        return token.captured(1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A non-empty text from start() is the error, and it is shown when the check fails. A
        // failure here ends the run before any test.
        QVERIFY(m_dir.isValid());
        const QString radicale = m_radicale.start(CaldavServer::Kind::radicale);
        QVERIFY2(radicale.isEmpty(), qPrintable(radicale));
        const QString xandikos = m_xandikos.start(CaldavServer::Kind::xandikos);
        QVERIFY2(xandikos.isEmpty(), qPrintable(xandikos));
    }

    // Runs after each test row and drops the database handle, so the next case starts from its own
    // file.
    void cleanup() { m_db.reset(); }

    // Each row: the first push, then the other side's change and ours, then a pass that must do what
    // the row says, then one that finds nothing to do and writes nothing.
    void twoWayPass_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("startDone");
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<QDateTime>("peerTime");
        // The peer's change lands after our listing of the collection and before our write.
        QTest::addColumn<bool>("race");
        QTest::addColumn<Local>("local");
        // created, updated, pulled, conflicts, dismissed of the pass after the changes
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("serverSummary"); // empty: the to-do is gone
        QTest::addColumn<bool>("serverDone");
        QTest::addColumn<bool>("localDone");

        // Peer edits stamped `later` win against our change made during the test. Edits stamped
        // `earlier` lose to it, as in the row where our tick is later.
        const QDateTime later = QDateTime::currentDateTimeUtc().addDays(1);
        const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-1);
        const QString ours = QStringLiteral("Send the report");
        const QString edited = QStringLiteral("Send the report (edited on the phone)");
        // "/listing": with the change list turned off, over the members' versions.
        for (const QString &server : {QStringLiteral("radicale"), QStringLiteral("xandikos"),
                                      QStringLiteral("radicale/listing"), QStringLiteral("xandikos/listing")}) {
            // A race and a stale token are the change list's cases.
            const bool tokens = !server.endsWith(QLatin1String("/listing"));
            // The server text goes at the front of each row name, so the four variants stay
            // distinct, for example "xandikos/listing: deleted elsewhere".
            auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(server + QStringLiteral(": ") + QLatin1String(name)));
            };
            row("first push, then nothing") << server << false << Peer::none << later << false << Local::none
                                            << QList<int>{0, 0, 0, 0, 0} << ours << false << false;
            // A tick made only elsewhere counts as one pull, and after it both sides are done.
            row("tick elsewhere comes back") << server << false << Peer::tick << later << false << Local::none
                                             << QList<int>{0, 0, 1, 0, 0} << ours << true << true;
            row("untick elsewhere comes back") << server << true << Peer::untick << later << false << Local::none
                                               << QList<int>{0, 0, 1, 0, 0} << ours << false << false;
            // A tick made only here counts as one update, and the server's to-do becomes
            // COMPLETED.
            row("local tick goes out") << server << false << Peer::none << later << false << Local::tick
                                       << QList<int>{0, 1, 0, 0, 0} << ours << true << true;
            row("local untick goes out") << server << true << Peer::none << later << false << Local::untick
                                         << QList<int>{0, 1, 0, 0, 0} << ours << false << false;
            // The peer changes the summary and we tick. The expected result is one update with no
            // conflict, and the server's to-do keeps the edited summary while carrying our tick.
            row("summary edited elsewhere is kept")
                << server << false << Peer::editSummary << later << false << Local::tick << QList<int>{0, 1, 0, 0, 0}
                << edited << true << true;
            if (tokens)
                row("412: edit between our listing and our write")
                    << server << false << Peer::editSummary << later << true << Local::tick << QList<int>{0, 1, 0, 1, 0}
                    << edited << true << true;
            // Both tasks' sync records are deleted before the pass, while the peer's later tick is
            // on the server. The expected counts are one pull and two conflicts, and both sides
            // end done.
            row("lost record, the tick elsewhere is later")
                << server << false << Peer::tick << later << false << Local::forget << QList<int>{0, 0, 1, 2, 0} << ours
                << true << true;
            // Records lost again, but the peer's untick is stamped a day back and our tick is
            // newer. The expected counts are one update and three conflicts, and both sides end
            // done.
            row("lost record, our tick is later")
                << server << false << Peer::untick << earlier << false << Local::forgetAndTick
                << QList<int>{0, 1, 0, 3, 0} << ours << true << true;
            if (tokens)
                row("token the server does not know")
                    << server << false << Peer::tick << later << false << Local::unknownToken
                    << QList<int>{0, 0, 1, 0, 0} << ours << true << true;
            // The task starts done and a new open row is saved for m1. The next pass is expected
            // to pull the completed state into that row.
            row("extracted again, the tick stays") << server << true << Peer::none << later << false << Local::reextract
                                                   << QList<int>{0, 0, 1, 0, 0} << ours << true << true;
            // The peer deletes the to-do. The expected result is one dismissal, the to-do stays
            // gone, and the task row stays open.
            row("deleted elsewhere") << server << false << Peer::remove << later << false << Local::none
                                     << QList<int>{0, 0, 0, 0, 1} << QString() << false << false;
            if (tokens)
                row("deleted elsewhere, met by our write")
                    << server << false << Peer::remove << later << true << Local::tick << QList<int>{0, 0, 0, 0, 1}
                    << QString() << false << true;
        }
    }

    void twoWayPass()
    {
        QFETCH(QString, server);
        QFETCH(bool, startDone);
        QFETCH(Peer, peer);
        QFETCH(QDateTime, peerTime);
        QFETCH(bool, race);
        QFETCH(Local, local);
        QFETCH(QList<int>, counts);
        QFETCH(QString, serverSummary);
        QFETCH(bool, serverDone);
        QFETCH(bool, localDone);
        const bool listing = server.endsWith(QLatin1String("/listing"));
        // "0" turns the change list off for the listing variants, and an empty text is set for the
        // others.
        config::setOverride(QStringLiteral("caldav.sync-collection"), listing ? QStringLiteral("0") : QString());
        // Clears the override when the function returns, including an early return from a failed
        // QCOMPARE.
        const auto changeList =
            qScopeGuard([] { config::setOverride(QStringLiteral("caldav.sync-collection"), QString()); });
        // The text before the slash picks the server, so "radicale/listing" selects Radicale.
        CaldavServer &on = this->server(server.section(QLatin1Char('/'), 0, 0));
        const QString collection = freshCase(on);
        const QString todo = href(collection, QStringLiteral("m1"));
        // A task ticked before the first push must reach the server as COMPLETED with a COMPLETED
        // stamp.
        if (startDone)
            wait(m_db->setTaskDone(taskId(QStringLiteral("m1")), true));

        // The first push makes the list and one to-do per task, as the task reads.
        const CaldavSyncCounts first = pass(on, collection);
        QCOMPARE(first.created, 2);
        // Listed by versions, the pass keeps no sync token.
        QCOMPARE(dump(m_path, "SELECT sync_token IS NULL FROM calendar_accounts"), listing ? "1|\n" : "0|\n");
        QCOMPARE(first.updated + first.pulled + first.conflicts + first.dismissed, 0);
        const Todo pushed = readTodo(on.send("GET", todo).body);
        QVERIFY(pushed.found);
        QCOMPARE(pushed.summary, QStringLiteral("Send the report"));
        QCOMPARE(pushed.due, QDate(2026, 12, 18));
        QCOMPARE(pushed.category, QStringLiteral("Apollo"));
        QCOMPARE(pushed.url, QStringLiteral("mid:report.1@example.com"));
        QCOMPARE(pushed.status, startDone ? QStringLiteral("COMPLETED") : QStringLiteral("NEEDS-ACTION"));
        QCOMPARE(pushed.completedStamp, startDone);
        QCOMPARE(pushed.alarms, 1);
        // The description carries the project, the assigner, the sender and the subject as
        // separate lines.
        for (const char *part :
             {"Project: Apollo", "Assigner: Ann", "From: Ann Lee <ann@example.com>", "Subject: About Send the report"})
            QVERIFY2(pushed.description.contains(QLatin1String(part)), qPrintable(pushed.description));
        const Todo other = readTodo(on.send("GET", href(collection, QStringLiteral("m2"))).body);
        QVERIFY(other.found);
        QVERIFY(!other.due.isValid());
        QCOMPARE(other.alarms, 0);
        QVERIFY(other.url.isEmpty());

        // The order matters. The peer writes first, then the race token is read, then the local
        // change is made, so a raced token already includes the peer's change.
        switch (peer) {
        case Peer::none:
            break;
        case Peer::tick:
        case Peer::untick:
            peerEdit(
                on, todo, [&](icalcomponent *c) { setStatus(c, peer == Peer::tick); }, peerTime);
            break;
        case Peer::editSummary:
            peerEdit(
                on, todo, [&](icalcomponent *c) { icalcomponent_set_summary(c, serverSummary.toUtf8().constData()); },
                peerTime);
            break;
        case Peer::remove:
            QCOMPARE(on.send("DELETE", todo).status / 100, 2);
            break;
        }
        if (race)
            exec(m_path,
                 QStringLiteral("UPDATE calendar_accounts SET sync_token = '%1'").arg(currentToken(on, collection)));
        switch (local) {
        case Local::none:
            break;
        case Local::tick:
        case Local::untick:
            wait(m_db->setTaskDone(taskId(QStringLiteral("m1")), local == Local::tick));
            break;
        case Local::forgetAndTick:
            // The tick goes through AppDb first, and only then are the records deleted, so the
            // tick's change time is kept.
            wait(m_db->setTaskDone(taskId(QStringLiteral("m1")), true));
            exec(m_path, QStringLiteral("DELETE FROM calendar_links"));
            break;
        case Local::forget:
            exec(m_path, QStringLiteral("DELETE FROM calendar_links"));
            break;
        case Local::reextract: {
            Task again = *wait(m_db->taskForEmail(QStringLiteral("m1")));
            // With no id, saveTask stores a new row for the same e-mail, and done is reset so that
            // row starts open.
            again.id.reset();
            again.done = false;
            wait(m_db->saveTask(again));
            break;
        }
        case Local::unknownToken:
            // A token this server never issued.
            exec(m_path, QStringLiteral("UPDATE calendar_accounts SET sync_token = 'http://example.com/ns/sync/999'"));
            break;
        }

        const CaldavSyncCounts second = pass(on, collection);
        QCOMPARE((QList<int>{second.created, second.updated, second.pulled, second.conflicts, second.dismissed}),
                 counts);
        const Todo after = readTodo(on.send("GET", todo).body);
        // An empty expected summary means the to-do must be gone from the server.
        QCOMPARE(after.found, !serverSummary.isEmpty());
        if (after.found) {
            QCOMPARE(after.summary, serverSummary);
            QCOMPARE(after.status, serverDone ? QStringLiteral("COMPLETED") : QStringLiteral("NEEDS-ACTION"));
            // The due day survives every change in every row.
            QCOMPARE(after.due, QDate(2026, 12, 18));
        }
        QCOMPARE(isDoneHere(QStringLiteral("m1")), localDone);
        // The task row still exists even when its to-do was deleted elsewhere.
        QVERIFY(wait(m_db->taskForEmail(QStringLiteral("m1"))).has_value());

        // Nothing changed since: at most two requests, nothing written on either side, and a
        // to-do deleted elsewhere is not made again.
        const QString before = dumpState(m_path);
        const QByteArray etag = on.send("GET", todo).etag;
        const CaldavSyncCounts third = pass(on, collection);
        // Checks the request count reported by the pass, which here may be at most two.
        QVERIFY2(third.requests <= 2, qPrintable(QString::number(third.requests)));
        QCOMPARE((QList<int>{third.created, third.updated, third.pulled, third.conflicts, third.dismissed}),
                 (QList<int>{0, 0, 0, 0, 0}));
        QCOMPARE(dumpState(m_path), before);
        QCOMPARE(on.send("GET", todo).etag, etag);
    }

    // The companion: one JSON line of counts; a refused password is told as such, leaves the
    // file as it was and the password nowhere in the output.
    void companionPass()
    {
        // The wrong-password rounds need a server that refuses sign-in.
        if (!m_radicale.checksPasswords())
            QSKIP("needs a server that checks passwords");
        const QString collection = freshCase(m_radicale);
        // The handle is dropped so the command-line runs are the only users of the file.
        m_db.reset();
        const QString wrong = m_dir.filePath(QStringLiteral("wrong.pw"));
        const QString right = m_dir.filePath(QStringLiteral("right.pw"));
        QVERIFY(morvell::testing::writeFile(wrong, "not-the-password\n"));
        // The right password file ends with a newline, and the run with it must still sign in.
        QVERIFY(morvell::testing::writeFile(right, m_radicale.password().toUtf8() + "\n"));
        auto run = [&](const QString &passwordFile) {
            return morvell::testing::runCli({QStringLiteral("caldav"), QStringLiteral("--db"), m_path,
                                             QStringLiteral("--account"), kKey, QStringLiteral("--url"), collection,
                                             QStringLiteral("--user"), m_radicale.user(),
                                             QStringLiteral("--password-file"), passwordFile});
        };
        // Round 0 runs before anything was synced and is expected to create 2. Round 1 runs after
        // the list exists and is expected to create 0.
        for (int round = 0; round < 2; ++round) {
            // Refused before anything was synced, and again once the list is known.
            const QString before = dumpState(m_path);
            const auto refused = run(wrong);
            QVERIFY2(refused.finished, refused.err.constData());
            // Exit code 1 for a refused sign-in. The message names the user and the host, but
            // neither password may appear in the output, and the tables must be unchanged.
            QCOMPARE(refused.exitCode, 1);
            QVERIFY2(refused.err.contains("CalDAV sign-in refused for alice at 127.0.0.1"), refused.err.constData());
            QVERIFY(!(refused.out + refused.err).contains("not-the-password"));
            QCOMPARE(dumpState(m_path), before);

            const auto done = run(right);
            QVERIFY2(done.finished && done.exitCode == 0, done.err.constData());
            // Standard output is read as one JSON object of counts.
            const QJsonObject counts = QJsonDocument::fromJson(done.out).object();
            QCOMPARE(counts.value(QStringLiteral("created")).toInt(), round == 0 ? 2 : 0);
            // Every count key must be present, even when its value is zero.
            for (const char *key : {"updated", "pulled", "conflicts", "dismissed"})
                QVERIFY2(counts.contains(QLatin1String(key)), done.out.constData());
            QVERIFY(!(done.out + done.err).contains(m_radicale.password().toUtf8()));
        }
    }

    // The companion's tick: only a listed task of the account, and the change time a pass needs.
    void tickCommand_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("id"); // "m1": the id of that e-mail's task
        QTest::addColumn<bool>("undo");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("done");
        // Exit code 0 ticks or unticks. Code 1 is expected for a task of another account or an
        // unknown id, and code 2 for an id that is not a number. In every failing row m1 stays
        // open.
        QTest::newRow("tick") << kKey << "m1" << false << 0 << true;
        QTest::newRow("untick") << kKey << "m1" << true << 0 << false;
        QTest::newRow("another account's task")
            << QStringLiteral("imap:other@example.com") << "m1" << false << 1 << false;
        QTest::newRow("no such task") << kKey << "9999" << false << 1 << false;
        QTest::newRow("not a number") << kKey << "first" << false << 2 << false;
    }

    void tickCommand()
    {
        QFETCH(QString, account);
        QFETCH(QString, id);
        QFETCH(bool, undo);
        QFETCH(int, exitCode);
        QFETCH(bool, done);
        freshCase(m_radicale);
        if (undo)
            wait(m_db->setTaskDone(taskId(QStringLiteral("m1")), true));
        // The "m1" row is given the task's numeric id, and any other row passes its text
        // unchanged.
        const QString taskArg = id == QLatin1String("m1") ? QString::number(taskId(id)) : id;
        QStringList args{
            QStringLiteral("tick"), QStringLiteral("--db"), m_path, QStringLiteral("--account"), account, taskArg};
        if (undo)
            args << QStringLiteral("--undo");
        const auto run = morvell::testing::runCli(args);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(isDoneHere(QStringLiteral("m1")), done);
        if (exitCode == 0) {
            // The output reports the new state as 1 or 0.
            QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("done")).toInt(), done ? 1 : 0);
            const QList<CalendarTask> tasks = wait(m_db->calendarTasks(kKey));
            const auto ticked = std::find_if(tasks.cbegin(), tasks.cend(), [](const CalendarTask &t) {
                return t.task.emailId == QLatin1String("m1");
            });
            // The tick must record a change time within 600 seconds of now, which a later pass
            // compares with the server's LAST-MODIFIED.
            QVERIFY(ticked->doneChangedAt.isValid());
            QVERIFY(qAbs(ticked->doneChangedAt.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        }
    }

    // A real task app on the other side: vdirsyncer brings our to-dos into a folder, todoman ticks
    // one off there, vdirsyncer takes it back, and the next pass shows it done here.
    void taskAppRoundTrip()
    {
        const QString collection = freshCase(m_radicale);
        QCOMPARE(pass(m_radicale, collection).created, 2);
        const QString root = m_dir.filePath(QStringLiteral("taskapp"));
        // vdirsyncer keeps the to-dos as .ics files under lists/morvell and its own state under
        // status.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/lists/morvell")) &&
                QDir().mkpath(root + QStringLiteral("/status")));
        const QString sync = root + QStringLiteral("/vdirsyncer.conf");
        const QString todo = root + QStringLiteral("/todoman.py");
        QVERIFY(morvell::testing::writeFile(
            sync, QStringLiteral("[general]\nstatus_path = \"%1/status\"\n\n"
                                 "[pair tasks]\na = \"local\"\nb = \"remote\"\ncollections = null\n\n"
                                 "[storage local]\ntype = \"filesystem\"\npath = \"%1/lists/morvell\"\n"
                                 "fileext = \".ics\"\n\n"
                                 "[storage remote]\ntype = \"caldav\"\nurl = \"%2\"\nusername = \"%3\"\n"
                                 "password = \"%4\"\n")
                      .arg(root, collection, m_radicale.user(), m_radicale.password())
                      .toUtf8()));
        QVERIFY(morvell::testing::writeFile(
            todo, QStringLiteral("path = \"%1/lists/*\"\ndate_format = \"%Y-%m-%d\"\ntime_format = \"%H:%M\"\n"
                                 "default_list = \"morvell\"\ncache_path = \"%1/cache.sqlite3\"\n")
                      .arg(root)
                      .toUtf8()));
        // Waits up to 120 seconds. A run succeeds only on a normal exit with code 0, and otherwise
        // its error output is logged.
        auto run = [](const QString &program, const QStringList &args) {
            QProcess process;
            process.start(program, args);
            process.waitForFinished(120000);
            const QByteArray out = process.readAllStandardOutput();
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                qWarning().noquote() << program << args << process.readAllStandardError();
            return std::make_pair(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, out);
        };
        // discover has to run before the first sync.
        QVERIFY(run(QStringLiteral("vdirsyncer"), {QStringLiteral("-c"), sync, QStringLiteral("discover")}).first);
        QVERIFY(run(QStringLiteral("vdirsyncer"), {QStringLiteral("-c"), sync, QStringLiteral("sync")}).first);
        const auto [listed, list] =
            run(QStringLiteral("todoman"),
                {QStringLiteral("--config"), todo, QStringLiteral("--porcelain"), QStringLiteral("list")});
        QVERIFY(listed);
        int number = 0;
        for (const QJsonValue &entry : QJsonDocument::fromJson(list).array())
            if (entry.toObject().value(QStringLiteral("summary")).toString() == QLatin1String("Send the report"))
                number = entry.toObject().value(QStringLiteral("id")).toInt();
        QVERIFY2(number > 0, list.constData());
        QVERIFY(run(QStringLiteral("todoman"),
                    {QStringLiteral("--config"), todo, QStringLiteral("done"), QString::number(number)})
                    .first);
        QVERIFY(run(QStringLiteral("vdirsyncer"), {QStringLiteral("-c"), sync, QStringLiteral("sync")}).first);

        // The tick made in the task app comes back as exactly one pull with no write. m1 is done
        // and m2 stays open.
        const CaldavSyncCounts back = pass(m_radicale, collection);
        QCOMPARE(back.pulled, 1);
        QCOMPARE(back.updated + back.created, 0);
        QVERIFY(isDoneHere(QStringLiteral("m1")));
        QVERIFY(!isDoneHere(QStringLiteral("m2")));
    }

    // From the server's root to the task lists: the principal, its calendar home, the collections
    // that hold to-dos. And the members of a list by ETag listing, for servers without sync tokens.
    void discoveryAndListing_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("radicale") << m_radicale.name();
        QTest::newRow("xandikos") << m_xandikos.name();
    }

    void discoveryAndListing()
    {
        QFETCH(QString, server);
        CaldavServer &on = this->server(server);
        const QString collection = freshCase(on);
        QCOMPARE(pass(on, collection).created, 2);
        const QString root = QUrl(collection).resolved(QUrl(QStringLiteral("/"))).toString();
        CaldavClient client(CaldavAccount{root, on.user(), on.password(), {}});
        auto discovering = client.discover(root);
        const QList<CaldavCollection> found = wait(discovering);
        const auto list =
            std::find_if(found.cbegin(), found.cend(), [&](const CaldavCollection &c) { return c.url == collection; });
        QVERIFY2(list != found.cend(), qPrintable(QString::number(found.size())));
        QVERIFY(list->holdsTasks);
        // The display name the pass gives to the list it made.
        QCOMPARE(list->displayName, QStringLiteral("Morvell Tasks"));
        // Xandikos answers sync-collection without naming it among its reports.
        if (on.kind() == CaldavServer::Kind::radicale)
            QVERIFY(list->offersSyncCollection);

        // Listing by members and their ETags is the path used without sync tokens. Both to-dos of
        // the case must be listed and fetched.
        auto listing = client.members(collection);
        const QList<CaldavMember> members = wait(listing);
        QCOMPARE(members.size(), 2);
        auto fetching = client.fetch(collection, {members[0].href, members[1].href});
        const QList<CaldavObject> objects = wait(fetching);
        QCOMPARE(objects.size(), 2);
        for (const CaldavObject &object : objects) {
            // urlOf turns a member's href into a full URL. The fetched ETag must equal the one a
            // plain GET returns.
            const CaldavServer::Answer got = on.send("GET", client.urlOf(object.href).toString());
            QCOMPARE(object.etag, got.etag);
            QVERIFY(readTodo(object.data).found);
        }
    }

    // A calendar for events only cannot take the tasks: a clear error, and nothing written.
    void eventCalendarIsRefused()
    {
        const QString collection = freshCase(m_radicale);
        // The calendar is made beforehand and declares VEVENT as its only component, so it cannot
        // hold to-dos.
        const QByteArray events = "<?xml version=\"1.0\"?><c:mkcalendar xmlns:d=\"DAV:\" "
                                  "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop>"
                                  "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                                  "</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>";
        QCOMPARE(m_radicale.send("MKCALENDAR", collection, events, {{"Content-Type", "application/xml"}}).status, 201);
        const QString before = dumpState(m_path);
        auto running = syncTasks(m_db, kKey, CaldavAccount{collection, m_radicale.user(), m_radicale.password(), {}});
        // The pass must throw a Failure that names the reason. If wait returns instead, QFAIL ends
        // the test.
        try {
            wait(running);
            QFAIL("an event calendar was taken");
        } catch (const Failure &failure) {
            QVERIFY2(failure.message().contains(QLatin1String("cannot hold to-dos")), qPrintable(failure.message()));
        }
        QCOMPARE(dumpState(m_path), before);
    }

    // Over HTTPS the certificate is checked: a server whose CA is not trusted is refused, one whose
    // CA is added (by option or configuration value) is synced.
    void httpsChecksTheCertificate_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("system CAs only") << "none";
        QTest::newRow("CA file option") << "option";
        QTest::newRow("CA file configured") << "config";
    }

    void httpsChecksTheCertificate()
    {
        QFETCH(QString, how);
        // A TLS server for this test alone, whose destructor stops it when the function returns.
        CaldavServer secure;
        const QString started = secure.start(CaldavServer::Kind::radicale, true);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString collection = freshCase(secure);
        QVERIFY(collection.startsWith(QLatin1String("https://")));
        if (how == QLatin1String("config"))
            config::setOverride(QStringLiteral("caldav.ca-file"), secure.caFile());
        // Clears every override, including the CA file set for the "config" row.
        const auto cleanup = qScopeGuard([] { config::clearOverrides(); });
        const QString before = dumpState(m_path);
        auto running = syncTasks(m_db, kKey,
                                 CaldavAccount{collection, secure.user(), secure.password(),
                                               how == QLatin1String("option") ? secure.caFile() : QString()});
        // Without the test CA trusted, the pass must fail and leave the tables as they were. With
        // the CA given by option or by configuration, it must create both to-dos.
        if (how == QLatin1String("none")) {
            QVERIFY_THROWS_EXCEPTION(Failure, wait(running));
            QCOMPARE(dumpState(m_path), before);
        } else {
            QCOMPARE(wait(running).created, 2);
        }
    }

    // Addresses the client refuses before sending anything, and hrefs that leave the server.
    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("https") << "https://dav.example.com/alice/tasks/" << QString();
        QTest::newRow("http to loopback") << "http://127.0.0.1:5232/alice/tasks/" << QString();
        QTest::newRow("http to localhost") << "http://localhost:5232/" << QString();
        QTest::newRow("http elsewhere") << "http://dav.example.com/alice/tasks/"
                                        << "plain http is allowed to this computer only";
        QTest::newRow("another scheme") << "ftp://dav.example.com/"
                                        << "starts with https://";
        QTest::newRow("user in the address") << "https://alice:pw@dav.example.com/"
                                             << "not in the address";
        QTest::newRow("no host") << "tasks"
                                 << "not a CalDAV address";
    }

    void refusedAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        // The constructor throws a Failure for a refused address. The catch then checks that a
        // refusal was expected and that its message contains the fragment, ignoring case.
        try {
            CaldavClient client(CaldavAccount{url, QStringLiteral("alice"), QStringLiteral("pw"), {}});
            QVERIFY2(error.isEmpty(), "accepted");
            // The server's hrefs stay on its origin.
            QCOMPARE(client.pathOf(QStringLiteral("/alice/tasks/a%40b.ics")), QStringLiteral("/alice/tasks/a@b.ics"));
            // Each of these hrefs leaves the client's origin, by another host, by a
            // scheme-relative host or by another port, and must throw.
            for (const char *away : {"https://evil.example.net/alice/tasks/a.ics", "//evil.example.net/a.ics",
                                     "http://dav.example.com:8443/a.ics"})
                QVERIFY_THROWS_EXCEPTION(Failure, client.pathOf(QLatin1String(away)));
        } catch (const Failure &failure) {
            QVERIFY2(!error.isEmpty() && failure.message().contains(error, Qt::CaseInsensitive),
                     qPrintable(failure.message()));
        }
    }

    // What the user changed here goes to the task app: an edited task's description and day, a
    // task written by hand (of no e-mail) under a UID of its own that stays the same; a task
    // dismissed as not one is left alone there and never written again.
    void userChangesReachTheTaskApp()
    {
        const QString collection = freshCase(m_radicale);
        QCOMPARE(pass(m_radicale, collection).created, 2);
        // m2's ETag is taken before it is dismissed, to show later that the server copy was never
        // rewritten.
        const QByteArray dismissedEtag = m_radicale.send("GET", href(collection, QStringLiteral("m2"))).etag;

        wait(m_db->editTask(taskId(QStringLiteral("m1")), QStringLiteral("Send the Q1 report"), QDate(2026, 12, 21)));
        // A task of no e-mail, since the e-mail id given is empty. Its to-do is found through the
        // emailId returned on the added task.
        const Task added =
            wait(m_db->addTask(kKey, QString(), QStringLiteral("Water the plants"), QDate(2026, 12, 20)));
        wait(m_db->dismissTask(taskId(QStringLiteral("m2"))));

        const CaldavSyncCounts second = pass(m_radicale, collection);
        // Expected: one creation for the task written by hand, one update for the edited m1, and
        // no dismissal counted for the task dismissed here.
        QCOMPARE((QList<int>{second.created, second.updated, second.dismissed}), (QList<int>{1, 1, 0}));
        const Todo edited = readTodo(m_radicale.send("GET", href(collection, QStringLiteral("m1"))).body);
        QCOMPARE(edited.summary, QStringLiteral("Send the Q1 report"));
        QCOMPARE(edited.due, QDate(2026, 12, 21));
        const Todo byHand = readTodo(m_radicale.send("GET", href(collection, added.emailId)).body);
        QVERIFY(byHand.found);
        QCOMPARE(byHand.summary, QStringLiteral("Water the plants"));
        QCOMPARE(byHand.due, QDate(2026, 12, 20));
        // The dismissed task's to-do is left untouched on the server.
        QCOMPARE(m_radicale.send("GET", href(collection, QStringLiteral("m2"))).etag, dismissedEtag);

        // A pass right after must neither create nor update anything, which shows that the
        // hand-written task kept its UID.
        const CaldavSyncCounts third = pass(m_radicale, collection);
        QCOMPARE((QList<int>{third.created, third.updated, third.dismissed}), (QList<int>{0, 0, 0}));
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCaldavSync)
#include "test_caldav_sync.moc"
