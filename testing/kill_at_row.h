#pragma once
// Kill tests at a chosen row: in a forked child, the process dies (SIGKILL) as the n-th row is
// written (added or changed) into a table of one database file, which is where a kill between
// two rows of a copy finds it. Every connection the child opens afterwards is watched.
#include <signal.h>
#include <sqlite3.h>
#include <strings.h>

#include <string>

namespace korvel::testing {

namespace kill_at_row_detail {
inline std::string table, file_end;
inline int at = 0, seen = 0;

inline void on_write(void* db, int op, const char*, const char* written, sqlite3_int64) {
    if ((op != SQLITE_INSERT && op != SQLITE_UPDATE) || sqlite3_stricmp(written, table.c_str()) != 0) return;
    const char* f = sqlite3_db_filename(static_cast<sqlite3*>(db), "main");
    const std::string file = f ? f : "";
    if (file.size() < file_end.size() ||
        strcasecmp(file.c_str() + file.size() - file_end.size(), file_end.c_str()) != 0)
        return;
    if (++seen == at) ::raise(SIGKILL);
}

inline int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(db, on_write, db);
    return SQLITE_OK;
}
}  // namespace kill_at_row_detail

// In the child: dies at the `n`-th row written into `table` of the database file whose path ends
// in `file` ("/Master08.mdb"), counting from now.
inline void kill_at_row(const std::string& file, const std::string& table, int n) {
    kill_at_row_detail::file_end = file;
    kill_at_row_detail::table = table;
    kill_at_row_detail::at = n;
    kill_at_row_detail::seen = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(kill_at_row_detail::watch));
}

}  // namespace korvel::testing

namespace korvel::testing {

namespace kill_at_commit_detail {
inline std::string file_end;
inline int at = 0, seen = 0;

inline int on_commit(void* db) {
    const char* f = sqlite3_db_filename(static_cast<sqlite3*>(db), "main");
    const std::string file = f ? f : "";
    if (file.size() >= file_end.size() &&
        strcasecmp(file.c_str() + file.size() - file_end.size(), file_end.c_str()) == 0 && ++seen == at)
        ::raise(SIGKILL);
    return 0;
}

inline int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, on_commit, db);
    return SQLITE_OK;
}
}  // namespace kill_at_commit_detail

// In the child: dies as the `n`-th transaction on the database file whose path ends in `file`
// begins to commit, counting from now: its journal stands and the file is not yet settled, which
// is where a kill inside the transaction finds it.
inline void kill_at_commit(const std::string& file, int n) {
    kill_at_commit_detail::file_end = file;
    kill_at_commit_detail::at = n;
    kill_at_commit_detail::seen = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(kill_at_commit_detail::watch));
}

}  // namespace korvel::testing
