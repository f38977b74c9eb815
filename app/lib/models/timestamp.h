#pragma once

#include <QDateTime>
#include <QString>

namespace morvell {

// A point in time with microsecond resolution that remembers whether it is a local or a UTC
// value. QDateTime alone keeps milliseconds, so the sub-millisecond part is kept beside it.
class Timestamp {
public:
    Timestamp() = default;
    // A local or UTC `dateTime` is kept as it is; one with an offset or a time zone becomes the
    // same instant in UTC, so its text names the right moment. `microsecond` is 0..999 within
    // its millisecond.
    Timestamp(const QDateTime &dateTime, int microsecond = 0);

    static Timestamp nowLocal();
    static Timestamp fromMicrosecondsSinceEpoch(qint64 us, bool utc);

    // ISO 8601: "yyyy-MM-ddTHH:mm:ss.zzz", three more digits when the microseconds are not
    // zero, and "Z" for a UTC value. Throws Failure for an invalid time, which has no text that
    // could be read back.
    QString toIso8601() const;
    // Accepts the ISO 8601 forms of the stored rows and of the mail sources: date only, date
    // and time with "T" or a space, optional seconds and fraction, "Z" or an offset (which give
    // a UTC value). Throws Failure on anything else.
    static Timestamp parse(const QString &text);

    bool isValid() const { return m_dt.isValid(); }
    bool isUtc() const { return m_dt.timeSpec() == Qt::UTC; }
    const QDateTime &dateTime() const { return m_dt; }
    int microsecond() const { return m_us; }
    qint64 microsecondsSinceEpoch() const;
    Timestamp toLocal() const;
    Timestamp toUtc() const;

    friend bool operator==(const Timestamp &a, const Timestamp &b)
    {
        return a.m_dt == b.m_dt && a.m_us == b.m_us && a.isUtc() == b.isUtc();
    }

private:
    QDateTime m_dt;
    int m_us = 0;
};

} // namespace morvell
