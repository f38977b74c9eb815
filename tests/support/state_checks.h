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

// The state's lists are exactly what the database holds for the selected label.
inline void verifyListsMatchDatabase(const AppState &state, AppDb &db)
{
    const QList<EmailMessage> stored =
        wait(db.emails(state.session()->accountLabel(), state.lists()->selectedLabelId()));
    QCOMPARE(ids(state.lists()->emails()), ids(stored));
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(state.lists()->emails()[i].extracted, stored[i].extracted);
    QCOMPARE(taskEmails(state.lists()->tasks()), taskEmails(wait(db.tasks(state.session()->accountLabel()))));
}

} // namespace morvell::testing
