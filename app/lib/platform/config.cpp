/*
 * Looks up configuration values in a fixed order: in-process overrides, then the environment, then
 * the caller's default. It also recognises loopback hosts.
 */
#include "config.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>

namespace morvell::config {

namespace {
// Guards the override map only. The environment is read after the lock is released.
QMutex mutex;
QHash<QString, QString> &overrides()
{
    static QHash<QString, QString> map;
    return map;
}

// For example, "imap.gmail.host" gives MORVELL_IMAP_GMAIL_HOST. A '-' also becomes '_', so "a-b"
// gives MORVELL_A_B.
QByteArray environmentName(const QString &key)
{
    QString name = QStringLiteral("MORVELL_") + key.toUpper();
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return name.toLatin1();
}
} // namespace

QString value(const QString &key, const QString &defaultValue)
{
    {
        QMutexLocker lock(&mutex);
        const auto it = overrides().constFind(key);
        if (it != overrides().constEnd())
            return *it;
    }
    const QByteArray env = qgetenv(environmentName(key).constData());
    // An empty environment variable counts as unset and yields the default. An override set to the
    // empty string still wins.
    return env.isEmpty() ? defaultValue : QString::fromUtf8(env);
}

int intValue(const QString &key, int defaultValue)
{
    bool ok = false;
    // A missing or non-numeric value such as "12a" yields the default.
    const int v = value(key, QString()).toInt(&ok);
    return ok ? v : defaultValue;
}

void setOverride(const QString &key, const QString &value)
{
    QMutexLocker lock(&mutex);
    overrides().insert(key, value);
}

void clearOverrides()
{
    QMutexLocker lock(&mutex);
    overrides().clear();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString bare = host;
    // A bracketed IPv6 literal like "[::1]" is unwrapped before parsing.
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    // A name other than localhost does not parse as an address, so it is false.
    return !address.isNull() && address.isLoopback();
}

} // namespace morvell::config
