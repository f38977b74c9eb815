#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <optional>

namespace morvell {

// The kinds of status line, in a namespace of their own so that the screens can name them.
namespace SyncStatusKinds {
Q_NAMESPACE
enum class Kind { Idle, Progress, Done, Error };
Q_ENUM_NS(Kind)
} // namespace SyncStatusKinds

// The status line: what kind of line it is and its words. The screens and the companion decide
// by the kind; the words are only shown.
class SyncStatus {
    Q_GADGET
    Q_PROPERTY(morvell::SyncStatusKinds::Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString shortText READ shortText CONSTANT)

public:
    using Kind = SyncStatusKinds::Kind;

    // No line.
    SyncStatus() = default;
    // Work under way: "Syncing Inbox…".
    static SyncStatus progress(QString text);
    // What an operation came to: "3 tasks from 5 emails.".
    static SyncStatus done(QString text);
    // A failure, "Error: " and the error's text.
    static SyncStatus error(const std::exception_ptr &exception);
    // A failure told in words of its own, "Error: " and `cause`.
    static SyncStatus error(const QString &cause);

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    // The line where room is short (the error banner): a plain failure's bare message, any other
    // line whole.
    const QString &shortText() const { return m_short ? *m_short : m_text; }

private:
    SyncStatus(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind = Kind::Idle;
    QString m_text;
    std::optional<QString> m_short;
};

} // namespace morvell
