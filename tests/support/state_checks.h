#pragma once

#include "app_state.h"
#include "data/app_db.h"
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

// The state's lists are exactly what the database holds for the selected label.
inline void verifyListsMatchDatabase(const AppState &state, AppDb &db)
{
    const QList<EmailMessage> stored = wait(db.emails(state.accountLabel(), state.selectedLabelId()));
    QCOMPARE(ids(state.emails()), ids(stored));
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(state.emails()[i].extracted, stored[i].extracted);
    QCOMPARE(taskEmails(state.tasks()), taskEmails(wait(db.tasks(state.accountLabel()))));
}

} // namespace morvell::testing
