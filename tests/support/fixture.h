/*
 * Reads a test fixture file whole, by its path under the MORVELL_TEST_DATA folder; a missing or
 * unreadable file aborts the run through qFatal.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace morvell::testing {

// A fixture file under MORVELL_TEST_DATA (tests/fixtures).
inline QByteArray fixture(const QString &relativePath)
{
    QFile file(qEnvironmentVariable("MORVELL_TEST_DATA") + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relativePath));
    return file.readAll();
}

} // namespace morvell::testing
