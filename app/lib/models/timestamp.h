#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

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

    // The same instant, remembering the UTC offset of the sender's clock (seconds east of UTC,
    // from the Date header), so the sender's calendar day can be told. The instant and its local
    // or UTC form stay as they are: lists show the time as before.
    Timestamp withSenderOffset(int offsetSeconds) const;
    std::optional<int> senderOffset() const { return m_senderOffset; }
    // The calendar day on the sender's clock; invalid when the offset is unknown.
    QDate senderDate() const;

    // ISO 8601: "yyyy-MM-ddTHH:mm:ss.zzz", three more digits when the microseconds are not
    // zero, and "Z" for a UTC value. A local time with a known sender offset is written on the
    // sender's clock with the offset in brackets, "2024-05-01T16:00:00.000[+09:00]", so the text
    // names the instant and the sender's day whatever zone wrote or reads it. Throws Failure for
    // an invalid time, which has no text that could be read back.
    QString toIso8601() const;
    // RFC 3339, the form other programs parse: the wall clock, then its offset: the sender's
    // when known, "+00:00" for a UTC value, else the local one ("2026-12-14T08:00:00.000+01:00").
    QString toRfc3339() const;
    // Accepts the ISO 8601 forms of the stored rows and of the mail sources: date only, date
    // and time with "T" or a space, optional seconds and fraction, "Z" or an offset (which give
    // a UTC value), then an optional "[+HH:MM]" sender offset; a time without "Z" before it is
    // the sender's clock and reads back as local time. A local time the clocks skipped (a
    // daylight-saving gap) reads as the time as far past the jump. Throws Failure on anything
    // else.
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
        return a.m_dt == b.m_dt && a.m_us == b.m_us && a.isUtc() == b.isUtc() && a.m_senderOffset == b.m_senderOffset;
    }

private:
    // `wall`'s date and time fields with this timestamp's microseconds, no zone.
    QString wallClockText(const QDateTime &wall) const;

    QDateTime m_dt;
    int m_us = 0;
    std::optional<int> m_senderOffset;
};

} // namespace morvell
