#pragma once

#include "data/app_db.h"
#include "state/app_state.h"
#include "support/wait.h"

#include <QTest>

namespace morvell::testing {

inline QStringList ids(const QList<EmailMessage> &emails)
{
    QStringList out;
    for (const EmailMessage &e : emails)
        out << e.id;
    return out;
}

inline QStringList taskEmails(const QList<Task> &tasks)
{
    QStringList out;
    for (const Task &t : tasks)
        out << t.emailId;
    return out;
}

// Waits until nothing of the state runs: no sync, no extraction worker, no launched operation.
inline void waitIdle(const AppState &state, int timeoutMs)
{
    QVERIFY(QTest::qWaitFor(
        [&state] {
            return !state.sync()->busy() && !state.sync()->hasInFlightSync() && !state.extraction()->workerRunning() &&
                   state.runningLaunched() == 0;
        },
        timeoutMs));
}

// The lists are exactly what the database holds for the account and the selected label.
inline void verifyListsMatchDatabase(const MailLists &lists, AppDb &db, const QString &account)
{
    const QList<EmailMessage> stored = wait(db.emails(account, lists.selectedLabelId()));
    QCOMPARE(ids(lists.emails()), ids(stored));
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(lists.emails()[i].extracted, stored[i].extracted);
    QCOMPARE(taskEmails(lists.tasks()), taskEmails(wait(db.tasks(account))));
}

inline void verifyListsMatchDatabase(const AppState &state, AppDb &db)
{
    verifyListsMatchDatabase(*state.lists(), db, state.session()->accountLabel());
}

} // namespace morvell::testing
