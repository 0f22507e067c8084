// The connection shared by a Database and its Recordsets: its statement cache (prepared
// statements by SQL text, Jet texts by their SQLite form) and its failures as Jet's numbers.
#include "platform/db/connection.h"

#include "platform/db/errors.h"

namespace korvel::db::detail {

// Finalizes every cached statement, then empties the cache.
void Connection::drop_statements() {
    for (auto& [sql, st] : cache) sqlite3_finalize(st);
    cache.clear();
    // Each Rewritten holds a raw pointer into the cache, so it is nulled here; Database::execute
    // then sees a null stmt and prepares the text again through prepare().
    for (auto& [jet, rw] : rewrites) rw.stmt = nullptr;
}

void Connection::close() {
    // A second call finds db null and returns, so the registry is left only once per open.
    if (!db) return;
    drop_statements();
    sqlite3_close_v2(db);
    db = nullptr;
    unregister_open(id, options.exclusive);
}

void Connection::fail(int rc, std::string_view sql) const {
    VbError e = sqlite_error(db, rc, sql, name);
    if (options.ado_errors) throw VbError(ado_number(e.number()), e.description());
    throw e;
}

void Connection::fail_jet(long number, std::string_view item) const {
    VbError e = jet_error(number, item);
    if (options.ado_errors) throw VbError(ado_number(number), e.description());
    throw e;
}

void Connection::require_open() const {
    if (!db) throw jet_error(kErrObjectInvalid);
}

Rewritten& Connection::rewrite(std::string_view jet) {
    auto it = rewrites.find(jet);
    if (it != rewrites.end()) return it->second;
    try {
        Rewritten rw{rewrite_jet_sql(jet), nullptr};
        // At 256 remembered texts the whole map is emptied before the new entry goes in. Their
        // statements stay in the cache, which owns them.
        if (rewrites.size() >= 256) rewrites.clear();
        return rewrites.emplace(std::string(jet), std::move(rw)).first->second;
    } catch (const VbError& e) {
        if (options.ado_errors) throw VbError(ado_number(e.number()), e.description());
        throw;
    }
}

sqlite3_stmt* Connection::prepare(const std::string& sql, std::string_view jet_text) {
    require_open();
    // A hit is reset so it runs from its start again. The reset keeps the old bindings, so callers
    // bind every parameter again.
    if (auto it = cache.find(sql); it != cache.end()) {
        sqlite3_reset(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) fail(rc, jet_text);
    // SQLite reports OK with no statement for text holding no SQL, such as only spaces or a
    // comment; that is taken as Jet's syntax error.
    if (!st) fail_jet(kErrSyntaxInExpression, jet_text);
    remember(sql, st);
    return st;
}

sqlite3_stmt* Connection::try_prepare(const std::string& sql) {
    require_open();
    if (auto it = cache.find(sql); it != cache.end()) {
        sqlite3_reset(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK || !st) {
        // Finalizing a null statement does nothing, so this one call covers both failure cases.
        sqlite3_finalize(st);
        return nullptr;
    }
    remember(sql, st);
    return st;
}

void Connection::remember(const std::string& sql, sqlite3_stmt* st) {
    // At 64 statements the cache is emptied, and this also nulls every Rewritten's pointer, before
    // the new statement is kept.
    if (cache.size() >= 64) drop_statements();
    cache.emplace(sql, st);
}

void Connection::run_plain(const char* sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        // Any rows are discarded; the loop ends at DONE or at the first error.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // The statement is finalized on every path before fail throws.
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) fail(rc, sql);
}

}  // namespace korvel::db::detail
