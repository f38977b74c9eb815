// The lists built on their own over a real database: what a read shows when the account or the
// label changed while it ran.
#include "state/mail_lists.h"
#include "support/fake_platform.h"
#include "support/state_checks.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

namespace {
EmailMessage row(const QString &id, const QString &account, const QString &label)
{
    EmailMessage m;
    m.id = id;
    m.account = account;
    m.label = label;
    m.sender = QStringLiteral("Ann <ann@x.com>");
    m.subject = QStringLiteral("Subject ") + id;
    m.body = QStringLiteral("Body");
    m.date = Timestamp(QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC));
    return m;
}
} // namespace

class TestMailLists : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    std::shared_ptr<AppDb> db;
    std::unique_ptr<StateContext> context;
    std::unique_ptr<MailSearch> search;
    std::unique_ptr<MailLists> lists;
    const std::shared_ptr<Account> ada = std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("ada@x.com"));
    const std::shared_ptr<Account> bob = std::make_shared<Account>(MailProvider::outlook, QStringLiteral("bob@x.com"));

private Q_SLOTS:
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("lists.db"))));
        for (const EmailMessage &m : {row(QStringLiteral("a1"), ada->label(), QStringLiteral("INBOX")),
                                      row(QStringLiteral("a2"), ada->label(), QStringLiteral("STARRED")),
                                      row(QStringLiteral("b1"), bob->label(), QStringLiteral("INBOX"))})
            wait(db->upsertEmail(m));
        context = std::make_unique<StateContext>(db);
        search = std::make_unique<MailSearch>(*context);
        lists = std::make_unique<MailLists>(*context, *search);
    }
    void cleanup()
    {
        // No search the pause launched may resume into freed lists.
        if (lists)
            QTRY_COMPARE(context->runningLaunched(), 0);
        lists.reset();
        search.reset();
        context.reset();
        db.reset();
        platform.reset();
    }

    // A read that finishes after the user moved on shows nothing of what it was started for.
    void readOvertakenByAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("another label") << "label" << QStringList{QStringLiteral("a2")};
        QTest::newRow("another account") << "account" << QStringList{QStringLiteral("b1")};
    }
    void readOvertakenByAChange()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, shown);
        lists->setAccount(ada);
        QCoro::Task<> first = lists->reload();
        if (change == QLatin1String("label"))
            lists->selectLabel(QStringLiteral("STARRED"));
        else
            lists->setAccount(bob);
        wait(std::move(first));
        QVERIFY(lists->emails().isEmpty());
        wait(lists->reload());
        QCOMPARE(ids(lists->emails()), shown);
    }

    // The selected label belongs to the account that listed it: another account (or none after a
    // disconnect) starts at the inbox again; the same account keeps its choice.
    void accountChangeSelectsTheInbox_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("selected");
        QTest::newRow("same account") << "ada"
                                      << "STARRED";
        QTest::newRow("another account") << "bob"
                                         << "INBOX";
        QTest::newRow("disconnected") << "none"
                                      << "INBOX";
    }
    void accountChangeSelectsTheInbox()
    {
        QFETCH(QString, next);
        QFETCH(QString, selected);
        lists->setAccount(ada);
        lists->selectLabel(QStringLiteral("STARRED"));
        wait(lists->reload());
        QSignalSpy label(lists.get(), &MailLists::selectedLabelChanged);
        if (next == QLatin1String("ada"))
            lists->setAccount(ada);
        else if (next == QLatin1String("bob"))
            lists->setAccount(bob);
        else
            lists->clear();
        QCOMPARE(lists->selectedLabelId(), selected);
        QCOMPARE(label.isEmpty(), selected == QLatin1String("STARRED"));
        if (next != QLatin1String("none")) {
            wait(lists->reload());
            verifyListsMatchDatabase(*lists, *db, next == QLatin1String("ada") ? ada->label() : bob->label());
        }
    }

    // A search answer is shown only while the text, account and label it was asked for are the
    // ones in use; a later search for the current text shows its own answer.
    void staleSearchAnswerIsDropped_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("finallyShown");
        QTest::newRow("text typed on") << "text" << QStringList{QStringLiteral("x2")};
        QTest::newRow("text cleared") << "clear"
                                      << QStringList{QStringLiteral("x2"), QStringLiteral("a1"), QStringLiteral("x1")};
        QTest::newRow("another account") << "account" << QStringList{};
    }
    void staleSearchAnswerIsDropped()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, finallyShown);
        EmailMessage alpha = row(QStringLiteral("x1"), ada->label(), QStringLiteral("INBOX"));
        alpha.subject = QStringLiteral("Alpha meeting");
        EmailMessage beta = row(QStringLiteral("x2"), ada->label(), QStringLiteral("INBOX"));
        beta.subject = QStringLiteral("Beta review");
        beta.date = Timestamp(alpha.date.dateTime().addDays(1));
        wait(db->upsertEmail(alpha));
        wait(db->upsertEmail(beta));
        lists->setAccount(ada);
        wait(lists->reload());
        bool alphaShown = false;
        const auto lookAtShown = [&] {
            alphaShown = alphaShown || (lists->filtered() && ids(lists->emailModel()->rows()).contains("x1"));
        };

        search->setText(QStringLiteral("alpha"));
        QCoro::Task<> first = search->search();
        if (change == QLatin1String("text"))
            search->setText(QStringLiteral("beta"));
        else if (change == QLatin1String("clear"))
            search->setText(QStringLiteral("  "));
        else
            lists->setAccount(bob);
        // Watched from the change on: a database that answers before it may show "alpha" rightly.
        connect(search.get(), &MailSearch::answerChanged, this, lookAtShown);
        connect(lists.get(), &MailLists::emailsChanged, this, lookAtShown);
        wait(std::move(first));
        QVERIFY(!alphaShown);

        wait(lists->reload());
        wait(search->search());
        QVERIFY(!alphaShown);
        QCOMPARE(lists->filtered(), change != QLatin1String("clear"));
        QCOMPARE(ids(lists->shownEmails()), finallyShown);
    }

    // Work on its way when the lists go (the state ends with the program, or a test) finishes
    // without them: nothing it does after its wait may touch them.
    void workOutlivesTheLists_data()
    {
        QTest::addColumn<QString>("work");
        for (const char *work : {"tick", "edit", "add", "dismiss", "reload", "one e-mail", "search"})
            QTest::newRow(work) << QString::fromLatin1(work);
    }
    void workOutlivesTheLists()
    {
        QFETCH(QString, work);
        wait(db->addTask(ada->label(), QStringLiteral("a1"), QStringLiteral("Pay"), QDate()));
        lists->setAccount(ada);
        wait(lists->reload());
        const Task task = lists->tasks().value(0);
        const QString key = lists->taskModel()->index(0, 0).data(TaskListModel::KeyRole).toString();
        QVERIFY(task.id && !key.isEmpty());

        std::optional<QCoro::Task<>> running;
        if (work == QLatin1String("tick"))
            lists->startToggleDone(task);
        else if (work == QLatin1String("edit"))
            lists->startEditTask(key, QStringLiteral("Pay now"), QString());
        else if (work == QLatin1String("add"))
            lists->startAddTask(QStringLiteral("Call"), QString(), QString());
        else if (work == QLatin1String("dismiss"))
            lists->startDismissTask(key);
        else if (work == QLatin1String("reload"))
            running.emplace(lists->reload());
        else if (work == QLatin1String("one e-mail"))
            running.emplace(lists->reloadEmail(QStringLiteral("a1")));
        else
            search->setText(QStringLiteral("subject")), running.emplace(search->search());
        lists.reset();
        search.reset();
        // The chain and the readers run in order: once a write and a read after the work are
        // done, so is what the work awaited.
        wait(context->dbWrite([&] { return db->markExtracted(QStringLiteral("a2")); }));
        wait(db->tasks(ada->label()));
        QTest::qWait(20);
        if (running)
            QVERIFY(running->isReady());
    }

    // Rows that change under a shown answer: a found row takes its new version, or leaves, at once;
    // a matching row that comes is brought in by the search that follows; a new list keeps only
    // what is still there.
    void answerFollowsTheRows()
    {
        lists->setAccount(ada);
        wait(lists->reload());
        search->setText(QStringLiteral("subj"));
        wait(search->search());
        QCOMPARE(ids(lists->shownEmails()), QStringList{QStringLiteral("a1")});
        wait(db->upsertEmail(row(QStringLiteral("a3"), ada->label(), QStringLiteral("INBOX"))));
        wait(lists->reloadEmail(QStringLiteral("a3")));
        QTRY_COMPARE(ids(lists->shownEmails()).size(), 2);
        QVERIFY(lists->filtered());
        wait(db->markExtracted(QStringLiteral("a1")));
        wait(lists->reloadEmail(QStringLiteral("a1")));
        QVERIFY(lists->emailFor(QStringLiteral("a1"))->extracted);
        QCOMPARE(lists->shownEmails().size(), 2);
        QVERIFY(std::all_of(lists->shownEmails().cbegin(), lists->shownEmails().cend(),
                            [](const EmailMessage &e) { return e.id != QLatin1String("a1") || e.extracted; }));
        wait(db->wipe(ada->label()));
        wait(lists->reloadEmail(QStringLiteral("a3")));
        QTRY_VERIFY(lists->shownEmails().isEmpty());
        wait(db->upsertEmail(row(QStringLiteral("a1"), ada->label(), QStringLiteral("INBOX"))));
        wait(search->search());
        QCOMPARE(ids(lists->shownEmails()), QStringList{QStringLiteral("a1")});
        wait(db->wipe(ada->label()));
        wait(lists->reload());
        QVERIFY(lists->shownEmails().isEmpty());
        QVERIFY(lists->filtered());
    }
};

QTEST_GUILESS_MAIN(TestMailLists)
#include "test_mail_lists.moc"
