/*
 * Loads a built-in demo: a sample Gmail account is set on the session and the lists, five fixed
 * e-mails are stored under its label through the write chain, and the lists are reloaded before
 * the pending extraction runs. The sync status shows busy from before the first write.
 */
#include "sample_inbox.h"

namespace morvell {

namespace {
struct SampleEmail {
    const char *sender;
    const char *subject;
    const char *body;
};

// UTF-8 texts; the bodies are what the extraction is shown off on.
const SampleEmail kSampleEmails[] = {
    {"Dana Whitfield <dana.whitfield@example.com>", "Q3 deck review",
     "Hi \u2014 can you finish the Q3 revenue slides for the Apollo launch by Friday? Send me a draft before EOD "
     "Thursday so I can review. Thanks!"},
    {"GitHub <noreply@github.com>", "[morvell] CI passed on main",
     "All checks have passed for commit df07f13. No action needed."},
    {"Giulia Ferraresi <giulia.ferraresi@example.it>", "Preventivo sito web",
     "Ciao, puoi mandarmi il preventivo aggiornato per il sito entro luned\u00ec? Il cliente aspetta una risposta."},
    {"Payroll <payroll@example.com>", "Submit your timesheet",
     "Reminder: please submit your timesheet for this pay period by end of day today."},
    {"Newsletter <digest@example.com>", "Your weekly digest",
     "The top stories in tech this week, curated for you. Unsubscribe anytime."},
};
} // namespace

QCoro::Task<> SampleInbox::load()
{
    auto account =
        std::make_shared<Account>(MailProvider::gmail, QStringLiteral("demo@morvell.example"), QString(), true);
    m_session.setAccount(account);
    m_lists.setAccount(account);
    m_session.flush();
    m_sync.setBusy(true, SyncStatus::progress(QStringLiteral("Loading sample inbox\u2026")));
    const QDateTime now = QDateTime::currentDateTime();
    const QString key = account->label();
    // The count comes from the array, so adding an entry needs no other change.
    for (int i = 0; i < int(std::size(kSampleEmails)); ++i) {
        EmailMessage e;
        // The ids run from "sample:0" to "sample:4", and the same ids come back on every load, so
        // storing goes through an upsert.
        e.id = QStringLiteral("sample:%1").arg(i);
        e.account = key;
        e.sender = QString::fromUtf8(kSampleEmails[i].sender);
        e.subject = QString::fromUtf8(kSampleEmails[i].subject);
        e.body = QString::fromUtf8(kSampleEmails[i].body);
        e.label = QStringLiteral("INBOX");
        // Each e-mail is an hour older than the one before: e-mail 2 is dated two hours before
        // now.
        e.date = Timestamp(now.addSecs(-3600 * i));
        // The lambda holds its own copy of the message and a shared handle to the database,
        // because the write chain may run it after this call has queued it.
        auto upsert = [db = m_context.sharedDb(), e] { return db->upsertEmail(e); };
        co_await m_context.dbWrite(upsert);
    }
    co_await m_lists.reload();
    // Extraction comes after the reload, so the stored e-mails are already in the lists when it
    // begins.
    co_await m_sync.extractPending();
}

} // namespace morvell
