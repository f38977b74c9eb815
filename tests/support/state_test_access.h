#pragma once

#include "state/app_state.h"
#include "support/wait.h"

#include <optional>

namespace morvell {

// Puts the state's fields where a test needs them and announces the change as the state would.
class StateTestAccess {
public:
    static void setAccount(AppState &s, std::shared_ptr<Account> account)
    {
        s.lists()->setAccount(account);
        s.session()->setAccount(std::move(account));
        s.session()->flush(true);
    }
    // The lists as a source and a read would leave them, through the lists' own operations.
    static void setLabels(AppState &s, QList<MailLabel> labels, const QString &selected)
    {
        s.lists()->setLabels(std::move(labels));
        if (selected != s.lists()->selectedLabelId())
            s.lists()->selectLabel(selected);
    }
    static void setEmails(AppState &s, QList<EmailMessage> emails)
    {
        testing::wait(s.lists()->showStored(std::move(emails), s.lists()->tasks()));
    }
    static void setTasks(AppState &s, QList<Task> tasks)
    {
        testing::wait(s.lists()->showStored(s.lists()->emails(), std::move(tasks)));
    }
    struct Progress {
        std::optional<int> fetchTotal = std::nullopt;
        int fetched = 0;
        int extracted = 0;
        int found = 0;
        bool fetching = false;
        bool extracting = false;
        std::optional<double> tokensPerSecond = std::nullopt;
        std::optional<double> secondsPerEmail = std::nullopt;
    };
    static void setProgress(AppState &s, const Progress &p)
    {
        SyncController &sync = *s.sync();
        MailboxFetch &fetch = sync.m_fetch;
        ExtractionQueue &queue = *s.extraction();
        fetch.m_fetchTotal = p.fetchTotal;
        fetch.m_fetchedCount = p.fetched;
        fetch.m_fetching = p.fetching;
        queue.m_extractedCount = p.extracted;
        queue.m_tasksFound = p.found;
        queue.m_extracting = p.extracting;
        queue.m_tokensPerSecond = p.tokensPerSecond;
        queue.m_secondsPerEmail = p.secondsPerEmail;
        Q_EMIT sync.progressChanged();
        Q_EMIT queue.progressChanged();
    }
    // The extraction's model being read in before its first e-mail.
    static void setLoadingModel(AppState &s, bool loading)
    {
        s.extraction()->m_loadingModel = loading;
        Q_EMIT s.extraction()->progressChanged();
    }
    // A look at the server nobody asked for could not reach it.
    static void setOffline(AppState &s, bool offline) { s.sync()->setOffline(offline); }
    // The desktop notification of tasks found in live mail.
    static void announce(AppState &s, const QList<Task> &tasks) { s.live()->announce(tasks); }
    // The run an extraction started now would capture.
    static SyncRun currentRun(AppState &s) { return s.sync()->captureRun(s.sync()->generation()); }
};

} // namespace morvell
