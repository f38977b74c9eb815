#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct sqlite3;

namespace morvell::search {

// Rows indexed so far, of all rows to index; called on the database worker while an index is built
// over stored rows.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Every connection: the conflict rule REPLACE deletes rows through the delete triggers too, so
// the index loses a replaced row as it loses a deleted one.
void prepareConnection(sqlite3 *db);
// Whether the index and all the triggers that keep it equal to the tables are in the file.
bool indexIsComplete(sqlite3 *db);
// Drops what there is of the index, makes it again and fills it from the stored rows. Run it
// inside the transaction that brings the file to the version with the index.
void rebuildIndex(sqlite3 *db, const Progress &progress);
// Removes the index and its triggers: the tables are then exactly as version 3 made them.
void dropIndex(sqlite3 *db);
// Merges the index into one segment, so the words of removed rows, which FTS5 otherwise keeps
// beside their delete markers, leave it.
void forgetRemovedWords(sqlite3 *db);

// The FTS5 query for what the user typed: each word a quoted string, so no character of it is
// query syntax; all words required; the last one also matches as the start of a word. Empty when
// the text holds no word.
QString matchExpression(const QString &text);

// The ids of the account's e-mails (of `label`, or of every label when it is empty) holding every
// word of `text`: best match first, then newest.
QStringList emails(sqlite3 *db, const QString &account, const QString &label, const QString &text);
// What one search asks for: the e-mails, the tasks, and for the first e-mails of an answer that
// names a few of them, the words around the match in the body.
struct Hits {
    QStringList emailIds;
    QList<qint64> taskIds;
    QHash<QString, QString> snippets;
};
Hits everything(sqlite3 *db, const QString &account, const QString &label, const QString &text);

// For each of `ids` (e-mail ids holding every word of `text`): a few words of its body around the
// words found there (its start when none is), as plain text. No marks: the caller marks the
// words it shows, so no text of an e-mail can pass for a mark.
QHash<QString, QString> bodySnippets(sqlite3 *db, const QString &text, const QStringList &ids);
// The ids of the account's tasks (is_task 1) whose own texts or e-mail's sender and subject hold
// every word: best match first, then by their e-mail's date, newest first.
QList<qint64> tasks(sqlite3 *db, const QString &account, const QString &text);

} // namespace morvell::search
