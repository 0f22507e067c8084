#pragma once
// Internal to the database layer: the connection shared by a Database and its Recordsets, and
// the pieces the layer's files share (open-file registry, SQL functions, error mapping,
// values, table definitions, the rows of a recordset). Not for use outside platform/db.
#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/jet_sql.h"
#include "platform/text/variant.h"
#include "platform/text/vb_error.h"

namespace korvel::db::detail {

// ---- Open-file registry (open_files.cpp)

// A file's identity, the same for every path that names it.
struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};
// The identity of the file at `path`; none when it does not exist.
std::optional<FileId> file_id(const std::filesystem::path& path);
// Counts one more connection on the file at `path` (`exclusive`: one that admits no other);
// the first one marks the file as held by this process for other processes.
void register_open(const FileId& id, const std::filesystem::path& path, bool exclusive = false);
// Counts one connection less; the last one out runs the file's deferred action.
void unregister_open(const FileId& id, bool exclusive = false);
// True when a connection of this process holds the file in a way that an open with
// `exclusive` must not share: any holder for an exclusive open, an exclusive holder otherwise.
bool held_against(const std::optional<FileId>& id, bool exclusive);

// ---- SQL functions (sql_functions.cpp)

// Registers on `db` the collations JETTEXT (Jet's text order, text::compare_text) and JETNAME
// (names without regard to case, text::same_name) and the functions ucase(x) and
// like(pattern, x) (Jet's Like).
void register_sql_functions(sqlite3* db);

// ---- Error mapping (sqlite_errors.cpp)

// The Jet error for SQLite's result `rc` on `db` while running `sql` on `file`.
VbError sqlite_error(sqlite3* db, int rc, std::string_view sql, const std::string& file);

// ---- The connection and its statement cache (connection.cpp)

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

    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Finalizes every cached statement (before a DETACH or a DROP, or when the cache is full).
    void drop_statements();
    // Closes the file (idempotent) and leaves the open-file registry.
    void close();
    // Throws the Jet error (or, with ado_errors, ADO's) for SQLite's result `rc`.
    [[noreturn]] void fail(int rc, std::string_view sql = {}) const;
    // Throws Jet's error `number` (or, with ado_errors, ADO's) naming `item`.
    [[noreturn]] void fail_jet(long number, std::string_view item = {}) const;
    // Throws 3420 when the connection has been closed.
    void require_open() const;
    // The SQLite form of a Jet text, remembered for texts run again (a loop of inserts).
    Rewritten& rewrite(std::string_view jet);
    // A prepared statement from the cache, reset (callers bind every parameter anew).
    sqlite3_stmt* prepare(const std::string& sql, std::string_view jet_text);
    // The same, or null when SQLite cannot prepare `sql` (nothing thrown).
    sqlite3_stmt* try_prepare(const std::string& sql);
    // Keeps a new statement in the cache (emptying it first when full).
    void remember(const std::string& sql, sqlite3_stmt* st);
    // Runs `sql` to its end without caching it.
    void run_plain(const char* sql);
};

// ---- Values (values.cpp)

// Binds `v` by its own type. A currency amount beyond ±92,233,720,368.5477 binds as its scaled
// integer, the form currency columns keep it in (values.cpp).
void bind_value(Connection& c, sqlite3_stmt* st, int index, const Variant& v);
// `v` as a recordset writes it into a column of `type`: a currency amount into any other
// column as its Double, so that only currency columns hold the scaled form.
Variant for_column(const Variant& v, std::optional<FieldType> type);
// Binds every parameter of `st`; fewer values than parameters is Jet's 3061.
void bind_all(Connection& c, sqlite3_stmt* st, std::span<const Variant> params);
// The type of a result column: its declared Jet type; for expressions, none.
std::optional<FieldDef> column_jet_type(sqlite3_stmt* st, int col);
// One value of the current row, read back by the column's Jet type.
Variant read_value(sqlite3_stmt* st, int col, std::optional<FieldType> type);
class CellStore;
// Appends the current row's values of columns first, first + 1, ... (one per entry of `types`).
void read_row(sqlite3_stmt* st, int first, std::span<const std::optional<FieldType>> types, CellStore& cells);
// The type given to a column whose Jet type is unknown (an expression, a foreign declaration).
FieldDef memo_field();

// ---- Table definitions (tables.cpp)

std::string quote_name(std::string_view name);
bool is_plain_table_name(std::string_view s);
// Runs a prepared statement to its end; returns the rows changed. A statement that yields rows
// is refused, as Jet refuses to execute a select query.
long step_to_end(Connection& c, sqlite3_stmt* st, std::string_view jet);
std::vector<FieldDef> fields_of(Connection& c, const std::string& schema, std::string_view table);
bool table_exists(Connection& c, const std::string& schema, std::string_view table);
// A table's name as it was created (lookups ignore case, a rebuilt table keeps the spelling).
std::string stored_name(Connection& c, std::string_view table);
// The statement's SQLite text with the names that hold letters outside ASCII spelled as the
// schema (and the attached file of IN '<path>', once attached) spells them.
std::string spelled_sql(Connection& c, const JetStatement& js);
void create_table_in(Connection& c, const std::string& schema, const TableDef& def);
void add_field_in(Connection& c, std::string_view table, const FieldDef& field);

// The file of IN '<path>' attached for one statement, detached again on every exit.
class Attachment {
public:
    Attachment(Connection& c, const std::string& path);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    Connection& c_;
    std::optional<FileId> id_;
    bool attached_ = false;
};

// ---- The rows of a recordset (recordset.cpp)

// The values of a recordset, row after row, in fixed blocks: rows are never moved as the set
// grows, and reading a large set allocates once per block. Each value is made in its slot
// (no default value written first and then replaced).
class CellStore {
public:
    CellStore() = default;
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;
    ~CellStore() {
        for (std::size_t i = 0; i < n_; ++i) (*this)[i].~Variant();
    }

    // Appends the Variant that `make()` returns, constructed in place. Nothing is appended
    // when `make` throws.
    template <class Make>
    void emplace_with(Make&& make) {
        if (n_ == capacity_) {
            blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(kBlock));
            capacity_ += kBlock;
        }
        ::new (static_cast<void*>(blocks_.back()[n_ % kBlock].bytes)) Variant(make());
        ++n_;
    }
    void push_back(Variant v) {
        emplace_with([&] { return std::move(v); });
    }
    Variant& operator[](std::size_t i) {
        return *std::launder(reinterpret_cast<Variant*>(blocks_[i / kBlock][i % kBlock].bytes));
    }
    const Variant& operator[](std::size_t i) const {
        return *std::launder(reinterpret_cast<const Variant*>(blocks_[i / kBlock][i % kBlock].bytes));
    }

private:
    struct Slot {
        alignas(Variant) unsigned char bytes[sizeof(Variant)];
    };
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::size_t n_ = 0;
    std::size_t capacity_ = 0;  // slots in blocks_
};

struct RowSet {
    std::shared_ptr<Connection> conn;  // null for a disconnected set
    RecordsetType type = RecordsetType::Dynaset;
    std::string table;  // base table when the rows can be changed
    std::vector<std::string> names;
    std::vector<std::optional<FieldType>> types;
    std::vector<std::string> origins;  // base-table column of each field ("" for expressions)
    CellStore cells;                   // rows * names.size()
    std::vector<sqlite3_int64> rowids;
    std::vector<char> deleted;
    long pos = -1;
    bool bof = true, eof = true;
    long visited = 0;  // rows counted by RecordCount (Dynaset/Snapshot)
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

}  // namespace korvel::db::detail
