// Due-day reminders in the window, with the clock injected, through a notification service on the
// test session bus: which tasks are reminded when, once, what came due while the program was
// closed, and the "Done" and "Open" actions.
#include "platform/dbus_notifier.h"
#include "support/fake_platform.h"
#include "support/notification_service.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace morvell;
using morvell::testing::NotificationService;
using morvell::testing::wait;

namespace {
// Fixed day that every time in these tests is counted from, so which reminders come due depends
// only on the injected clock and never on the machine's real date.
const QDate kToday(2026, 12, 16);

// Builds a local date-time `dayOffset` days from kToday at the given hour and minute. For example,
// at(-1, 8) is 08:00 the day before and at(1, 9, 1) is 09:01 the day after.
QDateTime at(int dayOffset, int hour, int minute = 0)
{
    return QDateTime(kToday.addDays(dayOffset), QTime(hour, minute));
}
} // namespace

// Each case fills a fresh database file and opens a new AppState whose reminder clock reads m_now.
// The assertions then read what the notification service on the session bus received, in
// m_service.calls.
class TestReminders : public QObject {
    Q_OBJECT

    morvell::testing::FakePlatform m_platform;
    // In-process notification service on the session bus. Its calls list collects each requested
    // notification in arrival order, and invoke() sends an action back for a notification id.
    NotificationService m_service;
    // Holds one database file per case, numbered through m_cases, so no case reopens a file an
    // earlier case wrote.
    QTemporaryDir m_dir;
    std::shared_ptr<AppDb> m_db;
    // Dropped before m_db, in cleanup and in openWindow, since the state holds the database.
    std::unique_ptr<AppState> m_state;
    // The time the injected clock returns. Cases move it forward between looks instead of waiting
    // for real time to pass.
    QDateTime m_now;
    int m_cases = 0;
    // The one account that the rows and the state share; its label() is the account key written on
    // every e-mail and task.
    const std::shared_ptr<Account> m_account =
        std::make_shared<Account>(MailProvider::gmail, QStringLiteral("me@example.com"));

    // Four tasks: due today, yesterday and tomorrow, and one due today that is done.
    void fillDatabase()
    {
        // A new file per case (case1.db, case2.db, …) keeps rows changed by one case, such as m1
        // ticked in actions(), out of the next.
        m_db = wait(AppDb::openFile(m_dir.filePath(QStringLiteral("case%1.db").arg(++m_cases))));
        // Each tuple holds the e-mail id, the description (also used as the subject), the day
        // offset from kToday for dueOn, and the done flag.
        const QList<std::tuple<QString, QString, int, bool>> rows = {
            {QStringLiteral("m1"), QStringLiteral("Pay the invoice"), 0, false},
            {QStringLiteral("m2"), QStringLiteral("Call Bob"), -1, false},
            {QStringLiteral("m3"), QStringLiteral("Renew the passport"), 1, false},
            {QStringLiteral("m4"), QStringLiteral("Water the plants"), 0, true},
        };
        for (const auto &[id, description, day, done] : rows) {
            EmailMessage e;
            e.id = id;
            e.account = m_account->label();
            e.subject = description;
            // Every e-mail has the same date, so only dueOn and done tell the four tasks apart.
            e.date = Timestamp(at(-3, 9).toUTC());
            wait(m_db->upsertEmail(e));
            Task t;
            t.emailId = id;
            t.account = e.account;
            t.isTask = true;
            t.description = description;
            t.dueDate = QStringLiteral("that day");
            t.dueOn = kToday.addDays(day);
            t.done = done;
            wait(m_db->saveTask(t));
        }
    }

    // The window opens at `m_now`, and its first look at the reminders ends.
    void openWindow()
    {
        // The previous state goes before a new one is made on the same database, so a reopened
        // window starts from what is stored, as after a restart.
        m_state.reset();
        m_state = std::make_unique<AppState>(m_db, std::make_shared<morvell::testing::FakeExtractor>());
        // The clock is set before init so the first look already reads m_now. The lambda reads
        // m_now on each call, so later changes to m_now apply without setting the clock again.
        m_state->reminders()->setClock([this] { return m_now; });
        wait(m_state->init());
        // The spy is created before the account is set and the lists reloaded, so a look that
        // follows either is not missed. QTRY_VERIFY then waits for at least one.
        QSignalSpy looked(m_state->reminders(), &Reminders::checked);
        StateTestAccess::setAccount(*m_state, m_account);
        wait(m_state->lists()->reload());
        QTRY_VERIFY(looked.size() >= 1);
    }

    // The notifications the service has been asked for since `from`, by summary.
    QStringList shown(qsizetype from = 0) const
    {
        // Takes the summaries from index `from` on and sorts them, so comparisons do not depend on
        // send order. shown(before) after a later look holds only that look's notifications.
        QStringList summaries;
        for (qsizetype i = from; i < m_service.calls.size(); ++i)
            summaries << m_service.calls[i].summary;
        summaries.sort();
        return summaries;
    }

    // A look at the reminders now, as the timer's would be.
    void look()
    {
        // Exactly one checked signal must follow an explicit check. A second one would mean
        // another look ran at the same time.
        QSignalSpy looked(m_state->reminders(), &Reminders::checked);
        wait(m_state->reminders()->check());
        QCOMPARE(looked.size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Reminders travel over D-Bus, so without a session bus the service could not register;
        // the case fails at once with a hint instead of timing out later.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/lib/with-test-session.sh");
        // start() yields an empty string on success; otherwise QCOMPARE prints the error text it
        // returns.
        QCOMPARE(m_service.start(), QString());
        // The fake platform's own notifier is dropped and a real DBusNotifier is registered in its
        // place, so reminders reach m_service over the bus.
        m_platform.notifier.reset();
        registerPlatformServices({m_platform.settings, m_platform.secureStore, m_platform.directories,
                                  m_platform.urlOpener,
                                  std::make_shared<DBusNotifier>(QStringLiteral("Morvell Tasks"))});
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // Calls and settings are cleared per case, so each data row alone decides the enabled
        // flag, the hour and the last-look time.
        m_service.calls.clear();
        m_platform.settings->values.clear();
        fillDatabase();
    }

    void cleanup()
    {
        m_state.reset();
        m_db.reset();
    }

    // Each row: the settings, when reminders were last looked at (invalid: never), the start, a
    // later look; the reminders each shows. Calls on one connection arrive in order, so waiting
    // for the last expected one shows there was no other before it.
    void reminders_data()
    {
        // Columns: whether reminders are on, the reminder hour, the stored last look, the time the
        // window opens with what it shows then, and a later look with what that look adds.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QDateTime>("lastLook");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QStringList>("atStart");
        QTest::addColumn<QDateTime>("later");
        QTest::addColumn<QStringList>("atLater");

        const QStringList none;
        const QString today = QStringLiteral("Due today: Pay the invoice");
        // The overdue summary carries the due day in the running locale's short format, while
        // today's says "Due today"; building it with QLocale() keeps the test locale-independent.
        const QString yesterday = QStringLiteral("Due ") +
                                  QLocale().toString(kToday.addDays(-1), QLocale::ShortFormat) +
                                  QStringLiteral(": Call Bob");
        // With hour 9, nothing is due at 08:30, and the look at exactly 09:00 reminds today's
        // task, so the hour itself counts.
        QTest::newRow("before the hour, then at it")
            << true << 9 << at(0, 8, 0) << at(0, 8, 30) << none << at(0, 9, 0) << QStringList{today};
        // Opening at 09:05 reminds today's task, and the 11:00 look adds nothing: a task is
        // reminded only once.
        QTest::newRow("shown once") << true << 9 << at(0, 8, 0) << at(0, 9, 5) << QStringList{today} << at(0, 11)
                                    << none;
        // The last look, yesterday at 08:00, came before yesterday's hour, so yesterday's task was
        // never reminded; opening today at 10:00 shows both. The done task and tomorrow's never
        // appear.
        QTest::newRow("missed while closed, shown at the start")
            << true << 9 << at(-1, 8) << at(0, 10) << QStringList{yesterday, today} << at(0, 12) << none;
        // The last look, today at 10:00, is past today's hour, so opening at 12:00 shows nothing.
        // At 09:01 the next day only the task due then is reminded, not the older ones again.
        QTest::newRow("tomorrow's comes tomorrow") << true << 9 << at(0, 10) << at(0, 12) << none << at(1, 9, 1)
                                                   << QStringList{QStringLiteral("Due today: Renew the passport")};
        // With no stored last look, even today's 09:00 reminder, already past at a 10:00 start, is
        // skipped.
        QTest::newRow("first start ever: nothing of the past")
            << true << 9 << QDateTime() << at(0, 10) << none << at(1, 9, 1)
            << QStringList{QStringLiteral("Due today: Renew the passport")};
        // With hour 14, the 10:00 start shows nothing and the 14:00 look reminds today's task.
        QTest::newRow("another hour") << true << 14 << at(0, 8) << at(0, 10) << none << at(0, 14) << QStringList{today};
        // Off: neither the missed task from yesterday nor the next day's reminder appears.
        QTest::newRow("off") << false << 9 << at(-1, 8) << at(0, 10) << none << at(1, 10) << none;
    }

    void reminders()
    {
        QFETCH(bool, enabled);
        QFETCH(int, hour);
        QFETCH(QDateTime, lastLook);
        QFETCH(QDateTime, start);
        QFETCH(QStringList, atStart);
        QFETCH(QDateTime, later);
        QFETCH(QStringList, atLater);
        m_platform.settings->setValue(Reminders::kEnabledKey, enabled ? QStringLiteral("on") : QStringLiteral("off"));
        m_platform.settings->setValue(Reminders::kHourKey, hour);
        // An invalid lastLook leaves the key unset, which is the first-start case; a set one is
        // stored as ISO text in UTC.
        if (lastLook.isValid())
            m_platform.settings->setValue(Reminders::kCheckedKey, lastLook.toUTC().toString(Qt::ISODate));
        // Set before openWindow, since the window's first look reads the clock.
        m_now = start;
        openWindow();
        // A marker notification shows that the ones before it have all arrived.
        auto arrived = [&](const QStringList &expected, qsizetype from) {
            notifier().show({QStringLiteral("marker"), {}, {}, {}}, {});
            QTRY_VERIFY(!m_service.calls.isEmpty() && m_service.calls.last().summary == QLatin1String("marker"));
            m_service.calls.removeLast();
            QCOMPARE(shown(from), expected);
        };
        arrived(atStart, 0);
        // Actions come as identifier and label pairs, per the notification specification: "open"
        // labelled Open and "second" labelled Done. They are checked on the first call only when
        // one was expected and nothing failed.
        if (!QTest::currentTestFailed() && !atStart.isEmpty())
            QCOMPARE(m_service.calls.first().actions, (QStringList{QStringLiteral("open"), QStringLiteral("Open"),
                                                                   QStringLiteral("second"), QStringLiteral("Done")}));
        // The index past the start's notifications, so the later comparison covers only what the
        // later look adds.
        const qsizetype before = m_service.calls.size();
        m_now = later;
        look();
        arrived(atLater, before);
    }

    // "Done" ticks the task as the window's tick does (which the task app then syncs); "Open"
    // asks the window for the task's detail.
    void actions()
    {
        // As in the "missed while closed" row, the last look was yesterday at 08:00 and the window
        // opens at 10:00, so both the overdue task and today's are reminded.
        m_platform.settings->setValue(Reminders::kCheckedKey, at(-1, 8).toUTC().toString(Qt::ISODate));
        m_now = at(0, 10);
        openWindow();
        QTRY_COMPARE(m_service.calls.size(), 2);
        QSignalSpy ticked(m_state->lists(), &MailLists::taskDoneToggled);
        QSignalSpy opened(m_state->live(), &LiveController::taskOpenRequested);
        // Finds a reminder by how its summary ends, since today's and overdue ones have different
        // prefixes.
        const auto call = [&](const QString &summaryEnd) {
            return *std::find_if(m_service.calls.cbegin(), m_service.calls.cend(),
                                 [&](const auto &c) { return c.summary.endsWith(summaryEnd); });
        };
        // "second" is the Done key. The test expects a tick signal for m1, the stored row done,
        // and the held list updated to match.
        m_service.invoke(call(QStringLiteral("Pay the invoice")).id, QStringLiteral("second"));
        QTRY_COMPARE(ticked.size(), 1);
        QCOMPARE(ticked[0][0].toString(), QStringLiteral("m1"));
        QTRY_VERIFY(wait(m_db->taskForEmail(QStringLiteral("m1")))->done);
        const auto held = std::find_if(m_state->lists()->tasks().cbegin(), m_state->lists()->tasks().cend(),
                                       [](const Task &t) { return t.emailId == QLatin1String("m1"); });
        QVERIFY(held != m_state->lists()->tasks().cend() && held->done);
        QCOMPARE(opened.size(), 0);

        // "open" on the overdue reminder asks for m2's detail; the tick count stays at one and
        // m2's stored row stays not done.
        m_service.invoke(call(QStringLiteral("Call Bob")).id, QStringLiteral("open"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toString(), QStringLiteral("m2"));
        QCOMPARE(ticked.size(), 1);
        QVERIFY(!wait(m_db->taskForEmail(QStringLiteral("m2")))->done);
    }
};

// Runs under QCoreApplication, whose event loop carries the bus traffic and timers.
QTEST_GUILESS_MAIN(TestReminders)
#include "test_reminders.moc"
