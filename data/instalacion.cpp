/*
 * Builds the installation databases from the embedded TSV data and the template layouts. Each
 * builder creates a database under a private temporary name through NewDatabase, fills it, and
 * moves it over the target only on commit. Catalogue tables are declared by esquema.tsv and filled
 * from catalogue TSV files, except the A and C families, whose rows come from the template
 * layouts. Templates are generated in a temporary folder, zipped and stored as binary rows. The
 * conversion table pairs cells of year-1 with cells of year, matched by index key.
 */
#include "data/instalacion.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "common/base_lock.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "data/embedded.h"
#include "data/layout.h"
#include "data/plantilla.h"
#include "data/tsv.h"
#include "platform/db/database.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/zip/zip_archive.h"

namespace korvel::data {

namespace fs = std::filesystem;

namespace {

// Only the last two digits are kept, zero-padded: 2008 gives "08" and 2003 gives "03".
std::string two_digits(int year) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", year % 100);
    return b;
}

// Type and annex numbers in table names take three digits: type 5 with annex 12 gives "C005012".
std::string three_digits(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%03d", n);
    return b;
}

// Maps the type names of esquema.tsv to field types, and every field accepts empty text. An
// unknown name throws, so a misspelt schema type stops the build.
db::FieldDef field_of(const std::string& name, const std::string& type) {
    db::FieldDef f;
    f.name = name;
    f.allow_zero_length = true;
    if (type == "Integer")
        f.type = db::FieldType::Integer;
    else if (type == "Long")
        f.type = db::FieldType::Long;
    else if (type == "Byte")
        f.type = db::FieldType::Byte;
    else if (type == "Double")
        f.type = db::FieldType::Double;
    else if (type == "Single")
        f.type = db::FieldType::Single;
    else if (type == "Memo")
        f.type = db::FieldType::Memo;
    else if (type == "YesNo")
        f.type = db::FieldType::Boolean;
    else if (type == "Binary")
        f.type = db::FieldType::LongBinary;
    else if (type.rfind("Text(", 0) == 0 && type.back() == ')') {
        f.type = db::FieldType::Text;
        // "Text(100)" gives size 100, taken from the digits between "Text(" and the closing
        // parenthesis.
        f.size = std::stoi(type.substr(5, type.size() - 6));
    } else {
        throw std::runtime_error("unknown column type \"" + type + "\" of " + name);
    }
    return f;
}

bool is_integer(db::FieldType t) {
    return t == db::FieldType::Integer || t == db::FieldType::Long || t == db::FieldType::Byte;
}

// "\N" is null in any column. An empty cell is null for numbers and booleans, but an empty string
// for text and memo.
Variant value_of(const db::FieldDef& f, const std::string& text) {
    if (text == "\\N") return Variant::null();
    switch (f.type) {
        case db::FieldType::Text:
        case db::FieldType::Memo: return Variant(text);
        case db::FieldType::Integer:
            return text.empty() ? Variant::null() : Variant(static_cast<int16_t>(std::stoi(text)));
        case db::FieldType::Long:
            return text.empty() ? Variant::null() : Variant(static_cast<int32_t>(std::stol(text)));
        case db::FieldType::Byte:
            return text.empty() ? Variant::null() : Variant(static_cast<uint8_t>(std::stoi(text)));
        // Any non-empty text other than "0" is true.
        case db::FieldType::Boolean: return text.empty() ? Variant::null() : Variant(text != "0");
        // Double, Single and any other type are parsed as a double.
        default: return text.empty() ? Variant::null() : Variant(std::stod(text));
    }
}

// A database written under a temporary name and moved over `file` once complete.
// The database is created under its private temporary name with O_EXCL: a planted file or
// link there makes the creation fail rather than be followed.
class NewDatabase {
public:
    // tmp_ is initialised from file_, so file_ must stay declared before tmp_.
    explicit NewDatabase(fs::path file) : file_(std::move(file)), tmp_(file_) {
        // The name is cleared first because the creation uses O_EXCL and would fail on a leftover
        // file.
        fs::remove(tmp_.path());  // the database is created afresh under the private name
        db_ = db::Database::create(tmp_.path());
    }
    // Without commit, the database is closed here; tmp_ is destroyed after db_ (reverse
    // declaration order) and removes the unfinished file.
    ~NewDatabase() {
        if (db_.is_open()) db_.close();
    }
    db::Database& db() { return db_; }
    // The database is closed before the move so that its contents are complete, and the header
    // lock is then set on the file at its final name.
    void commit() {
        db_.close();
        tmp_.commit();
        common::pfProtegeBase(file_.string(), 0);
    }

private:
    fs::path file_;
    files::TempFile tmp_;  // removed unless commit() is reached
    db::Database db_;
};

// For table "X" with n 3, this gives "INSERT INTO [X] VALUES (?, ?, ?)".
std::string insert_sql(const std::string& table, size_t n) {
    std::string sql = "INSERT INTO [" + table + "] VALUES (";
    for (size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

// Rows inserted many at a time: one statement per hundred rows keeps large tables quick.
class RowBatch {
public:
    RowBatch(db::Database& d, std::string table, size_t width) : d_(d), table_(std::move(table)), width_(width) {}
    // Each row must hold exactly width_ values, because params_ keeps them flat, one row after
    // another.
    void add(std::vector<Variant> row) {
        for (auto& v : row) params_.push_back(std::move(v));
        // The hundredth row triggers a write; flush must still be called after the last add, or
        // the remaining rows are lost.
        if (++rows_ == kRows) flush();
    }
    void flush() {
        if (!rows_) return;
        // Two rows of width 2 give "INSERT INTO [T] VALUES (?, ?), (?, ?)".
        std::string sql = "INSERT INTO [" + table_ + "] VALUES ";
        for (size_t r = 0; r < rows_; ++r) {
            sql += r ? ", (" : "(";
            for (size_t i = 0; i < width_; ++i) sql += i ? ", ?" : "?";
            sql += ")";
        }
        d_.execute(sql, params_);
        params_.clear();
        rows_ = 0;
    }

private:
    static constexpr size_t kRows = 100;
    db::Database& d_;
    std::string table_;
    size_t width_;
    size_t rows_ = 0;
    std::vector<Variant> params_;
};

// Returns null when no embedded file exists for the table, so such a table is created empty.
const TsvTable* catalogue_rows(const std::string& table) {
    const std::string name = "catalogo/" + table + ".tsv";
    for (const auto& f : embedded_files())
        if (f.name == name) return &data_table(name);
    return nullptr;
}

// The column that names the report type in a table's rows ("@a:n" keys are expanded for it).
int type_column(const std::vector<db::FieldDef>& fields) {
    // The names are tried in this order, so an earlier name wins when a table has several of them.
    for (const char* name : {"imo_dic", "Dic_Tipo", "CAM_DICTAMEN", "imo_tipo"})
        for (size_t i = 0; i < fields.size(); ++i)
            if (text::same_name(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// The rows of a TSV row: integer cells written as lists ("1-16") give one row per value.
void expand_row(const std::vector<db::FieldDef>& fields, const std::vector<std::string>& cells, size_t i,
                std::vector<std::string>& current, std::vector<std::vector<std::string>>& out) {
    // Each call fixes one position of current, and a list cell branches once per value, so the
    // output is the cross product: cells "1-2" and "3,4" give four rows.
    if (i == fields.size()) {
        out.push_back(current);
        return;
    }
    const std::string& c = cells[i];
    // A '-' at position 0 is a sign rather than a range, so "-5" stays a single value. Null and
    // empty cells are never expanded.
    if (is_integer(fields[i].type) && c != "\\N" && !c.empty() &&
        (c.find(',') != std::string::npos || c.find('-', 1) != std::string::npos)) {
        for (int v : parse_int_list(c)) {
            current[i] = std::to_string(v);
            expand_row(fields, cells, i + 1, current, out);
        }
        return;
    }
    current[i] = c;
    expand_row(fields, cells, i + 1, current, out);
}

void insert_rows(db::Database& d, const std::string& table, const std::vector<db::FieldDef>& fields,
                 const std::vector<std::vector<Variant>>& rows) {
    const std::string sql = insert_sql(table, fields.size());
    for (const auto& r : rows) d.execute(sql, r);
}

std::vector<std::vector<Variant>> table_rows(const std::string& table, const std::vector<db::FieldDef>& fields,
                                             int year) {
    std::vector<std::vector<Variant>> out;
    // Annex lists and column layouts come from the template layouts.
    if (table.size() == 4 && table[0] == 'A') {
        const int type = std::stoi(table.substr(1));
        for (const auto& a : template_layout(year, type).annexes)
            if (a.listed) out.push_back({Variant(static_cast<int16_t>(a.number)), Variant(a.title)});
        return out;
    }
    // A table named "C" plus a three-digit type and a three-digit annex, such as "C005012",
    // describes that annex's columns: a number from 1, the type code, the length and the title
    // "COLUMNA n". An annex missing from the layout gives no rows.
    if (table.size() == 7 && table[0] == 'C' && std::isdigit(static_cast<unsigned char>(table[1]))) {
        const int type = std::stoi(table.substr(1, 3)), annex = std::stoi(table.substr(4));
        const AnnexLayout* a = template_layout(year, type).annex(annex);
        if (!a) return out;
        int n = 0;
        for (const auto& c : a->columns)
            out.push_back({Variant(static_cast<int16_t>(++n)), Variant(static_cast<int16_t>(c.type_code)),
                           Variant(static_cast<int16_t>(c.length)), Variant("COLUMNA " + std::to_string(n))});
        return out;
    }
    const TsvTable* t = catalogue_rows(table);
    if (!t) return out;
    std::vector<size_t> pos;
    // pos maps each field to its TSV column by name, so the TSV's column order need not match the
    // schema.
    for (const auto& f : fields) pos.push_back(t->column(f.name));
    const size_t years = t->column("ejercicios");
    const int tcol = type_column(fields);
    for (const auto& r : t->rows) {
        // Only rows whose "ejercicios" list holds the year are used.
        if (!list_holds(r[years], year)) continue;
        std::vector<std::string> cells;
        for (size_t p : pos) cells.push_back(r[p]);
        std::vector<std::vector<std::string>> expanded;
        std::vector<std::string> current(fields.size());
        expand_row(fields, cells, 0, current, expanded);
        for (auto& e : expanded) {
            std::vector<Variant> row;
            for (size_t i = 0; i < fields.size(); ++i) {
                std::string text = e[i];
                // '@' references in non-integer cells are expanded with the type taken from the
                // already-expanded type column, so each copy of a row listed for types "1-16" gets
                // its own text.
                if (tcol >= 0 && text.find('@') != std::string::npos && !is_integer(fields[i].type))
                    text = expand_key_refs(text, year, std::stoi(e[tcol]));
                row.push_back(value_of(fields[i], text));
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

// Column order matters: template_row gives its values in this order, and insert_sql binds them by
// position.
const std::vector<db::FieldDef>& template_fields() {
    static const std::vector<db::FieldDef> f = {field_of("ejercicio", "Integer"), field_of("dic_tipo", "Integer"),
                                                field_of("tipo", "Integer"), field_of("Archivo", "Binary")};
    return f;
}

std::vector<Variant> template_row(int year, int type) {
    auto bytes = zipped_template(year, type);
    // Only kind 0 is written; add_template deletes and replaces rows of kind 0.
    return {Variant(static_cast<int16_t>(year)), Variant(static_cast<int16_t>(type)), Variant(int16_t{0}),
            Variant(std::vector<uint8_t>(bytes.begin(), bytes.end()))};
}

}  // namespace

// catalogue_file(2008) passes "08" to the shared naming function.
std::string catalogue_file(int year) { return common::catalogue_name(two_digits(year)); }
std::string templates_file(int year) { return common::templates_name(two_digits(year)); }
std::string conversion_file(int year) { return common::mapping_name(two_digits(year)); }
std::string master_file(int year) { return common::schema::nombre_maestra(year); }

// Tables keep the order in which they first appear in esquema.tsv, and later rows of a table add
// columns even when they are not adjacent. "A{tipo}" is repeated for types 1..kReportTypes, and
// "C{tipo}{anexo}" for every listed annex of each type.
std::vector<CatalogueColumn> catalogue_columns(int year) {
    const auto& t = data_table("catalogo/esquema.tsv");
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> cols;
    for (const auto& r : t.rows) {
        if (!list_holds(r[t.column("ejercicios")], year)) continue;
        const std::string& table = r[t.column("tabla")];
        if (!cols.count(table)) order.push_back(table);
        cols[table].emplace_back(r[t.column("columna")], r[t.column("tipo")]);
    }
    std::vector<CatalogueColumn> out;
    auto add = [&](const std::string& name, const std::string& generic) {
        for (const auto& [c, ty] : cols[generic]) out.push_back({name, c, ty});
    };
    for (const auto& table : order) {
        if (table == "A{tipo}") {
            for (int type = 1; type <= kReportTypes; ++type) add("A" + three_digits(type), table);
        } else if (table == "C{tipo}{anexo}") {
            for (int type = 1; type <= kReportTypes; ++type)
                for (const auto& a : template_layout(year, type).annexes)
                    if (a.listed) add("C" + three_digits(type) + three_digits(a.number), table);
        } else {
            add(table, table);
        }
    }
    return out;
}

void build_catalogue(const fs::path& file, int year) {
    NewDatabase nd(file);
    db::Database& d = nd.db();
    // One transaction covers every table, and it is committed before the file is moved into place.
    db::Database::Transaction tx(d);
    std::vector<db::TableDef> tables;
    for (const auto& c : catalogue_columns(year)) {
        // catalogue_columns returns each table's columns together, so a change of name is enough
        // to start a new table definition.
        if (tables.empty() || tables.back().name != c.table) tables.push_back({c.table, {}, {}});
        tables.back().fields.push_back(field_of(c.column, c.type));
    }
    for (const auto& def : tables) {
        d.create_table(def);
        insert_rows(d, def.name, def.fields, table_rows(def.name, def.fields, year));
    }
    tx.commit();
    nd.commit();
}

std::vector<unsigned char> zipped_template(int year, int type) {
    files::TempFolder tmp(fs::temp_directory_path(), "korvel-plantilla-");
    const fs::path book = tmp.path() / template_member_name(year, type);
    write_template(book, year, type);
    const fs::path archive = tmp.path() / "plantilla.zip";
    // Junk paths store the workbook without its folder, so the archive holds only the member name.
    zip::write_archive(archive, {book}, zip::Paths::Junk);
    const std::string bytes = files::read_file(archive);
    return {bytes.begin(), bytes.end()};
}

void build_templates(const fs::path& file, int year) {
    NewDatabase nd(file);
    db::Database& d = nd.db();
    d.create_table({"plantilla", template_fields(), {}});
    // One row is written per report type 1..kReportTypes, each through its own statement.
    for (int type = 1; type <= kReportTypes; ++type) d.execute(insert_sql("plantilla", 4), template_row(year, type));
    nd.commit();
}

void add_template(const fs::path& file, int year, int type) {
    // The row is generated before the file is touched, so a failure in generation leaves the
    // database unchanged.
    auto row = template_row(year, type);
    if (!fs::exists(file)) {
        NewDatabase nd(file);
        nd.db().create_table({"plantilla", template_fields(), {}});
        nd.db().execute(insert_sql("plantilla", 4), row);
        nd.commit();
        return;
    }
    // An existing database is edited in place: the old row of this year, type and kind 0 is
    // deleted before the insert, so repeated calls keep one row.
    common::BaseAbierta base(file.string());
    const Variant key[] = {row[0], row[1]};
    base->execute("DELETE FROM plantilla WHERE ejercicio = ? AND dic_tipo = ? AND tipo = 0", key);
    base->execute(insert_sql("plantilla", 4), row);
    base.close();
}

namespace {

// An index key in the long form some templates use (letter, "0000", seven digits) in the
// short form of the others (letter, seven digits); any other key as it is.
std::string clave_corta(const std::string& clave) {
    // "A00001234567" gives "A1234567".
    if (clave.size() == 12 && clave.compare(1, 4, "0000") == 0) return clave.substr(0, 1) + clave.substr(5);
    return clave;
}

}  // namespace

void build_conversion(const fs::path& file, int year) {
    NewDatabase nd(file);
    db::Database& d = nd.db();
    const std::vector<db::FieldDef> fields = {
        field_of("Tipo Dictamen", "Integer"),   field_of("anexo", "Integer"),
        field_of("indice", "Single"),           field_of("columna", "Integer"),
        field_of("anexo_destino", "Integer"),   field_of("indice_destino", "Single"),
        field_of("columna_destino", "Integer"), field_of("descripcion", "Text(150)"),
        field_of("etiqueta", "Text(150)")};
    d.create_table({"Transforma", fields, {}});
    // The first year has no previous year, so its table stays empty but still gets the index
    // below.
    if (year > kFirstYear && year <= kLastYear) {
        db::Database::Transaction tx(d);
        RowBatch batch(d, "Transforma", fields.size());
        for (int type = 1; type <= kReportTypes; ++type) {
            const TemplateLayout& from = template_layout(year - 1, type);
            const TemplateLayout& to = template_layout(year, type);
            for (const auto& a : from.annexes) {
                const AnnexLayout* b = to.annex(a.number);
                // Only annexes that are listed, present in both years and not a questionnaire on
                // either side are mapped.
                if (!a.listed || a.questionnaire || !b || b->questionnaire) continue;
                for (const auto& r : a.rows) {
                    if (r.kind != 'I') continue;
                    const AnnexRow* s = b->row_of(r.key);
                    // The key is looked up as it stands and then in its short form, so a long key
                    // of year-1 can match a short key of year.
                    if (!s) s = b->row_of(clave_corta(r.key));
                    if (!s) continue;
                    for (const auto& c : a.columns) {
                        // The first column past the target annex's last column ends this row.
                        if (c.col > b->last_col) break;
                        // A formula's cell is computed on either side; the cells beside it are typed.
                        if (r.formulas.count(c.col) || s->formulas.count(c.col)) continue;
                        const int field = c.col - kColFirstData + 1;  // C01 is column C
                        // Both sides share the field number; only the annex and the index can
                        // differ.
                        batch.add(
                            {Variant(static_cast<int16_t>(type)), Variant(static_cast<int16_t>(a.number)),
                             Variant(static_cast<float>(r.ind_num)), Variant(static_cast<int16_t>(field)),
                             Variant(static_cast<int16_t>(b->number)), Variant(static_cast<float>(s->ind_num)),
                             Variant(static_cast<int16_t>(field)),
                             Variant("ANEXO " + a.sheet + " INDICE " + r.key + " COLUMNA " + std::to_string(field)),
                             Variant(s->key)});
                    }
                }
            }
        }
        // Rows short of a full hundred are written here.
        batch.flush();
        tx.commit();
    }
    // A conversion reads the rows of one report type: an index spares it a scan of every row
    // (equal keys come back in the order they were stored, as a scan gives them).
    d.execute("CREATE INDEX TipoDictamen ON Transforma ([Tipo Dictamen])");
    nd.commit();
}

void build_master(const fs::path& file, int year) {
    // TempFile is used directly because crea_maestra creates the database itself and leaves it
    // locked, so no lock step follows the commit.
    files::TempFile tmp(file);
    fs::remove(tmp.path());                                   // the database is created afresh under the private name
    common::schema::crea_maestra(tmp.path().string(), year);  // left locked
    tmp.commit();
}

void build_fuente(const fs::path& file) {
    NewDatabase nd(file);
    nd.commit();
}

// Years are checked one at a time, so an invalid year later in the list throws after the files of
// earlier years are written.
void build_installation(const fs::path& folder, const std::vector<int>& years, bool common_files) {
    fs::create_directories(folder);
    for (int y : years) {
        if (y < kFirstYear || y > kLastYear) throw std::runtime_error("no data for fiscal year " + std::to_string(y));
        build_catalogue(folder / catalogue_file(y), y);
        build_templates(folder / templates_file(y), y);
        build_conversion(folder / conversion_file(y), y);
        build_master(folder / master_file(y), y);
    }
    if (common_files) {
        // The 1997 layout gives Maestra.mdb whatever years are built.
        build_master(folder / master_file(1997), 1997);
        build_fuente(folder / kFuenteFile);
    }
}

}  // namespace korvel::data
