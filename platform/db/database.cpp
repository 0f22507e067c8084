#include "platform/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/db/prefix_vfs.h"
#include "platform/text/cp1252.h"

namespace korvel::db {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Files held open by this process, so that a header lock never changes bytes under an open
// connection.
namespace {

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

struct OpenEntry {
    int count = 0;
    int exclusive = 0;  // connections among `count` that opened the file exclusively
    std::function<void()> pending;
};

std::map<FileId, OpenEntry>& open_files() {
    static std::map<FileId, OpenEntry> files;
    return files;
}

void register_open(const FileId& id, bool exclusive = false) {
    auto& entry = open_files()[id];
    ++entry.count;
    if (exclusive) ++entry.exclusive;
}

// True when a connection of this process holds the file in a way that an open with
// `exclusive` must not share: any holder for an exclusive open, an exclusive holder otherwise.
bool held_against(const std::optional<FileId>& id, bool exclusive) {
    if (!id) return false;
    auto it = open_files().find(*id);
    if (it == open_files().end()) return false;
    return exclusive ? it->second.count > 0 : it->second.exclusive > 0;
}

void unregister_open(const FileId& id, bool exclusive = false) {
    auto& files = open_files();
    auto it = files.find(id);
    if (it == files.end()) return;
    if (exclusive && it->second.exclusive > 0) --it->second.exclusive;
    if (--it->second.count > 0) return;
    auto action = std::move(it->second.pending);
    files.erase(it);
    if (action) {
        try {
            action();
        } catch (...) {
        }
    }
}

}  // namespace

bool is_open_in_process(const fs::path& path) {
    auto id = file_id(path);
    return id && open_files().count(*id) > 0;
}

void when_closed(const fs::path& path, std::function<void()> action) {
    auto id = file_id(path);
    if (id) {
        auto it = open_files().find(*id);
        if (it != open_files().end()) {
            it->second.pending = std::move(action);
            return;
        }
    }
    action();
}

void cancel_when_closed(const fs::path& path) {
    auto id = file_id(path);
    if (!id) return;
    auto it = open_files().find(*id);
    if (it != open_files().end()) it->second.pending = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text comparison and the functions registered on every connection.
namespace {

bool ascii_only(const unsigned char* p, int n) {
    for (int k = 0; k < n; ++k)
        if (p[k] >= 0x80) return false;
    return true;
}

unsigned char fold_ascii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Jet compares text without regard to case: both sides upper-cased over Windows-1252 letters.
int jet_collate(void*, int na, const void* a, int nb, const void* b) {
    auto pa = static_cast<const unsigned char*>(a);
    auto pb = static_cast<const unsigned char*>(b);
    if (ascii_only(pa, na) && ascii_only(pb, nb)) {
        int n = std::min(na, nb);
        for (int k = 0; k < n; ++k) {
            int d = fold_ascii(pa[k]) - fold_ascii(pb[k]);
            if (d) return d;
        }
        return na - nb;
    }
    std::string ua = text::ucase(std::string_view(reinterpret_cast<const char*>(pa), na));
    std::string ub = text::ucase(std::string_view(reinterpret_cast<const char*>(pb), nb));
    int c = ua.compare(ub);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void fn_ucase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string u = text::ucase(std::string_view(p, sqlite3_value_bytes(argv[0])));
    sqlite3_result_text(ctx, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Jet's Like: * any run, ? one character, # one digit, [abc] [!a-z] a set; without regard to case.
bool like_match(const std::u32string& p, std::size_t pi, const std::u32string& t, std::size_t ti) {
    while (pi < p.size()) {
        char32_t c = p[pi];
        if (c == U'*') {
            while (pi < p.size() && p[pi] == U'*') ++pi;
            if (pi == p.size()) return true;
            for (std::size_t k = ti; k <= t.size(); ++k)
                if (like_match(p, pi, t, k)) return true;
            return false;
        }
        if (ti >= t.size()) return false;
        if (c == U'?') {
        } else if (c == U'#') {
            if (t[ti] < U'0' || t[ti] > U'9') return false;
        } else if (c == U'[') {
            std::size_t close = p.find(U']', pi + 1);
            if (close == std::u32string::npos) {
                if (t[ti] != c) return false;
            } else {
                std::size_t k = pi + 1;
                bool negate = k < close && p[k] == U'!';
                if (negate) ++k;
                bool in = false;
                for (; k < close; ++k) {
                    if (k + 2 < close && p[k + 1] == U'-') {
                        if (t[ti] >= p[k] && t[ti] <= p[k + 2]) in = true;
                        k += 2;
                    } else if (t[ti] == p[k]) {
                        in = true;
                    }
                }
                if (in == negate) return false;
                pi = close;
            }
        } else if (t[ti] != c) {
            return false;
        }
        ++pi;
        ++ti;
    }
    return ti == t.size();
}

void fn_like(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text_of = [](sqlite3_value* v) {
        auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return text::ucase(std::string_view(p, sqlite3_value_bytes(v)));
    };
    auto pattern = code_points(text_of(argv[0]));
    auto value = code_points(text_of(argv[1]));
    sqlite3_result_int(ctx, like_match(pattern, 0, value, 0) ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Error mapping: SQLite's result codes and messages to Jet's numbers, in one place.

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
    {SQLITE_READONLY, kErrReadOnly}, {SQLITE_BUSY, kErrFileInUse},
    {SQLITE_LOCKED, kErrFileInUse},  {SQLITE_NOTADB, kErrCannotOpen},
    {SQLITE_CORRUPT, kErrCannotOpen}, {SQLITE_CANTOPEN, kErrCannotOpenFile},
    {SQLITE_IOERR, kErrDiskIo},      {SQLITE_FULL, kErrDiskFull},
    {SQLITE_PERM, kErrCannotOpenFile}, {SQLITE_MISMATCH, kErrDataTypeMismatch},
    {SQLITE_TOOBIG, kErrFieldTooSmall},
};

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
                if (has_no != std::string::npos)
                    return jet_error(kErrFieldNotInTarget, item.substr(has_no + 21));
                auto exists = item.find(" already exists");
                if (exists == std::string::npos) break;
                item = item.substr(0, exists);
                if (item.size() > 1 && item.front() == '"') item = item.substr(1, item.size() - 2);
            }
            if (r.number == kErrTooFewParameters) item = "1";
            if (r.number == kErrSyntaxInExpression) item = std::string(sql);
            if (r.number == kErrFieldRequired) {
                auto dot = item.rfind('.');
                if (dot != std::string::npos) item = item.substr(dot + 1);
            }
            return jet_error(r.number, item);
        }
        return jet_error(kErrSyntaxInExpression, sql);
    }
    for (const auto& r : kCodeRules)
        if (r.code == primary) return jet_error(r.number, file);
    return VbError(kErrAdoGeneric, msg);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The connection shared by a Database and its Recordsets.
namespace detail {

// Hash of texts that also looks up by string_view, so a lookup allocates nothing.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A Jet text's SQLite form, with its prepared statement when it has been run (owned by the
// connection's statement cache).
struct Rewritten {
    JetStatement js;
    sqlite3_stmt* stmt = nullptr;
};

struct Connection {
    sqlite3* db = nullptr;
    std::string name;
    FileId id{};
    OpenOptions options;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache;
    std::unordered_map<std::string, Rewritten, TextHash, std::equal_to<>> rewrites;
    bool in_transaction = false;

    ~Connection() { close(); }

    // Finalizes every cached statement (before a DETACH or a DROP, or when the cache is full).
    void drop_statements() {
        for (auto& [sql, st] : cache) sqlite3_finalize(st);
        cache.clear();
        for (auto& [jet, rw] : rewrites) rw.stmt = nullptr;
    }

    void close() {
        if (!db) return;
        drop_statements();
        sqlite3_close_v2(db);
        db = nullptr;
        unregister_open(id, options.exclusive);
    }

    [[noreturn]] void fail(int rc, std::string_view sql = {}) const {
        VbError e = sqlite_error(db, rc, sql, name);
        if (options.ado_errors) throw VbError(ado_number(e.number()), e.description());
        throw e;
    }
    [[noreturn]] void fail_jet(long number, std::string_view item = {}) const {
        VbError e = jet_error(number, item);
        if (options.ado_errors) throw VbError(ado_number(number), e.description());
        throw e;
    }

    void require_open() const {
        if (!db) throw jet_error(kErrObjectInvalid);
    }

    // The SQLite form of a Jet text, remembered for texts run again (a loop of inserts).
    Rewritten& rewrite(std::string_view jet) {
        auto it = rewrites.find(jet);
        if (it != rewrites.end()) return it->second;
        try {
            Rewritten rw{rewrite_jet_sql(jet), nullptr};
            if (rewrites.size() >= 256) rewrites.clear();
            return rewrites.emplace(std::string(jet), std::move(rw)).first->second;
        } catch (const VbError& e) {
            if (options.ado_errors) throw VbError(ado_number(e.number()), e.description());
            throw;
        }
    }

    // A prepared statement from the cache, reset (callers bind every parameter anew).
    sqlite3_stmt* prepare(const std::string& sql, std::string_view jet_text) {
        require_open();
        auto it = cache.find(sql);
        if (it != cache.end()) {
            sqlite3_reset(it->second);
            return it->second;
        }
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
        if (rc != SQLITE_OK) fail(rc, jet_text);
        if (!st) fail_jet(kErrSyntaxInExpression, jet_text);
        if (cache.size() >= 64) drop_statements();
        cache.emplace(sql, st);
        return st;
    }

    void run_plain(const char* sql) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) fail(rc, sql);
    }
};

}  // namespace detail

namespace {

using detail::Connection;

void bind_value(Connection& c, sqlite3_stmt* st, int index, const Variant& v) {
    int rc = SQLITE_OK;
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            rc = sqlite3_bind_null(st, index);
            break;
        case VarType::Boolean:
            rc = sqlite3_bind_int(st, index, v.boolean() ? -1 : 0);
            break;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
            rc = sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v.to_double()));
            break;
        case VarType::Single:
        case VarType::Double:
        case VarType::Date:
            rc = sqlite3_bind_double(st, index, v.to_double());
            break;
        case VarType::Currency:
            rc = sqlite3_bind_double(st, index, static_cast<double>(v.currency().scaled) / 10000.0);
            break;
        case VarType::String:
            rc = sqlite3_bind_text(st, index, v.str().data(), static_cast<int>(v.str().size()),
                                   SQLITE_TRANSIENT);
            break;
        case VarType::Binary:
            rc = sqlite3_bind_blob(st, index, v.bytes().data(), static_cast<int>(v.bytes().size()),
                                   SQLITE_TRANSIENT);
            break;
        default:
            throw VbError(kErrTypeMismatch, "Type mismatch");
    }
    if (rc != SQLITE_OK) c.fail(rc);
}

void bind_all(Connection& c, sqlite3_stmt* st, std::span<const Variant> params) {
    int expected = sqlite3_bind_parameter_count(st);
    if (expected > static_cast<int>(params.size()))
        c.fail_jet(kErrTooFewParameters, std::to_string(expected - static_cast<int>(params.size())));
    for (int k = 0; k < expected; ++k) bind_value(c, st, k + 1, params[k]);
}

// VB's rounding to an integer (half to even), for a Double read from an integer column.
double round_even(double d) { return std::nearbyint(d); }

// The type of a result column: its declared Jet type; for expressions, none.
std::optional<FieldDef> column_jet_type(sqlite3_stmt* st, int col) {
    const char* decl = sqlite3_column_decltype(st, col);
    if (!decl) return std::nullopt;
    return parse_jet_type(decl);
}

// One value of the current row, read back by the column's Jet type.
Variant read_value(sqlite3_stmt* st, int col, std::optional<FieldType> type) {
    int storage = sqlite3_column_type(st, col);
    if (storage == SQLITE_NULL) return Variant::null();
    auto text = [&] {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return std::string(p, sqlite3_column_bytes(st, col));
    };
    if (storage == SQLITE_BLOB) {
        auto p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
        return std::vector<uint8_t>(p, p + sqlite3_column_bytes(st, col));
    }
    if (!type) {
        if (storage == SQLITE_INTEGER) {
            sqlite3_int64 i = sqlite3_column_int64(st, col);
            if (i >= INT32_MIN && i <= INT32_MAX) return static_cast<int32_t>(i);
            return static_cast<double>(i);
        }
        if (storage == SQLITE_FLOAT) return sqlite3_column_double(st, col);
        return text();
    }
    if (storage == SQLITE_TEXT && *type != FieldType::Text && *type != FieldType::Memo)
        return text();  // text kept in a numeric column (written by an outside program)
    switch (*type) {
        case FieldType::Text:
        case FieldType::Memo:
            return text();
        case FieldType::Boolean:
            return sqlite3_column_double(st, col) != 0;
        case FieldType::Byte:
            return static_cast<uint8_t>(round_even(sqlite3_column_double(st, col)));
        case FieldType::Integer:
            return static_cast<int16_t>(round_even(sqlite3_column_double(st, col)));
        case FieldType::Long:
            return static_cast<int32_t>(round_even(sqlite3_column_double(st, col)));
        case FieldType::Single:
            return static_cast<float>(sqlite3_column_double(st, col));
        case FieldType::Double:
            return sqlite3_column_double(st, col);
        case FieldType::Currency:
            return Currency{std::llround(sqlite3_column_double(st, col) * 10000.0)};
        case FieldType::Date:
            return OleDate{sqlite3_column_double(st, col)};
        case FieldType::Binary:
        case FieldType::LongBinary:
            return text();
    }
    return text();
}

// The type given to a column whose Jet type is unknown (an expression, a foreign declaration).
FieldDef memo_field() {
    FieldDef f;
    f.type = FieldType::Memo;
    f.size = 0;
    return f;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (fold_ascii(a[k]) != fold_ascii(b[k])) return false;
    return true;
}

std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

bool is_plain_table_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (std::isspace(static_cast<unsigned char>(c))) return s.front() == '[' && s.back() == ']';
    return true;
}

// The file of IN '<path>' attached for one statement, detached again on every exit.
class Attachment {
public:
    Attachment(Connection& c, const std::string& path) : c_(c) {
        if (path.empty()) return;
        auto check = detail::check_prefix(path);
        if (check == detail::PrefixCheck::Missing) c.fail_jet(kErrFileNotFound, path);
        if (check == detail::PrefixCheck::NotIntact) c.fail_jet(kErrUnrecognizedFormat, path);
        if (held_against(file_id(path), false)) c.fail_jet(kErrFileInUse, path);
        sqlite3_stmt* st = nullptr;
        std::string sql = "ATTACH DATABASE ? AS " + std::string(kExternalAlias);
        int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) c.fail(rc, path);
        id_ = file_id(path);
        if (id_) register_open(*id_);
        attached_ = true;
    }
    ~Attachment() {
        if (!attached_) return;
        // Cached statements may name the attached schema: drop them before detaching.
        c_.drop_statements();
        sqlite3_stmt* st = nullptr;
        std::string sql = "DETACH DATABASE " + std::string(kExternalAlias);
        if (sqlite3_prepare_v2(c_.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) sqlite3_step(st);
        sqlite3_finalize(st);
        if (id_) unregister_open(*id_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    Connection& c_;
    std::optional<FileId> id_;
    bool attached_ = false;
};

// Runs a prepared statement to its end; returns the rows changed. A statement that yields rows
// is refused, as Jet refuses to execute a select query.
long step_to_end(Connection& c, sqlite3_stmt* st, std::string_view jet) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        sqlite3_reset(st);
        c.fail_jet(3065);
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(st);
        c.fail(rc, jet);
    }
    sqlite3_reset(st);
    return sqlite3_changes(c.db);
}

std::vector<FieldDef> fields_of(Connection& c, const std::string& schema, std::string_view table) {
    std::string sql = "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?, ?)";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) c.fail(rc);
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<FieldDef> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto col = [&](int k) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
            return p ? std::string(p) : std::string();
        };
        FieldDef f = parse_jet_type(col(1)).value_or(memo_field());
        f.name = col(0);
        f.required = sqlite3_column_int(st, 2) != 0;
        f.default_value = col(3);
        f.allow_zero_length = true;
        out.push_back(std::move(f));
    }
    sqlite3_finalize(st);
    // Zero-length text is refused by a named check; find which columns carry one.
    std::string create_sql;
    std::string master = "SELECT sql FROM " + quote_name(schema) +
                         ".sqlite_master WHERE type='table' AND name=? COLLATE NOCASE";
    if (sqlite3_prepare_v2(c.db, master.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            create_sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    for (auto& f : out)
        if (create_sql.find(quote_name("jet_zlen:" + f.name)) != std::string::npos)
            f.allow_zero_length = false;
    return out;
}

bool table_exists(Connection& c, const std::string& schema, std::string_view table) {
    std::string sql = "SELECT 1 FROM " + quote_name(schema) +
                      ".sqlite_master WHERE type IN ('table','view') AND name=? COLLATE NOCASE";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) c.fail(rc);
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

// A table's name as it was created (lookups ignore case, a rebuilt table keeps the spelling).
std::string stored_name(Connection& c, std::string_view table) {
    sqlite3_stmt* st = nullptr;
    std::string name(table);
    if (sqlite3_prepare_v2(c.db, "SELECT name FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return name;
}

void create_table_in(Connection& c, const std::string& schema, const TableDef& def) {
    if (table_exists(c, schema, def.name)) c.fail_jet(kErrTableExists, def.name);
    for (std::size_t a = 0; a < def.fields.size(); ++a)
        for (std::size_t b = a + 1; b < def.fields.size(); ++b)
            if (iequals(def.fields[a].name, def.fields[b].name)) c.fail_jet(kErrFieldNamedTwice);
    std::string sql = "CREATE TABLE " + quote_name(schema) + "." + quote_name(def.name) + " (";
    for (std::size_t k = 0; k < def.fields.size(); ++k) {
        if (k) sql += ", ";
        sql += column_sql(def.fields[k]);
    }
    if (!def.primary_key.empty()) {
        sql += ", ";
        if (!def.primary_key_name.empty()) sql += "CONSTRAINT " + quote_name(def.primary_key_name) + " ";
        sql += "PRIMARY KEY (";
        for (std::size_t k = 0; k < def.primary_key.size(); ++k)
            sql += (k ? ", " : "") + quote_name(def.primary_key[k]);
        sql += ")";
    }
    sql += ")";
    c.run_plain(sql.c_str());
}

void add_field_in(Connection& c, std::string_view table, const FieldDef& field) {
    if (!table_exists(c, "main", table)) c.fail_jet(kErrTableNotFound, table);
    for (const auto& f : fields_of(c, "main", table))
        if (iequals(f.name, field.name)) c.fail_jet(kErrFieldExists, field.name);
    std::string sql = "ALTER TABLE " + quote_name(table) + " ADD COLUMN " + column_sql(field);
    c.run_plain(sql.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recordset

namespace detail {

// The values of a recordset, row after row, in fixed blocks: rows are never moved as the set
// grows, and reading a large set allocates once per block.
class CellStore {
public:
    void push_back(Variant v) {
        if (n_ % kBlock == 0) blocks_.push_back(std::make_unique<Variant[]>(kBlock));
        blocks_.back()[n_ % kBlock] = std::move(v);
        ++n_;
    }
    Variant& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const Variant& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

private:
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<Variant[]>> blocks_;
    std::size_t n_ = 0;
};

struct RowSet {
    std::shared_ptr<Connection> conn;  // null for a disconnected set
    RecordsetType type = RecordsetType::Dynaset;
    std::string table;                 // base table when the rows can be changed
    std::vector<std::string> names;
    std::vector<std::optional<FieldType>> types;
    std::vector<std::string> origins;  // base-table column of each field ("" for expressions)
    CellStore cells;                   // rows * names.size()
    std::vector<sqlite3_int64> rowids;
    std::vector<char> deleted;
    long pos = -1;
    bool bof = true, eof = true;
    long visited = 0;                  // rows counted by RecordCount (Dynaset/Snapshot)
    enum class Mode { None, Add, Edit } mode = Mode::None;
    std::vector<Variant> buffer;
    std::vector<char> dirty;

    long rows() const { return static_cast<long>(rowids.size()); }
    std::size_t width() const { return names.size(); }
    bool updatable() const { return conn && !table.empty() && type != RecordsetType::Snapshot; }

    long ndeleted = 0;

    void note_visit() { visited = std::max(visited, live_before(pos) + 1); }
    long live_before(long p) const {
        p = std::min(p, rows());
        if (ndeleted == 0) return p;
        long n = 0;
        for (long k = 0; k < p; ++k) n += !deleted[k];
        return n;
    }
    long live_total() const { return live_before(rows()); }
};

}  // namespace detail

namespace {

detail::RowSet& live(const std::unique_ptr<detail::RowSet>& rs) {
    if (!rs) throw jet_error(kErrObjectInvalid);
    return *rs;
}

int field_index(const detail::RowSet& r, std::string_view name) {
    for (std::size_t k = 0; k < r.names.size(); ++k)
        if (iequals(r.names[k], name)) return static_cast<int>(k);
    throw jet_error(kErrItemNotFound);
}

void check_index(const detail::RowSet& r, int index) {
    if (index < 0 || index >= static_cast<int>(r.width())) throw jet_error(kErrItemNotFound);
}

// Reads the row with `rowid` of the base table into `out` (the fields in order).
template <class Out>
void reload_row(detail::RowSet& r, sqlite3_int64 rowid, Out out) {
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < r.width(); ++k)
        sql += (k ? ", " : "") + (r.origins[k].empty() ? std::string("NULL") : quote_name(r.origins[k]));
    sql += " FROM " + quote_name(r.table) + " WHERE rowid = ?";
    sqlite3_stmt* st = r.conn->prepare(sql, sql);
    sqlite3_bind_int64(st, 1, rowid);
    if (sqlite3_step(st) == SQLITE_ROW)
        for (std::size_t k = 0; k < r.width(); ++k)
            if (!r.origins[k].empty()) out[k] = read_value(st, static_cast<int>(k), r.types[k]);
    sqlite3_reset(st);
}

}  // namespace

Recordset::Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

bool Recordset::is_open() const { return rs_ != nullptr; }
void Recordset::close() { rs_.reset(); }
bool Recordset::eof() const { return live(rs_).eof; }
bool Recordset::bof() const { return live(rs_).bof; }

void Recordset::move_first() {
    auto& r = live(rs_);
    r.mode = detail::RowSet::Mode::None;
    long p = 0;
    while (p < r.rows() && r.deleted[p]) ++p;
    if (p >= r.rows()) {
        r.pos = r.rows();
        r.bof = r.eof = true;
        return;
    }
    r.pos = p;
    r.bof = r.eof = false;
    r.note_visit();
}

void Recordset::move_last() {
    auto& r = live(rs_);
    r.mode = detail::RowSet::Mode::None;
    long p = r.rows() - 1;
    while (p >= 0 && r.deleted[p]) --p;
    if (p < 0) {
        r.pos = r.rows();
        r.bof = r.eof = true;
        return;
    }
    r.pos = p;
    r.bof = r.eof = false;
    r.note_visit();
}

void Recordset::move_next() {
    auto& r = live(rs_);
    if (r.eof) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::None;
    long p = r.pos + 1;
    while (p < r.rows() && r.deleted[p]) ++p;
    r.bof = false;
    r.pos = p;
    if (p >= r.rows()) {
        r.pos = r.rows();
        r.eof = true;
        return;
    }
    r.note_visit();
}

void Recordset::move_previous() {
    auto& r = live(rs_);
    if (r.bof) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::None;
    long p = r.pos - 1;
    while (p >= 0 && r.deleted[p]) --p;
    r.eof = false;
    r.pos = p;
    if (p < 0) {
        r.pos = -1;
        r.bof = true;
    }
}

long Recordset::record_count() const {
    auto& r = live(rs_);
    if (r.type == RecordsetType::Table) return r.live_total();
    return std::min(r.visited, r.live_total());
}

int Recordset::field_count() const { return static_cast<int>(live(rs_).width()); }

const std::string& Recordset::field_name(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    return r.names[index];
}

FieldType Recordset::field_type(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    return r.types[index].value_or(FieldType::Text);
}

const Variant& Recordset::field(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    if (r.mode != detail::RowSet::Mode::None) return r.buffer[index];
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    return r.cells[static_cast<std::size_t>(r.pos) * r.width() + index];
}

const Variant& Recordset::field(std::string_view name) const {
    return field(field_index(live(rs_), name));
}

void Recordset::add_new() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    r.conn->require_open();
    r.mode = detail::RowSet::Mode::Add;
    r.buffer.assign(r.width(), Variant::null());
    r.dirty.assign(r.width(), 0);
}

void Recordset::edit() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    r.conn->require_open();
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::Edit;
    r.buffer.clear();
    for (std::size_t k = 0; k < r.width(); ++k) r.buffer.push_back(r.cells[r.pos * r.width() + k]);
    r.dirty.assign(r.width(), 0);
}

void Recordset::set_field(int index, Variant value) {
    auto& r = live(rs_);
    check_index(r, index);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    if (r.origins[index].empty()) throw jet_error(kErrReadOnly);
    r.buffer[index] = std::move(value);
    r.dirty[index] = 1;
}

void Recordset::set_field(std::string_view name, Variant value) {
    set_field(field_index(live(rs_), name), std::move(value));
}

void Recordset::update() {
    auto& r = live(rs_);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    auto& c = *r.conn;
    c.require_open();
    std::vector<Variant> values;
    std::string sql;
    if (r.mode == detail::RowSet::Mode::Add) {
        std::string cols, marks;
        for (std::size_t k = 0; k < r.width(); ++k) {
            if (!r.dirty[k]) continue;
            cols += (cols.empty() ? "" : ", ") + quote_name(r.origins[k]);
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(r.buffer[k]);
        }
        sql = cols.empty() ? "INSERT INTO " + quote_name(r.table) + " DEFAULT VALUES"
                           : "INSERT INTO " + quote_name(r.table) + " (" + cols + ") VALUES (" +
                                 marks + ")";
    } else {
        std::string sets;
        for (std::size_t k = 0; k < r.width(); ++k) {
            if (!r.dirty[k]) continue;
            sets += (sets.empty() ? "" : ", ") + quote_name(r.origins[k]) + " = ?";
            values.push_back(r.buffer[k]);
        }
        if (sets.empty()) {
            r.mode = detail::RowSet::Mode::None;
            return;
        }
        sql = "UPDATE " + quote_name(r.table) + " SET " + sets + " WHERE rowid = ?";
        values.push_back(static_cast<double>(r.rowids[r.pos]));
    }
    sqlite3_stmt* st = c.prepare(sql, sql);
    bind_all(c, st, values);
    if (r.mode == detail::RowSet::Mode::Edit)
        sqlite3_bind_int64(st, static_cast<int>(values.size()), r.rowids[r.pos]);
    step_to_end(c, st, sql);
    if (r.mode == detail::RowSet::Mode::Add) {
        sqlite3_int64 rowid = sqlite3_last_insert_rowid(c.db);
        std::vector<Variant> row(r.width(), Variant::null());
        reload_row(r, rowid, row.begin());
        for (auto& v : row) r.cells.push_back(std::move(v));
        r.rowids.push_back(rowid);
        r.deleted.push_back(0);
        ++r.visited;
        if (r.eof) r.pos = r.rows();  // at EOF (or in an empty set) the position stays past the end
    } else {
        std::vector<Variant> row;
        for (std::size_t k = 0; k < r.width(); ++k) row.push_back(r.cells[r.pos * r.width() + k]);
        reload_row(r, r.rowids[r.pos], row.begin());
        for (std::size_t k = 0; k < r.width(); ++k) r.cells[r.pos * r.width() + k] = std::move(row[k]);
    }
    r.mode = detail::RowSet::Mode::None;
}

void Recordset::cancel_update() {
    auto& r = live(rs_);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    r.mode = detail::RowSet::Mode::None;
}

void Recordset::remove() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    auto& c = *r.conn;
    c.require_open();
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    std::string sql = "DELETE FROM " + quote_name(r.table) + " WHERE rowid = ?";
    sqlite3_stmt* st = c.prepare(sql, sql);
    sqlite3_bind_int64(st, 1, r.rowids[r.pos]);
    step_to_end(c, st, sql);
    r.deleted[r.pos] = 1;
    ++r.ndeleted;
    if (r.visited > 0) --r.visited;
    r.mode = detail::RowSet::Mode::None;
}

// ---------------------------------------------------------------------------------------------
// Database

namespace {

std::shared_ptr<Connection> open_connection(const fs::path& path, OpenOptions options, bool creating) {
    const std::string name = path.string();
    auto conn = std::make_shared<Connection>();
    conn->name = name;
    conn->options = options;
    auto fail = [&](long n) { conn->fail_jet(n, name); };
    if (!creating) {
        if (name.empty() || name.find_first_not_of(' ') == std::string::npos) fail(kErrFileNotFound);
        std::error_code ec;
        if (!fs::is_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec))
            fail(kErrInvalidPath);
        switch (detail::check_prefix(path)) {
            case detail::PrefixCheck::Missing:
                fail(errno == ENOENT ? kErrFileNotFound : kErrCannotOpenFile);
                break;
            case detail::PrefixCheck::NotIntact:
                fail(kErrUnrecognizedFormat);
                break;
            case detail::PrefixCheck::Intact:
                break;
        }
        if (!options.read_only && ::access(path.c_str(), W_OK) != 0) fail(kErrCannotOpenFile);
        // A file opened exclusively here admits no other connection, and an exclusive open
        // admits none that is already there (the engine's own locks only last a transaction).
        if (held_against(file_id(path), options.exclusive)) fail(kErrFileInUse);
    }
    int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(name.c_str(), &conn->db, flags, detail::prefix_vfs_name());
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(conn->db);
        conn->db = nullptr;
        fail((rc & 0xFF) == SQLITE_CANTOPEN ? kErrUnrecognizedFormat : kErrCannotOpen);
    }
    conn->id = file_id(path).value_or(FileId{});
    register_open(conn->id, options.exclusive);
    sqlite3_busy_timeout(conn->db, 500);
    sqlite3_create_collation(conn->db, "JETTEXT", SQLITE_UTF8, nullptr, jet_collate);
    sqlite3_create_function(conn->db, "ucase", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            fn_ucase, nullptr, nullptr);
    sqlite3_create_function(conn->db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            fn_like, nullptr, nullptr);
    conn->run_plain("PRAGMA journal_mode=DELETE");
    if (options.exclusive) {
        conn->run_plain("PRAGMA locking_mode=EXCLUSIVE");
    }
    // Reading the schema here makes a damaged file fail now, with Jet's number.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(conn->db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(conn->db);
    sqlite3_finalize(st);
    if (rc == SQLITE_OK && options.exclusive && !options.read_only) {
        // In exclusive locking mode a write transaction keeps its lock after it ends: no other
        // connection can open the file until this one closes.
        sqlite3_stmt* lock = nullptr;
        for (const char* sql : {"BEGIN EXCLUSIVE", "COMMIT"}) {
            rc = sqlite3_prepare_v2(conn->db, sql, -1, &lock, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_step(lock) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(conn->db);
            sqlite3_finalize(lock);
            if (rc != SQLITE_OK) break;
        }
    }
    if (rc != SQLITE_OK) {
        long n = (rc & 0xFF) == SQLITE_BUSY ? kErrFileInUse : kErrCannotOpen;
        conn->close();
        fail(n);
    }
    return conn;
}

}  // namespace

Database Database::open(const fs::path& path, OpenOptions options) {
    Database d;
    d.conn_ = open_connection(path, options, false);
    return d;
}

Database Database::create(const fs::path& path) {
    const std::string name = path.string();
    std::error_code ec;
    if (!fs::is_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec))
        throw jet_error(kErrInvalidPath, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) throw jet_error(kErrDatabaseExists);
        throw jet_error(kErrCannotOpenFile, name);
    }
    const auto& prefix = detail::file_prefix();
    bool ok = ::write(fd, prefix.data(), prefix.size()) == static_cast<ssize_t>(prefix.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        throw jet_error(kErrDiskIo);
    }
    Database d;
    d.conn_ = open_connection(path, {}, true);
    d.conn_->run_plain("PRAGMA user_version=1");  // writes the engine's first page
    return d;
}

Database::Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        close();
        conn_ = std::move(o.conn_);
    }
    return *this;
}
Database::~Database() { close(); }

bool Database::is_open() const { return conn_ && conn_->db; }

void Database::close() {
    if (conn_) conn_->close();
    conn_.reset();
}

const std::string& Database::name() const {
    static const std::string empty;
    return conn_ ? conn_->name : empty;
}

long Database::execute(std::string_view jet_sql, std::span<const Variant> params) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    detail::Rewritten& rw = c.rewrite(jet_sql);
    const JetStatement& js = rw.js;
    if (js.kind == JetStatement::Kind::Plain && js.external_path.empty()) {
        // The common case, a statement run again and again: straight to its prepared form.
        sqlite3_stmt* st = rw.stmt;
        if (st)
            sqlite3_reset(st);
        else
            st = c.prepare(js.sql, jet_sql);
        rw.stmt = st;
        bind_all(c, st, params);
        return step_to_end(c, st, jet_sql);
    }
    switch (js.kind) {
        case JetStatement::Kind::AddColumn:
            add_field_in(c, js.target_table, js.fields.front());
            return 0;
        case JetStatement::Kind::CreateTable:
            create_table_in(c, "main", TableDef{js.target_table, js.fields, {}});
            return 0;
        case JetStatement::Kind::SelectInto: {
            Attachment attach(c, js.external_path);
            std::string schema = js.external_path.empty() ? "main" : std::string(kExternalAlias);
            sqlite3_stmt* sel = c.prepare(js.sql, jet_sql);
            TableDef def{js.target_table, {}, {}};
            for (int k = 0; k < sqlite3_column_count(sel); ++k) {
                FieldDef f = column_jet_type(sel, k).value_or(memo_field());
                f.name = sqlite3_column_name(sel, k);
                f.allow_zero_length = true;
                def.fields.push_back(f);
            }
            create_table_in(c, schema, def);
            std::string insert =
                "INSERT INTO " + quote_name(schema) + "." + quote_name(js.target_table) + " " + js.sql;
            sqlite3_stmt* st = c.prepare(insert, jet_sql);
            bind_all(c, st, params);
            return step_to_end(c, st, jet_sql);
        }
        case JetStatement::Kind::Plain:
            break;
    }
    Attachment attach(c, js.external_path);
    sqlite3_stmt* st = c.prepare(js.sql, jet_sql);
    bind_all(c, st, params);
    return step_to_end(c, st, jet_sql);
}

Recordset Database::open_recordset(std::string_view source, RecordsetType type,
                                   std::span<const Variant> params) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    std::string_view trimmed = source;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    std::string jet;
    if (is_plain_table_name(trimmed) && !iequals(trimmed.substr(0, std::min<std::size_t>(7, trimmed.size())), "SELECT ")) {
        std::string name(trimmed);
        if (name.front() == '[') name = name.substr(1, name.size() - 2);
        if (!table_exists(c, "main", name)) c.fail_jet(kErrTableNotFound, name);
        jet = "SELECT * FROM " + quote_name(name);
    } else {
        if (type == RecordsetType::Table) type = RecordsetType::Dynaset;
        jet = std::string(source);
    }
    const JetStatement& js = c.rewrite(jet).js;
    Attachment attach(c, js.external_path);
    sqlite3_stmt* st = c.prepare(js.sql, source);
    auto rs = std::make_unique<detail::RowSet>();
    rs->conn = conn_;
    rs->type = type;
    const int ncol = sqlite3_column_count(st);
    // The rows can be changed when every column comes from one table of this file.
    std::string table;
    bool one_table = ncol > 0 && type != RecordsetType::Snapshot;
    for (int k = 0; k < ncol; ++k) {
        const char* t = sqlite3_column_table_name(st, k);
        const char* d = sqlite3_column_database_name(st, k);
        rs->names.emplace_back(sqlite3_column_name(st, k));
        auto jt = column_jet_type(st, k);
        rs->types.push_back(jt ? std::optional<FieldType>(jt->type) : std::nullopt);
        const char* o = sqlite3_column_origin_name(st, k);
        rs->origins.emplace_back(o ? o : "");
        if (!t || !d || std::strcmp(d, "main") != 0) continue;
        if (table.empty()) table = t;
        else if (table != t) one_table = false;
    }
    if (table.empty() || !js.external_path.empty()) one_table = false;
    std::string upper_sql = text::ucase(js.sql);
    for (const char* word : {"DISTINCT", "GROUP BY", "UNION", " JOIN "})
        if (upper_sql.find(word) != std::string::npos) one_table = false;
    // Rowids come from the same statement with the rowid as its first column.
    sqlite3_stmt* run = st;
    int first = 0;
    if (one_table) {
        std::size_t sel = upper_sql.find("SELECT");
        std::string with_rowid = js.sql.substr(0, sel + 6) + " _rowid_," + js.sql.substr(sel + 6);
        sqlite3_stmt* probe = nullptr;
        if (sqlite3_prepare_v2(c.db, with_rowid.c_str(), -1, &probe, nullptr) == SQLITE_OK && probe) {
            sqlite3_finalize(probe);
            run = c.prepare(with_rowid, source);
            first = 1;
            rs->table = table;
        }
    }
    bind_all(c, run, params);
    int rc;
    const std::size_t width = static_cast<std::size_t>(ncol);
    while ((rc = sqlite3_step(run)) == SQLITE_ROW) {
        rs->rowids.push_back(first ? sqlite3_column_int64(run, 0) : 0);
        for (std::size_t k = 0; k < width; ++k)
            rs->cells.push_back(read_value(run, static_cast<int>(k) + first, rs->types[k]));
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(run);
        c.fail(rc, source);
    }
    sqlite3_reset(run);
    rs->deleted.assign(rs->rowids.size(), 0);
    Recordset out;
    out.rs_ = std::move(rs);
    if (out.rs_->rows() > 0) {
        out.rs_->pos = 0;
        out.rs_->bof = out.rs_->eof = false;
        out.rs_->visited = 1;
    } else {
        out.rs_->pos = 0;
    }
    if (!js.external_path.empty()) out.rs_->conn.reset();  // rows of another file: read-only
    return out;
}

std::vector<std::string> Database::table_names() const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn_->db,
                       "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite^_%' "
                       "ESCAPE '^' ORDER BY rowid",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

bool Database::has_table(std::string_view table) const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    return table_exists(*conn_, "main", table);
}

std::vector<FieldDef> Database::table_fields(std::string_view table) const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    if (!table_exists(*conn_, "main", table)) conn_->fail_jet(kErrItemNotFound);
    return fields_of(*conn_, "main", table);
}

void Database::create_table(const TableDef& def) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    create_table_in(*conn_, "main", def);
}

void Database::add_field(std::string_view table, const FieldDef& field) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    add_field_in(*conn_, table, field);
}

void Database::drop_table(std::string_view table) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    if (!table_exists(*conn_, "main", table)) conn_->fail_jet(kErrTableMissing, table);
    std::string sql = "DROP TABLE " + quote_name(table);
    conn_->drop_statements();
    conn_->run_plain(sql.c_str());
}

void Database::add_primary_index(std::string_view table, const std::vector<std::string>& fields) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    if (!table_exists(c, "main", table)) c.fail_jet(kErrItemNotFound);
    TableDef def{stored_name(c, table), fields_of(c, "main", table), {}};
    for (const auto& key : fields) {
        auto it = std::find_if(def.fields.begin(), def.fields.end(),
                               [&](const FieldDef& f) { return iequals(f.name, key); });
        if (it == def.fields.end()) c.fail_jet(kErrItemNotFound);
        it->required = true;
        def.primary_key.push_back(it->name);
    }
    // SQLite cannot add a key to a table: the table is rebuilt under its name in one transaction.
    c.drop_statements();
    const std::string old_name = "korvel_rebuild_" + def.name;
    Transaction t(*this);
    c.run_plain(("ALTER TABLE " + quote_name(def.name) + " RENAME TO " + quote_name(old_name)).c_str());
    create_table_in(c, "main", def);
    c.run_plain(("INSERT INTO " + quote_name(def.name) + " SELECT * FROM " + quote_name(old_name)).c_str());
    c.run_plain(("DROP TABLE " + quote_name(old_name)).c_str());
    t.commit();
}

Database::Transaction::Transaction(Database& db) : db_(&db) {
    if (!db.is_open()) throw jet_error(kErrObjectInvalid);
    if (db.conn_->in_transaction) throw jet_error(3034);
    db.conn_->run_plain("BEGIN");
    db.conn_->in_transaction = true;
}

Database::Transaction::~Transaction() {
    if (done_ || !db_->is_open()) return;
    try {
        db_->conn_->run_plain("ROLLBACK");
    } catch (...) {
    }
    db_->conn_->in_transaction = false;
}

void Database::Transaction::commit() {
    if (done_) return;
    db_->conn_->run_plain("COMMIT");
    db_->conn_->in_transaction = false;
    done_ = true;
}

}  // namespace korvel::db
