#pragma once
// Statements the database layer does not speak (views, triggers, virtual tables), run by the
// engine itself on one of our database files, as a foreign tool could have written them: the
// file's prefix is set aside, the engine works on the bare file, and the prefix goes back.
// The file must not be open meanwhile.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace korvel::testing {

inline void raw_sql(const std::filesystem::path& file, const std::string& sql) {
    constexpr std::size_t kPrefix = 4096;  // the prefix of our database files
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (bytes.size() < kPrefix) throw std::runtime_error("not one of our databases: " + file.string());
    const std::filesystem::path bare = file.string() + ".bare";
    std::filesystem::remove(bare);
    std::ofstream(bare, std::ios::binary)
        .write(bytes.data() + kPrefix, static_cast<std::streamsize>(bytes.size() - kPrefix));
    sqlite3* db = nullptr;
    char* error = nullptr;
    // The layer's collations, as plain case-insensitive comparisons: enough for an index or a
    // comparison the statements make.
    auto nocase = [](void*, int la, const void* a, int lb, const void* b) {
        const int n = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), la < lb ? la : lb);
        return n != 0 ? n : la - lb;
    };
    const bool ok = sqlite3_open(bare.c_str(), &db) == SQLITE_OK &&
                    sqlite3_create_collation(db, "JETTEXT", SQLITE_UTF8, nullptr, nocase) == SQLITE_OK &&
                    sqlite3_create_collation(db, "JETNAME", SQLITE_UTF8, nullptr, nocase) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    const std::string why = error ? error : (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_free(error);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error(why + ": " + sql);
    std::string after;
    {
        std::ifstream in(bare, std::ios::binary);
        after.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(bare);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), kPrefix)
        .write(after.data(), static_cast<std::streamsize>(after.size()));
}

}  // namespace korvel::testing
