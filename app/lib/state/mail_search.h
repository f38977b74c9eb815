#pragma once

#include "state/state_context.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

namespace morvell {

// What the user typed into the search field, and the database's answer for it: the ids of the
// selected label's e-mails and of the account's tasks that hold its words, best match first. A
// key asks at once, or when the search under way ends; an answer that comes back after the text
// or the scope changed is dropped.
class MailSearch : public QObject {
    Q_OBJECT
    // What the user typed; empty shows the whole lists.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Whether the shown lists are an answer.
    Q_PROPERTY(bool filtered READ filtered NOTIFY answerChanged)

public:
    // Where a search looks: the account's key and the label of the e-mails.
    struct Scope {
        QString account;
        QString label;
    };
    struct Answer {
        QString text;
        QStringList emailIds;
        QList<qint64> taskIds;
        // For the first e-mails of the answer: a few words of the body around the words found.
        QHash<QString, QString> snippets;
    };

    explicit MailSearch(StateContext &context, QObject *parent = nullptr);

    QString text() const { return m_text; }
    bool filtered() const { return m_answer.has_value(); }
    const std::optional<Answer> &answer() const { return m_answer; }

    // Asks for the rows holding the words of `text`; a blank text drops the answer at once.
    void setText(const QString &text);
    // The lists an answer was for are gone: it is dropped without a signal (the lists that replace
    // them say so themselves) and a new search for the text follows.
    void setScope(std::optional<Scope> scope);
    // The lists changed under the answer: ask again after the pause, unless that is under way.
    void askSoon();
    // Forgets the text and the scope (a disconnect).
    void clear();
    // Searches now, for the current text and scope.
    QCoro::Task<> search();

Q_SIGNALS:
    void textChanged();
    // An answer came, or the one shown was dropped for a blank text.
    void answerChanged();

private:
    void forgetAnswer();
    // Starts a search unless one started here runs; then it asks again when that one ends.
    void searchWhenFree();

    StateContext &m_context;
    QString m_text;
    std::optional<Scope> m_scope;
    std::optional<Answer> m_answer;
    // Counts the searches asked for; an answer is taken only while its number is the last.
    quint64 m_serial = 0;
    QTimer m_pause;
    bool m_searching = false;
    bool m_askAgain = false;
};

} // namespace morvell
