#include "data/person_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/base_lock.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "platform/db/database.h"
#include "platform/text/cp1252.h"
#include "platform/text/records.h"
#include "platform/text/vb_error.h"

namespace korvel::data::person_journal {

namespace fs = std::filesystem;

// ---- rows ----

std::string where(const KeyValues& key) {
    std::string w;
    for (const auto& [column, value] : key) w += (w.empty() ? " WHERE [" : " AND [") + column + "] = ?";
    return w;
}

std::vector<Variant> values_of(const KeyValues& key) {
    std::vector<Variant> v;
    for (const auto& kv : key) v.push_back(kv.second);
    return v;
}

bool same_key(const KeyValues& a, const KeyValues& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].second.text_or_empty() != b[i].second.text_or_empty()) return false;
    return true;
}

Rows read_rows(db::Database& m, const std::string& table, const KeyValues& key) {
    Rows out;
    auto rs =
        m.open_recordset("SELECT * FROM [" + table + "]" + where(key), db::RecordsetType::Snapshot, values_of(key));
    for (int f = 0; f < rs.field_count(); ++f) out.columns.push_back(rs.field_name(f));
    for (; !rs.eof(); rs.move_next()) {
        std::vector<Variant> row;
        for (int f = 0; f < rs.field_count(); ++f) row.push_back(rs.field(f));
        out.values.push_back(std::move(row));
    }
    return out;
}

void write_rows(db::Database& m, const std::string& table, const KeyValues& key, const Rows& rows) {
    if (key.empty()) throw VbError(kErrInvalidProcedureCall, "filas de " + table + " sin clave");
    m.execute("DELETE FROM [" + table + "]" + where(key), values_of(key));
    for (const auto& row : rows.values) {
        std::string sql = "INSERT INTO [" + table + "] (";
        std::string marks;
        for (size_t i = 0; i < rows.columns.size(); ++i) {
            sql += (i ? ", [" : "[") + rows.columns[i] + "]";
            marks += i ? ", ?" : "?";
        }
        m.execute(sql + ") VALUES (" + marks + ")", row);
    }
}

namespace {

std::string file_mark(const fs::path& file);

bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void add(std::vector<std::string>& list, const std::string& name) {
    if (!has(list, name)) list.push_back(name);
}

// The value of `column` in the only row of `rows`; nullptr without it.
const Variant* value_in(const Rows& rows, const std::string& column) {
    if (rows.values.size() != 1) return nullptr;
    for (size_t i = 0; i < rows.columns.size() && i < rows.values[0].size(); ++i)
        if (rows.columns[i] == column) return &rows.values[0][i];
    return nullptr;
}

// Equal as stored values, or as the texts they show.
bool same_value(const Variant& a, const Variant& b) { return a == b || a.text_or_empty() == b.text_or_empty(); }

const PersonTable* person_table(const std::string& table) {
    for (const PersonTable& p : kPersonTables)
        if (table == p.table) return &p;
    return nullptr;
}

// Whether `key` names rows of the person table `table` by its whole key, each key value a text.
bool whole_key(const std::string& table, const KeyValues& key) {
    const PersonTable* p = person_table(table);
    if (!p || key.size() != p->key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (key[i].first != p->key[i] || !key[i].second.is_string() || key[i].second.str().empty()) return false;
    return true;
}

bool whole_key(const Touched& t) { return whole_key(t.table, t.key); }

// Whether `v` is a value of the column `f`'s kind: text in a text column (valid, without NUL),
// a number, a date or a yes/no in the others (or text, as a numeric column may hold what an
// outside program wrote there); Null or Empty in any.
bool fits(const db::FieldDef& f, const Variant& v) {
    if (v.is_null() || v.is_empty()) return true;
    const bool is_text = v.is_string() && text::is_valid_utf8(v.str()) && v.str().find('\0') == std::string::npos;
    switch (f.type) {
        case db::FieldType::Text:
        case db::FieldType::Memo: return is_text;
        case db::FieldType::Binary:
        case db::FieldType::LongBinary: return v.type() == VarType::Binary;
        default:
            if (is_text) return true;
            switch (v.type()) {
                case VarType::Boolean:
                case VarType::Integer:
                case VarType::Long:
                case VarType::Byte:
                case VarType::Single:
                case VarType::Double:
                case VarType::Currency:
                case VarType::Date: return true;
                default: return false;
            }
    }
}

// Whether every column `t` names is a column of its table in `m`, and every value it holds
// there of that column's kind.
bool own_columns(db::Database& m, const Touched& t) {
    const auto fields = m.table_fields(t.table);
    const auto field = [&](const std::string& c) -> const db::FieldDef* {
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == c; });
        return it == fields.end() ? nullptr : &*it;
    };
    const auto known = [&](const std::string& c) { return field(c) != nullptr; };
    for (const auto* list : {&t.before.columns, &t.after.columns, &t.written, &t.pending, &t.writing.columns})
        if (!std::all_of(list->begin(), list->end(), known)) return false;
    const auto fit = [&](const std::string& c, const Variant& v) {
        const db::FieldDef* f = field(c);
        return f && fits(*f, v);
    };
    for (const Rows* rows : {&t.before, &t.after, &t.writing})
        for (const auto& row : rows->values) {
            if (row.size() != rows->columns.size()) return false;
            for (size_t i = 0; i < row.size(); ++i)
                if (!fit(rows->columns[i], row[i])) return false;
        }
    for (const auto& [column, value] : t.key)
        if (!fit(column, value)) return false;
    return std::all_of(t.beneath.begin(), t.beneath.end(), [&](const Beneath& b) { return fit(b.column, b.value); });
}

// Whether the value a link of the chain stands on still stands: its journal's program runs
// (`journals`: the journals live programs hold), or its workbook was saved since the journal
// began (and the journal was not put back: a workbook saved or restored after its journal went
// back does not hold its entries). A journal an ended program left is put back unless so
// saved: its value does not stand.
bool stands(const Beneath& b, const std::vector<std::string>& journals, const std::vector<std::string>& gone_back) {
    if (has(journals, b.journal)) return true;
    if (has(gone_back, b.journal)) return false;
    if (b.workbook.empty()) return b.mark == kSavedWriter;
    return file_mark(b.workbook) != b.mark;
}

bool left_there(const Touched& u, const std::string& column, const Variant& value);

// Whether the entries `u` leave `value` in `column`, which holds `held`: an entry under way that
// stored its value has written over what the finished ones left.
bool leaves_now(const Touched& u, const std::string& column, const Variant& value, const Variant* held) {
    if (has(u.pending, column) && held)
        if (const Variant* writing = value_in(u.writing, column); writing && same_value(*held, *writing))
            return same_value(*writing, value);
    return left_there(u, column, value);
}

// The value other workbooks typed again over the unsaved entry of the journal `journal` in
// `column` of `t`'s row, above `under`, and keep: `held` when one of them is, otherwise the
// latest (`kept` is in the order they were typed); nullptr when none. With `own` (the journal's
// own entries), only a value those entries still leave there counts: a note of a value the
// journal has typed over since is about an entry no longer in the column.
const Variant* kept_over(const std::vector<Kept>& kept, const Touched& t, const std::string& journal,
                         const std::string& column, const Variant& under, const Variant* held = nullptr,
                         const Touched* own = nullptr) {
    const Variant* out = nullptr;
    for (const Kept& k : kept)
        if (k.journal == journal && k.column == column && k.table == t.table && same_key(k.key, t.key) &&
            same_value(k.under, under) && (!own || leaves_now(*own, column, k.value, held))) {
            out = &k.value;
            if (held && same_value(k.value, *held)) return held;
        }
    return out;
}

// What `column` of `t` goes back to: its `before`, or down the chain beneath it to the first
// value that stands, or that another workbook typed again and keeps. `by` is set to the journal
// whose standing entry left that value, where the chain names it.
Variant back_to(const Touched& t, const std::string& column, const Variant& before,
                const std::vector<std::string>& journals, const std::vector<std::string>& gone_back,
                const std::vector<Kept>& kept, std::string* by = nullptr) {
    Variant to = before;
    for (const Beneath& b : t.beneath) {
        if (b.column != column) continue;
        if (stands(b, journals, gone_back)) {
            if (by) *by = b.journal;
            break;
        }
        if (const Variant* again = kept_over(kept, t, b.journal, column, b.value)) return *again;
        to = b.value;
    }
    return to;
}

// The latest writer of a column (below, with the journals' folder).
struct Stamp {
    std::string journal;
    bool over = false;  // the entry ended; otherwise it was under way
    // Under an entry under way, the writers named before it, latest first, down to the last
    // whose entry was over: the entry under way may not have stored its value.
    std::vector<std::pair<std::string, bool>> earlier = {};
};
std::string stamp_identity(const std::string& table, const KeyValues& key, const std::string& column);
std::optional<Stamp> read_stamp(const fs::path& folder, const std::string& identity);
bool is_stamp(const fs::path& file);
void drop_stamp(const fs::path& folder, const std::string& identity, const std::string& journal);
void write_stamp(const fs::path& folder, const std::string& identity, const std::string& journal, bool over);
void put_stamp(const fs::path& folder, const std::string& identity, const Stamp& stamp);

// Whether another workbook's entry ended in the column after the journal `own`'s last entry there:
// the stamp names it, or an entry under way names it among its earlier writers before `own`.
bool another_over_since(const Stamp& s, const std::string& own) {
    if (s.journal == own) return false;
    if (s.over) return true;
    for (const auto& [id, ended] : s.earlier) {
        if (id == own) return false;
        if (ended) return true;
    }
    return false;
}

void put_back_one(db::Database& m, const Touched& t, const std::vector<std::string>& journals,
                  const std::vector<Target>& taken, const std::vector<std::string>& gone_back,
                  const std::vector<Kept>& kept, const std::string& own, const fs::path& folder,
                  std::vector<Target>& deleted) {
    const Rows now = read_rows(m, t.table, t.key);
    if (now.values.empty()) return;  // gone: nothing of this workbook's is left to undo
    // The latest writer of a column, as its stamp names it.
    const auto stamp = [&](const std::string& column) -> std::optional<Stamp> {
        if (folder.empty() || own.empty()) return std::nullopt;
        return read_stamp(folder, stamp_identity(t.table, t.key, column));
    };
    const auto ours = [&](const std::string& column) {
        // A later entry of another workbook, over, holds the column whatever its value; so
        // does one under way over another's entry that was over after this workbook's last.
        if (const auto s = stamp(column); s && another_over_since(*s, own)) return false;
        const Variant* held = value_in(now, column);
        const Variant* left = value_in(t.after, column);
        // What the workbook left counts only in a column its entries wrote (or a row they made).
        if (held && left && *held == *left && (t.before.values.empty() || has(t.written, column))) return true;
        if (!has(t.pending, column)) return false;
        // The entry under way may have stored its value before the program ended: that value
        // is the workbook's; any other was written by another program since, and stands.
        const Variant* writing = value_in(t.writing, column);
        return !writing || (held && (*held == *writing || held->text_or_empty() == writing->text_or_empty()));
    };
    if (t.before.values.empty()) {
        // A row the entries made goes unless another workbook took it and keeps it, or another
        // program changed a column of it since.
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const Target& k) { return k.table == t.table && same_key(k.key, t.key); }))
            return;
        for (const std::string& column : now.columns)
            if (!ours(column)) return;
        m.execute("DELETE FROM [" + t.table + "]" + where(t.key), values_of(t.key));
        deleted.push_back({t.table, t.key, {}});
        return;
    }
    if (t.before.values.size() != 1 || now.values.size() != 1) {
        // Several rows under one key: they go back together while they hold what the entries left.
        if (t.pending.empty() && now != t.after) return;
        write_rows(m, t.table, t.key, t.before);
        return;
    }
    std::vector<std::string> columns;
    std::vector<Variant> values;
    for (const std::string& column : now.columns) {
        if (!has(t.written, column) && !has(t.pending, column)) continue;
        const Variant* saved = value_in(t.before, column);
        const Variant* held = value_in(now, column);
        if (!saved || !held || !ours(column)) continue;
        // A later entry of another workbook that typed one of this workbook's values again and
        // keeps it (its program runs, or its workbook was saved since) holds that value.
        const Variant* again = kept_over(kept, t, own, column, *saved, held, &t);
        // This workbook's entries leave the column: its stamp goes with them (as does the stamp
        // of a column it writes), and names instead the journal whose standing entry the column
        // goes back to, where known, so that an entry another ended program was making of the
        // same value is not taken for it.
        std::string by;
        Variant to = again ? *again : back_to(t, column, *saved, journals, gone_back, kept, &by);
        if (auto s = stamp(column)) {
            const std::string identity = stamp_identity(t.table, t.key, column);
            if (s->journal == own || !(to == *held)) {
                drop_stamp(folder, identity, s->journal);
                if (!by.empty()) write_stamp(folder, identity, by, true);
            } else if (std::any_of(s->earlier.begin(), s->earlier.end(), [&](const auto& w) { return w.first == own; })) {
                // Beneath another's entry under way, this workbook's entry gives way to the
                // value it goes back to, and to that value's writer.
                for (auto& w : s->earlier)
                    if (w.first == own) w = {by, true};
                std::erase_if(s->earlier, [](const auto& w) { return w.first.empty(); });
                put_stamp(folder, identity, *s);
            }
        }
        if (to == *held) continue;
        columns.push_back(column);
        values.push_back(std::move(to));
    }
    if (columns.empty()) return;
    std::string sql = "UPDATE [" + t.table + "] SET ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", [" : "[") + columns[i] + "] = ?";
    const std::vector<Variant> keys = values_of(t.key);
    values.insert(values.end(), keys.begin(), keys.end());
    m.execute(sql + where(t.key), values);
}

// ---- the file ----
//
// One line for each state of the journal, appended: a record of fields (text/records.h), the
// first the journal's mark, the last "fin", so that a line a kill cut short is known. The last
// whole line is the journal; every whole line must read as one.

constexpr std::string_view kFirst = "KorvelDiarioPersonas3";  // the journal's mark
// The mark of the release before, whose lines lack what the entry under way writes.
constexpr std::string_view kFirstBefore = "KorvelDiarioPersonas2";
constexpr std::string_view kLast = "fin";
constexpr const char* kPrefix = "diario-";
constexpr const char* kSuffix = ".txt";
// Nothing of ours is larger: kJournalRewrite and one line of a few rows.
constexpr std::uintmax_t kLargest = 4 * 1024 * 1024;

// The workbook's file as a text that changes whenever the file is replaced or written:
// device, inode, size and modification time; "" when there is no file.
std::string file_mark(const fs::path& file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return {};
    char b[128];
    std::snprintf(b, sizeof b, "%ju:%ju:%jd:%jd.%09ld", static_cast<uintmax_t>(st.st_dev),
                  static_cast<uintmax_t>(st.st_ino), static_cast<intmax_t>(st.st_size),
                  static_cast<intmax_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    return b;
}

fs::path folder_of(const fs::path& programa) {
    return common::resolve_path((programa / std::string(common::kCarpetaDiarioPersonas)).string());
}

// A journals' folder that is a link leads out of the program folder: why it is refused, naming
// it; "" for any other.
std::string link_refusal(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(folder, ec))) return {};
    return "La carpeta " + folder.string() +
           " es un enlace a otra carpeta; el programa no guarda ni lee en ella los diarios de personas. "
           "Quite el enlace para que el programa la cree como carpeta propia.";
}

void refuse_link(const fs::path& folder) {
    if (std::string why = link_refusal(folder); !why.empty()) throw std::runtime_error(why);
}

// The workbook's path as journals name it: its links followed.
fs::path named(const fs::path& workbook) {
    if (workbook.empty()) return {};
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(workbook, ec);
    return ec ? workbook.lexically_normal() : p;
}

class Writer {
public:
    void token(std::string_view t) {
        if (started_) line_ += '\t';
        started_ = true;
        line_ += text::record_field(t);
    }
    void number(uint64_t n) { token(std::to_string(n)); }
    void value(const Variant& v) {
        char b[64];
        const auto exact = [&](char kind, double d) {
            std::snprintf(b, sizeof b, "%c%a", kind, d);
            token(b);
        };
        switch (v.type()) {
            case VarType::Empty: return token("E");
            case VarType::Null: return token("N");
            case VarType::Boolean: return token(v.boolean() ? "B1" : "B0");
            case VarType::Integer:
            case VarType::Long:
            case VarType::Byte:
                return token(std::string(v.type() == VarType::Integer ? "I"
                                         : v.type() == VarType::Long  ? "L"
                                                                      : "Y") +
                             std::to_string(static_cast<int64_t>(v.to_double())));
            case VarType::Single: return exact('F', v.to_double());
            case VarType::Double: return exact('D', *v.if_double());
            case VarType::Currency: return token("C" + std::to_string(v.currency().scaled));
            case VarType::Date: return exact('T', v.date().serial);
            case VarType::Error: return token("X" + std::to_string(static_cast<int32_t>(v.error())));
            case VarType::Binary: {
                std::string hex = "H";
                for (uint8_t byte : v.bytes()) {
                    std::snprintf(b, sizeof b, "%02x", byte);
                    hex += b;
                }
                return token(hex);
            }
            default: return token("S" + v.str());
        }
    }
    void names(const std::vector<std::string>& list) {
        number(list.size());
        for (const auto& n : list) token(n);
    }
    void rows(const Rows& r) {
        names(r.columns);
        number(r.values.size());
        for (const auto& row : r.values)
            for (size_t i = 0; i < r.columns.size(); ++i) value(i < row.size() ? row[i] : Variant::null());
    }
    std::string line() { return std::move(line_) + "\n"; }

private:
    std::string line_;
    bool started_ = false;
};

// Reads one line of Writer's; fails (ok() false) on anything else.
class Reader {
public:
    explicit Reader(std::string_view line) {
        try {
            fields_ = text::record_fields(line);
        } catch (const VbError&) {
            ok_ = false;
        }
    }
    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && next_ == fields_.size(); }
    std::string token() {
        if (!ok_ || next_ == fields_.size()) return fail();
        return fields_[next_++];
    }
    uint64_t number(uint64_t most) {
        const std::string t = token();
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || end != t.data() + t.size() || t.empty() || n > most) fail();
        return ok_ ? n : 0;
    }
    Variant value() {
        const std::string t = token();
        if (!ok_ || t.empty()) return fail(), Variant();
        const std::string body = t.substr(1);
        const auto integer = [&]() -> int64_t {
            int64_t n = 0;
            const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), n);
            if (ec != std::errc() || end != body.data() + body.size() || body.empty()) fail();
            return n;
        };
        const auto real = [&]() -> double {
            char* end = nullptr;
            const double d = std::strtod(body.c_str(), &end);
            if (body.empty() || end != body.c_str() + body.size()) fail();
            return d;
        };
        switch (t[0]) {
            case 'E': return Variant();
            case 'N': return Variant::null();
            case 'B': return Variant(body == "1");
            case 'I': return Variant(static_cast<int16_t>(integer()));
            case 'L': return Variant(static_cast<int32_t>(integer()));
            case 'Y': return Variant(static_cast<uint8_t>(integer()));
            case 'F': return Variant(static_cast<float>(real()));
            case 'D': return Variant(real());
            case 'C': return Variant(Currency{integer()});
            case 'T': return Variant(OleDate{real()});
            case 'X': return Variant(static_cast<CellError>(integer()));
            case 'S': return Variant(body);
            case 'H': {
                std::vector<uint8_t> bytes;
                if (body.size() % 2) return fail(), Variant();
                for (size_t i = 0; i < body.size(); i += 2) {
                    unsigned byte = 0;
                    if (std::sscanf(body.c_str() + i, "%2x", &byte) != 1) return fail(), Variant();
                    bytes.push_back(static_cast<uint8_t>(byte));
                }
                return Variant(std::move(bytes));
            }
            default: return fail(), Variant();
        }
    }
    std::vector<std::string> names() {
        std::vector<std::string> list(number(4096));
        for (auto& n : list) n = token();
        return list;
    }
    Rows rows() {
        Rows r;
        r.columns = names();
        r.values.resize(number(4096));
        for (auto& row : r.values) {
            for (size_t i = 0; i < r.columns.size() && ok_; ++i) row.push_back(value());
        }
        return r;
    }

private:
    std::string fail() {
        ok_ = false;
        return {};
    }
    std::vector<std::string> fields_;
    size_t next_ = 0;
    bool ok_ = true;
};

struct Contents {
    std::string id;
    fs::path workbook;
    std::string mark;
    std::string master;  // its file name in the program folder
    std::vector<Touched> touched;
};

std::string line_of(const Contents& c) {
    Writer w;
    w.token(kFirst);
    w.token(c.id);
    w.token(c.workbook.string());
    w.token(c.mark);
    w.token(c.master);
    w.number(c.touched.size());
    for (const Touched& t : c.touched) {
        w.token(t.table);
        w.number(t.key.size());
        for (const auto& [column, value] : t.key) {
            w.token(column);
            w.value(value);
        }
        w.rows(t.before);
        w.rows(t.after);
        w.names(t.written);
        w.names(t.pending);
        w.number(t.beneath.size());
        for (const Beneath& b : t.beneath) {
            w.token(b.column);
            w.token(b.journal);
            w.token(b.workbook);
            w.token(b.mark);
            w.value(b.value);
        }
        w.rows(t.writing);
    }
    w.token(kLast);
    return w.line();
}

std::optional<Contents> parse(std::string_view line) {
    Reader r(line);
    Contents c;
    const std::string first = r.token();
    if (first != kFirst && first != kFirstBefore) return std::nullopt;
    c.id = r.token();
    c.workbook = r.token();
    c.mark = r.token();
    c.master = r.token();
    c.touched.resize(r.number(4096));
    for (Touched& t : c.touched) {
        t.table = r.token();
        t.key.resize(r.number(16));
        for (auto& [column, value] : t.key) {
            column = r.token();
            value = r.value();
        }
        t.before = r.rows();
        t.after = r.rows();
        t.written = r.names();
        t.pending = r.names();
        t.beneath.resize(r.number(4096));
        for (Beneath& b : t.beneath) {
            b.column = r.token();
            b.journal = r.token();
            b.workbook = r.token();
            b.mark = r.token();
            b.value = r.value();
        }
        if (first == kFirst) t.writing = r.rows();
        if (!r.ok()) return std::nullopt;
    }
    if (r.token() != kLast || !r.at_end()) return std::nullopt;
    return c;
}

bool is_id(const std::string& id) {
    return id.size() >= 6 && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char ch) { return std::isalnum(ch) != 0; });
}

// ---- the latest writer of a column ----
//
// Each column an entry writes names, in a file of the journals' folder of its own ("sello-" + a
// hash of the table, the key and the column + ".txt"), the journal of the latest entry that
// wrote it: "pendiente" from before the store, "fin" once the entry is over. A put-back then
// tells its own entry from another workbook's entry of the same value. A column without a
// readable stamp (a folder of the build before) is judged by its value alone. A stamp
// "pendiente" also names, after the column's identity, the writers named before it (each its
// journal and state, latest first, a few at most, down to one "fin"), since the entry under way
// may never store its value.

constexpr std::string_view kStampFirst = "KorvelSelloPersonas1";
constexpr std::string_view kStampPrefix = "sello-";
constexpr size_t kStampEarlier = 4;

std::string stamp_identity(const std::string& table, const KeyValues& key, const std::string& column) {
    std::string out = table;
    for (const auto& [k, v] : key) out += '\x1f' + k + '=' + v.text_or_empty();
    return out + '\x1f' + column;
}

fs::path stamp_file(const fs::path& folder, const std::string& identity) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char ch : identity) h = (h ^ ch) * 0x100000001b3ull;
    char name[24];
    std::snprintf(name, sizeof name, "%016" PRIx64, h);
    return folder / (std::string(kStampPrefix) + name + kSuffix);
}

bool is_stamp(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.starts_with(kStampPrefix) && name.ends_with(kSuffix) &&
           name.size() == kStampPrefix.size() + 16 + std::strlen(kSuffix);
}

// The stamp of `identity` in `folder`; nothing when there is none, or it is not wholly one.
std::optional<Stamp> read_stamp(const fs::path& folder, const std::string& identity) {
    const fs::path file = stamp_file(folder, identity);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buf[2048];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
    std::string_view text(buf, static_cast<size_t>(n));
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        const size_t tab = text.find('\t', at);
        fields.push_back(text.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    const auto state = [](std::string_view f) { return f == "fin" || f == "pendiente"; };
    if (fields.size() < 4 || fields.size() % 2 != 0 || fields.size() > 4 + 2 * kStampEarlier ||
        fields[0] != kStampFirst || fields[3] != identity || !is_id(std::string(fields[1])) || !state(fields[2]))
        return std::nullopt;
    Stamp out{std::string(fields[1]), fields[2] == "fin"};
    for (size_t i = 4; i < fields.size(); i += 2) {
        if (!is_id(std::string(fields[i])) || !state(fields[i + 1])) return std::nullopt;
        out.earlier.emplace_back(std::string(fields[i]), fields[i + 1] == "fin");
    }
    return out;
}

// Writes `stamp` as the stamp of `identity`. Never throws: a stamp not written leaves the
// column to be judged by its value, as before stamps.
void put_stamp(const fs::path& folder, const std::string& identity, const Stamp& stamp) {
    if (!link_refusal(folder).empty()) return;
    const fs::path file = stamp_file(folder, identity);
    const auto state = [](bool over) { return over ? "fin" : "pendiente"; };
    std::string line = std::string(kStampFirst) + '\t' + stamp.journal + '\t' + state(stamp.over) + '\t' + identity;
    for (size_t i = 0; i < stamp.earlier.size() && i < kStampEarlier; ++i)
        line += '\t' + stamp.earlier[i].first + '\t' + state(stamp.earlier[i].second);
    line += '\n';
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

// Names `journal` the latest writer of `identity`; an entry under way keeps the writers before it,
// the same journal's finished entry among them: that entry came after every other writer's, which
// a put-back of theirs must still see should this entry never store its value.
void write_stamp(const fs::path& folder, const std::string& identity, const std::string& journal, bool over) {
    Stamp stamp{journal, over};
    if (!over)
        if (const auto was = read_stamp(folder, identity)) {
            if (was->journal != journal || was->over) stamp.earlier.emplace_back(was->journal, was->over);
            if (!was->over) stamp.earlier.insert(stamp.earlier.end(), was->earlier.begin(), was->earlier.end());
        }
    put_stamp(folder, identity, stamp);
}

// Names `journal` the latest writer of every column `targets` write.
void stamp_all(const fs::path& folder, const std::vector<Target>& targets, const std::string& journal, bool over) {
    for (const Target& t : targets)
        for (const std::string& c : t.columns) write_stamp(folder, stamp_identity(t.table, t.key, c), journal, over);
}

// Removes the stamp of `identity` when it names `journal`: its entries are gone from the column.
void drop_stamp(const fs::path& folder, const std::string& identity, const std::string& journal) {
    if (const auto s = read_stamp(folder, identity); s && s->journal == journal) {
        std::error_code ec;
        fs::remove(stamp_file(folder, identity), ec);
    }
}


// Whether `name` is one of the master databases a program folder keeps, one for each year.
bool is_master_name(const std::string& name) {
    for (int year = 1997; year <= 2099; ++year)
        if (name == common::schema::nombre_maestra(year)) return true;
    return false;
}

// The journal a file holds when it is wholly one of this program's for the program folder
// `programa`: every whole line a state of one journal (a line after the last, cut short by a
// kill, is not read), the master database one of the folder's own, every row a person table's
// by its whole key, the workbook a full path or none (its file may be gone or moved since: its
// journal is put back all the same). nullopt for anything else.
std::optional<Contents> journal_in(const std::string& bytes, const fs::path& programa) {
    std::optional<Contents> last;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;  // cut short by a kill
        auto c = parse(std::string_view(bytes).substr(at, end - at));
        if (!c || (last && (c->id != last->id || c->workbook != last->workbook || c->master != last->master)) ||
            !std::all_of(c->touched.begin(), c->touched.end(), [](const Touched& t) { return whole_key(t); }))
            return std::nullopt;
        last = std::move(c);
        at = end + 1;
    }
    if (!last || !is_id(last->id) || !is_master_name(last->master)) return std::nullopt;
    std::error_code ec;
    const fs::path master = programa / last->master;
    if (!fs::is_regular_file(fs::symlink_status(master, ec))) return std::nullopt;
    if (!last->workbook.empty() && !last->workbook.is_absolute()) return std::nullopt;
    return last;
}

// The journal in the file `file` of the program folder `programa`; nullopt when it is none.
std::optional<Contents> read_journal(const fs::path& file, const fs::path& programa) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kLargest) return std::nullopt;
    try {
        return journal_in(files::read_file(file), programa);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The ids of the journals of the folder `folder`, and their states, but for `except`'s.
std::vector<Contents> journals_in(const fs::path& folder, const fs::path& programa, const std::string& except = {}) {
    std::vector<Contents> out;
    if (!link_refusal(folder).empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code e2;
        if (!e.is_regular_file(e2) || e.is_symlink(e2)) continue;
        if (auto c = read_journal(e.path(), programa); c && c->id != except) out.push_back(std::move(*c));
    }
    return out;
}

// The id of the journal in `file`, as its first whole line names it; "" when it names none.
std::string id_of_file(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kLargest) return {};
    try {
        const std::string bytes = files::read_file(file);
        const size_t end = bytes.find('\n');
        if (end == std::string::npos) return {};
        const auto c = parse(std::string_view(bytes).substr(0, end));
        return c && is_id(c->id) ? c->id : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> ids_of(const std::vector<Contents>& journals) {
    std::vector<std::string> ids;
    for (const Contents& c : journals) ids.push_back(c.id);
    return ids;
}

// The ids of the journals of the folder that live programs hold, but for `except`'s.
std::vector<std::string> live_ids(const fs::path& folder, const fs::path& programa, const std::string& except) {
    std::vector<std::string> out;
    if (!link_refusal(folder).empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code e2;
        if (!e.is_regular_file(e2) || e.is_symlink(e2) || files::Hold::take(e.path())) continue;
        if (auto c = read_journal(e.path(), programa); c && c->id != except) out.push_back(c->id);
    }
    return out;
}

// ---- the notes of rows taken ----
//
// One line: the notes' mark, the id of the journal that made the row (or whose unsaved value
// another workbook typed again), that journal's workbook and its file's mark then, the master
// database's file name, the row's table and key, the columns named (none for a whole row) with
// the value beneath each in the maker's journal and the value typed again, the workbook that took it and its file's mark
// then, "fin". The release before wrote no maker's workbook, master, columns nor values.

constexpr std::string_view kTake = "KorvelTomaPersonas2";
constexpr std::string_view kTakeBefore = "KorvelTomaPersonas1";
constexpr const char* kTakePrefix = "tomada-";
constexpr std::uintmax_t kLargestTake = 64 * 1024;
// The mark of a note whose taker's workbook was seen saved since the take: it holds the row
// though that workbook is later deleted or replaced.
constexpr const char* kTakerSaved = "guardada";

// Whether the workbook `book`, whose mark was `mark` when a note of it was written, was saved
// since (a take note's mark `kTakerSaved` says so for good).
bool saved_since(const fs::path& book, const std::string& mark) {
    if (mark == kTakerSaved) return true;
    const std::string now = file_mark(book);
    return !now.empty() && now != mark;
}

struct Take {
    std::string creator;
    Target row;  // columns empty: the whole row
    fs::path workbook;
    std::string mark;
    fs::path creator_workbook = {};
    std::string creator_mark = {};
    std::string master = {};
};

std::string line_of(const Take& t) {
    Writer w;
    w.token(kTake);
    w.token(t.creator);
    w.token(t.creator_workbook.string());
    w.token(t.creator_mark);
    w.token(t.master);
    w.token(t.row.table);
    w.number(t.row.key.size());
    for (const auto& [column, value] : t.row.key) {
        w.token(column);
        w.value(value);
    }
    w.names(t.row.columns);
    w.number(t.row.values.size());
    for (const Variant& v : t.row.values) w.value(v);
    w.token(t.workbook.string());
    w.token(t.mark);
    w.token(kLast);
    return w.line();
}

// The note in `file`, when it holds one whole note and nothing else.
std::optional<Take> read_take(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kLargestTake) return std::nullopt;
    try {
        const std::string bytes = files::read_file(file);
        if (bytes.empty() || bytes.find('\n') != bytes.size() - 1) return std::nullopt;
        Reader r(std::string_view(bytes).substr(0, bytes.size() - 1));
        Take t;
        const std::string first = r.token();
        if (first != kTake && first != kTakeBefore) return std::nullopt;
        t.creator = r.token();
        if (first == kTake) {
            t.creator_workbook = r.token();
            t.creator_mark = r.token();
            t.master = r.token();
        }
        t.row.table = r.token();
        t.row.key.resize(r.number(16));
        for (auto& [column, value] : t.row.key) {
            column = r.token();
            value = r.value();
        }
        if (first == kTake) {
            t.row.columns = r.names();
            t.row.values.resize(r.number(16));
            for (Variant& v : t.row.values) v = r.value();
        }
        t.workbook = r.token();
        t.mark = r.token();
        if (r.token() != kLast || !r.at_end() || !is_id(t.creator) || !whole_key(t.row.table, t.row.key) ||
            (!t.workbook.empty() && !t.workbook.is_absolute()) ||
            (!t.creator_workbook.empty() && !t.creator_workbook.is_absolute()) ||
            (!t.master.empty() && !is_master_name(t.master)))
            return std::nullopt;
        return t;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The notes of the folder `folder`, each with its file.
std::vector<std::pair<fs::path, Take>> takes_in(const fs::path& folder) {
    std::vector<std::pair<fs::path, Take>> out;
    if (!link_refusal(folder).empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code e2;
        if (!e.is_regular_file(e2) || e.is_symlink(e2)) continue;
        if (auto t = read_take(e.path())) out.emplace_back(e.path(), std::move(*t));
    }
    return out;
}

// The rows the journal `id` made that a workbook took and keeps: its program runs (it holds
// the note) or its workbook was saved since.
std::vector<Target> kept_takes(const fs::path& folder, const std::string& id) {
    std::vector<Target> out;
    for (auto& [file, t] : takes_in(folder)) {
        if (t.creator != id) continue;
        const bool live = !files::Hold::take(file);
        if (live || saved_since(t.workbook, t.mark)) out.push_back(std::move(t.row));
    }
    return out;
}

// A note of a row taken names one making of that row: once the row goes, what it took is gone,
// and the note would otherwise hold up, or take away, a row made again later under the same key
// (by another entry, or a conversion) that it never took. The notes of a whole row of `table` and
// `key` in the master database `master` (a file name) go with the row.
void forget_taken(const fs::path& folder, const std::string& master, const std::vector<Target>& rows) {
    if (rows.empty() || folder.empty()) return;
    for (const auto& [file, t] : takes_in(folder))
        for (const Target& row : rows)
            if (t.row.columns.empty() && (t.master.empty() || t.master == master) && t.row.table == row.table &&
                same_key(t.row.key, row.key)) {
                std::error_code ec;
                fs::remove(file, ec);
                break;
            }
}

// ---- the marks of journals put back ----
//
// A journal put back leaves an empty file "devuelto-" + its id + ".txt": another journal's
// chain that names it then knows that its workbook never saved its entries, even when that
// workbook is saved or restored later. A start removes the marks no journal or note names.

constexpr std::string_view kBackPrefix = "devuelto-";

std::string back_id(const fs::path& file) {
    const std::string name = file.filename().string();
    if (!name.starts_with(kBackPrefix) || !name.ends_with(kSuffix)) return {};
    std::string id = name.substr(kBackPrefix.size(), name.size() - kBackPrefix.size() - std::strlen(kSuffix));
    return is_id(id) ? id : std::string();
}

std::vector<std::string> gone_back_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!link_refusal(folder).empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (std::string id = back_id(e.path()); !id.empty()) out.push_back(std::move(id));
    return out;
}

// The ids that journals' chains and notes of the folder name.
std::vector<std::string> named_ids(const fs::path& folder, const fs::path& programa);

// Marks the journal `id` put back, when a journal's chain or a note names it.
void mark_put_back(const fs::path& folder, const fs::path& programa, const std::string& id) {
    if (!is_id(id) || !has(named_ids(folder, programa), id)) return;
    const fs::path file = folder / (std::string(kBackPrefix) + id + kSuffix);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

// Removes the marks that no journal's chain nor note names any more.
void sweep_marks(const fs::path& folder, const fs::path& programa) {
    if (!link_refusal(folder).empty()) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (std::string id = back_id(e.path()); !id.empty()) {
            if (names.empty()) names = named_ids(folder, programa), names.emplace_back();
            if (!has(names, id)) fs::remove(e.path(), ec);
        }
    // Stamps tell journals' entries apart: with no journal left, none is asked.
    std::vector<fs::path> stamps;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().starts_with(kPrefix)) return;
        if (is_stamp(e.path())) stamps.push_back(e.path());
    }
    for (const fs::path& f : stamps) fs::remove(f, ec);
}

// The values other workbooks typed again over a journal's unsaved entry and keep, each as the
// journal, the column and the value beneath that journal's entry.
std::vector<Kept> kept_claims(const fs::path& folder) {
    std::vector<std::pair<std::string, Kept>> found;  // in the order the notes were written
    for (auto& [file, t] : takes_in(folder)) {
        if (t.row.columns.size() != 1 || t.row.values.size() != 2) continue;
        const std::string mark = file_mark(t.workbook);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        char when[48];
        std::snprintf(when, sizeof when, "%020jd.%09ld", static_cast<intmax_t>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec));
        if (!files::Hold::take(file) || (!mark.empty() && mark != t.mark))
            found.emplace_back(when, Kept{t.creator, t.row.table, t.row.key, t.row.columns[0], t.row.values[0],
                                          t.row.values[1]});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Kept> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

constexpr std::string_view kSetAside = ".apartado";

// Moves `file` aside under a name of its own, never over another file, and says so in the log.
void set_aside(const fs::path& file) {
    for (int n = 0; n < 100; ++n) {
        const fs::path to = file.string() + std::string(kSetAside) + (n ? "-" + std::to_string(n) : "");
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            common::log_error("ModPlantilla:diario", 0,
                              "El archivo " + file.string() +
                                  " no es un diario de personas de este programa: se apartó como " + to.string() +
                                  " sin tocar la base de datos maestra.");
            return;
        }
        if (errno != EEXIST) break;
    }
    common::log_error("ModPlantilla:diario", 0,
                      "El archivo " + file.string() +
                          " no es un diario de personas de este programa y no se pudo apartar: " + std::strerror(errno));
}

bool set_aside_name(const fs::path& file) { return file.filename().string().find(kSetAside) != std::string::npos; }

void write_all(int fd, const std::string& bytes, const fs::path& file) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw vb_error(kErrPathFileAccess, file.string(), n < 0 ? errno : ENOSPC);
        at += static_cast<size_t>(n);
    }
    if (::fdatasync(fd) != 0) throw vb_error(kErrPathFileAccess, file.string(), errno);
}

// A new note file in `folder` holding `line`, its bytes and its name on disk; held.
std::pair<fs::path, files::Hold> write_take_note(const fs::path& folder, const std::string& line) {
    auto note = files::make_held_file(folder, kTakePrefix, kSuffix);
    const fs::path& file = note.first;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    try {
        if (fd < 0) throw vb_error(kErrPathFileAccess, file.string(), errno);
        write_all(fd, line, file);
        ::close(fd);
        files::sync_folder(folder);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove(file, ec);
        throw;
    }
    return note;
}

// Whether `value` in `column` is what another workbook's journal `u` left there: an entry of it
// changed the column to it, or the entry under way when its program ended writes it (or writes
// the column, its value unknown).
bool left_there(const Touched& u, const std::string& column, const Variant& value) {
    if (has(u.written, column))
        if (const Variant* left = value_in(u.after, column); left && same_value(*left, value)) return true;
    if (!has(u.pending, column)) return false;
    const Variant* writing = value_in(u.writing, column);
    return !writing || same_value(*writing, value);
}

// Notes beneath `column` of `t`, which holds `value` now, what another workbook's journal notes
// beneath it when `value` is that workbook's unsaved entry. When several journals left that value
// there, the one the column's stamp (`latest`) names as its latest writer is taken: its entry
// over, or its entry under way writing that value (an earlier writer the stamp names otherwise).
// A later writer the stamp names whose workbook was saved is noted instead, as a value that stands.
void chain(Touched& t, const std::string& column, const Variant& value, const std::vector<Contents>& others,
           const std::optional<Stamp>& latest, const std::vector<std::string>& gone_back, const std::string& own) {
    std::erase_if(t.beneath, [&](const Beneath& b) { return b.column == column; });
    std::vector<std::pair<std::string, bool>> writers;
    if (latest) {
        writers.emplace_back(latest->journal, latest->over);
        writers.insert(writers.end(), latest->earlier.begin(), latest->earlier.end());
    }
    // A finished writer whose journal is gone without going back was saved: the value is that
    // workbook's for good, whichever unsaved journals left the same value earlier.
    size_t saved_at = writers.size();
    for (size_t r = 0; r < writers.size() && saved_at == writers.size(); ++r) {
        const std::string& id = writers[r].first;
        if (writers[r].second && id != own && !has(gone_back, id) &&
            std::none_of(others.begin(), others.end(), [&](const Contents& o) { return o.id == id; }))
            saved_at = r;
    }
    const Contents* by = nullptr;
    const Touched* entry = nullptr;
    size_t rank = writers.size();  // where `by` stands among the writers; past them, not named
    for (const Contents& o : others)
        for (const Touched& u : o.touched) {
            if (u.table != t.table || !same_key(u.key, t.key) || !left_there(u, column, value)) continue;
            size_t r = 0;
            for (; r < writers.size(); ++r) {
                if (writers[r].first != o.id) continue;
                const Variant* left = value_in(u.after, column);
                const Variant* writing = value_in(u.writing, column);
                if (writers[r].second ? has(u.written, column) && left && same_value(*left, value)
                                      : has(u.pending, column) && (!writing || same_value(*writing, value)))
                    break;
            }
            if (!by || r < rank) by = &o, entry = &u, rank = r;
        }
    if (saved_at < writers.size() && (!by || rank > saved_at)) {
        t.beneath.push_back({column, writers[saved_at].first, "", kSavedWriter, value});
        return;
    }
    if (!by) return;
    const Variant* under = value_in(entry->before, column);
    t.beneath.push_back({column, by->id, by->workbook.string(), by->mark, under ? *under : Variant::null()});
    for (const Beneath& b : entry->beneath)
        if (b.column == column) t.beneath.push_back(b);
}

}  // namespace

const PersonTable kPersonTables[4] = {
    {"PERSONA", {"PER_RFC", "PER_TPO"}},
    {"DESPACHO", {"DES_RFC"}},
    {"ADICONTRI", {"PER_RFC"}},
    {"ADIREPR", {"PER_RFC"}},
};

void put_back(db::Database& m, const std::vector<Touched>& touched, const std::vector<std::string>& journals,
              const std::vector<Target>& taken, const std::vector<std::string>& gone_back,
              const std::vector<Kept>& kept, const std::string& own, const fs::path& folder) {
    for (const Touched& t : touched)
        if (!whole_key(t) || !own_columns(m, t))
            throw VbError(kErrInvalidProcedureCall, "el diario nombra filas o columnas ajenas a " + t.table);
    std::vector<Target> deleted;
    db::Database::Transaction tx(m);
    for (auto it = touched.rbegin(); it != touched.rend(); ++it)
        put_back_one(m, *it, journals, taken, gone_back, kept, own, folder, deleted);
    tx.commit();
    forget_taken(folder, fs::path(m.name()).filename().string(), deleted);
}

// ---- the journal of an open workbook ----

Journal::Journal(fs::path workbook, fs::path master)
    : workbook_(named(workbook)),
      master_(std::move(master)),
      id_(files::random_name_part() + files::random_name_part()),
      mark_(file_mark(workbook_)) {}

Journal::~Journal() { close_file(); }

Journal::Journal(Journal&& o) noexcept
    : workbook_(std::move(o.workbook_)),
      master_(std::move(o.master_)),
      id_(std::move(o.id_)),
      mark_(std::move(o.mark_)),
      touched_(std::move(o.touched_)),
      file_(std::move(o.file_)),
      hold_(std::move(o.hold_)),
      fd_(std::exchange(o.fd_, -1)),
      size_(o.size_),
      notes_(std::move(o.notes_)) {}

Journal& Journal::operator=(Journal&& o) noexcept {
    if (this != &o) {
        close_file();
        workbook_ = std::move(o.workbook_);
        master_ = std::move(o.master_);
        id_ = std::move(o.id_);
        mark_ = std::move(o.mark_);
        touched_ = std::move(o.touched_);
        file_ = std::move(o.file_);
        hold_ = std::move(o.hold_);
        fd_ = std::exchange(o.fd_, -1);
        size_ = o.size_;
        notes_ = std::move(o.notes_);
    }
    return *this;
}

void Journal::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    hold_.release();
    file_.clear();
    size_ = 0;
}

void Journal::write() {
    if (!is_id(id_)) throw vb_error(kErrPathFileAccess, master_.string(), errno ? errno : EIO);
    const std::string line = line_of({id_, workbook_, mark_, master_.filename().string(), touched_});
    if (fd_ < 0 || size_ + line.size() > kJournalRewrite) {
        // A new file, whole before the old one goes: a start never finds neither.
        const fs::path folder = folder_of(master_.parent_path());
        refuse_link(folder);
        if (!files::create_private_folders(folder)) throw vb_error(kErrPathFileAccess, folder.string(), EACCES);
        auto [file, hold] = files::make_held_file(folder, kPrefix, kSuffix);
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int err = errno;
            std::error_code ec;
            fs::remove(file, ec);
            throw vb_error(kErrPathFileAccess, file.string(), err);
        }
        try {
            write_all(fd, line, file);
            files::sync_folder(folder);
        } catch (...) {
            std::error_code ec;
            fs::remove(file, ec);
            ::close(fd);
            throw;
        }
        const fs::path old = file_;
        if (!old.empty()) {
            std::error_code ec;
            fs::remove(old, ec);
        }
        close_file();
        file_ = file;
        hold_ = std::move(hold);
        fd_ = fd;
        size_ = line.size();
        return;
    }
    write_all(fd_, line, file_);
    size_ += line.size();
}

namespace {
// Sets `column` of the only row of `rows` to `value`, adding the column where it lacks it.
void set(Rows& rows, const std::string& column, const Variant& value) {
    if (rows.values.empty()) rows.values.emplace_back();
    auto& row = rows.values[0];
    row.resize(rows.columns.size());
    for (size_t i = 0; i < rows.columns.size(); ++i)
        if (rows.columns[i] == column) {
            row[i] = value;
            return;
        }
    rows.columns.push_back(column);
    row.push_back(value);
}

// Sets `column` of the only row of `rows` to what it holds in the only row of `now`.
void note(Rows& rows, const Rows& now, const std::string& column) {
    const Variant* v = value_in(now, column);
    if (rows.values.size() != 1 || !v) return;
    for (size_t i = 0; i < rows.columns.size() && i < rows.values[0].size(); ++i)
        if (rows.columns[i] == column) rows.values[0][i] = *v;
}
}  // namespace

std::vector<Rows> Journal::begin_entry(db::Database& m, const std::vector<Target>& targets) {
    std::vector<Rows> now;
    std::optional<std::vector<Contents>> others;  // read once, when a column is first written
    std::optional<std::vector<std::string>> gone_back;  // likewise
    std::vector<Take> claims;
    const fs::path programa = master_.parent_path();
    for (const Target& t : targets) {
        now.push_back(read_rows(m, t.table, t.key));
        auto it = std::find_if(touched_.begin(), touched_.end(),
                               [&](const Touched& o) { return o.table == t.table && same_key(o.key, t.key); });
        if (it == touched_.end()) {
            touched_.push_back({t.table, t.key, now.back(), now.back(), {}, {}, {}, {}});
            it = touched_.end() - 1;
        }
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const std::string& c = t.columns[i];
            const Variant* held = value_in(now.back(), c);
            const Variant* left = value_in(it->after, c);
            // A column first written now goes back to what it holds now; so does one that
            // another program wrote since this workbook's last entry there, since that entry is
            // gone from it. One this workbook's entries still hold keeps what it held before.
            const bool first = !has(it->written, c) && !has(it->pending, c);
            // Another workbook's later entry there counts though it typed the same value (its
            // stamp names it).
            const auto latest = read_stamp(folder_of(programa), stamp_identity(t.table, t.key, c));
            const bool overwritten = has(it->written, c) && held && left &&
                                     (!same_value(*held, *left) || (latest && another_over_since(*latest, id_)));
            if ((first || overwritten) && held && !it->before.values.empty()) {
                note(it->before, now.back(), c);
                if (!others) others = journals_in(folder_of(programa), programa, id_);
                if (!gone_back) gone_back = gone_back_in(folder_of(programa));
                chain(*it, c, *held, *others, latest, *gone_back, id_);
            }
            // Typing a value another workbook left there unsaved (or was writing when its program
            // ended) makes it this workbook's too, whatever the column holds now: that
            // workbook's put-back, which cannot tell the two apart, leaves it while this one
            // keeps it (its program runs, or it was saved since).
            if (i < t.values.size()) {
                if (!others) others = journals_in(folder_of(programa), programa, id_);
                for (const Contents& o : *others)
                    for (const Touched& u : o.touched)
                        if (u.table == t.table && same_key(u.key, t.key) && left_there(u, c, t.values[i])) {
                            const Variant* under = value_in(u.before, c);
                            claims.push_back({o.id, {t.table, t.key, {c}, {under ? *under : Variant::null(), t.values[i]}},
                                              workbook_, mark_, o.workbook, o.mark, master_.filename().string()});
                        }
            }
            add(it->pending, c);
            if (i < t.values.size()) set(it->writing, c, t.values[i]);
        }
    }
    try {
        write();
        for (const Take& claim : claims) note_take(line_of(claim));
    } catch (...) {
        for (Touched& t : touched_) t.pending.clear(), t.writing = {};
        throw;
    }
    // A row about to be made anew was taken by nobody yet, whatever notes of an earlier making
    // of it (gone by some other road) are left.
    std::vector<Target> absent;
    for (size_t i = 0; i < targets.size(); ++i)
        if (now[i].values.empty()) absent.push_back({targets[i].table, targets[i].key, {}});
    forget_taken(folder_of(programa), master_.filename().string(), absent);
    stamp_all(folder_of(programa), targets, id_, false);
    // A value this workbook typed again over another's, and has not saved since, is no longer
    // what it keeps once it types another value there: its note of it goes.
    std::erase_if(notes_, [&](const auto& note) {
        const std::optional<Take> k = read_take(note.first);
        if (!k || k->row.columns.size() != 1 || k->row.values.size() != 2) return false;
        for (const Target& t : targets)
            for (size_t i = 0; i < t.columns.size() && i < t.values.size(); ++i)
                if (t.table == k->row.table && same_key(t.key, k->row.key) && t.columns[i] == k->row.columns[0] &&
                    !same_value(t.values[i], k->row.values[1])) {
                    std::error_code ec;
                    fs::remove(note.first, ec);
                    return true;
                }
        return false;
    });
    return now;
}

void Journal::end_entry(db::Database& m, const std::vector<Target>& targets, const std::vector<Rows>& now) {
    try {
        for (size_t i = 0; i < targets.size() && i < now.size(); ++i) {
            const Target& t = targets[i];
            auto it = std::find_if(touched_.begin(), touched_.end(),
                                   [&](const Touched& o) { return o.table == t.table && same_key(o.key, t.key); });
            if (it == touched_.end()) continue;
            const Rows left = read_rows(m, t.table, t.key);
            // Only the columns the entry wrote are its own; a row it made is its own whole.
            const bool made = now[i].values.empty();
            // A column the entry wrote is its own even when it held that value already: it
            // may be another workbook's unsaved value, which this workbook now keeps as well.
            for (const std::string& c : left.columns) {
                if (!made && !has(t.columns, c)) continue;
                const Variant* was = value_in(now[i], c);
                const Variant* is = value_in(left, c);
                if (is && (!made || !was || !(*was == *is))) add(it->written, c);
            }
            // What the workbook left is what its entries wrote: another program's value in a
            // column this entry did not write is not this workbook's to put back later.
            if (made || it->after.values.size() != 1 || left.values.size() != 1)
                it->after = left;
            else
                for (const std::string& c : t.columns) note(it->after, left, c);
        }
        for (Touched& t : touched_) t.pending.clear(), t.writing = {};
        write();
        stamp_all(folder_of(master_.parent_path()), targets, id_, true);
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
}

namespace {
// The ids the chains of the folder's journals name.
std::vector<std::string> chained_ids(const fs::path& folder, const fs::path& programa) {
    std::vector<std::string> out;
    for (const Contents& c : journals_in(folder, programa))
        for (const Touched& t : c.touched)
            for (const Beneath& b : t.beneath) out.push_back(b.journal);
    return out;
}

std::vector<std::string> named_ids(const fs::path& folder, const fs::path& programa) {
    std::vector<std::string> out = chained_ids(folder, programa);
    for (const auto& [file, t] : takes_in(folder)) out.push_back(t.creator);
    return out;
}

// The notes `mine` go: their workbooks left unsaved (or their programs ended). A whole row one
// of them took goes with it when nothing else keeps it: its maker's journal is gone and its
// maker's workbook was not saved since, and no other workbook that took it runs or was saved
// since.
void drop_takes(const fs::path& folder, const fs::path& programa, const std::vector<fs::path>& mine) {
    try {
        const auto notes = takes_in(folder);
        const std::vector<std::string> ids = ids_of(journals_in(folder, programa));
        const std::vector<std::string> gone_back = gone_back_in(folder);
        const auto is_mine = [&](const fs::path& f) { return std::find(mine.begin(), mine.end(), f) != mine.end(); };
        const auto keeps = [&](const fs::path& file, const Take& t) {
            return saved_since(t.workbook, t.mark) || (!is_mine(file) && !files::Hold::take(file));
        };
        for (const auto& note : notes) {
            const fs::path& file = note.first;  // named, not bound: a lambda below captures them
            const Take& t = note.second;
            if (!is_mine(file)) continue;
            if (t.row.columns.empty() && !t.master.empty() && !has(ids, t.creator) &&
                (has(gone_back, t.creator) || !saved_since(t.creator_workbook, t.creator_mark)) &&
                !saved_since(t.workbook, t.mark) &&
                std::none_of(notes.begin(), notes.end(), [&](const auto& n) {
                    return n.first != file && n.second.row.table == t.row.table &&
                           same_key(n.second.row.key, t.row.key) && keeps(n.first, n.second);
                })) {
                std::error_code ec;
                if (fs::is_regular_file(programa / t.master, ec)) {
                    {
                        common::BaseAbierta base((programa / t.master).string());
                        base->execute("DELETE FROM [" + t.row.table + "]" + where(t.row.key), values_of(t.row.key));
                    }
                    forget_taken(folder, t.master, {t.row});
                }
            } else if (t.row.columns.empty() && !t.master.empty() && saved_since(t.workbook, t.mark)) {
                // A workbook saved since it took the row holds it for good: no other note of the
                // row may take it away once this one goes.
                forget_taken(folder, t.master, {t.row});
            }
            std::error_code ec;
            fs::remove(file, ec);
        }
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
}
}  // namespace

void Journal::took(const std::vector<Target>& rows) {
    try {
        const fs::path programa = master_.parent_path();
        const fs::path folder = folder_of(programa);
        std::optional<std::vector<Contents>> others;
        std::optional<std::vector<std::pair<fs::path, Take>>> notes;
        for (const Target& row : rows) {
            if (!whole_key(row.table, row.key)) continue;
            if (!others) others = journals_in(folder, programa, id_), notes = takes_in(folder);
            std::vector<std::string> makers;
            const auto take = [&](const std::string& maker, const fs::path& book, const std::string& mark,
                                  const std::string& master) {
                if (has(makers, maker)) return;
                makers.push_back(maker);
                note_take(line_of(
                    Take{maker, {row.table, row.key, {}}, workbook_, file_mark(workbook_), book, mark, master}));
            };
            for (const Contents& o : *others)
                for (const Touched& u : o.touched)
                    if (u.before.values.empty() && u.table == row.table && same_key(u.key, row.key))
                        take(o.id, o.workbook, o.mark, o.master);
            // A row whose maker left it unsaved while another workbook kept it is still
            // nobody's saved row: this workbook keeps it as that one does.
            for (const auto& [file, n] : *notes)
                if (n.row.columns.empty() && !n.master.empty() && n.creator != id_ && n.row.table == row.table &&
                    same_key(n.row.key, row.key))
                    take(n.creator, n.creator_workbook, n.creator_mark, n.master);
        }
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
}

void Journal::note_take(const std::string& line) {
    const fs::path folder = folder_of(master_.parent_path());
    refuse_link(folder);
    if (!files::create_private_folders(folder)) throw vb_error(kErrPathFileAccess, folder.string(), EACCES);
    notes_.push_back(write_take_note(folder, line));
}

void Journal::discard() {
    std::vector<fs::path> mine;
    for (const auto& note : notes_) mine.push_back(note.first);
    notes_.clear();  // the rows taken stay taken: the notes stay, held by nobody
    try {
        drop_superseded_takes(mine);
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
    // The rows the entries made are saved with the workbook, for good: the notes of other
    // workbooks that took them have nothing left to keep or take away.
    std::vector<Target> made;
    for (const Touched& t : touched_)
        if (t.before.values.empty()) made.push_back({t.table, t.key, {}});
    try {
        forget_taken(folder_of(master_.parent_path()), master_.filename().string(), made);
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
    touched_.clear();
    if (!file_.empty()) {
        std::error_code ec;
        fs::remove(file_, ec);
        files::sync_folder(file_.parent_path());
        try {
            sweep_marks(file_.parent_path(), master_.parent_path());
        } catch (const std::exception& e) {
            common::log_error("ModPlantilla:diario", e);
        }
    }
    close_file();
}

void Journal::drop_superseded_takes(const std::vector<fs::path>& mine) {
    if (touched_.empty()) return;  // put back, not saved
    const fs::path folder = folder_of(master_.parent_path());
    if (!link_refusal(folder).empty()) return;
    const std::string master = master_.filename().string();
    for (const auto& note : takes_in(folder)) {
        const fs::path& file = note.first;
        const Take& k = note.second;
        if (std::find(mine.begin(), mine.end(), file) != mine.end()) continue;
        if (k.row.columns.size() != 1 || k.row.values.size() != 2 || k.workbook != workbook_ ||
            (!k.master.empty() && k.master != master))
            continue;
        const std::string& column = k.row.columns[0];
        const auto t = std::find_if(touched_.begin(), touched_.end(), [&](const Touched& u) {
            return u.table == k.row.table && same_key(u.key, k.row.key) && has(u.written, column);
        });
        if (t == touched_.end()) continue;
        if (const Variant* left = value_in(t->after, column); left && !same_value(*left, k.row.values[1])) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
}

void Journal::put_back_and_discard() {
    std::vector<fs::path> mine;
    if (!touched_.empty() && fs::exists(master_)) {
        try {
            common::BaseAbierta base(master_.string());
            const fs::path programa = master_.parent_path();
            const fs::path folder = folder_of(programa);
            // This workbook's own notes are let go first: what it typed again is not kept by it.
            for (auto& note : notes_) mine.push_back(note.first);
            notes_.clear();
            put_back(*base, touched_, live_ids(folder, programa, id_), kept_takes(folder, id_), gone_back_in(folder),
                     kept_claims(folder), id_, folder);
            mark_put_back(folder, programa, id_);
        } catch (const std::exception& e) {
            common::log_error("ModPlantilla:closed", e);
            close_file();  // left for the next start
            return;
        }
    }
    // The workbook never saved what it took: its notes go, and a row nobody else keeps with them.
    for (const auto& note : notes_) mine.push_back(note.first);
    notes_.clear();
    drop_takes(folder_of(master_.parent_path()), master_.parent_path(), mine);
    touched_.clear();  // put back, not saved: the rows it made keep their takers' notes
    discard();
}

std::string folder_refusal(const fs::path& programa) { return link_refusal(folder_of(programa)); }

std::vector<Unsaved> unsaved_elsewhere(db::Database& m, const fs::path& master, const fs::path& workbook) {
    std::vector<Unsaved> out;
    try {
        const fs::path programa = master.parent_path();
        const fs::path folder = folder_of(programa);
        const fs::path mine = named(workbook);
        const auto notes = takes_in(folder);
        for (const Contents& c : journals_in(folder, programa)) {
            if (c.master != master.filename().string() || (!mine.empty() && c.workbook == mine)) continue;
            // Saved just before its program ended: the journal holds nothing unsaved.
            if (const std::string mark = file_mark(c.workbook); !mark.empty() && mark != c.mark) continue;
            for (const Touched& t : c.touched) {
                if (!whole_key(t)) continue;
                if (t.before.values.empty() && std::any_of(notes.begin(), notes.end(), [&](const auto& n) {
                        return n.second.creator == c.id && n.second.row.columns.empty() &&
                               n.second.row.table == t.table && same_key(n.second.row.key, t.key) &&
                               named(n.second.workbook) == mine;
                    }))
                    continue;
                const Rows now = read_rows(m, t.table, t.key);
                for (const std::string& column : now.columns) {
                    const Variant* held = value_in(now, column);
                    if (!held || !left_there(t, column, *held)) continue;
                    if (t.before.values.size() == 1)
                        if (const Variant* was = value_in(t.before, column); was && same_value(*was, *held)) continue;
                    out.push_back({t.table, t.key, column, *held, c.workbook});
                }
            }
        }
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:diario", e);
    }
    return out;
}

namespace {
// Rewrites the note in `file` with the mark that holds for good (its program has ended: nobody
// holds the note).
void settle_take(const fs::path& folder, const fs::path& file, Take t) {
    files::Hold held = files::Hold::take(file);
    if (!held) return;
    t.mark = kTakerSaved;
    write_take_note(folder, line_of(t));
    std::error_code ec;
    fs::remove(file, ec);
    files::sync_folder(folder);
}
}  // namespace

void put_back_left(const fs::path& programa, const fs::path& workbook) {
    try {
        const fs::path folder = folder_of(programa);
        // Nothing of a folder a link leads to is read or renamed.
        refuse_link(folder);
        const fs::path wanted = named(workbook);
        // Every file a live program holds is passed over, and with it every file of the same
        // journal (a copy under another name): its owner puts it back or saves.
        std::vector<std::pair<fs::path, files::Hold>> left;
        std::vector<std::string> live;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            std::error_code e2;
            if (!e.is_regular_file(e2) || e.is_symlink(e2) || set_aside_name(e.path()) || !back_id(e.path()).empty() ||
                is_stamp(e.path()) || read_take(e.path()))
                continue;
            if (files::Hold hold = files::Hold::take(e.path()))
                left.emplace_back(e.path(), std::move(hold));
            else if (std::string id = id_of_file(e.path()); !id.empty())
                live.push_back(std::move(id));
        }
        for (auto& [file, hold] : left) {
            try {
                const std::optional<Contents> c = read_journal(file, programa);
                if (!c) {
                    set_aside(file);
                    continue;
                }
                if (has(live, c->id) || (!wanted.empty() && c->workbook != wanted)) continue;
                // Saved just before the journal went: the file holds the entries. A workbook
                // gone or moved since says nothing saved: its journal goes back.
                const std::string mark = file_mark(c->workbook);
                const bool saved = !mark.empty() && mark != c->mark;
                if (!saved && !c->touched.empty()) {
                    common::BaseAbierta base((programa / c->master).string());
                    try {
                        put_back(*base, c->touched, live, kept_takes(folder, c->id), gone_back_in(folder),
                                 kept_claims(folder), c->id, folder);
                        mark_put_back(folder, programa, c->id);
                    } catch (const VbError& x) {
                        if (x.number() != kErrInvalidProcedureCall) throw;
                        base.close();
                        set_aside(file);
                        continue;
                    }
                }
                fs::remove(file, ec);
            } catch (const std::exception& x) {
                common::log_error("ModPlantilla:diario", x);
            }
        }
        // A note of a row taken from a journal no longer on disk has nothing left to keep: it
        // goes (on the open of its taker's workbook, or any at a start), and the row with it
        // when nothing saved holds the row.
        // So does a note of a taker that ended unsaved, on its workbook's open (or restore, or
        // deletion) or at a start: a later save of that workbook does not hold what it took then.
        // A value typed again stays noted while a journal's chain names the journal beneath it.
        const std::vector<std::string> ids = ids_of(journals_in(folder, programa));
        const std::vector<std::string> chained = chained_ids(folder, programa);
        std::vector<fs::path> ended;
        for (const auto& [file, t] : takes_in(folder)) {
            const bool taker_saved = saved_since(t.workbook, t.mark);
            const bool gone = !has(ids, t.creator) && (t.row.columns.empty() || !has(chained, t.creator));
            const bool done = wanted.empty() ? gone || !taker_saved : named(t.workbook) == wanted && !taker_saved;
            if (done && files::Hold::take(file)) ended.push_back(file);
            // The workbook about to be opened, deleted or replaced was saved since it took the
            // row: the note says so for good, since afterwards the workbook cannot tell.
            else if (!done && taker_saved && t.mark != kTakerSaved && !wanted.empty() && named(t.workbook) == wanted)
                settle_take(folder, file, t);
        }
        drop_takes(folder, programa, ended);
        sweep_marks(folder, programa);
    } catch (const std::exception& x) {
        common::log_error("ModPlantilla:diario", x);
    }
}

}  // namespace korvel::data::person_journal
