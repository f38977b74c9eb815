// What a user types into the search field, as a query over a real FTS5 table: it must never be
// query syntax, so SQLite may never refuse it.
#include "data/search_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

sqlite3 *openIndex()
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE t USING fts5(a, b, tokenize = 'unicode61 remove_diacritics 2');"
                     "INSERT INTO t VALUES ('Réunion \"budget\" AND (draft)', 'Grüße - NEAR * stars');",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sqlite3 *db = openIndex();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray match = morvell::search::matchExpression(text).toUtf8();
    if (match.isEmpty())
        return 0;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &stmt, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_bind_text(stmt, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "refused %s: %s\n", match.constData(), sqlite3_errmsg(db));
        std::abort();
    }
    sqlite3_finalize(stmt);
    return 0;
}
