// SQLite's result codes and messages mapped to Jet's error numbers, in one place.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/errors.h"

namespace korvel::db::detail {
namespace {

struct MessageRule {
    const char* prefix;  // start of SQLite's message
    long number;         // Jet number; the rest of the message is the item
};
constexpr MessageRule kMessageRules[] = {
    {"no such table: ", kErrTableNotFound},
    {"no such column: ", kErrTooFewParameters},
    {"CHECK constraint failed: jet_width:", kErrFieldTooSmall},
    {"CHECK constraint failed: jet_zlen:", kErrZeroLength},
    {"CHECK constraint failed: jet_range:", 3349},
    {"CHECK constraint failed: jet_type:", kErrDataTypeMismatch},
    {"NOT NULL constraint failed: ", kErrFieldRequired},
    {"UNIQUE constraint failed", kErrDuplicateKey},
    {"PRIMARY KEY constraint failed", kErrDuplicateKey},
    {"duplicate column name: ", kErrFieldExists},
    {"table ", kErrTableExists},  // "table X already exists" / "table X has no column named Y"
    {"near ", kErrSyntaxInExpression},
    {"incomplete input", kErrSyntaxInExpression},
    {"unrecognized token", kErrSyntaxInExpression},
};

struct CodeRule {
    int code;  // primary result code
    long number;
};
constexpr CodeRule kCodeRules[] = {
    {SQLITE_READONLY, kErrReadOnly},    {SQLITE_BUSY, kErrFileInUse},
    {SQLITE_LOCKED, kErrFileInUse},     {SQLITE_NOTADB, kErrCannotOpen},
    {SQLITE_CORRUPT, kErrCannotOpen},   {SQLITE_CANTOPEN, kErrCannotOpenFile},
    {SQLITE_IOERR, kErrDiskIo},         {SQLITE_FULL, kErrDiskFull},
    {SQLITE_PERM, kErrCannotOpenFile},  {SQLITE_MISMATCH, kErrDataTypeMismatch},
    {SQLITE_TOOBIG, kErrFieldTooSmall},
};

}  // namespace

VbError sqlite_error(sqlite3* db, int rc, std::string_view sql, const std::string& file) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int primary = rc & 0xFF;
    if (primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT) {
        for (const auto& r : kMessageRules) {
            std::size_t n = std::strlen(r.prefix);
            if (msg.compare(0, n, r.prefix) != 0) continue;
            std::string item = msg.substr(n);
            if (r.number == kErrTableExists) {
                auto has_no = item.find(" has no column named ");
                if (has_no != std::string::npos) return jet_error(kErrFieldNotInTarget, item.substr(has_no + 21));
                auto exists = item.find(" already exists");
                if (exists == std::string::npos) break;
                item = item.substr(0, exists);
                if (item.size() > 1 && item.front() == '"') item = item.substr(1, item.size() - 2);
            }
            if (r.number == kErrTooFewParameters) item.assign(1, '1');  // one parameter missing
            if (r.number == kErrSyntaxInExpression) item = std::string(sql);
            if (r.number == kErrFieldRequired) {
                auto dot = item.rfind('.');
                if (dot != std::string::npos) item = item.substr(dot + 1);
            }
            return jet_error(r.number, item);
        }
        return jet_error(kErrSyntaxInExpression, sql);
    }
    // A write that the disk refused keeps its errno and file, so that the message can say that
    // the disk is full or cannot be written rather than only "Disk or network error".
    int cause = 0;
    if (primary == SQLITE_FULL) cause = ENOSPC;
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && db) {
        cause = sqlite3_system_errno(db);
        // A failed write keeps its errno on the file rather than on the connection.
        if (cause == 0) sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &cause);
    }
    for (const auto& r : kCodeRules)
        if (r.code == primary) {
            VbError e = jet_error(r.number, file);
            if (cause == 0 || file.empty()) return e;
            return VbError(e.number(), e.what(), cause, file);
        }
    return VbError(kErrAdoGeneric, msg);
}

}  // namespace korvel::db::detail
