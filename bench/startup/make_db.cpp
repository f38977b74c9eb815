// Fills the program's real data folder, settings and key store (under the current HOME) with a
// restored Gmail session of 2000 stored e-mails (--emails N), all extracted, 500 of them tasks
// (--tasks N), so that a start of morvell_tasks shows the home screen over a full database. With
// --db PATH it writes only that database file (the search benchmark's).
#include "data/app_db.h"
#include "extract/ondevice_extractor.h"
#include "mail_corpus.h"
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/app_state.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace morvell;

namespace {

const QString kAccountEmail = QStringLiteral("bench@example.com");

struct Options {
    int emails = 2000;
    int tasks = 500;
    QString db; // empty: the program's own database, with the session that opens it
};

QCoro::Task<int> run(Options options)
{
    try {
        std::shared_ptr<AppDb> db;
        if (options.db.isEmpty())
            db = co_await AppDb::open();
        else
            db = co_await AppDb::openFile(options.db);
        const QString account = Account(MailProvider::gmailApi, kAccountEmail, QString(), false, QString()).label();
        const MailCorpus corpus;
        // Every e-mail extracted; the tasks spread evenly over the list.
        const int every = options.tasks > 0 ? std::max(1, options.emails / options.tasks) : 0;
        for (int i = 0; i < options.emails; ++i) {
            co_await db->upsertEmail(corpus.message(account, i, options.emails));
            const bool isTask = every > 0 && i % every == 0 && i / every < options.tasks;
            co_await db->saveTask(corpus.task(account, i, isTask));
            co_await db->markExtracted(QStringLiteral("bench-%1").arg(i));
        }
        if (!options.db.isEmpty()) {
            std::printf("database %s: %d e-mails, %d tasks\n", qPrintable(db->path()), options.emails, options.tasks);
            co_return 0;
        }
        SettingsStore &settings = settingsStore();
        settings.setValue(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        settings.setValue(AppState::kAcctEmailKey, kAccountEmail);
        settings.setValue(AppState::kExtractorModelKey, OnDeviceExtractor().modelId());
        co_await secureStore().write(AppState::kRefreshTokenKey, QStringLiteral("bench-refresh-token"));
        const AppDb::Info info = co_await db->info();
        std::printf("database %s: %lld e-mails, %lld extracted, %lld task rows\n", qPrintable(db->path()), info.emails,
                    info.extracted, info.tasks);
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot fill the database: %s\n", e.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The host's names: they decide where settings and data live.
    QCoreApplication::setOrganizationName(QStringLiteral("Morvell"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    registerPlatformServices(desktopServices(std::make_shared<morvell::DesktopUrlOpener>()));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fills a database with synthetic mail for the benchmarks."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("emails"), QStringLiteral("Stored e-mails (default 2000)."), QStringLiteral("N"),
         QStringLiteral("2000")},
        {QStringLiteral("tasks"), QStringLiteral("How many of them are tasks (default 500)."), QStringLiteral("N"),
         QStringLiteral("500")},
        {QStringLiteral("db"),
         QStringLiteral("Write only this database file (default: the program's own, with a session)."),
         QStringLiteral("PATH")},
    });
    parser.process(app);
    Options options;
    options.emails = parser.value(QStringLiteral("emails")).toInt();
    options.tasks = parser.value(QStringLiteral("tasks")).toInt();
    options.db = parser.value(QStringLiteral("db"));
    int rc = 1;
    QTimer::singleShot(0, &app, [&rc, options] {
        [](int &result, Options options) -> QCoro::Task<> {
            result = co_await run(options);
            QCoreApplication::quit();
        }(rc, options);
    });
    app.exec();
    return rc;
}
