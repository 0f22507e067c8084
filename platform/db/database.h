#pragma once
// The database layer: the "Jet databases" of the system as SQLite files behind a 4096-byte
// prefix, with the part of DAO and ADO that the system uses.
//
// - A database file starts with our prefix (first byte 0x00, a magic text, a version, zeros);
//   SQLite's own pages follow it. A file whose prefix is not intact (a locked file, a foreign
//   file) is refused with Jet's error 3343, so a locked database cannot be opened.
// - Columns keep their Jet type in the declared column type; values read back by that type.
//   Currency is exact over Jet's whole range: an amount up to ±92,233,720,368.5477 is stored as
//   the amount (as it always was), a larger one as its integer of ten-thousandths, which SQL
//   arithmetic and comparisons in a statement's text then see scaled.
// - Text columns compare without regard to case, Windows-1252 letters included ('ñ' = 'Ñ').
//   Table and column names do too, in the API and in statements ("AÑO" finds "Año").
// - SQL is written as Jet SQL (see jet_sql.h for what is understood) and runs one statement
//   per call. Values from outside input are passed as bound parameters ("?" in the text).
// - Every failure throws korvel::VbError carrying Jet's error number (see errors.h).
//
// Nothing here is thread-safe: a Database and its Recordsets are used by one thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/variant.h"
#include "platform/text/vb_error.h"

namespace korvel::db {

// Jet's field types, by DAO's type codes.
enum class FieldType : int {
    Boolean = 1,   // Yes/No; reads back as Boolean (True/False)
    Byte = 2,      // 0..255
    Integer = 3,   // 16-bit signed
    Long = 4,      // 32-bit signed
    Currency = 5,  // 4 fixed decimals
    Single = 6,
    Double = 7,
    Date = 8,    // OLE date serial
    Binary = 9,  // bytes
    Text = 10,   // Text(n): at most n characters (1..255)
    LongBinary = 11,
    Memo = 12  // text without a width limit
};

// A column of a table definition.
struct FieldDef {
    std::string name;
    FieldType type = FieldType::Text;
    int size = 50;                   // width in characters, for Text only
    bool allow_zero_length = false;  // Text/Memo: "" accepted (else error 3315)
    bool required = false;           // Null refused (error 3314)
    std::string default_value;       // Jet default expression ("0", "'N'"); empty for none
    bool operator==(const FieldDef&) const = default;
};

// A table definition: columns in order and an optional primary index over some of them.
struct TableDef {
    std::string name;
    std::vector<FieldDef> fields;
    std::vector<std::string> primary_key;  // column names; empty for none
    std::string primary_key_name = {};     // the primary index's name; empty for an unnamed one
};

// DAO's recordset types. Table and Dynaset rows can be changed when the source is one table;
// a Snapshot is read-only. RecordCount: exact for Table; for Dynaset and Snapshot, as in DAO,
// the number of rows visited so far (1 right after opening a non-empty set, all after MoveLast).
enum class RecordsetType { Table = 1, Dynaset = 2, Snapshot = 4 };

struct OpenOptions {
    // No other connection may open the file meanwhile, and the open fails (3045) while
    // another connection of this process holds it.
    bool exclusive = false;
    bool read_only = false;  // changes fail with error 3027
    // Errors carry the numbers the Jet OLE DB provider gives through ADO (for example
    // -2147217887 for a column that already exists) instead of DAO's numbers.
    bool ado_errors = false;
    // With read_only: the file's first 256 bytes are taken as they are found (a header the layer
    // above locked, on a disk where it cannot be unlocked), and only the rest of the prefix must
    // be intact. The caller checks those bytes first (is_database_header).
    bool header_as_found = false;
};

class Database;
namespace detail {
struct Connection;
struct RowSet;
}  // namespace detail

// Rows of one query, read in full when opened (so that moving is cheap and the rows survive
// the database's close, like ADO's disconnected recordset). Writes (add_new/edit/update/
// remove) go to the database at once, by rowid, while the database is open.
// Move-only; a default-constructed Recordset is closed.
class Recordset {
public:
    Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;
    ~Recordset();

    bool is_open() const;
    // Drops the rows; later calls throw 3420 (object invalid). Closing twice is harmless.
    void close();

    bool eof() const;
    bool bof() const;
    // DAO's moves. move_next at EOF and move_previous at BOF throw 3021; move_first/move_last
    // on an empty set leave EOF and BOF set without error.
    void move_first();
    void move_last();
    void move_next();
    void move_previous();
    long record_count() const;  // see RecordsetType

    int field_count() const;
    const std::string& field_name(int index) const;  // 3265 for a bad index
    FieldType field_type(int index) const;           // Jet type of the column (Text for expressions)
    // Value of the current row (or of the pending row during add_new/edit). Throws 3021 with no
    // current row, 3265 for an unknown name or a bad index. Names compare without regard to case.
    const Variant& field(int index) const;
    const Variant& field(std::string_view name) const;
    const Variant& operator[](std::string_view name) const { return field(name); }

    // DAO's AddNew / Edit / Update / CancelUpdate / Delete. set_field is only allowed between
    // add_new or edit and update (3020 otherwise); the value is converted to the column's type
    // on update, and Jet's limits apply (3163 too long, 3315 zero-length, 3314 required,
    // 3349 numeric overflow, 3464 type mismatch). update of an added row leaves the current
    // row unchanged; remove leaves no current row until the next move. A read-only set throws
    // 3027.
    void add_new();
    void edit();
    void set_field(int index, Variant value);
    void set_field(std::string_view name, Variant value);
    void update();
    void cancel_update();
    void remove();

private:
    friend class Database;
    std::unique_ptr<detail::RowSet> rs_;
};

// An open database file. Move-only; closes itself on destruction. Locking the file's header
// (common/base_lock.h) is the caller's business; use a lock guard around every open.
class Database {
public:
    // Opens the database at `path`. Throws 3024 when the file does not exist, 3044 when its
    // folder does not exist, 3343 when its prefix is not intact (locked or foreign file),
    // 3045/3051 when it cannot be opened in the mode asked (in use exclusively, or already open
    // for an exclusive open; no access).
    static Database open(const std::filesystem::path& path, OpenOptions options = {});
    // Creates a new, empty database with its prefix. Throws 3204 when the file exists, 3044
    // when its folder does not exist. A Scratch database is a step of other work (a copy that
    // is copied again or thrown away): its writes are never flushed to disk, so a crash may
    // leave it damaged.
    enum class Durability { Flushed, Scratch };
    static Database create(const std::filesystem::path& path, Durability durability = Durability::Flushed);

    Database();  // not open
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool is_open() const;
    // Closes the file; open recordsets keep their rows but can no longer write. Harmless twice.
    void close();
    // The path as given to open or create (DAO's Name).
    const std::string& name() const;

    // Runs one Jet SQL statement that returns no rows (INSERT, UPDATE, DELETE, CREATE/ALTER/DROP
    // TABLE, SELECT ... INTO) with `params` bound to its "?" markers in order. Returns the
    // number of rows changed. Throws VbError with the mapped Jet number (3075 syntax error,
    // 3078 unknown table, 3061 unknown column/too few parameters, 3163 too long, ...).
    long execute(std::string_view jet_sql, std::span<const Variant> params = {});
    // Opens a recordset over a Jet SQL SELECT or a table name. Same errors as execute.
    Recordset open_recordset(std::string_view source, RecordsetType type = RecordsetType::Dynaset,
                             std::span<const Variant> params = {});

    // Writes a whole copy of this database as the new database file `path`, through the
    // engine's backup step: read in one pass under the engine's read lock, so that a write of
    // another process lands wholly before or wholly after it, never halfway in the copy. Throws
    // what create throws for `path` (3204 when it exists), 3045 when another process writes
    // for longer than a statement waits; a failed copy leaves no file at `path`.
    void copy_to(const std::filesystem::path& path) const;

    // Table definitions. Names compare without regard to case.
    std::vector<std::string> table_names() const;  // user tables, in creation order
    bool has_table(std::string_view table) const;
    std::vector<FieldDef> table_fields(std::string_view table) const;  // 3265 when missing
    // What the file defines besides plain tables and their indexes, as (kind, name): its views
    // and triggers in schema order ("view", "trigger"), then its virtual tables ("virtual": a
    // table kept by a module's code, not by the file).
    // A file from outside that should hold data alone is refused for any of them before a query
    // touches it: a view or a trigger runs statements of the file's own. Throws on a schema the
    // engine cannot read.
    std::vector<std::pair<std::string, std::string>> other_objects() const;

    // Creates a table; 3010 when it exists, 3191 for a column named twice.
    void create_table(const TableDef& def);
    // Adds a column at the end; 3380 when the column exists (-2147217887 with ado_errors).
    void add_field(std::string_view table, const FieldDef& field);
    // Drops a table; 3376 when it does not exist.
    void drop_table(std::string_view table);
    // Gives an existing table a primary index over `fields` (which become required), keeping
    // its rows and column order. 3265 for an unknown table or field, 3022 when the rows hold
    // duplicate keys, 3314 when a key is Null; the table is unchanged on failure.
    void add_primary_index(std::string_view table, const std::vector<std::string>& fields);

    // A transaction over the statements run until commit; rolled back on destruction when
    // not committed. Only one at a time. A Deferred one takes the file's locks as its
    // statements need them: one that has read cannot wait to write while another process
    // writes, and fails at once (3045). A Write one takes the write lock as it begins, waiting
    // for another process's write as long as a statement waits (kStepWaitMs; 3045 past that),
    // so that what it reads stays as read until it commits and its writes never meet another's.
    class Transaction {
    public:
        enum class Kind { Deferred, Write };
        explicit Transaction(Database& db, Kind kind = Kind::Deferred);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database* db_;
        bool done_ = false;
    };

private:
    std::shared_ptr<detail::Connection> conn_;
};

// A Jet text literal for `text`: wrapped in single quotes with every quote doubled. For the
// few places where a value has to travel inside an SQL text instead of as a parameter.
std::string quote_jet_text(std::string_view text);

// True when the file at `path` begins with our database prefix, intact (not locked, not a
// foreign file). Never throws.
bool has_database_prefix(const std::filesystem::path& path);
// True when `header` is the first 256 bytes of our prefix (say, a locked header unlocked in
// memory). Never throws.
bool is_database_header(std::span<const unsigned char> header);

// True when a Database of this process holds the file at `path` open (attached files count).
bool is_open_in_process(const std::filesystem::path& path);
// Runs `action` now when no Database of this process holds `path`; otherwise keeps it and runs
// it when the last one closes (a later call for the same file replaces a kept action).
// Used by the header lock so that a lock asked for while the file is open never changes bytes
// under an open connection. Exceptions from a deferred action are swallowed.
void when_closed(const std::filesystem::path& path, std::function<void()> action);
// Forgets a kept action for `path` (an unlock asked for while the file is still open).
void cancel_when_closed(const std::filesystem::path& path);

// ---- Other processes on the same file
//
// Every process that holds a database file open (a Database, an attachment or a FileHold)
// keeps a shared advisory lock on the file's second byte, and a header step (unlock and open,
// or the lock after the last close) holds an exclusive advisory lock on its first byte. Both
// are locks of the open file description (F_OFD_SETLK): they end with the process, never
// collide with the engine's own locks (far past the header), and are not dropped when another
// descriptor of the file closes. The header bytes are not protected by them; they only order
// the steps of processes that take them.

// How long a step waits for another process's step, and an open or a statement for another
// process's write.
inline constexpr int kStepWaitMs = 10'000;
// The checkpoint (files::checkpoint) at which a statement begins to wait for another process's
// write.
inline constexpr const char* kWaitingForWrite = "database: waiting for another program's write";

// One header step on the file at `path`: while it lives, no other process's step on that file
// runs. Waits up to kStepWaitMs, with the busy pointer shown while it waits; throws 3045 when
// the time runs out. A file that cannot be locked (missing, not writable) gives a step that
// holds nothing, since no header can be changed there either.
class FileStep {
public:
    explicit FileStep(const std::filesystem::path& path);
    ~FileStep();
    FileStep(const FileStep&) = delete;
    FileStep& operator=(const FileStep&) = delete;
    bool held() const { return held_; }

private:
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool held_ = false;
};

// True when another process holds the file at `path` open (see above). Never throws.
bool open_in_other_process(const std::filesystem::path& path);

// Counts as one connection of this process on the file while it lives (for code that opens
// the file through another way), so the header lock waits for it as it waits for a Database.
class FileHold {
public:
    explicit FileHold(const std::filesystem::path& path);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

private:
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool held_ = false;
};

}  // namespace korvel::db
