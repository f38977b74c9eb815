#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// How far the start is in building the search index over stored mail, for the start screen.
class OpeningProgress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The start sequence hands out its progress.")
    // 0 to 1.
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    // "1,500 of 20,000 messages".
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    using QObject::QObject;

    void set(qint64 done, qint64 total);
    double fraction() const { return m_total > 0 ? double(m_done) / double(m_total) : 0.0; }
    QString text() const;

Q_SIGNALS:
    void changed();

private:
    qint64 m_done = 0;
    qint64 m_total = 0;
};

} // namespace morvell
