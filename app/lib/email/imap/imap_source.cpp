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
};

const QByteArray kDateItems = QByteArrayLiteral("(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE)])");
const QByteArray kBodyItems = QByteArrayLiteral("(UID BODY.PEEK[])");

// Expunged meanwhile, or a server that left it out: either way not silently.
void logMissing(quint32 key)
{
    logLine(QStringLiteral("[imap] message %1 was not in the FETCH answer (expunged?); skipped").arg(key));
}

// A message larger than the client takes whole: its first bytes are enough for the headers and
// the opening text, which is all a record keeps.
QString headItems(qint64 bytes)
{
    return QStringLiteral("(UID BODY.PEEK[]<0.%1>)").arg(bytes);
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
    co_await settle();
    // A source that has logged out (or never connected) signs in again.
    if (!m_client || !m_client->isOpen())
        co_await connect();
    ImapClient *client = m_client.get();

    // Stored ids are UIDs of one UIDVALIDITY: under another (or none known) they may name other
    // messages now, so everything is fetched again.
    const std::optional<qint64> validity = client->uidValidity();
    if (validity && stored.onUidValidity)
        stored.onUidValidity(kMailbox, *validity);
    if (!validity || !stored.idsHold(*validity)) {
        stored.ids.clear();
        stored.dates.clear();
    }

    const Account &account = *this->account();
    const auto storedId = [&account](quint32 uid) { return normalize::messageId(account, QString::number(uid)); };
    QList<Match> matches;
    QString set;
    // A resync lists the window by UID and asks Date and size only of the messages not stored
    // yet; a stored one takes its place in the order from its stored date.
    const bool resync = windowDays && !stored.ids.isEmpty();
    if (windowDays) {
        const QList<quint32> found =
            co_await client->search(imap::sinceCriteria(QDateTime::currentDateTime(), *windowDays), resync);
        if (found.isEmpty())
            co_return;
        if (onTotal)
            onTotal(int(found.size()));
        QList<quint32> fresh;
        for (const quint32 number : found) {
            const auto date = stored.dates.constFind(storedId(number));
            if (date != stored.dates.constEnd())
                matches.append({0, number, 0, *date});
            else
                fresh.append(number);
        }
        if (!fresh.isEmpty())
            set = imap::sequenceSet(fresh);
    } else {
        const quint32 exists = client->exists();
        if (exists == 0) {
            // "1:0" is no sequence set; an empty inbox simply has nothing to fetch.
            if (onTotal)
                onTotal(0);
            co_return;
        }
        const quint32 first = exists > kUnwindowedSpan ? exists - kUnwindowedSpan : 1;
        set = QString::number(first) + QLatin1Char(':') + QString::number(exists);
    }

    // First only the Date of each match, to put them newest first.
    if (!set.isEmpty()) {
        const QList<ImapFetched> heads = co_await client->fetch(set, QString::fromLatin1(kDateItems), resync);
        const QDateTime now = QDateTime::currentDateTime();
        for (const ImapFetched &head : heads) {
            if (!head.hasSection)
                continue;
            matches.append({head.sequence, head.uid, std::max<qint64>(head.size, 0),
                            mime::decodeDate(head.section).value_or(now)});
        }
    }
    if (!windowDays && onTotal)
        onTotal(int(matches.size()));
    std::stable_sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) { return a.date > b.date; });
    const bool byUid = std::all_of(matches.begin(), matches.end(), [](const Match &m) { return m.uid.has_value(); });
    const auto keyOf = [byUid](const Match &m) { return byUid ? *m.uid : m.sequence; };
    // Only UIDs are lasting ids; a sequence number may name another message next time.
    const auto isStored = [&](const Match &m) { return byUid && stored.ids.contains(storedId(*m.uid)); };

    const int batchMessages = std::max(1, config::intValue(QStringLiteral("imap.batch-messages"), kBatchMessages));
    // Half the budget per batch: two small ones may be held at once (one handed out, the next
    // arriving).
    const qint64 batchBytes = std::max(0, config::intValue(QStringLiteral("imap.batch-bytes"), kBatchBytes)) / 2;
    // Room for the FETCH line around the literal.
    const qint64 maxMessage = std::max<qint64>(1, ImapClient::maxMessageBytes() - 4096);

    // The stream in steps: a stored marker, the head of a message too large to take whole, or a
    // batch of whole messages.
    struct Step {
        enum class Kind { marker, head, batch } kind;
        qsizetype start;
        qsizetype end;
        qint64 bytes;
    };
    QList<Step> steps;
    for (qsizetype start = 0; start < matches.size();) {
        if (isStored(matches[start])) {
            steps.append({Step::Kind::marker, start, start + 1, 0});
            ++start;
        } else if (matches[start].size > maxMessage) {
            steps.append({Step::Kind::head, start, start + 1, maxMessage});
            ++start;
        } else {
            qsizetype end = start + 1;
            qint64 bytes = matches[start].size;
            while (end < matches.size() && end - start < batchMessages && !isStored(matches[end]) &&
                   matches[end].size <= maxMessage && bytes + matches[end].size <= batchBytes)
                bytes += matches[end++].size;
            steps.append({Step::Kind::batch, start, end, bytes});
            start = end;
        }
    }
    const auto send = [&](const Step &step) -> QCoro::Task<QList<ImapFetched>> {
        if (step.kind == Step::Kind::head)
            return client->fetch(QString::number(keyOf(matches[step.start])), headItems(maxMessage), byUid);
        QList<quint32> keys;
        for (qsizetype i = step.start; i < step.end; ++i)
            keys.append(keyOf(matches[i]));
        return client->fetch(imap::sequenceSet(keys), QString::fromLatin1(kBodyItems), byUid);
    };

    // The next step's FETCH goes out before this one's messages are handed on, so the server
    // answers while they are stored. Should the stream be dropped meanwhile, the source takes the
    // FETCH over and lets it end before the client's next command.
    struct Ahead {
        ImapSource *source;
        std::optional<QCoro::Task<QList<ImapFetched>>> fetch;
        qsizetype step = -1;
        ~Ahead()
        {
            if (fetch && !fetch->isReady())
                source->m_orphan = std::move(fetch);
        }
    } ahead{this, std::nullopt};

    for (qsizetype s = 0; s < steps.size(); ++s) {
        const Step &step = steps[s];
        if (step.kind == Step::Kind::marker) {
            co_yield storedMarker(storedId(*matches[step.start].uid));
            continue;
        }
        QList<ImapFetched> fetched;
        if (ahead.fetch && ahead.step == s) {
            QCoro::Task<QList<ImapFetched>> sent = std::move(*ahead.fetch);
            ahead.fetch.reset();
            fetched = co_await std::move(sent);
        } else {
            fetched = co_await send(step);
        }
        qsizetype next = s + 1;
        while (next < steps.size() && steps[next].kind == Step::Kind::marker)
            ++next;
        // Both held at once only while one of them is small: two large messages are never held
        // together, so the peak stays about that of one batch.
        if (next < steps.size() && (std::min(step.bytes, steps[next].bytes) <= batchBytes / 4 ||
                                    step.bytes + steps[next].bytes <= batchBytes)) {
            ahead.fetch.emplace(send(steps[next]));
            ahead.step = next;
        }

        if (step.kind == Step::Kind::head) {
            const Match &big = matches[step.start];
            logLine(QStringLiteral("[imap] message %1 has %2 bytes; reading its first %3")
                        .arg(keyOf(big))
                        .arg(big.size)
                        .arg(maxMessage));
            const auto found = std::find_if(fetched.begin(), fetched.end(), [&](const ImapFetched &f) {
                return f.hasSection && (byUid ? f.uid == big.uid : f.sequence == big.sequence);
            });
            if (found == fetched.end()) {
                logMissing(keyOf(big));
            } else {
                const QString key = QString::number(found->uid ? *found->uid : found->sequence);
                EmailMessage message = imapEmailMessage(account, found->section, key);
                fetched.clear();
                co_yield message;
            }
            continue;
        }

        QHash<quint32, qsizetype> byKey;
        for (qsizetype i = 0; i < fetched.size(); ++i) {
            if (fetched[i].hasSection && (!byUid || fetched[i].uid))
                byKey.insert(byUid ? *fetched[i].uid : fetched[i].sequence, i);
        }
        for (qsizetype i = step.start; i < step.end; ++i) {
            const auto found = byKey.constFind(keyOf(matches[i]));
            if (found == byKey.constEnd()) {
                logMissing(keyOf(matches[i]));
                continue;
            }
            ImapFetched &one = fetched[*found];
            if (one.uid && m_uidNext && *one.uid >= *m_uidNext)
                m_uidNext = *one.uid + 1;
            const QString key = QString::number(one.uid ? *one.uid : one.sequence);
            EmailMessage message = imapEmailMessage(account, one.section, key);
            one.section = QByteArray();
            co_yield message;
        }
    }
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

    for (;;) {
        // Announced during the sync, or during the last wait's end, counts as well.
        bool news = client->takeNewMessages();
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
        const QList<quint32> found = co_await client->search(QStringLiteral("UID %1:*").arg(from), true);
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
