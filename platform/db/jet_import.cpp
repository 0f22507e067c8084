// Jet files read through libmdb in a child process and copied into a database of ours.
#include "platform/db/jet_import.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"

namespace korvel::db {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxJetBytes = 2ull << 30;        // Jet 4's own limit; Jet 3 stops at 1 GB
constexpr unsigned kChildSeconds = 600;                    // a whole import of the largest file
constexpr size_t kBindBytes = 4096;                        // one text (255 characters) or yes/no value, UTF-8
constexpr size_t kMaxTextBytes = 1'000'000'000;            // SQLite's longest value
constexpr size_t kOutputKept = 4096;                       // of what the library prints
constexpr std::uint64_t kChildBaseBytes = 1ull << 30;      // the library, SQLite and the program
constexpr std::uint64_t kChildReservedBytes = 1ull << 29;  // of the base, kept from long values
constexpr std::uint64_t kCopiesPerStoredByte = 9;          // stored 1, unpacked 2, UTF-8 3, bound and written 3
constexpr int kRowOffsetMask = 0x1fff;                     // a row's start on its page, without its flags

// How the child ends; the parent turns each into its message.
enum ChildExit : int {
    kDone = 0,
    kUnreadable = 10,  // the library could not open it or its catalogue
    kDamaged = 11,     // a table, page or row could not be read
    kFailed = 13,      // writing the copy failed
    kTooLong = 14,     // a value longer than long_value_limit or SQLite takes: refused rather than cut
};

// The child's memory: its base and four times the file, so that the largest value a file of
// that size may hold fits through its copies.
std::uint64_t child_memory_budget(std::uintmax_t file_bytes) { return kChildBaseBytes + 4 * std::uint64_t{file_bytes}; }

// Reads the first bytes of `path`; fewer when the file is shorter, none when it is no regular
// file. Opened without waiting, so that a FIFO or a device answers at once instead of hanging.
std::string head_of(const fs::path& path, size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, bytes.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

// Jet hides the fields from byte 0x18 of its first page (126 bytes in Jet 3, 128 in Jet 4) under
// the RC4 key stream of a fixed key.
constexpr size_t kHiddenStart = 0x18;
constexpr size_t kHiddenBytes = 128;

std::array<unsigned char, kHiddenBytes> hidden_key_stream() {
    const std::array<unsigned char, 4> key{0xc7, 0xda, 0x39, 0x6b};  // 0x6b39dac7, little-endian
    std::array<unsigned char, 256> state;
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<unsigned char>(i);
    for (size_t i = 0, j = 0; i < state.size(); ++i) {
        j = (j + state[i] + key[i % key.size()]) & 0xff;
        std::swap(state[i], state[j]);
    }
    std::array<unsigned char, kHiddenBytes> stream;
    for (size_t n = 0, i = 0, j = 0; n < stream.size(); ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        stream[n] = state[(state[i] + state[j]) & 0xff];
    }
    return stream;
}

// The code pages a Jet header names: none (0), the OEM and the Windows ones.
constexpr unsigned kJetCodePages[] = {0,   437,  737,  775,  850,  852,  855,  857,  860,  861,
                                      862, 863,  864,  865,  866,  869,  874,  932,  936,  949,
                                      950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

// What the first page's header says of a database password and of encoded pages.
enum class Lock { None, Password, Encoded, Damaged };

Lock header_lock(const std::string& head, JetFormat format) {
    if (head.size() < kHiddenStart + kHiddenBytes) return Lock::Damaged;
    std::array<unsigned char, kHiddenStart + kHiddenBytes> page;
    std::memcpy(page.data(), head.data(), page.size());
    const auto stream = hidden_key_stream();
    for (size_t n = 0; n < kHiddenBytes; ++n) page[kHiddenStart + n] ^= stream[n];
    // The password: 20 bytes at 0x42 in Jet 3; in Jet 4, 20 UTF-16 characters at 0x42, each
    // group of four bytes further masked with the whole days of the creation date at 0x72.
    std::array<unsigned char, 4> mask{};
    size_t password_bytes = 20;
    if (format == JetFormat::Jet4) {
        double created = 0;
        std::memcpy(&created, page.data() + 0x72, sizeof created);  // little-endian, like the file
        if (!std::isfinite(created) || created <= -2147483649.0 || created >= 2147483648.0) return Lock::Damaged;
        const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        for (size_t k = 0; k < 4; ++k) mask[k] = static_cast<unsigned char>(days >> (8 * k));
        password_bytes = 40;
    }
    bool password = false;
    for (size_t k = 0; k < password_bytes; ++k) password = password || (page[0x42 + k] ^ mask[k % 4]) != 0;
    // The key of the pages' encoding at 0x3e: 0 when they are plain.
    const bool encoded = (page[0x3e] | page[0x3f] | page[0x40] | page[0x41]) != 0;
    if (!password && !encoded) return Lock::None;
    // Marks in a header whose code page (0x3c) is none that Jet writes are noise, not a lock.
    const unsigned code_page = page[0x3c] | page[0x3d] << 8;
    if (std::find(std::begin(kJetCodePages), std::end(kJetCodePages), code_page) == std::end(kJetCodePages))
        return Lock::Damaged;
    return password ? Lock::Password : Lock::Encoded;
}

// Whether the catalogue's table definition sits where the header's version puts it: page 2 of
// the version's page size, a definition page ("VC" after its type in Jet 3 only). A version
// byte that does not match the file's pages makes every other header field read wrong.
bool catalogue_in_place(const fs::path& jet, JetFormat format) {
    const size_t at = format == JetFormat::Jet3 ? 2 * 2048 : 2 * 4096;
    const std::string head = head_of(jet, at + 4);
    if (head.size() < at + 4 || head[at] != 0x02 || head[at + 1] != 0x01) return false;
    const bool vc = head.compare(at + 2, 2, "VC") == 0;
    return format == JetFormat::Jet3 ? vc : !vc;
}

VbError refusal(const fs::path& jet, const std::string& why) {
    return VbError(kErrUnrecognizedFormat, "No se puede importar el archivo " + jet.string() + ": " + why + ".");
}

std::string sql_name(const std::string& name) { return "[" + name + "]"; }

// One user table: its definition and every row, into `out`. Returns a ChildExit.
int copy_table(MdbHandle* mdb, MdbCatalogEntry* entry, std::uint64_t limit, Database& out) {
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) return kDamaged;
    struct TableGuard {
        MdbTableDef* t;
        ~TableGuard() { mdb_free_tabledef(t); }
    } guard{table};
    if (!mdb_read_columns(table)) return kDamaged;
    mdb_read_indices(table);
    // The library walks a table's data pages through its usage map and passes over a page that
    // is not one of them in silence, so a lost map or page would import as fewer rows. Every
    // page the map lists must be a data page of this table, and the rows read must be as many
    // as its definition declares (checked after the copy).
    if (!table->usage_map || table->map_sz < 5 || table->usage_map[0] > 1) return kDamaged;
    for (gint32 pg = 0;;) {
        pg = mdb_map_find_next(mdb, table->usage_map, static_cast<unsigned>(table->map_sz), static_cast<guint32>(pg));
        if (pg == 0) break;
        if (pg < 0 || mdb_read_alt_pg(mdb, static_cast<unsigned long>(pg)) != mdb->fmt->pg_size) return kDamaged;
        if (mdb->alt_pg_buf[0] != MDB_PAGE_DATA ||
            static_cast<unsigned long>(mdb_get_int32(mdb->alt_pg_buf, 4)) != entry->table_pg)
            return kDamaged;
    }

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
        // Texts and booleans come through the library's bound buffers; memos and OLE objects
        // are read piece by piece below, whole.
        if (col->col_type == MDB_TEXT || col->col_type == MDB_BOOL) {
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
    std::vector<MdbField> fields(ncols);
    std::vector<char> null(ncols, 0);
    mdb_rewind_table(table);
    unsigned rows = 0;
    while (mdb_fetch_row(table)) {
        ++rows;
        // A Null and a text of no characters both reach a column with no bytes; only the row's
        // null mask tells them apart, so it is read again for a row that has such a text.
        bool empty_text = false;
        for (unsigned i = 0; i < ncols; ++i)
            empty_text = empty_text || ((cols[i]->col_type == MDB_TEXT || cols[i]->col_type == MDB_MEMO) &&
                                        cols[i]->cur_value_len == 0);
        if (empty_text) {
            int row_start = 0;
            size_t row_size = 0;
            if (table->cur_row == 0 ||
                mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &row_start, &row_size) != 0)
                return kDamaged;
            const int n = mdb_crack_row(table, row_start & kRowOffsetMask, row_size, fields.data());
            if (n < 0 || static_cast<unsigned>(n) > ncols) return kDamaged;
            std::fill(null.begin(), null.end(), 1);
            for (int k = 0; k < n; ++k)
                if (fields[k].colnum >= 0 && static_cast<unsigned>(fields[k].colnum) < ncols)
                    null[static_cast<size_t>(fields[k].colnum)] = fields[k].is_null != 0;
        }
        for (unsigned i = 0; i < ncols; ++i) {
            MdbColumn* col = cols[i];
            const int start = col->cur_value_start;
            const int len = col->cur_value_len;
            const unsigned char* page = mdb->pg_buf;
            if (col->col_type == MDB_BOOL) {
                row[i] = Variant(bound[i][0] == '1');
                continue;
            }
            if (len == 0 && empty_text && !null[i] && (col->col_type == MDB_TEXT || col->col_type == MDB_MEMO)) {
                row[i] = Variant(std::string());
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
                    // A value that fills the buffer is longer than Jet's 255 characters.
                    if (static_cast<size_t>(std::max(lens[i], 0)) + 4 >= kBindBytes) return kDamaged;
                    row[i] = Variant(std::string(bound[i].data(), static_cast<size_t>(std::max(lens[i], 0))));
                    break;
                case MDB_MEMO:
                case MDB_OLE: {
                    if (len < MDB_MEMO_OVERHEAD) return kDamaged;
                    std::array<unsigned char, MDB_MEMO_OVERHEAD> field;
                    std::memcpy(field.data(), page + start, field.size());
                    bool first = true;
                    auto next_piece = [&](unsigned char* piece) -> size_t {
                        col->bind_ptr = piece;  // where the library copies a piece
                        const size_t n = first ? mdb_ole_read(mdb, col, field.data(), kLongValuePieceBytes)
                                               : mdb_ole_read_next(mdb, col, field.data());
                        col->bind_ptr = nullptr;
                        first = false;
                        return n;
                    };
                    std::string stored;
                    const LongValue read = read_long_value(static_cast<std::uint32_t>(mdb_get_int32(field.data(), 0)),
                                                           limit, next_piece, stored);
                    if (read != LongValue::Whole) return read == LongValue::TooLong ? kTooLong : kDamaged;
                    if (col->col_type == MDB_OLE) {
                        row[i] = Variant(std::vector<uint8_t>(stored.begin(), stored.end()));
                        break;
                    }
                    // Decoded from the file's code page (Jet 3) or its UTF-16, plain or packed
                    // (Jet 4): at most 3 bytes of UTF-8 for each stored byte. The buffer keeps a
                    // byte past what the library is told for its closing zero.
                    std::string text(std::min(3 * stored.size(), kMaxTextBytes + 1) + 2, '\0');
                    const int n = mdb_unicode2ascii(mdb, stored.data(), stored.size(), text.data(), text.size() - 1);
                    if (n < 0 || static_cast<size_t>(n) > kMaxTextBytes) return kTooLong;
                    std::string().swap(stored);
                    text.resize(static_cast<size_t>(n));
                    row[i] = Variant(std::move(text));
                    break;
                }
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
                default: row[i] = Variant(std::vector<uint8_t>(page + start, page + start + len)); break;
            }
        }
        out.execute(insert, row);
    }
    if (rows != table->num_rows) return kDamaged;
    tx.commit();
    return kDone;
}

// The child's whole work: open, check, copy every user table. Returns a ChildExit.
int copy_database(const fs::path& jet, const fs::path& work, JetFormat format, std::uintmax_t size) {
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
    try {
        // The copy is flushed once, when the parent puts it in place; this one is thrown away.
        Database out = Database::create(work, Database::Durability::Scratch);
        for (unsigned i = 0; i < catalog->len; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
            if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
            if (const int r = copy_table(mdb, entry, long_value_limit(size), out); r != kDone) return r;
        }
        out.close();
    } catch (const VbError& e) {
        // A value the file's own rules should have kept out (a duplicate key, a Null in a
        // required column, a text longer than its column) means the file is damaged.
        return e.number() == 3022 || e.number() == 3314 || e.number() == kErrFieldTooSmall ? kDamaged : kFailed;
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
        default: return JetFormat::JetUnknown;  // an ACE database says so in its own text
    }
}

void import_jet(const fs::path& jet, const fs::path& target) {
    const JetFormat format = jet_format(jet);
    if (format == JetFormat::None) throw refusal(jet, "no es una base de datos reconocida");
    if (format == JetFormat::Ace)
        throw refusal(jet, "es una base de datos ACE (.accdb), que no se puede leer; guárdela en el formato .mdb");
    if (format == JetFormat::JetUnknown) {
        const std::string head = head_of(jet, 0x15);
        const std::string version = head.size() > 0x14 ? std::to_string(static_cast<unsigned char>(head[0x14])) : "?";
        throw refusal(jet, "la base de datos está dañada: su cabecera declara una versión de Jet que no existe (" +
                               version + ")");
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(jet, ec);
    const std::uintmax_t page = format == JetFormat::Jet3 ? 2048 : 4096;
    const Lock lock = header_lock(head_of(jet, kHiddenStart + kHiddenBytes), format);
    // A file past its format's own limit was never written whole by the engine: saying so
    // tells the user more than calling it damaged.
    const std::uintmax_t largest = format == JetFormat::Jet3 ? kMaxJetBytes / 2 : kMaxJetBytes;
    if (!ec && size > largest)
        throw refusal(jet, std::string("es más grande de lo que admite una base de datos de su formato (") +
                               (format == JetFormat::Jet3 ? "1 GB" : "2 GB") + ")");
    // Bytes after the last whole page (a stray byte a copy added) belong to no page: the whole
    // pages are read, as other readers of the format read them. Damage within them is still
    // found below. Encoded pages hide the catalogue too: those are named as encoded below.
    const std::uintmax_t whole = ec ? 0 : size - size % page;
    if (ec || whole < 3 * page || lock == Lock::Damaged ||
        (lock != Lock::Encoded && !catalogue_in_place(jet, format)))
        throw refusal(jet, "la base de datos está dañada o incompleta");
    if (lock == Lock::Password)
        throw refusal(jet, "la base de datos está protegida con contraseña; quítesela antes de elegirla");
    if (lock == Lock::Encoded) throw refusal(jet, "la base de datos está cifrada; descífrela antes de elegirla");

    files::TempFolder scratch;
    const fs::path work = scratch / "importada.mdb";
    // The library is given the whole pages alone, so that it never meets a page cut short.
    fs::path source = jet;
    if (whole != size) {
        source = scratch / "paginas.mdb";
        try {
            files::copy_file(jet, source);
        } catch (const VbError&) {
            throw refusal(jet, "no se pudo escribir la copia");
        }
        fs::resize_file(source, whole, ec);
        if (ec) throw refusal(jet, "no se pudo escribir la copia");
    }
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
        const rlim_t limit = static_cast<rlim_t>(child_memory_budget(size));
        const struct rlimit memory { limit, limit };
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        const int code = copy_database(source, work, format, whole);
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
    if (code == kFailed) throw refusal(jet, "no se pudo escribir la copia");
    if (code == kTooLong) throw refusal(jet, "contiene un texto u objeto demasiado largo para importarlo completo");
    if (code != kDone || !printed.empty()) throw refusal(jet, "la base de datos está dañada o incompleta");
    files::copy_file(work, target);
}

LongValue read_long_value(std::uint32_t length_field, std::uint64_t limit,
                          const std::function<size_t(unsigned char* piece)>& next_piece, std::string& out) {
    out.clear();
    // The two high bits: 0x80 kept in the row, 0x40 on one page, neither on a chain of pages.
    if ((length_field & 0xc0000000u) == 0xc0000000u) return LongValue::Damaged;
    const std::uint32_t length = length_field & 0x3fffffffu;
    if (length > limit) return LongValue::TooLong;
    out.reserve(length);
    std::array<unsigned char, kLongValuePieceBytes> piece;
    for (size_t n; (n = next_piece(piece.data())) > 0;) {
        if (n > piece.size() || n > length - out.size()) return LongValue::Damaged;
        out.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    return out.size() == length ? LongValue::Whole : LongValue::Damaged;
}

std::uint64_t long_value_limit(std::uintmax_t file_bytes) {
    return (child_memory_budget(file_bytes) - kChildReservedBytes) / kCopiesPerStoredByte;
}

fs::path import_if_jet(const fs::path& path) {
    if (jet_format(path) == JetFormat::None) return path;
    fs::path imported = path;
    imported.replace_extension(".importada.mdb");
    import_jet(path, imported);
    return imported;
}

}  // namespace korvel::db
