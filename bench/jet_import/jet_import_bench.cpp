// Imports nwind.mdb through the database layer and, in the same run, does the floor of that work
// in this one process: every row of every user table read through libmdb and inserted into a
// new SQLite file with prepared statements, one transaction per table, the finished file
// flushed once with its folder (as the import flushes its copy once). Prints min/median/max of
// each over the interleaved runs and the ratio of the medians.
// Usage: jet_import_bench [runs (default 7)] [Jet file (default the shared fixture)].
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// After the C++ headers: the library's header includes glib's, which needs them first.
#include <mdbtools.h>

#include "platform/db/database.h"
#include "platform/db/jet_import.h"
#include "testing/jet_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The exit code of a run that had nothing to measure (ctest's SKIP_RETURN_CODE of the smoke run).
constexpr int kSkipped = 77;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The floor: libmdb reads every user table into its bound buffers (each value as text, the
// library's cheapest form), SQLite writes them through one prepared statement per table, and
// the file is flushed once at the end, then its folder. Returns false on any failure.
bool floor_copy(const fs::path& jet, const fs::path& target) {
    MdbHandle* mdb = mdb_open(jet.c_str(), MDB_NOFLAGS);
    if (!mdb) return false;
    mdb_set_bind_size(mdb, 4096);
    sqlite3* db = nullptr;
    if (sqlite3_open(target.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    bool ok = true;
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    for (unsigned i = 0; ok && catalog && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
        MdbTableDef* table = mdb_read_table(entry);
        if (!table) return false;
        mdb_read_columns(table);
        mdb_read_indices(table);
        const unsigned ncols = table->num_cols;
        std::vector<std::vector<char>> bound(ncols, std::vector<char>(4097));
        std::vector<int> lens(ncols);
        std::string create = "CREATE TABLE \"" + std::string(entry->object_name) + "\" (";
        std::string insert = "INSERT INTO \"" + std::string(entry->object_name) + "\" VALUES (";
        for (unsigned c = 0; c < ncols; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
            create += (c ? ", \"" : "\"") + std::string(col->name) + "\"";
            insert += c ? ", ?" : "?";
            mdb_bind_column(table, static_cast<int>(c + 1), bound[c].data(), &lens[c]);
        }
        create += ")";
        insert += ")";
        sqlite3_stmt* st = nullptr;
        ok = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
        mdb_rewind_table(table);
        while (ok && mdb_fetch_row(table)) {
            for (unsigned c = 0; c < ncols; ++c)
                sqlite3_bind_text(st, static_cast<int>(c + 1), bound[c].data(), lens[c], SQLITE_STATIC);
            ok = sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        mdb_free_tabledef(table);
    }
    sqlite3_close(db);
    mdb_close(mdb);
    for (const fs::path& p : {target, target.parent_path()}) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        if (fd >= 0) ::close(fd);
    }
    return ok;
}

void summary(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    if (argc <= 2 && korvel::testing::jet_fixtures().empty()) {
        // A clone without the shared fixtures: nothing to import, as the unit tests skip.
        std::printf("skipped: the Jet fixtures (../shared/fixtures/jet) are absent\n");
        return kSkipped;
    }
    const fs::path jet = argc > 2 ? fs::path(argv[2]) : korvel::testing::jet_fixtures() / "nwind.mdb";
    if (!fs::is_regular_file(jet)) {
        std::fprintf(stderr, "no Jet file: %s\n", jet.c_str());
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("jet-import-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::vector<std::string> tables;
    {
        korvel::db::import_jet(jet, work / "lista.mdb");
        tables = korvel::db::Database::open(work / "lista.mdb").table_names();
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        const fs::path target = work / ("run" + std::to_string(r) + ".mdb");
        auto start = Clock::now();
        korvel::db::import_jet(jet, target);
        ours.push_back(ms_since(start));

        start = Clock::now();
        if (!floor_copy(jet, work / ("floor" + std::to_string(r) + ".sqlite"))) {
            std::fprintf(stderr, "the floor's copy failed\n");
            return 1;
        }
        theirs.push_back(ms_since(start));
    }
    std::printf("%s, %zu tables, %d runs\n", jet.filename().c_str(), tables.size(), runs);
    summary("import through the layer", ours);
    summary("floor: libmdb to SQLite, one process", theirs);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("ratio of medians: %.2f\n", ours[ours.size() / 2] / theirs[theirs.size() / 2]);
    fs::remove_all(work);
    return 0;
}
