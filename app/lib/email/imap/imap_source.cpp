#include "imap_source.h"

#include "core/log.h"
#include "email/normalize.h"
#include "imap_client.h"
#include "imap_message.h"
#include "imap_mime.h"
#include "imap_server.h"
#include "imap_syntax.h"
#include "platform/config.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QHash>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>

namespace morvell {

namespace {
// The one mailbox the source reads, whatever label is asked for.
const QString kMailbox = QStringLiteral("INBOX");

// One message found in the mailbox, known by its Date before its body is fetched.
struct Match {
    quint32 sequence = 0;
    std::optional<quint32> uid;
    qint64 size = 0;
    QDateTime date;
    // Stored already: it goes out as a marker and is not fetched.
    bool stored = false;
};

// The matches newest first, named to the server by UID when every one has a UID, else by
// sequence number.
struct Listing {
    QList<Match> matches;
    bool byUid = false;

    quint32 keyOf(const Match &m) const { return byUid ? *m.uid : m.sequence; }
};

// What one FETCH may bring.
struct Budget {
    int messages = 1;
    // Half the configured bytes: two small batches may be held at once (one handed out, the next
    // arriving).
    qint64 bytes = 0;
    // The largest message taken whole; of a larger one only this many first bytes are read.
    qint64 maxMessage = 1;
};

// The stream in steps: a stored marker, the head of a message too large to take whole, or a
// batch of whole messages, each over the matches [start, end).
struct Step {
    enum class Kind { marker, head, batch } kind;
    qsizetype start;
    qsizetype end;
    qint64 bytes;
};

// INTERNALDATE dates a message without a Date header, the same at every fetch.
const QByteArray kDateItems = QByteArrayLiteral("(UID RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (DATE)])");
const QByteArray kBodyItems = QByteArrayLiteral("(UID INTERNALDATE BODY.PEEK[])");

// Expunged meanwhile, or a server that left it out: either way not silently.
void logMissing(quint32 key)
{
    logLine(QStringLiteral("[imap] message %1 was not in the FETCH answer (expunged?); skipped").arg(key));
}

// A message larger than the client takes whole: its first bytes are enough for the headers and
// the opening text, which is all a record keeps.
QString headItems(qint64 bytes)
{
    return QStringLiteral("(UID INTERNALDATE BODY.PEEK[]<0.%1>)").arg(bytes);
}

QString storedId(const Account &account, quint32 uid)
{
    return normalize::messageId(account, QString::number(uid));
}

// Stored ids are UIDs of one UIDVALIDITY: under another (or none known) they may name other
// messages now, so everything is fetched again.
void dropIdsOfOtherValidity(std::optional<qint64> validity, StoredMessages &stored)
{
    if (validity && stored.onUidValidity)
        stored.onUidValidity(kMailbox, *validity);
    if (!validity || !stored.idsHold(*validity)) {
        stored.ids.clear();
        stored.dates.clear();
    }
}

// The Date and size of the messages of `set`: the order is known before any body is fetched.
QCoro::Task<QList<Match>> fetchDates(ImapClient *client, QString set, bool byUid)
{
    const QList<ImapFetched> heads = co_await client->fetch(set, QString::fromLatin1(kDateItems), byUid);
    const QDateTime now = QDateTime::currentDateTime();
    QList<Match> matches;
    for (const ImapFetched &head : heads) {
        if (!head.hasSection)
            continue;
        const std::optional<QDateTime> date = mime::decodeDate(head.section);
        matches.append(
            {head.sequence, head.uid, std::max<qint64>(head.size, 0), date ? *date : head.internalDate.value_or(now)});
    }
    co_return matches;
}

// The messages received within the window; `onTotal` hears how many as soon as that is known.
// A resync lists the window by UID and asks Date and size only of the messages not stored yet; a
// stored one takes its place in the order from its stored date.
QCoro::Task<QList<Match>> listWindow(ImapClient *client, int windowDays, std::shared_ptr<const Account> account,
                                     StoredMessages stored, std::function<void(int)> onTotal)
{
    const bool resync = !stored.ids.isEmpty();
    const QList<quint32> found =
        co_await client->search(imap::sinceCriteria(QDateTime::currentDateTime(), windowDays), resync);
    if (found.isEmpty())
        co_return {};
    if (onTotal)
        onTotal(int(found.size()));
    QList<Match> matches;
    QList<quint32> fresh;
    for (const quint32 number : found) {
        const auto date = stored.dates.constFind(storedId(*account, number));
        if (date != stored.dates.constEnd())
            matches.append({0, number, 0, *date});
        else
            fresh.append(number);
    }
    if (!fresh.isEmpty())
        matches.append(co_await fetchDates(client, imap::sequenceSet(fresh), resync));
    co_return matches;
}

// Without a window: the newest messages by sequence number; `onTotal` hears how many once their
// Dates are in.
QCoro::Task<QList<Match>> listNewest(ImapClient *client, std::function<void(int)> onTotal)
{
    const quint32 exists = client->exists();
    if (exists == 0) {
        // "1:0" is no sequence set; an empty inbox simply has nothing to fetch.
        if (onTotal)
            onTotal(0);
        co_return {};
    }
    const quint32 first = exists > ImapSource::kUnwindowedSpan ? exists - ImapSource::kUnwindowedSpan : 1;
    const QList<Match> matches =
        co_await fetchDates(client, QString::number(first) + QLatin1Char(':') + QString::number(exists), false);
    if (onTotal)
        onTotal(int(matches.size()));
    co_return matches;
}

// Only UIDs are lasting ids; a sequence number may name another message next time, so without
// UIDs nothing counts as stored.
Listing newestFirst(QList<Match> matches, const Account &account, const QSet<QString> &storedIds)
{
    std::stable_sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) { return a.date > b.date; });
    const bool byUid = std::all_of(matches.begin(), matches.end(), [](const Match &m) { return m.uid.has_value(); });
    if (byUid) {
        for (Match &m : matches)
            m.stored = storedIds.contains(storedId(account, *m.uid));
    }
    return {std::move(matches), byUid};
}

Budget batchBudget()
{
    Budget budget;
    budget.messages = std::max(1, config::intValue(QStringLiteral("imap.batch-messages"), ImapSource::kBatchMessages));
    budget.bytes = std::max(0, config::intValue(QStringLiteral("imap.batch-bytes"), ImapSource::kBatchBytes)) / 2;
    // Room for the FETCH line around the literal.
    budget.maxMessage = std::max<qint64>(1, ImapClient::maxMessageBytes() - 4096);
    return budget;
}

QList<Step> planSteps(const QList<Match> &matches, const Budget &budget)
{
    QList<Step> steps;
    for (qsizetype start = 0; start < matches.size();) {
        if (matches[start].stored) {
            steps.append({Step::Kind::marker, start, start + 1, 0});
            ++start;
        } else if (matches[start].size > budget.maxMessage) {
            steps.append({Step::Kind::head, start, start + 1, budget.maxMessage});
            ++start;
        } else {
            qsizetype end = start + 1;
            qint64 bytes = matches[start].size;
            while (end < matches.size() && end - start < budget.messages && !matches[end].stored &&
                   matches[end].size <= budget.maxMessage && bytes + matches[end].size <= budget.bytes)
                bytes += matches[end++].size;
            steps.append({Step::Kind::batch, start, end, bytes});
            start = end;
        }
    }
    return steps;
}

// Sends the FETCH of each step that fetches. The next one goes out before this one's messages
// are handed on, so the server answers while they are stored. Should the stream be dropped
// meanwhile, the source takes that FETCH over (`orphan`) and lets it end before the client's
// next command.
class StepFetcher {
public:
    StepFetcher(ImapClient *client, const Listing &listing, const QList<Step> &steps, Budget budget,
                std::optional<QCoro::Task<QList<ImapFetched>>> &orphan)
        : m_client(client), m_listing(listing), m_steps(steps), m_budget(budget), m_orphan(orphan)
    {
    }
    ~StepFetcher()
    {
        if (m_ahead && !m_ahead->isReady())
            m_orphan = std::move(m_ahead);
    }
    StepFetcher(const StepFetcher &) = delete;
    StepFetcher &operator=(const StepFetcher &) = delete;

    // The answer for step `s`: to the FETCH sent ahead for it, else to one sent now.
    QCoro::Task<QList<ImapFetched>> take(qsizetype s)
    {
        if (!m_ahead || m_aheadStep != s)
            return send(m_steps[s]);
        QCoro::Task<QList<ImapFetched>> sent = std::move(*m_ahead);
        m_ahead.reset();
        return sent;
    }

    // Sends the next fetching step's FETCH while the answer for step `s` is held. Both are held
    // at once only while one of them is small: two large messages are never held together, so
    // the peak stays about that of one batch.
    void sendAhead(qsizetype s)
    {
        qsizetype next = s + 1;
        while (next < m_steps.size() && m_steps[next].kind == Step::Kind::marker)
            ++next;
        if (next == m_steps.size())
            return;
        const qint64 held = m_steps[s].bytes;
        const qint64 coming = m_steps[next].bytes;
        if (std::min(held, coming) <= m_budget.bytes / 4 || held + coming <= m_budget.bytes) {
            m_ahead.emplace(send(m_steps[next]));
            m_aheadStep = next;
        }
    }

private:
    QCoro::Task<QList<ImapFetched>> send(const Step &step) const
    {
        if (step.kind == Step::Kind::head)
            return m_client->fetch(QString::number(m_listing.keyOf(m_listing.matches[step.start])),
                                   headItems(m_budget.maxMessage), m_listing.byUid);
        QList<quint32> keys;
        for (qsizetype i = step.start; i < step.end; ++i)
            keys.append(m_listing.keyOf(m_listing.matches[i]));
        return m_client->fetch(imap::sequenceSet(keys), QString::fromLatin1(kBodyItems), m_listing.byUid);
    }

    ImapClient *m_client;
    const Listing &m_listing;
    const QList<Step> &m_steps;
    const Budget m_budget;
    std::optional<QCoro::Task<QList<ImapFetched>>> &m_orphan;
    std::optional<QCoro::Task<QList<ImapFetched>>> m_ahead;
    qsizetype m_aheadStep = -1;
};

// The record of a fetched message, known by its UID where the server gave one.
EmailMessage recordOf(const Account &account, const ImapFetched &fetched)
{
    return imapEmailMessage(account, fetched.section, QString::number(fetched.uid ? *fetched.uid : fetched.sequence),
                            fetched.internalDate);
}

// The message of a head step, from its first `bytes`.
std::optional<EmailMessage> readHead(const Account &account, const Listing &listing, const Match &big, qint64 bytes,
                                     QList<ImapFetched> fetched)
{
    logLine(QStringLiteral("[imap] message %1 has %2 bytes; reading its first %3")
                .arg(listing.keyOf(big))
                .arg(big.size)
                .arg(bytes));
    const auto found = std::find_if(fetched.begin(), fetched.end(), [&](const ImapFetched &f) {
        return f.hasSection && (listing.byUid ? f.uid == big.uid : f.sequence == big.sequence);
    });
    if (found == fetched.end()) {
        logMissing(listing.keyOf(big));
        return std::nullopt;
    }
    return recordOf(account, *found);
}

// Where each message of a batch is in its FETCH answer, by the key it was asked for by.
QHash<quint32, qsizetype> indexByKey(const QList<ImapFetched> &fetched, bool byUid)
{
    QHash<quint32, qsizetype> byKey;
    for (qsizetype i = 0; i < fetched.size(); ++i) {
        if (fetched[i].hasSection && (!byUid || fetched[i].uid))
            byKey.insert(byUid ? *fetched[i].uid : fetched[i].sequence, i);
    }
    return byKey;
}
} // namespace

ImapSource::ImapSource(std::shared_ptr<Account> account) : EmailSource(std::move(account))
{
}

ImapSource::~ImapSource()
{
    if (!m_orphan || m_orphan->isReady() || !m_client)
        return;
    // A FETCH still waits on the client: the connection is dropped, which ends it at the next
    // turn of the event loop, and the client goes after it.
    m_client->abort();
    [](std::unique_ptr<ImapClient> client, QCoro::Task<QList<ImapFetched>> orphan) -> QCoro::Task<> {
        try {
            co_await std::move(orphan);
        } catch (...) {
        }
        client.release()->deleteLater();
    }(std::move(m_client), std::move(*m_orphan));
}

QCoro::Task<> ImapSource::connect(bool)
{
    co_await settle();
    const ImapServer server = imapServer(account()->provider);
    auto client = std::make_unique<ImapClient>();
    co_await client->connectToServer(server.host, server.port, server.caFile);
    const QString password = account()->password.isNull() ? QString() : account()->password;
    co_await client->login(account()->email, password);
    co_await client->select(kMailbox);
    m_uidNext = client->uidNext();
    if (!m_uidNext && client->exists() > 0) {
        // A server without UIDNEXT: news starts past the highest UID there is now.
        for (const ImapFetched &last : co_await client->fetch(QStringLiteral("*"), QStringLiteral("(UID)"), false)) {
            if (last.uid)
                m_uidNext = std::max(m_uidNext.value_or(1), *last.uid + 1);
        }
    }
    m_client = std::move(client);
}

QCoro::Task<QList<MailLabel>> ImapSource::labels()
{
    co_return QList<MailLabel>{MailLabel::inbox()};
}

QCoro::AsyncGenerator<EmailMessage> ImapSource::fetchRecent(QString, std::optional<int> windowDays,
                                                            std::function<void(int)> onTotal, StoredMessages stored)
{
    ImapClient *client = co_await openMailbox();
    dropIdsOfOtherValidity(client->uidValidity(), stored);
    const std::shared_ptr<const Account> account = this->account();
    QList<Match> matches;
    if (windowDays)
        matches = co_await listWindow(client, *windowDays, account, stored, onTotal);
    else
        matches = co_await listNewest(client, onTotal);
    const Listing listing = newestFirst(std::move(matches), *account, stored.ids);
    const Budget budget = batchBudget();
    const QList<Step> steps = planSteps(listing.matches, budget);

    StepFetcher fetcher(client, listing, steps, budget, m_orphan);
    // Whatever ends the stream, nothing is in hand after it.
    const auto nothingInHand = qScopeGuard([this] { m_nextInHand = false; });
    for (qsizetype s = 0; s < steps.size(); ++s) {
        const Step &step = steps[s];
        // A marker is in hand; so is the rest of the answer a message came in.
        const bool markerNext = s + 1 < steps.size() && steps[s + 1].kind == Step::Kind::marker;
        if (step.kind == Step::Kind::marker) {
            m_nextInHand = markerNext;
            co_yield storedMarker(storedId(*account, *listing.matches[step.start].uid));
            continue;
        }
        m_nextInHand = false;
        QList<ImapFetched> fetched = co_await fetcher.take(s);
        fetcher.sendAhead(s);
        if (step.kind == Step::Kind::head) {
            const Match &big = listing.matches[step.start];
            if (std::optional<EmailMessage> message =
                    readHead(*account, listing, big, budget.maxMessage, std::move(fetched))) {
                m_nextInHand = markerNext;
                co_yield *message;
            }
            continue;
        }
        const QHash<quint32, qsizetype> byKey = indexByKey(fetched, listing.byUid);
        for (qsizetype i = step.start; i < step.end; ++i) {
            const quint32 key = listing.keyOf(listing.matches[i]);
            const auto found = byKey.constFind(key);
            if (found == byKey.constEnd()) {
                logMissing(key);
                continue;
            }
            m_nextInHand = i + 1 < step.end || markerNext;
            co_yield takeRecord(fetched[*found]);
        }
        m_nextInHand = false;
    }
}

QCoro::Task<ImapClient *> ImapSource::openMailbox()
{
    co_await settle();
    // A source that has logged out (or never connected) signs in again.
    if (!m_client || !m_client->isOpen())
        co_await connect();
    co_return m_client.get();
}

EmailMessage ImapSource::takeRecord(ImapFetched &fetched)
{
    if (fetched.uid && m_uidNext && *fetched.uid >= *m_uidNext)
        m_uidNext = *fetched.uid + 1;
    EmailMessage message = recordOf(*account(), fetched);
    fetched.section = QByteArray();
    return message;
}

QCoro::Task<> ImapSource::settle()
{
    if (!m_orphan)
        co_return;
    QCoro::Task<QList<ImapFetched>> orphan = std::move(*m_orphan);
    m_orphan.reset();
    try {
        co_await std::move(orphan);
    } catch (...) {
        // Its answer was for a stream nobody reads any more; a broken session shows at the next command.
    }
}

QCoro::Task<> ImapSource::disconnect()
{
    if (!m_client)
        co_return;
    if (m_waiting) {
        // LOGOUT cannot follow a command that still waits: the wait ends (empty, or with
        // ConnectionLost) and the connection is dropped.
        stopWaiting();
        m_client->abort();
        co_return;
    }
    // LOGOUT follows the end of a FETCH that a dropped stream had sent ahead (at most half a
    // batch budget, or the read limit of a silent server).
    co_await settle();
    try {
        co_await m_client->logout();
    } catch (...) {
        // Logging out is a courtesy; the session ends either way.
    }
}

void ImapSource::stopWaiting()
{
    if (!m_waiting)
        return;
    m_stopping = true;
    if (m_client)
        m_client->stopIdle();
    if (m_pollTimer && m_pollTimer->isActive())
        m_pollTimer->start(0);
}

QCoro::Task<QList<quint32>> ImapSource::waitForNewMessages(std::chrono::milliseconds pollInterval)
{
    if (!m_client || !m_client->isOpen())
        throw ConnectionLost(QStringLiteral("IMAP session is not open"));
    if (m_waiting)
        throw Failure(QStringLiteral("IMAP source is waiting already"));
    co_await settle();
    m_waiting = true;
    m_stopping = false;
    const auto done = qScopeGuard([this] { m_waiting = m_stopping = false; });
    ImapClient *client = m_client.get();
    if (!m_pollTimer) {
        m_pollTimer = std::make_unique<QTimer>();
        m_pollTimer->setSingleShot(true);
    }
    const int renewMs = std::max(1, config::intValue(QStringLiteral("imap.idle-renew-ms"), kIdleRenewMs));
    bool idle = co_await client->hasCapability("IDLE");
    if (!idle)
        logLine(QStringLiteral("[imap] the server does not offer IDLE; checking with NOOP every %1 s")
                    .arg(pollInterval.count() / 1000.0));

    bool searchAgain = false;
    for (;;) {
        // Announced during the sync, or during the last wait's end, counts as well.
        const bool again = std::exchange(searchAgain, false);
        bool news = again || client->takeNewMessages();
        while (!news && !m_stopping) {
            if (idle) {
                const ImapClient::IdleEnd end = co_await client->idle(renewMs);
                if (end == ImapClient::IdleEnd::refused) {
                    idle = false;
                    logLine(QStringLiteral("[imap] checking with NOOP every %1 s instead")
                                .arg(pollInterval.count() / 1000.0));
                }
            } else {
                m_pollTimer->start(std::max<qint64>(1, pollInterval.count()));
                co_await m_pollTimer.get();
                if (m_stopping)
                    break;
                co_await client->noop();
            }
            news = client->takeNewMessages();
        }
        if (m_stopping)
            co_return QList<quint32>{};

        const quint32 from = m_uidNext.value_or(1);
        const quint32 existed = client->exists();
        const QList<quint32> found = co_await client->search(QStringLiteral("UID %1:*").arg(from), true);
        // The search looked at the mailbox as it is, so an EXISTS within its answer is no news of
        // its own (a server may repeat one with every answer). Only a count that grew meanwhile
        // may name a message the search came too early for: that one is looked for once more, and
        // only once, so a server whose count grows with every answer still leaves the source idle.
        searchAgain = client->takeNewMessages() && client->exists() > existed && !again;
        QList<quint32> fresh;
        for (const quint32 uid : found) {
            // "N:*" always names the highest UID, even one below N.
            if (uid >= from)
                fresh.append(uid);
        }
        std::sort(fresh.begin(), fresh.end());
        fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
        if (!fresh.isEmpty()) {
            m_uidNext = fresh.last() + 1;
            co_return fresh;
        }
    }
}

} // namespace morvell
