// The longest time the event loop stands still while the IMAP source reads what a server sends:
// a timer asks to run every 5 ms, and the largest gap between its runs is what a window would
// have frozen for. On a busy machine that gap includes time the thread waited for a core, so the
// thread's own CPU time over the same gap is given too. Connecting (loading the system's
// certificates, the TLS handshake) is counted apart.
//   bench_imap_stall PORT CA_FILE      (a Gmail account on 127.0.0.1:PORT, last 30 days)
#include "core/errors.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>

using namespace morvell;

namespace {
qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QCoro::Task<> fetchAll(int *messages, QString *error, bool *connected)
{
    ImapSource source(
        std::make_shared<Account>(MailProvider::gmail, QStringLiteral("me@example.com"), QStringLiteral("hostile")));
    try {
        co_await source.connect();
        *connected = true;
        auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {});
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
            ++*messages;
    } catch (const std::exception &) {
        *error = errorText(std::current_exception());
    }
    co_await source.disconnect();
    QCoreApplication::exit(error->isEmpty() ? 0 : 1);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_imap_stall PORT CA_FILE\n");
        return 2;
    }
    config::setOverride(QStringLiteral("imap.gmail.host"), QStringLiteral("127.0.0.1"));
    config::setOverride(QStringLiteral("imap.gmail.port"), QString::fromLocal8Bit(argv[1]));
    config::setOverride(QStringLiteral("imap.ca-file"), QString::fromLocal8Bit(argv[2]));

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = threadCpuMs();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    qint64 longestConnecting = 0;
    bool connected = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuMs();
        if (connected) {
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
        } else {
            longestConnecting = std::max(longestConnecting, now - last);
        }
        last = now;
        lastCpu = cpu;
    });
    clock.start();
    ticker.start(5);

    int messages = 0;
    QString error;
    QTimer::singleShot(0, [&] { fetchAll(&messages, &error, &connected); });
    const int code = app.exec();
    std::printf("longest event-loop stall: %lld ms after connecting (%lld ms of the thread's CPU time), %lld ms "
                "while connecting (%d messages)\n",
                static_cast<long long>(longest), static_cast<long long>(longestCpu),
                static_cast<long long>(longestConnecting), messages);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return code;
}
