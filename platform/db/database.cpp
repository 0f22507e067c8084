// Database: opening and creating files, running statements, opening recordsets and changing
// tables. The connection, its values and the table definitions live in their own files.
#include "platform/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/db/prefix_vfs.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"

namespace korvel::db {
namespace fs = std::filesystem;

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Database

namespace {

// The engine's busy handler during an open: retries for up to kStepWaitMs, showing the busy
// pointer from the first wait on.
struct OpenWait {
    // The deadline is fixed when the OpenWait is built, just before its handler is installed in
    // open_connection.
    std::chrono::steady_clock::time_point until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
    std::optional<BusyPointer> busy;

    // Returning 0 makes SQLite give up with SQLITE_BUSY; 1 makes it try again. The busy pointer
    // appears on the first wait and stays until the OpenWait goes out of scope at the end of the
    // open.
    static int retry(void* self, int) {
        auto* w = static_cast<OpenWait*>(self);
        if (std::chrono::steady_clock::now() >= w->until) return 0;
        if (!w->busy) w->busy.emplace();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    }
};

// The engine's busy handler after the open: a statement waits for another process's write for
// kStepWaitMs at least. The start of each wait is a checkpoint, at which a test knows that this
// program waits on another's write.
int statement_wait(void*, int retries) {
    constexpr int kPauseMs = 2;
    // SQLite counts retries from 0 within each wait, so the checkpoint is hit once at the start of
    // each wait.
    if (retries == 0) files::checkpoint(kWaitingForWrite);
    // With 2 ms pauses the handler gives up on the call where retries * 2 reaches kStepWaitMs. For
    // example, a kStepWaitMs of 100 ends the wait on the 51st call (retries 50).
    if (retries * kPauseMs >= kStepWaitMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    return 1;
}

// `creating` skips the checks for an existing file, because create has just written the file
// itself.
std::shared_ptr<Connection> open_connection(const fs::path& path, OpenOptions options, bool creating) {
    const std::string name = path.string();
    auto conn = std::make_shared<Connection>();
    conn->name = name;
    conn->options = options;
    // fail_jet always throws. On any throw before register_open, the shared_ptr's destructor runs
    // close(), which returns early because db is still null.
    auto fail = [&](long n) { conn->fail_jet(n, name); };
    // Only a read-only open with header_as_found uses this mode, and the same flag goes to both
    // the prefix check and the VFS choice.
    const bool past_lockable = options.read_only && options.header_as_found;
    if (!creating) {
        // A name that is empty or all spaces is reported as not found before any path is examined.
        if (name.empty() || name.find_first_not_of(' ') == std::string::npos) fail(kErrFileNotFound);
        std::error_code ec;
        // A bare file name has an empty parent, which stands for the current folder.
        if (!fs::is_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec))
            fail(kErrInvalidPath);
        switch (detail::check_prefix(path, past_lockable)) {
            // errno is the one left by check_prefix's failed access: a missing file is 3024-style
            // not found, and anything else is "cannot open".
            case detail::PrefixCheck::Missing: fail(errno == ENOENT ? kErrFileNotFound : kErrCannotOpenFile); break;
            case detail::PrefixCheck::NotIntact: fail(kErrUnrecognizedFormat); break;
            case detail::PrefixCheck::Intact: break;
        }
        // A read-write open of a file this process cannot write is refused here, before the engine
        // opens it.
        if (!options.read_only && ::access(path.c_str(), W_OK) != 0) fail(kErrCannotOpenFile);
        // A file opened exclusively here admits no other connection, and an exclusive open
        // admits none that is already there (the engine's own locks only last a transaction).
        if (held_against(file_id(path), options.exclusive)) fail(kErrFileInUse);
    }
    // SQLITE_OPEN_EXRESCODE gives extended result codes, which is why the codes are masked with
    // 0xFF below.
    int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(name.c_str(), &conn->db, flags, detail::prefix_vfs_name(past_lockable));
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed. db
        // is then nulled so the destructor does not unregister a file that was never registered.
        sqlite3_close_v2(conn->db);
        conn->db = nullptr;
        fail((rc & 0xFF) == SQLITE_CANTOPEN ? kErrUnrecognizedFormat : kErrCannotOpen);
    }
    conn->id = file_id(path).value_or(FileId{});
    // From here on the file is counted in the registry, so each later failure goes through close()
    // to leave it again.
    register_open(conn->id, path, options.exclusive);
    // The open waits, with the busy pointer, while another process writes; the work after it
    // waits as long (another program's write lasts a moment), without the pointer.
    OpenWait wait;
    // The handler holds the address of the local `wait`. It is replaced by statement_wait before
    // the function returns.
    sqlite3_busy_handler(conn->db, &OpenWait::retry, &wait);
    register_sql_functions(conn->db);
    // DELETE mode keeps the journal as the separate "<name>-journal" file that create checks for
    // room.
    conn->run_plain("PRAGMA journal_mode=DELETE");
    if (options.exclusive) {
        conn->run_plain("PRAGMA locking_mode=EXCLUSIVE");
    }
    // Reading the schema here makes a damaged file fail now, with Jet's number.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(conn->db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
    // A step that yields no row counts as a failure with the handle's current error code.
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(conn->db);
    sqlite3_finalize(st);
    if (rc == SQLITE_OK && options.exclusive && !options.read_only) {
        // In exclusive locking mode a write transaction keeps its lock after it ends: no other
        // connection can open the file until this one closes.
        sqlite3_stmt* lock = nullptr;
        // BEGIN EXCLUSIVE then COMMIT takes the lock that exclusive locking mode keeps. The loop
        // stops at the first failure, and that code reaches the check below.
        for (const char* sql : {"BEGIN EXCLUSIVE", "COMMIT"}) {
            rc = sqlite3_prepare_v2(conn->db, sql, -1, &lock, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_step(lock) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(conn->db);
            sqlite3_finalize(lock);
            if (rc != SQLITE_OK) break;
        }
    }
    if (rc != SQLITE_OK) {
        // A busy file, held by another process's lock, is "file in use"; any other failure is
        // "cannot open". close() runs first so that the registry is left.
        long n = (rc & 0xFF) == SQLITE_BUSY ? kErrFileInUse : kErrCannotOpen;
        conn->close();
        fail(n);
    }
    // From here on statements wait without the busy pointer.
    sqlite3_busy_handler(conn->db, &statement_wait, nullptr);
    return conn;
}

}  // namespace

Database Database::open(const fs::path& path, OpenOptions options) {
    Database d;
    d.conn_ = open_connection(path, options, false);
    return d;
}

// Steps, in order: check the folder, check the name's length, create the file exclusively, write
// the prefix (and flush it when asked), then open it through the engine.
Database Database::create(const fs::path& path, Durability durability) {
    const std::string name = path.string();
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw jet_error(kErrInvalidPath, name);
    // The engine keeps a journal beside the file ("<name>-journal"): a name that leaves it no
    // room in the folder cannot hold a database.
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when the limit is unknown, and the check is then skipped. For example,
    // with a limit of 255, a 250-character name plus 8 for "-journal" makes 258 and is refused.
    if (name_max > 0 && path.filename().string().size() + std::strlen("-journal") > static_cast<std::size_t>(name_max))
        throw jet_error(kErrInvalidFileName, name);
    // O_EXCL makes an existing file fail with EEXIST, so a database is never written over.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);  // its owner's only
    if (fd < 0) {
        if (errno == EEXIST) throw jet_error(kErrDatabaseExists);
        throw jet_error(kErrCannotOpenFile, name);
    }
    const auto& prefix = detail::file_prefix();
    // What the disk said is kept (a short write is a full disk), so that the message can name it.
    int cause = 0;
    const ssize_t written = ::write(fd, prefix.data(), prefix.size());
    if (written < 0) cause = errno;
    else if (written != static_cast<ssize_t>(prefix.size())) cause = ENOSPC;
    if (cause == 0 && durability == Durability::Flushed && ::fsync(fd) != 0) cause = errno;
    ::close(fd);
    if (cause != 0) {
        ::unlink(path.c_str());
        const VbError e = jet_error(kErrDiskIo);
        // The error keeps Jet's disk I/O number and message and adds the system cause and the file
        // name.
        throw VbError(e.number(), e.what(), cause, name);
    }
    // A creation that fails leaves no file behind (a bare prefix would open as an empty database).
    try {
        Database d;
        // The file is opened with default options and creating = true, which skips the existence,
        // format and sharing checks.
        d.conn_ = open_connection(path, {}, true);
        // Scratch keeps the journal in memory and turns off syncing, trading crash safety for
        // speed.
        if (durability == Durability::Scratch) {
            d.conn_->run_plain("PRAGMA journal_mode=MEMORY");
            d.conn_->run_plain("PRAGMA synchronous=OFF");
        }
        // Until this write the file holds only the prefix.
        d.conn_->run_plain("PRAGMA user_version=1");  // writes the engine's first page
        return d;
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void Database::copy_to(const fs::path& path) const {
    if (!conn_) throw jet_error(kErrObjectInvalid);
    conn_->require_open();
    Database copy = create(path);
    // The copy goes into a newly created file; create refuses a path that already exists.
    sqlite3_backup* backup = sqlite3_backup_init(copy.conn_->db, "main", conn_->db, "main");
    // A step of -1 copies every page at once. When init fails, the error is read from the
    // destination handle.
    int rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy.conn_->db);
    // A failure in finish replaces the result only when the step itself reported DONE.
    if (backup && sqlite3_backup_finish(backup) != SQLITE_OK && rc == SQLITE_DONE) rc = sqlite3_errcode(copy.conn_->db);
    if (rc == SQLITE_DONE) return;
    // On failure the half-made copy is closed and deleted before the error is thrown.
    copy.close();
    ::unlink(path.c_str());
    conn_->fail(rc);
}

Database::Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        // The current connection is closed before the other's is taken; self-assignment leaves
        // both as they are.
        close();
        conn_ = std::move(o.conn_);
    }
    return *this;
}
Database::~Database() { close(); }

bool Database::is_open() const { return conn_ && conn_->db; }

void Database::close() {
    // The Connection is shared with this database's recordsets, so closing it here closes it for
    // them too. Their require_open then throws 3420.
    if (conn_) conn_->close();
    conn_.reset();
}

const std::string& Database::name() const {
    // A static empty string keeps the returned reference valid when there is no connection.
    static const std::string empty;
    return conn_ ? conn_->name : empty;
}

long Database::execute(std::string_view jet_sql, std::span<const Variant> params) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    detail::Rewritten& rw = c.rewrite(jet_sql);
    const JetStatement& js = rw.js;
    // Only plain statements with no IN path and no names needing respelling run their rewritten
    // SQL exactly as produced.
    if (js.kind == JetStatement::Kind::Plain && js.external_path.empty() && !js.foreign_names) {
        // The common case, a statement run again and again: straight to its prepared form.
        sqlite3_stmt* st = rw.stmt;
        // rw.stmt can be null when it was never run or after drop_statements nulled it. prepare
        // then finds the statement in the cache or prepares it again.
        if (st)
            sqlite3_reset(st);
        else
            st = c.prepare(js.sql, jet_sql);
        rw.stmt = st;
        bind_all(c, st, params);
        return step_to_end(c, st, jet_sql);
    }
    switch (js.kind) {
        // ALTER TABLE ADD COLUMN adds one field, so only the first parsed field is used.
        case JetStatement::Kind::AddColumn: add_field_in(c, js.target_table, js.fields.front()); return 0;
        case JetStatement::Kind::CreateTable:
            create_table_in(c, "main", TableDef{js.target_table, js.fields, {}});
            return 0;
        case JetStatement::Kind::SelectInto: {
            // The Attachment lives until the case ends, so the file is detached on return or on a
            // throw.
            Attachment attach(c, js.external_path);
            // With IN '<path>' the new table goes into the attached file.
            std::string schema = js.external_path.empty() ? "main" : std::string(kExternalAlias);
            const std::string select = spelled_sql(c, js);
            sqlite3_stmt* sel = c.prepare(select, jet_sql);
            TableDef def{js.target_table, {}, {}};
            // The new table's fields come from the prepared select's result columns. A column with
            // no known Jet type, such as an expression, becomes memo_field().
            for (int k = 0; k < sqlite3_column_count(sel); ++k) {
                FieldDef f = column_jet_type(sel, k).value_or(memo_field());
                f.name = sqlite3_column_name(sel, k);
                f.allow_zero_length = true;
                def.fields.push_back(f);
            }
            create_table_in(c, schema, def);
            // The same select text feeds the INSERT, so the table is created and filled from one
            // query. The parameters are bound to the INSERT.
            std::string insert = "INSERT INTO " + quote_name(schema) + "." + quote_name(js.target_table) + " " + select;
            sqlite3_stmt* st = c.prepare(insert, jet_sql);
            bind_all(c, st, params);
            return step_to_end(c, st, jet_sql);
        }
        case JetStatement::Kind::Plain: break;
    }
    // Plain statements with an IN path or names needing respelling are attached and respelled
    // before running.
    Attachment attach(c, js.external_path);
    sqlite3_stmt* st = c.prepare(spelled_sql(c, js), jet_sql);
    bind_all(c, st, params);
    return step_to_end(c, st, jet_sql);
}

Recordset Database::open_recordset(std::string_view source, RecordsetType type, std::span<const Variant> params) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    std::string_view trimmed = source;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    std::string jet;
    // Text that passes is_plain_table_name and does not start with "SELECT " is read as a table.
    // For example "[Clientes]" has its brackets removed and becomes SELECT * FROM the stored
    // spelling of Clientes.
    if (is_plain_table_name(trimmed) &&
        !text::same_name(trimmed.substr(0, std::min<std::size_t>(7, trimmed.size())), "SELECT ")) {
        std::string name(trimmed);
        if (name.front() == '[') name = name.substr(1, name.size() - 2);
        if (!table_exists(c, "main", name)) c.fail_jet(kErrTableNotFound, name);
        jet = "SELECT * FROM " + quote_name(stored_name(c, name));
    } else {
        // The Table type applies only to a bare table name; for any other source it becomes
        // Dynaset.
        if (type == RecordsetType::Table) type = RecordsetType::Dynaset;
        jet = std::string(source);
    }
    const JetStatement& js = c.rewrite(jet).js;
    Attachment attach(c, js.external_path);
    const std::string sql = spelled_sql(c, js);
    // Errors name the caller's source text, not the rewritten SQL.
    sqlite3_stmt* st = c.prepare(sql, source);
    auto rs = std::make_unique<detail::RowSet>();
    rs->conn = conn_;
    rs->type = type;
    const int ncol = sqlite3_column_count(st);
    // The rows can be changed when every column comes from one table of this file.
    std::string table;
    // A Snapshot, or a result with no columns, is never made changeable.
    bool one_table = ncol > 0 && type != RecordsetType::Snapshot;
    for (int k = 0; k < ncol; ++k) {
        const char* t = sqlite3_column_table_name(st, k);
        const char* d = sqlite3_column_database_name(st, k);
        rs->names.emplace_back(sqlite3_column_name(st, k));
        auto jt = column_jet_type(st, k);
        rs->types.push_back(jt ? std::optional<FieldType>(jt->type) : std::nullopt);
        const char* o = sqlite3_column_origin_name(st, k);
        rs->origins.emplace_back(o ? o : "");
        // Columns with no origin table (expressions) or from another schema are skipped. They
        // neither set the table nor block one_table.
        if (!t || !d || std::strcmp(d, "main") != 0) continue;
        if (table.empty())
            table = t;
        else if (table != t)
            one_table = false;
    }
    if (table.empty() || !js.external_path.empty()) one_table = false;
    std::string upper_sql = text::ucase(sql);
    // The words are searched in the whole upper-cased text, so a match anywhere in it, string
    // literals included, makes the set read-only.
    for (const char* word : {"DISTINCT", "GROUP BY", "UNION", " JOIN "})
        if (upper_sql.find(word) != std::string::npos) one_table = false;
    // Rowids come from the same statement with the rowid as its first column.
    sqlite3_stmt* run = st;
    int first = 0;
    if (one_table) {
        std::size_t sel = upper_sql.find("SELECT");
        // The rowid is put right after the first SELECT: "SELECT a FROM t" becomes "SELECT
        // _rowid_, a FROM t".
        std::string with_rowid = sql.substr(0, sel + 6) + " _rowid_," + sql.substr(sel + 6);
        // When the version with the rowid cannot be prepared, the original statement runs, `table`
        // stays empty and the set cannot be changed.
        if (sqlite3_stmt* with = c.try_prepare(with_rowid)) {
            run = with;
            first = 1;
            rs->table = table;
        }
    }
    bind_all(c, run, params);
    int rc;
    while ((rc = sqlite3_step(run)) == SQLITE_ROW) {
        // Sets that cannot be changed store 0 for every row, keeping rowids one per row; rows()
        // counts them.
        rs->rowids.push_back(first ? sqlite3_column_int64(run, 0) : 0);
        read_row(run, first, rs->types, rs->cells);
    }
    // The cached statement is reset before throwing so that it is not left partway through.
    if (rc != SQLITE_DONE) {
        sqlite3_reset(run);
        c.fail(rc, source);
    }
    sqlite3_reset(run);
    // One "deleted" flag per row, all clear.
    rs->deleted.assign(rs->rowids.size(), 0);
    Recordset out;
    out.rs_ = std::move(rs);
    // A set with rows starts on its first row, which counts as visited. An empty set keeps bof and
    // eof true with pos 0.
    if (out.rs_->rows() > 0) {
        out.rs_->pos = 0;
        out.rs_->bof = out.rs_->eof = false;
        out.rs_->visited = 1;
    } else {
        out.rs_->pos = 0;
    }
    // With no connection, updatable() is false.
    if (!js.external_path.empty()) out.rs_->conn.reset();  // rows of another file: read-only
    return out;
}

std::vector<std::string> Database::table_names() const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // ESCAPE '^' makes the underscore literal, so only names beginning "sqlite_" are left out.
    // Ordering by rowid gives the order of creation. If the prepare fails, st is null and the list
    // comes back empty.
    sqlite3_prepare_v2(conn_->db,
                       "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite^_%' "
                       "ESCAPE '^' ORDER BY rowid",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

std::vector<std::pair<std::string, std::string>> Database::other_objects() const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    // A virtual table is a table to sqlite_master: the engine's own list tells it apart.
    static constexpr const char* kSql =
        "SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') "
        "UNION ALL SELECT 'virtual', name FROM pragma_table_list WHERE schema = 'main' "
        "AND type = 'virtual'";
    sqlite3_stmt* st = nullptr;
    if (const int rc = sqlite3_prepare_v2(conn_->db, kSql, -1, &st, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(st);
        conn_->fail(rc);
    }
    std::vector<std::pair<std::string, std::string>> out;
    int rc = SQLITE_OK;
    // A NULL column reads as an empty string.
    auto text = [st](int col) {
        const unsigned char* t = sqlite3_column_text(st, col);
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.emplace_back(text(0), text(1));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) conn_->fail(rc);
    return out;
}

bool Database::has_table(std::string_view table) const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    return table_exists(*conn_, "main", table);
}

std::vector<FieldDef> Database::table_fields(std::string_view table) const {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    // A missing table here is "item not found"; drop_table reports it with a different number.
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
    std::string sql = "DROP TABLE " + quote_name(stored_name(*conn_, table));
    // Cached statements are finalized before the DROP, as the header requires.
    conn_->drop_statements();
    conn_->run_plain(sql.c_str());
}

void Database::add_primary_index(std::string_view table, const std::vector<std::string>& fields) {
    if (!is_open()) throw jet_error(kErrObjectInvalid);
    auto& c = *conn_;
    if (!table_exists(c, "main", table)) c.fail_jet(kErrItemNotFound);
    TableDef def{stored_name(c, table), fields_of(c, "main", table), {}};
    for (const auto& key : fields) {
        // Key names match fields without regard to case, and the stored spelling goes into the
        // key.
        auto it = std::find_if(def.fields.begin(), def.fields.end(),
                               [&](const FieldDef& f) { return text::same_name(f.name, key); });
        if (it == def.fields.end()) c.fail_jet(kErrItemNotFound);
        // Every key field becomes required.
        it->required = true;
        def.primary_key.push_back(it->name);
    }
    // SQLite cannot add a key to a table: the table is rebuilt under its name in one transaction.
    c.drop_statements();
    const std::string old_name = "korvel_rebuild_" + def.name;
    // If any step below throws, the Transaction's destructor rolls back and the table keeps its
    // old name and shape.
    Transaction t(*this);
    c.run_plain(("ALTER TABLE " + quote_name(def.name) + " RENAME TO " + quote_name(old_name)).c_str());
    create_table_in(c, "main", def);
    // SELECT * copies by position, which matches because def keeps the field order that fields_of
    // returned.
    c.run_plain(("INSERT INTO " + quote_name(def.name) + " SELECT * FROM " + quote_name(old_name)).c_str());
    c.run_plain(("DROP TABLE " + quote_name(old_name)).c_str());
    t.commit();
}

Database::Transaction::Transaction(Database& db, Kind kind) : db_(&db) {
    if (!db.is_open()) throw jet_error(kErrObjectInvalid);
    // A second transaction on the same connection is refused with 3034.
    if (db.conn_->in_transaction) throw jet_error(3034);
    // A Write transaction takes the write lock at BEGIN; the other kind takes locks only when
    // first needed.
    db.conn_->run_plain(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    db.conn_->in_transaction = true;
}

Database::Transaction::~Transaction() {
    // Nothing is done after a commit or once the database has been closed.
    if (done_ || !db_->is_open()) return;
    try {
        // A failing ROLLBACK is swallowed, because a destructor must not throw.
        db_->conn_->run_plain("ROLLBACK");
    } catch (...) {
    }
    db_->conn_->in_transaction = false;
}

void Database::Transaction::commit() {
    if (done_) return;
    // When COMMIT throws, done_ stays false, so the destructor still rolls back and clears
    // in_transaction.
    db_->conn_->run_plain("COMMIT");
    db_->conn_->in_transaction = false;
    done_ = true;
}

}  // namespace korvel::db
