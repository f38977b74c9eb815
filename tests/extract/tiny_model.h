#pragma once

#include <QFileInfo>
#include <QString>
#include <QTest>

// The tiny synthetic model that scripts/test provisions. A missing model is a failure, not a
// skip: these suites must really run the runtime.
inline QString tinyModelPath()
{
    const QString path = qEnvironmentVariable("MORVELL_TINY_MODEL");
    if (path.isEmpty() || !QFileInfo(path).isFile())
        qFatal("MORVELL_TINY_MODEL does not name a model file; run scripts/make-synthetic-model tiny PATH and set it");
    return path;
}
