// Jet files read through libmdb in a child process and copied into a database of ours.
#include "platform/db/jet_import.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"

namespace korvel::db {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxJetBytes = 2ull << 30;  // Jet 4's own limit; Jet 3 stops at 1 GB
constexpr unsigned kChildSeconds = 600;              // a whole import of the largest file
constexpr size_t kBindBytes = 1u << 20;              // one memo or text value, UTF-8
constexpr size_t kOutputKept = 4096;                 // of what the library prints

// How the child ends; the parent turns each into its message.
enum ChildExit : int {
    kDone = 0,
    kUnreadable = 10,  // the library could not open it or its catalogue
    kDamaged = 11,     // a table, page or row could not be read
    kEncrypted = 12,
    kFailed = 13,   // writing the copy failed
    kTooLong = 14,  // a text longer than the reading buffer: refused rather than cut
};

// Reads the first bytes of `path`; fewer when the file is shorter.
std::string head_of(const fs::path& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

VbError refusal(const fs::path& jet, const std::string& why) {
    return VbError(kErrUnrecognizedFormat, "No se puede importar el archivo " + jet.string() + ": " + why + ".");
}

std::string sql_name(const std::string& name) { return "[" + name + "]"; }

// One user table: its definition and every row, into `out`. Returns a ChildExit.
int copy_table(MdbHandle* mdb, MdbCatalogEntry* entry, Database& out) {
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) return kDamaged;
    struct TableGuard {
        MdbTableDef* t;
        ~TableGuard() { mdb_free_tabledef(t); }
    } guard{table};
    if (!mdb_read_columns(table)) return kDamaged;
    mdb_read_indices(table);

    const bool jet4 = mdb->f->jet_version != MDB_VER_JET3;
    TableDef def;
    def.name = entry->object_name;
    const unsigned ncols = table->num_cols;
    std::vector<MdbColumn*> cols(ncols);
    std::vector<std::vector<char>> bound(ncols);
    std::vector<int> lens(ncols, 0);
    for (unsigned i = 0; i < ncols; ++i) {
        MdbColumn* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        cols[i] = col;
        FieldDef f;
        f.name = col->name;
        f.allow_zero_length = true;
        const char* required = mdb_col_get_prop(col, "Required");
        f.required = required && (required[0] == 'y' || required[0] == 'Y');
        switch (col->col_type) {
            case MDB_BOOL:
                f.type = FieldType::Boolean;
                f.required = false;
                break;
            case MDB_BYTE: f.type = FieldType::Byte; break;
            case MDB_INT: f.type = FieldType::Integer; break;
            case MDB_LONGINT: f.type = FieldType::Long; break;
            case MDB_MONEY: f.type = FieldType::Currency; break;
            case MDB_FLOAT: f.type = FieldType::Single; break;
            case MDB_DOUBLE: f.type = FieldType::Double; break;
            case MDB_DATETIME: f.type = FieldType::Date; break;
            case MDB_BINARY: f.type = FieldType::Binary; break;
            case MDB_TEXT:
                f.type = FieldType::Text;
                f.size = std::clamp(jet4 ? col->col_size / 2 : col->col_size, 1, 255);
                break;
            case MDB_MEMO: f.type = FieldType::Memo; break;
            case MDB_REPID:
                f.type = FieldType::Text;
                f.size = 38;
                break;  // "{xxxxxxxx-...}"
            case MDB_NUMERIC:
                f.type = FieldType::Text;
                f.size = 40;
                break;                                       // its exact decimal
            default: f.type = FieldType::LongBinary; break;  // OLE and what has no type of ours
        }
        // Texts, memos, booleans and OLE objects come through the library's bound buffers.
        if (col->col_type == MDB_TEXT || col->col_type == MDB_MEMO || col->col_type == MDB_BOOL ||
            col->col_type == MDB_OLE) {
            bound[i].assign(kBindBytes + 1, '\0');
            mdb_bind_column(table, static_cast<int>(i + 1), bound[i].data(), &lens[i]);
        }
        def.fields.push_back(std::move(f));
    }
    for (unsigned i = 0; table->indices && i < table->indices->len; ++i) {
        auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
        if (idx->index_type != 1) continue;  // 1: the primary index
        def.primary_key_name = idx->name;
        for (unsigned k = 0; k < idx->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
            const int n = idx->key_col_num[k];
            if (n < 1 || static_cast<unsigned>(n) > ncols) return kDamaged;
            def.primary_key.push_back(cols[static_cast<size_t>(n - 1)]->name);
        }
        break;
    }
    for (FieldDef& f : def.fields)
        if (std::find(def.primary_key.begin(), def.primary_key.end(), f.name) != def.primary_key.end())
            f.required = true;
    out.create_table(def);

    std::string insert = "INSERT INTO " + sql_name(def.name) + " (";
    std::string marks;
    for (unsigned i = 0; i < ncols; ++i) {
        insert += (i ? ", " : "") + sql_name(def.fields[i].name);
        marks += i ? ", ?" : "?";
    }
    insert += ") VALUES (" + marks + ")";

    Database::Transaction tx(out);
    std::vector<Variant> row(ncols);
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        for (unsigned i = 0; i < ncols; ++i) {
            MdbColumn* col = cols[i];
            const int start = col->cur_value_start;
            const int len = col->cur_value_len;
            const unsigned char* page = mdb->pg_buf;
            if (col->col_type == MDB_BOOL) {
                row[i] = Variant(bound[i][0] == '1');
                continue;
            }
            if (len <= 0 || start < 0 || start + len > static_cast<int>(sizeof mdb->pg_buf)) {
                row[i] = Variant::null();
                continue;
            }
            switch (col->col_type) {
                case MDB_BYTE: row[i] = Variant(static_cast<uint8_t>(page[start])); break;
                case MDB_INT: row[i] = Variant(static_cast<int16_t>(mdb_get_int16(mdb->pg_buf, start))); break;
                case MDB_LONGINT: row[i] = Variant(static_cast<int32_t>(mdb_get_int32(mdb->pg_buf, start))); break;
                case MDB_MONEY: {
                    int64_t scaled = 0;
                    std::memcpy(&scaled, page + start, 8);  // little-endian, like the file
                    row[i] = Variant(Currency{scaled});
                    break;
                }
                case MDB_FLOAT: row[i] = Variant(mdb_get_single(mdb->pg_buf, start)); break;
                case MDB_DOUBLE: row[i] = Variant(mdb_get_double(mdb->pg_buf, start)); break;
                case MDB_DATETIME: row[i] = Variant(OleDate{mdb_get_double(mdb->pg_buf, start)}); break;
                case MDB_BINARY: row[i] = Variant(std::vector<uint8_t>(page + start, page + start + len)); break;
                case MDB_TEXT:
                case MDB_MEMO:
                    // A value that fills the buffer may have been cut by the library.
                    if (static_cast<size_t>(std::max(lens[i], 0)) + 4 >= kBindBytes) return kTooLong;
                    row[i] = Variant(std::string(bound[i].data(), static_cast<size_t>(std::max(lens[i], 0))));
                    break;
                case MDB_REPID: {
                    char* text = mdb_uuid_to_string(mdb->pg_buf, start);
                    row[i] = Variant(std::string(text ? text : ""));
                    g_free(text);
                    break;
                }
                case MDB_NUMERIC: {
                    char* text = mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec);
                    row[i] = Variant(std::string(text ? text : ""));
                    g_free(text);
                    break;
                }
                case MDB_OLE: {
                    size_t size = 0;
                    void* data = mdb_ole_read_full(mdb, col, &size);
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    row[i] = data ? Variant(std::vector<uint8_t>(bytes, bytes + size)) : Variant::null();
                    free(data);
                    break;
                }
                default: row[i] = Variant(std::vector<uint8_t>(page + start, page + start + len)); break;
            }
        }
        out.execute(insert, row);
    }
    tx.commit();
    return kDone;
}

// The child's whole work: open, check, copy every user table. Returns a ChildExit.
int copy_database(const fs::path& jet, const fs::path& work, JetFormat format) {
    MdbHandle* mdb = mdb_open(jet.c_str(), MDB_NOFLAGS);
    if (!mdb) return kUnreadable;
    // Jet 3 keeps texts in the code page its header names; the library reads Windows-1252
    // unless told otherwise.
    if (format == JetFormat::Jet3 && mdb->f->code_page != 0 && mdb->f->code_page != 1252) {
        const std::string charset = "CP" + std::to_string(mdb->f->code_page);
        mdb_close(mdb);
        setenv("MDB_JET3_CHARSET", charset.c_str(), 1);
        mdb = mdb_open(jet.c_str(), MDB_NOFLAGS);
        if (!mdb) return kUnreadable;
    }
    struct HandleGuard {
        MdbHandle* h;
        ~HandleGuard() { mdb_close(h); }
    } guard{mdb};
    mdb_set_bind_size(mdb, kBindBytes);
    mdb_set_boolean_fmt_numbers(mdb);
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog || catalog->len == 0) return kUnreadable;
    if (mdb->f->db_passwd[0] != '\0') return kEncrypted;
    try {
        Database out = Database::create(work);
        for (unsigned i = 0; i < catalog->len; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
            if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
            if (const int r = copy_table(mdb, entry, out); r != kDone) return r;
        }
        out.close();
    } catch (const VbError& e) {
        // A value the file's own rules should have kept out (a duplicate key, a Null in a
        // required column) means the file is damaged.
        return e.number() == 3022 || e.number() == 3314 ? kDamaged : kFailed;
    } catch (...) {
        return kFailed;
    }
    return kDone;
}

}  // namespace

JetFormat jet_format(const fs::path& path) {
    const std::string head = head_of(path, 0x15);
    if (head.size() < 0x15 || head.compare(0, 4, std::string("\0\1\0\0", 4)) != 0) return JetFormat::None;
    if (head.compare(4, 16, std::string("Standard ACE DB\0", 16)) == 0) return JetFormat::Ace;
    if (head.compare(4, 16, std::string("Standard Jet DB\0", 16)) != 0) return JetFormat::None;
    switch (static_cast<unsigned char>(head[0x14])) {
        case 0: return JetFormat::Jet3;
        case 1: return JetFormat::Jet4;
        default: return JetFormat::Ace;
    }
}

void import_jet(const fs::path& jet, const fs::path& target) {
    const JetFormat format = jet_format(jet);
    if (format == JetFormat::None) throw refusal(jet, "no es una base de datos reconocida");
    if (format == JetFormat::Ace)
        throw refusal(jet, "es una base de datos ACE (.accdb), que no se puede leer; guárdela en el formato .mdb");
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(jet, ec);
    const std::uintmax_t page = format == JetFormat::Jet3 ? 2048 : 4096;
    if (ec || size > kMaxJetBytes || size < 3 * page || size % page != 0)
        throw refusal(jet, "la base de datos está dañada o incompleta");

    files::TempFolder scratch;
    const fs::path work = scratch / "importada.mdb";
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw refusal(jet, "no se pudo iniciar la lectura");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw refusal(jet, "no se pudo iniciar la lectura");
    }
    if (child == 0) {
        // What the library prints goes to the parent, which takes it as a sign of damage.
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::alarm(kChildSeconds);
#ifndef __SANITIZE_ADDRESS__
        // Memory in proportion to the file: its pages, a copy of its largest value, the buffers.
        const rlim_t limit = static_cast<rlim_t>(3 * size + (1ull << 30));
        const struct rlimit memory { limit, limit };
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        const int code = copy_database(jet, work, format);
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string printed;
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (printed.size() < kOutputKept) printed.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kDamaged;
    if (code == kEncrypted) throw refusal(jet, "la base de datos está protegida con contraseña o cifrada");
    if (code == kFailed) throw refusal(jet, "no se pudo escribir la copia");
    if (code == kTooLong) throw refusal(jet, "contiene un texto demasiado largo para importarlo completo");
    if (code != kDone || !printed.empty()) throw refusal(jet, "la base de datos está dañada o incompleta");
    files::copy_file(work, target);
}

fs::path import_if_jet(const fs::path& path) {
    if (jet_format(path) == JetFormat::None) return path;
    fs::path imported = path;
    imported.replace_extension(".importada.mdb");
    import_jet(path, imported);
    return imported;
}

}  // namespace korvel::db
