#include "search_index.h"

#include "sqlite_statement.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace morvell::search {

namespace {

// What the index holds is the text with "ß" written "ss": unicode61 takes accents off letters
// ("Réunion" is found by "reunion") but keeps "ß" a letter of its own, and people type "grusse"
// for "Grüße". Queries get the same change.
QString folded(const QString &expression)
{
    return QStringLiteral("replace(replace(%1, 'ß', 'ss'), 'ẞ', 'ss')").arg(expression);
}

const QString kTokenizer = QStringLiteral("tokenize = 'unicode61 remove_diacritics 2'");

// The e-mails' index keeps no copy of the texts: it reads them from this view of the table, so
// FTS5's own rebuild and integrity check see the same folded text the triggers index.
QString createEmailsText()
{
    return QStringLiteral("CREATE VIEW emails_search_text AS SELECT rowid AS ref, %1 AS sender, %2 AS subject, "
                          "%3 AS body FROM emails")
        .arg(folded(QStringLiteral("sender")), folded(QStringLiteral("subject")), folded(QStringLiteral("body")));
}

QString createEmailsIndex()
{
    return QStringLiteral("CREATE VIRTUAL TABLE emails_search USING fts5(sender, subject, body, "
                          "content = 'emails_search_text', content_rowid = 'ref', %1)")
        .arg(kTokenizer);
}

// A task's index row joins two tables (its e-mail's sender and subject beside its own texts), so
// it holds its own copy of these few short texts: a row is then removed by its id alone, whatever
// happened to the e-mail meanwhile.
QString createTasksIndex()
{
    return QStringLiteral("CREATE VIRTUAL TABLE tasks_search USING fts5(description, project_name, assignee, "
                          "assigner, sender, subject, %1)")
        .arg(kTokenizer);
}

QString emailRow(const QString &row)
{
    return QStringLiteral("INSERT INTO emails_search (rowid, sender, subject, body) VALUES (%1.rowid, %2, %3, %4);")
        .arg(row, folded(row + QStringLiteral(".sender")), folded(row + QStringLiteral(".subject")),
             folded(row + QStringLiteral(".body")));
}

// An external-content index forgets a row when it is told the texts it indexed for it.
QString forgetEmailRow()
{
    return QStringLiteral("INSERT INTO emails_search (emails_search, rowid, sender, subject, body) "
                          "VALUES ('delete', old.rowid, %1, %2, %3);")
        .arg(folded(QStringLiteral("old.sender")), folded(QStringLiteral("old.subject")),
             folded(QStringLiteral("old.body")));
}

// The tasks of these e-mail ids take their e-mail's sender and subject as they are now (none when
// the e-mail is gone).
QString refreshTasksOf(const QString &idA, const QString &idB)
{
    const QString current =
        QStringLiteral("(SELECT %1 FROM tasks t JOIN emails e ON e.id = t.email_id WHERE t.id = tasks_search.rowid)");
    return QStringLiteral("UPDATE tasks_search SET sender = %1, subject = %2 "
                          "WHERE rowid IN (SELECT id FROM tasks WHERE email_id IN (%3, %4));")
        .arg(current.arg(folded(QStringLiteral("e.sender"))), current.arg(folded(QStringLiteral("e.subject"))), idA,
             idB);
}

QString taskRow()
{
    const QString ofEmail = QStringLiteral("(SELECT %1 FROM emails WHERE id = new.email_id)");
    return QStringLiteral(
               "INSERT INTO tasks_search (rowid, description, project_name, assignee, assigner, sender, subject) "
               "SELECT new.id, %1, %2, %3, %4, %5, %6 WHERE new.is_task = 1;")
        .arg(folded(QStringLiteral("new.description")), folded(QStringLiteral("new.project_name")),
             folded(QStringLiteral("new.assignee")), folded(QStringLiteral("new.assigner")),
             ofEmail.arg(folded(QStringLiteral("sender"))), ofEmail.arg(folded(QStringLiteral("subject"))));
}

struct Trigger {
    const char *name;
    QString statement;
};

// Only plain SQL and FTS5: any program with Debian's SQLite that writes the tables keeps the
// index equal. A sync's label and HTML update and a tick fire none of them.
QList<Trigger> triggers()
{
    const QString forgetTask = QStringLiteral("DELETE FROM tasks_search WHERE rowid = old.id;");
    return {
        {"emails_search_insert", QStringLiteral("AFTER INSERT ON emails BEGIN ") + emailRow(QStringLiteral("new")) +
                                     refreshTasksOf(QStringLiteral("new.id"), QStringLiteral("new.id")) +
                                     QStringLiteral(" END")},
        {"emails_search_delete", QStringLiteral("AFTER DELETE ON emails BEGIN ") + forgetEmailRow() +
                                     refreshTasksOf(QStringLiteral("old.id"), QStringLiteral("old.id")) +
                                     QStringLiteral(" END")},
        {"emails_search_update", QStringLiteral("AFTER UPDATE OF id, sender, subject, body ON emails BEGIN ") +
                                     forgetEmailRow() + emailRow(QStringLiteral("new")) +
                                     refreshTasksOf(QStringLiteral("old.id"), QStringLiteral("new.id")) +
                                     QStringLiteral(" END")},
        {"tasks_search_insert", QStringLiteral("AFTER INSERT ON tasks BEGIN ") + taskRow() + QStringLiteral(" END")},
        {"tasks_search_delete", QStringLiteral("AFTER DELETE ON tasks BEGIN ") + forgetTask + QStringLiteral(" END")},
        {"tasks_search_update",
         QStringLiteral("AFTER UPDATE OF id, email_id, is_task, description, project_name, assignee, assigner ON tasks "
                        "BEGIN ") +
             forgetTask + taskRow() + QStringLiteral(" END")},
    };
}

QStringList objectNames()
{
    QStringList names{QStringLiteral("emails_search_text"), QStringLiteral("emails_search"),
                      QStringLiteral("tasks_search")};
    for (const Trigger &trigger : triggers())
        names << QString::fromLatin1(trigger.name);
    return names;
}

qint64 count(sqlite3 *db, const QString &statement)
{
    return sql::query(db, statement).value(0).entries().value(0).second.toLongLong();
}

// Stored e-mails go in by ranges of rowids, so a long build can say how far it is.
constexpr qsizetype kBuildChunk = 500;

void fillIndex(sqlite3 *db, const Progress &progress)
{
    const qint64 tasks = count(db, QStringLiteral("SELECT COUNT(*) FROM tasks WHERE is_task = 1"));
    QList<qint64> rowids;
    for (const RecordMap &row : sql::query(db, QStringLiteral("SELECT rowid AS ref FROM emails ORDER BY rowid")))
        rowids << row.value(QStringLiteral("ref")).toLongLong();
    const qint64 total = rowids.size() + tasks;
    if (progress)
        progress(0, total);
    for (qsizetype start = 0; start < rowids.size(); start += kBuildChunk) {
        const qsizetype last = std::min(start + kBuildChunk, rowids.size()) - 1;
        sql::exec(db,
                  QStringLiteral("INSERT INTO emails_search (rowid, sender, subject, body) "
                                 "SELECT ref, sender, subject, body FROM emails_search_text WHERE ref BETWEEN ? AND ?"),
                  {rowids.at(start), rowids.at(last)});
        if (progress)
            progress(last + 1, total);
    }
    sql::exec(db, QStringLiteral("INSERT INTO tasks_search (rowid, description, project_name, assignee, assigner, "
                                 "sender, subject) SELECT t.id, %1, %2, %3, %4, %5, %6 FROM tasks t "
                                 "LEFT JOIN emails e ON e.id = t.email_id WHERE t.is_task = 1")
                      .arg(folded(QStringLiteral("t.description")), folded(QStringLiteral("t.project_name")),
                           folded(QStringLiteral("t.assignee")), folded(QStringLiteral("t.assigner")),
                           folded(QStringLiteral("e.sender")), folded(QStringLiteral("e.subject"))));
    if (progress && tasks > 0)
        progress(total, total);
}

bool isWordCharacter(char32_t c)
{
    return QChar::isLetterOrNumber(c);
}

// Over this many hits the list stays newest first: relevance says little about thousands of
// e-mails that share a one- or two-letter start of a word, and scoring them all would cost a
// keystroke about a tenth of a second at 20,000 e-mails.
constexpr qsizetype kRankedHits = 1000;

// `hits` gives the matching rows newest first (columns ref and id, the match expression first
// of its arguments); `scores` the bm25 score of each (columns ref and score, same arguments).
// `scores` keeps FTS5 from taking its "rowid IN" as lookups (a unary + on rowid): FTS5 would run
// the whole match once for every id in the list.
QList<QVariant> rankedIds(sqlite3 *db, const QString &hits, const QString &scores, const QVariantList &args)
{
    const QList<RecordMap> rows = sql::query(db, hits, args);
    QList<QVariant> ids;
    ids.reserve(rows.size());
    if (rows.size() > kRankedHits) {
        for (const RecordMap &row : rows)
            ids << row.value(QStringLiteral("id"));
        return ids;
    }
    QHash<qint64, double> scoreOf;
    for (const RecordMap &row : sql::query(db, scores, args))
        scoreOf.insert(row.value(QStringLiteral("ref")).toLongLong(), row.value(QStringLiteral("score")).toDouble());
    QList<std::pair<double, QVariant>> ranked;
    ranked.reserve(rows.size());
    for (const RecordMap &row : rows)
        ranked.append({scoreOf.value(row.value(QStringLiteral("ref")).toLongLong()), row.value(QStringLiteral("id"))});
    // bm25 is lower for a better match; equal scores keep the newest-first order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : ranked)
        ids << entry.second;
    return ids;
}

} // namespace

void prepareConnection(sqlite3 *db)
{
    sql::exec(db, QStringLiteral("PRAGMA recursive_triggers = ON"));
}

bool indexIsComplete(sqlite3 *db)
{
    const QStringList names = objectNames();
    QStringList placeholders;
    QVariantList args;
    for (const QString &name : names) {
        placeholders << QStringLiteral("?");
        args << name;
    }
    const QString statement =
        QStringLiteral("SELECT COUNT(*) AS n FROM sqlite_master WHERE name IN (%1)").arg(placeholders.join(u','));
    return sql::query(db, statement, args).value(0).value(QStringLiteral("n")).toLongLong() == names.size();
}

void dropIndex(sqlite3 *db)
{
    for (const Trigger &trigger : triggers())
        sql::exec(db, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(trigger.name)));
    sql::exec(db, QStringLiteral("DROP TABLE IF EXISTS emails_search"));
    sql::exec(db, QStringLiteral("DROP TABLE IF EXISTS tasks_search"));
    sql::exec(db, QStringLiteral("DROP VIEW IF EXISTS emails_search_text"));
}

void forgetRemovedWords(sqlite3 *db)
{
    sql::exec(db, QStringLiteral("INSERT INTO emails_search (emails_search) VALUES ('optimize')"));
    sql::exec(db, QStringLiteral("INSERT INTO tasks_search (tasks_search) VALUES ('optimize')"));
}

void rebuildIndex(sqlite3 *db, const Progress &progress)
{
    dropIndex(db);
    sql::exec(db, createEmailsText());
    sql::exec(db, createEmailsIndex());
    sql::exec(db, createTasksIndex());
    fillIndex(db, progress);
    for (const Trigger &trigger : triggers())
        sql::exec(db, QStringLiteral("CREATE TRIGGER %1 ").arg(QLatin1String(trigger.name)) + trigger.statement);
}

QString matchExpression(const QString &text)
{
    QString plain = text;
    plain.replace(u'ß', QStringLiteral("ss")).replace(QChar(0x1E9E), QStringLiteral("ss"));
    QStringList phrases;
    // Words are what white space and control characters separate.
    static const QRegularExpression separators(QStringLiteral("[\\s\\x{0}-\\x{1f}]+"));
    for (const QString &word : plain.split(separators, Qt::SkipEmptyParts)) {
        // A word of punctuation alone ("-", "*", "(") holds nothing the index has.
        const QList<uint> points = word.toUcs4();
        if (std::none_of(points.begin(), points.end(), [](uint c) { return isWordCharacter(c); }))
            continue;
        QString quoted = word;
        quoted.replace(u'"', QStringLiteral("\"\""));
        phrases << u'"' + quoted + u'"';
    }
    if (phrases.isEmpty())
        return {};
    phrases.last() += u'*';
    return phrases.join(u' ');
}

QStringList emails(sqlite3 *db, const QString &account, const QString &label, const QString &text)
{
    const QString match = matchExpression(text);
    if (match.isEmpty())
        return {};
    const bool oneLabel = !label.isEmpty();
    const QString inScope = oneLabel ? QStringLiteral("account = ?2 AND label = ?3") : QStringLiteral("account = ?2");
    const QString hits = QStringLiteral("SELECT rowid AS ref, id FROM emails WHERE %1 AND rowid IN "
                                        "(SELECT rowid FROM emails_search WHERE emails_search MATCH ?1) "
                                        "ORDER BY date DESC, id ASC")
                             .arg(inScope);
    // A word in the subject counts most, then the sender, then the body.
    const QString scores = QStringLiteral("SELECT rowid AS ref, bm25(emails_search, 2.0, 3.0, 1.0) AS score "
                                          "FROM emails_search WHERE emails_search MATCH ?1 "
                                          "AND +rowid IN (SELECT rowid FROM emails WHERE %1)")
                               .arg(inScope);
    QVariantList args{match, account};
    if (oneLabel)
        args << label;
    QStringList ids;
    for (const QVariant &id : rankedIds(db, hits, scores, args))
        ids << id.toString();
    return ids;
}

QHash<QString, QString> bodySnippets(sqlite3 *db, const QString &text, const QStringList &ids)
{
    const QString match = matchExpression(text);
    if (match.isEmpty() || ids.isEmpty())
        return {};
    // The ids go in as one bound JSON array.
    const QString statement =
        QStringLiteral("SELECT (SELECT id FROM emails WHERE rowid = emails_search.rowid) AS id, "
                       "snippet(emails_search, 2, '', '', '\u2026', 12) AS snippet "
                       "FROM emails_search WHERE emails_search MATCH ?1 "
                       "AND +rowid IN (SELECT rowid FROM emails WHERE id IN (SELECT value FROM json_each(?2)))");
    const QString idList =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    QHash<QString, QString> snippets;
    for (const RecordMap &row : sql::query(db, statement, {match, idList}))
        snippets.insert(row.value(QStringLiteral("id")).toString(), row.value(QStringLiteral("snippet")).toString());
    return snippets;
}

Hits everything(sqlite3 *db, const QString &account, const QString &label, const QString &text)
{
    // Words only for the first rows of an answer that names a few: the start of a word or two is
    // in most e-mails, and the words around it would cost each of the first keys more than they
    // show. Sixty rows are more than a window shows.
    constexpr qsizetype kSnippetRows = 60;
    Hits hits{emails(db, account, label, text), tasks(db, account, text), {}};
    if (hits.emailIds.size() <= kRankedHits)
        hits.snippets = bodySnippets(db, text, hits.emailIds.first(std::min(hits.emailIds.size(), kSnippetRows)));
    return hits;
}

QList<qint64> tasks(sqlite3 *db, const QString &account, const QString &text)
{
    const QString match = matchExpression(text);
    if (match.isEmpty())
        return {};
    const QString hits = QStringLiteral("SELECT t.id AS ref, t.id AS id FROM tasks t "
                                        "LEFT JOIN emails e ON e.id = t.email_id "
                                        "WHERE t.account = ?2 AND t.is_task = 1 AND t.id IN "
                                        "(SELECT rowid FROM tasks_search WHERE tasks_search MATCH ?1) "
                                        "ORDER BY e.date DESC, t.id DESC");
    // The task's own words count most; its e-mail's sender and subject least.
    const QString scores =
        QStringLiteral("SELECT rowid AS ref, bm25(tasks_search, 3.0, 2.0, 2.0, 2.0, 1.0, 1.0) AS score "
                       "FROM tasks_search WHERE tasks_search MATCH ?1 "
                       "AND +rowid IN (SELECT id FROM tasks WHERE account = ?2 AND is_task = 1)");
    QList<qint64> ids;
    for (const QVariant &id : rankedIds(db, hits, scores, {match, account}))
        ids << id.toLongLong();
    return ids;
}

} // namespace morvell::search
