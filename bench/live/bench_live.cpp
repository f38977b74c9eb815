// New mail while the program idles: a Dovecot delivery (doveadm save) wakes the IMAP source out
// of IDLE; the new message is fetched by the resync path, stored, and run through the model.
// Prints, per delivery, the time from the delivery to the stored row and to the stored
// extraction, then their p50 and p95, then the process's CPU time over a stretch of idling.
//   bench_live HOST PORT CA_FILE EMAIL PASSWORD_FILE DB MODEL DOVECOT_CONFIG DELIVERIES IDLE_SECONDS
#include "data/app_db.h"
#include "email/imap_source.h"
#include "extract/ondevice_extractor.h"
#include "platform/config.h"
#include "platform/memory_services.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

using namespace morvell;
using namespace std::chrono_literals;

namespace {

// User plus system time of the whole process: 1 s 500000 µs user and 0 s 250000 µs system give
// 1.75 s.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nearest-rank percentile on a sorted copy: rank is ceil(p × n), clamped to 1..n. With 20 values,
// p = 0.95 gives rank 19 (index 18) and p = 0.5 gives rank 10 (index 9). It needs a non-empty
// list, which run checks.
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const qsizetype rank = std::max<qsizetype>(1, qsizetype(std::ceil(p * double(values.size()))));
    return values.at(std::min(rank, values.size()) - 1);
}

// A plain-text message with CRLF line ends for doveadm to read on stdin; the subject carries the
// delivery number and the date is the current time.
QByteArray mail(int i)
{
    return "From: Dana <dana@example.com>\r\nTo: bench@example.com\r\nSubject: Report " + QByteArray::number(i) +
           "\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() +
           "\r\nContent-Type: text/plain\r\n\r\nCould you send me the quarterly report by Friday? Thanks, Dana\r\n";
}

// Stores what the resync path brings (only messages not stored yet); returns them.
QCoro::Task<QList<EmailMessage>> resync(ImapSource &source, AppDb &db, const QString &account)
{
    // The stored state is passed to fetchRecent, which flags messages already stored through
    // alreadyStored.
    StoredMessages stored = co_await db.storedMessages(account, QStringLiteral("INBOX"));
    std::optional<qint64> announced;
    // The callback holds whatever UIDVALIDITY the server announces for INBOX while the stream
    // opens.
    stored.onUidValidity = [&announced](const QString &, qint64 validity) { announced = validity; };
    const std::optional<qint64> recorded = stored.uidValidity;
    QList<EmailMessage> fresh;
    auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {}, std::move(stored));
    auto it = co_await stream.begin();
    // It is written only when it differs from the recorded one, including when none was recorded
    // yet.
    if (announced && announced != recorded)
        co_await db.setUidValidity(account, QStringLiteral("INBOX"), *announced, false);
    while (it != stream.end()) {
        const EmailMessage message = *it;
        // Only unstored messages are upserted and returned, so extraction below runs on new mail
        // alone.
        if (!message.alreadyStored) {
            co_await db.upsertEmail(message);
            fresh.append(message);
        }
        co_await ++it;
    }
    co_return fresh;
}

QCoro::Task<int> run(QStringList args)
{
    // The program name is the first argument, so 11 means the ten operands.
    if (args.size() != 11) {
        std::fprintf(stderr, "usage: bench_live HOST PORT CA_FILE EMAIL PASSWORD_FILE DB MODEL DOVECOT_CONFIG "
                             "DELIVERIES IDLE_SECONDS\n");
        co_return 2;
    }
    const QString dbPath = args.at(6);
    registerPlatformServices({std::make_shared<MemorySettingsStore>(), std::make_shared<MemorySecureStore>(),
                              std::make_shared<FolderDirectories>(QFileInfo(dbPath).absolutePath()), nullptr});
    // These point the gmail IMAP host and port at the test server and give it CA_FILE.
    config::setOverride(QStringLiteral("imap.gmail.host"), args.at(1));
    config::setOverride(QStringLiteral("imap.gmail.port"), args.at(2));
    config::setOverride(QStringLiteral("imap.ca-file"), args.at(3));
    QFile passwordFile(args.at(5));
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the password file\n");
        co_return 2;
    }
    const QString user = args.at(4);
    const auto account =
        std::make_shared<Account>(MailProvider::gmail, user, QString::fromUtf8(passwordFile.readAll()).trimmed());
    const QString dovecotConfig = args.at(8);
    // A non-number gives 0 deliveries: the loop is skipped and so are the percentiles.
    const int deliveries = args.at(9).toInt();
    const int idleSeconds = args.at(10).toInt();

    auto db = co_await AppDb::openFile(dbPath);
    OnDeviceExtractor extractor(args.at(7));
    // The model has to load before any delivery is timed.
    if (!co_await extractor.ready()) {
        std::fprintf(stderr, "the model does not load\n");
        co_return 1;
    }
    ImapSource source(account);
    co_await source.connect();
    // The first resync stores what is already in INBOX, so each later one brings only the
    // delivered message.
    const QList<EmailMessage> first = co_await resync(source, *db, account->label());
    std::printf("first sync: %lld messages stored\n", qlonglong(first.size()));

    QList<double> toRow, toExtracted;
    for (int i = 0; i < deliveries; ++i) {
        QElapsedTimer sinceDelivery;
        QCoro::Task<QList<quint32>> waiting = source.waitForNewMessages(15min);
        // Delivered once the wait has begun, as mail arrives at any time.
        QTimer::singleShot(300, [&] {
            // The clock starts once doveadm has exited (or after 30 s), so the delivery's own time
            // is left out; waitForFinished blocks the event loop meanwhile.
            QProcess save;
            save.start(QStringLiteral("doveadm"),
                       {QStringLiteral("-c"), dovecotConfig, QStringLiteral("save"), QStringLiteral("-u"), user});
            save.write(mail(i));
            save.closeWriteChannel();
            save.waitForFinished(30000);
            sinceDelivery.start();
        });
        co_await waiting;
        const QList<EmailMessage> fresh = co_await resync(source, *db, account->label());
        // The row time covers the wake from IDLE, the fetch and the upsert.
        const double row = sinceDelivery.nsecsElapsed() / 1e6;
        for (const EmailMessage &message : fresh) {
            // Extraction and marking run one message at a time; the second figure covers all of
            // them.
            co_await extractor.extract(message.subject + QStringLiteral("\n\n") + message.body);
            co_await db->markExtracted(message.id);
        }
        const double extracted = sinceDelivery.nsecsElapsed() / 1e6;
        toRow << row;
        toExtracted << extracted;
        std::printf("delivery %2d: row %7.1f ms, extracted %8.1f ms (%lld new)\n", i + 1, row, extracted,
                    qlonglong(fresh.size()));
        // Flushing shows each line at once even when stdout is piped.
        std::fflush(stdout);
    }
    if (!toRow.isEmpty()) {
        std::printf("delivery -> stored row:  p50 %.1f ms  p95 %.1f ms  (%lld deliveries)\n", percentile(toRow, 0.5),
                    percentile(toRow, 0.95), qlonglong(toRow.size()));
        std::printf("delivery -> extracted:   p50 %.1f ms  p95 %.1f ms\n", percentile(toExtracted, 0.5),
                    percentile(toExtracted, 0.95));
    }

    // Idling: nothing arrives; the process should sleep in IDLE, not poll.
    const double cpuBefore = cpuSeconds();
    // After idleSeconds, stopWaiting ends the wait, so the CPU difference is the cost of idling
    // alone.
    QCoro::Task<QList<quint32>> idling = source.waitForNewMessages(15min);
    QTimer::singleShot(idleSeconds * 1000, [&source] { source.stopWaiting(); });
    co_await idling;
    std::printf("CPU time over %d s idling in IDLE: %.3f s\n", idleSeconds, cpuSeconds() - cpuBefore);
    co_await source.disconnect();
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The arguments are copied into the lambda and then moved into run. An exception prints its
    // text and exits with 1.
    QTimer::singleShot(0, &app, [args] {
        [](QStringList a) -> QCoro::Task<> {
            int code = 1;
            try {
                code = co_await run(std::move(a));
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s\n", error.what());
            }
            QCoreApplication::exit(code);
        }(args);
    });
    return app.exec();
}
