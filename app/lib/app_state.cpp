#include "app_state.h"

#include "core/errors.h"
#include "platform/backends_io.h"
#include "platform/services.h"

namespace morvell {

AppState::AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent)
    : QObject(parent), m_db(std::move(db)), m_extractor(std::move(extractor))
{
}

AppState::AppState(std::shared_ptr<AppDb> db, QObject *parent) : AppState(std::move(db), createExtractor(), parent) {}

AppState::~AppState() = default;

QString AppState::accountLabel() const
{
    return m_account ? m_account->label() : QString();
}

QString AppState::accountEmail() const
{
    return m_account ? m_account->email : QString();
}

QCoro::Task<> AppState::init()
{
    SettingsStore &store = settingsStore();

    const int days = store.readInt(kSyncWindowDaysKey).value_or(kDefaultSyncWindowDays);
    m_syncWindowDays = (days == 30 || days == 90 || days == 180) ? days : kDefaultSyncWindowDays;

    const QString modelId = m_extractor->modelId();
    const std::optional<QString> storedModel = store.readText(kExtractorModelKey);
    if (storedModel && *storedModel != modelId) {
        auto reset = [db = m_db] { return db->resetExtractions(); };
        co_await dbWrite(reset);
    }
    store.setValue(kExtractorModelKey, modelId);

    co_await restoreSession(store);
}

QCoro::Task<> AppState::pingModel()
{
    m_modelReady = co_await m_extractor->ready();
    notify();
}

void AppState::setBusy(bool busy, std::optional<QString> text)
{
    m_busy = busy;
    m_status = std::move(text);
    if (!busy) {
        m_fetching = false;
        m_extracting = false;
    }
    notify();
}

void AppState::finishSync(int gen, std::exception_ptr error)
{
    if (gen != m_generation)
        return;
    QString text;
    if (error) {
        text = QStringLiteral("Error: ") + errorText(error);
    } else if (m_extractFatalError) {
        text = QStringLiteral("Error: ") + *m_extractFatalError;
    } else if (m_extractFailures > 0) {
        text = QStringLiteral("Error: %1 extraction(s) failed (will retry next sync). %2 tasks so far. (%3)")
                   .arg(m_extractFailures)
                   .arg(m_tasks.size())
                   .arg(m_lastExtractError ? errorText(m_lastExtractError) : QStringLiteral("null"));
    } else {
        text = QStringLiteral("%1 tasks from %2 emails.").arg(m_tasks.size()).arg(m_emails.size());
    }
    setBusy(false, text);
}

QCoro::Task<> AppState::reload()
{
    if (!m_account)
        co_return;
    const QString key = m_account->label();
    m_emails = co_await m_db->emails(key, m_selectedLabelId);
    m_tasks = co_await m_db->tasks(key);
    notify();
}

} // namespace morvell
