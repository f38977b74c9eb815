#pragma once

#include "state/sync_controller.h"

#include <QCoro/QCoroTask>

namespace morvell {

// A built-in inbox to try the extraction on without an account: a few e-mails stored under a
// sample account, then extracted like any other.
class SampleInbox {
public:
    SampleInbox(StateContext &context, AccountSession &session, MailLists &lists, SyncController &sync)
        : m_context(context), m_session(session), m_lists(lists), m_sync(sync)
    {
    }

    QCoro::Task<> load();

private:
    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    SyncController &m_sync;
};

} // namespace morvell
