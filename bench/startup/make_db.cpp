// Fills the program's real data folder, settings and key store (under the current HOME) with a
// restored Gmail session of 2000 stored e-mails, all extracted, 500 of them tasks, so that a
// start of morvell_tasks shows the home screen over a full database.
#include "data/app_db.h"
#include "extract/ondevice_extractor.h"
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace morvell;

namespace {

constexpr int kEmails = 2000;
constexpr int kTasks = 500;
const QString kAccountEmail = QStringLiteral("bench@example.com");

EmailMessage message(const QString &account, int i)
{
    EmailMessage m;
    m.id = QStringLiteral("bench-%1").arg(i);
    m.account = account;
    m.sender = QStringLiteral("Sender %1 <s%1@example.com>").arg(i % 37);
    m.subject = QStringLiteral("Quarterly numbers, part %1").arg(i);
    QString body;
    for (int line = 0; body.size() < 2000; ++line)
        body += QStringLiteral("Line %1 of message %2: please check the figures before the review.\n").arg(line).arg(i);
    m.body = body;
    m.date = Timestamp::fromMicrosecondsSinceEpoch(1780000000000000LL - qint64(i) * 600'000'000LL, true);
    return m;
}

Task task(const QString &account, int i)
{
    Task t;
    t.emailId = QStringLiteral("bench-%1").arg(i);
    t.account = account;
    t.isTask = i < kTasks;
    if (t.isTask) {
        t.description = QStringLiteral("Review the quarterly figures, part %1").arg(i);
        t.projectName = QStringLiteral("Project %1").arg(i % 12);
        t.assignee = QStringLiteral("me");
        t.assigner = QStringLiteral("Sender %1").arg(i % 37);
        t.dueDate = QStringLiteral("2026-12-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        t.done = i % 5 == 0;
    }
    return t;
}

QCoro::Task<int> run()
{
    try {
        auto db = co_await AppDb::open();
        const QString account = Account(MailProvider::gmailApi, kAccountEmail, QString(), false, QString()).label();
        for (int i = 0; i < kEmails; ++i) {
            co_await db->upsertEmail(message(account, i));
            co_await db->saveTask(task(account, i));
            co_await db->markExtracted(QStringLiteral("bench-%1").arg(i));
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
    int rc = 1;
    QTimer::singleShot(0, &app, [&rc] {
        [](int &result) -> QCoro::Task<> {
            result = co_await run();
            QCoreApplication::quit();
        }(rc);
    });
    app.exec();
    return rc;
}
