// Times a search as the field runs it while someone types: every text from one letter to the
// whole query, over the e-mails of the inbox and over the tasks, awaited on the event loop as the
// window awaits it. Prints the median, 90th percentile and slowest answer of each.
#include "data/app_db.h"
#include "models/account.h"
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "platform/services.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace morvell;

namespace {

// Words of the benchmark mail (bench/corpus and the generator's names), a misspelt one, one that
// is nowhere, accents typed and left out, and a few of two words.
const QStringList kQueries = {
    QStringLiteral("integration"), QStringLiteral("staging export"), QStringLiteral("thursday"),
    QStringLiteral("calendar"),    QStringLiteral("grüner"),         QStringLiteral("gruner"),
    QStringLiteral("chloe"),       QStringLiteral("sprint review"),  QStringLiteral("northwind"),
    QStringLiteral("invoice"),     QStringLiteral("quarterly"),      QStringLiteral("zebrafish"),
};

struct Figures {
    QList<double> ms;
    qint64 hits = 0;
};

void print(const char *what, Figures figures)
{
    std::sort(figures.ms.begin(), figures.ms.end());
    const auto at = [&](double q) { return figures.ms.at(qsizetype(q * double(figures.ms.size() - 1))); };
    std::printf("%s: %lld keystrokes, median %.2f ms, p90 %.2f ms, slowest %.2f ms (%lld hits in all)\n", what,
                qint64(figures.ms.size()), at(0.5), at(0.9), figures.ms.last(), figures.hits);
}

QCoro::Task<int> run(QString path, int rounds)
{
    try {
        auto db = co_await AppDb::openFile(path);
        const QString account =
            Account(MailProvider::gmailApi, QStringLiteral("bench@example.com"), QString(), false, QString()).label();
        const AppDb::Info info = co_await db->info();
        Figures emails;
        Figures tasks;
        // The first round warms the file cache and is not counted.
        for (int round = 0; round <= rounds; ++round) {
            for (const QString &query : kQueries) {
                for (qsizetype typed = 1; typed <= query.size(); ++typed) {
                    const QString text = query.left(typed);
                    QElapsedTimer timer;
                    timer.start();
                    const QStringList emailHits = co_await db->searchEmails(account, QStringLiteral("INBOX"), text);
                    const double emailMs = double(timer.nsecsElapsed()) / 1e6;
                    timer.restart();
                    const QList<qint64> taskHits = co_await db->searchTasks(account, text);
                    const double taskMs = double(timer.nsecsElapsed()) / 1e6;
                    if (round == 0)
                        continue;
                    emails.ms << emailMs;
                    emails.hits += emailHits.size();
                    tasks.ms << taskMs;
                    tasks.hits += taskHits.size();
                }
            }
        }
        std::printf("%s: %lld e-mails, %lld task rows\n", qPrintable(path), info.emails, info.tasks);
        print("search e-mails", emails);
        print("search tasks", tasks);
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "search failed: %s\n", e.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    registerPlatformServices(desktopServices(std::make_shared<DesktopUrlOpener>()));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times search keystrokes over a benchmark database."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database made by bench_startup_db --db."), QStringLiteral("PATH")},
        {QStringLiteral("rounds"), QStringLiteral("Rounds over the queries (default 3)."), QStringLiteral("N"),
         QStringLiteral("3")},
    });
    parser.process(app);
    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        [](int &result, QString path, int rounds) -> QCoro::Task<> {
            result = co_await run(path, rounds);
            QCoreApplication::quit();
        }(rc, parser.value(QStringLiteral("db")), std::max(1, parser.value(QStringLiteral("rounds")).toInt()));
    });
    app.exec();
    return rc;
}
