#include "data/person_sheets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/report_data.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "data/instalacion.h"
#include "data/person_journal.h"
#include "data/sheet_access.h"
#include "data/sheet_columns.h"
#include "platform/components/components.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::data::person_sheets {

namespace {

using xl::Workbook;
using xl::Worksheet;

// ---- the sheets and the master database ----

struct PersonSheet {
    const char* sheet;
    const char* kind;   // PER_TPO
    const char* query;  // the person with the extra data the sheet shows, by RFC
};
const PersonSheet kPersonSheets[] = {
    {"Contribuyente", "E", common::kConsultaContribuyente},
    {"Contador", "C", common::kConsultaContador},
    {"Representante", "R", common::kConsultaRepresentante},
};

const PersonSheet* person_sheet(const Worksheet& s) {
    for (const auto& p : kPersonSheets)
        if (s.name() == p.sheet) return &p;
    return nullptr;
}

// The program folder that Contribuyente H4 names; "" without it (a workbook whose Contribuyente
// sheet was renamed has none: the validation names the sheet).
std::string folder_of(Workbook& wb) {
    Worksheet* c = wb.find_sheet("Contribuyente");
    return c ? c->cells(4, kColParams).value().text_or_empty() : std::string();
}

// The master database of the workbook's year in the program folder that Contribuyente H4
// names; "" when there is none.
std::string master_path(Workbook& wb) {
    const std::string folder = folder_of(wb);
    const int year = year_of(wb);
    if (folder.empty() || year < 1997) return {};
    const std::string file = common::path_in(folder, master_file(year));
    return std::filesystem::exists(file) ? file : std::string();
}

// The column a sheet shows its values in: C from 2008, B before.
int value_column(int year) { return year >= 2008 ? kColFirstData : 2; }

// The rows of a person sheet that carry a field: row, field name (the accountant's
// registration number is PER_EXT) and the value as the sheet shows it.
struct SheetRow {
    int row;
    std::string field;
    std::string shown;
};
using SheetRows = std::vector<SheetRow>;

// What a cell shows, trimmed; a whole number as all its digits, which the grid shows in
// scientific form from 12 digits on ("1E+15"), so that a check quotes what was typed.
std::string shown_text(const Variant& value, const std::string& text) {
    const double* d = value.if_double();
    if (d && text.find("E+") != std::string::npos && *d == std::floor(*d) && std::fabs(*d) < 1e21) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f", *d);
        return b;
    }
    return text::trim(text);
}

SheetRows sheet_rows(Worksheet& s, int value_col) {
    SheetRows rows;
    const int last = number_in(s.cells(3, kColParams).value());
    for (int r = 1; r <= last; ++r) {
        std::string field = text::ucase(text::trim(s.cells(r, kColDataKey).value().text_or_empty()));
        if (field.empty()) continue;
        if (field == "PER_REG") field = "PER_EXT";
        rows.push_back({r, std::move(field), shown_text(s.cells(r, value_col).value(), s.cells(r, value_col).text())});
    }
    return rows;
}

const std::string* sheet_field(const SheetRows& rows, std::string_view name) {
    for (const auto& r : rows)
        if (r.field == name) return &r.shown;
    return nullptr;
}

std::string field_or_empty(const SheetRows& rows, std::string_view name) {
    const std::string* v = sheet_field(rows, name);
    return v ? *v : std::string();
}

// ---- codes: states and the nationality ----
//
// A state is stored as its place in the list of states counted from 0 (AGUASCALIENTES is 0),
// as the package's printout reads it back; the taxpayer's and the others' in PER_EDO (a
// number), the notary's in REPR_ENTIDADNOT (its digits as text). The nationality is stored as
// its letter.

// The list of states a sheet chooses from: its box's entries, or the catalogue's order.
std::vector<std::string> states_of(Worksheet& s, const char* box) {
    if (const xl::Control* c = s.control(box); c && c->list_count() > 0) return c->list();
    std::vector<std::string> list;
    for (int16_t i = 1; !common::fnNombreEstado(i).empty(); ++i) list.push_back(common::fnNombreEstado(i));
    return list;
}

// The name of a stored state code, "" when none or outside the list.
std::string state_name(const Variant& code) {
    if (code.is_null() || code.is_empty() || !text::is_numeric(code)) return {};
    const double d = text::val(code.text_or_empty());
    if (d != std::floor(d) || d < 0 || d > 1000) return {};
    return common::fnNombreEstado(static_cast<int16_t>(d + 1));
}

// A value that its field cannot keep, and why, in the words of what the field accepts.
struct Refused {
    std::string why;
};

// The place of a typed state in `list`: its name (in any case), or a whole number in the
// list's range; nullopt for an empty text. Throws Refused for anything else.
std::optional<int32_t> state_code(const std::vector<std::string>& list, const std::string& typed) {
    if (typed.empty()) return std::nullopt;
    for (size_t i = 0; i < list.size(); ++i)
        if (text::same_name(text::trim(list[i]), typed)) return static_cast<int32_t>(i);
    // Digits only ("entero positivo"): "1,5" or "1e1" would stand for another entry than the one
    // the cell shows.
    std::string digits = typed;
    int16_t not_whole = 0;
    common::fnValidaDato(digits, 13, "", not_whole);
    if (!not_whole) {
        const double d = text::val(typed);
        if (d < static_cast<double>(list.size())) return static_cast<int32_t>(d);
    }
    throw Refused{"\"" + typed + "\" no es una entidad federativa del catálogo"};
}

std::string nationality_letter(const std::string& typed) {
    const auto letter = common::letra_de_nacionalidad(typed);
    if (!letter)
        throw Refused{"\"" + typed + "\" no es una nacionalidad: escriba " + std::string(common::kNacionalidades[1]) +
                      " o " + common::kNacionalidades[0]};
    return *letter;
}

// The value a sheet field stands for in its columns, from the text the sheet shows: the states
// by their place in the list, the nationality by its letter, the firm's number as a number, the
// rest as typed. Before 2008 a "|" cannot stand in a value: it parts the writers' records.
// Throws Refused for a value that is none of these, and for a character the package's
// Windows-1252 files cannot hold, which they would carry as "?".
Variant stored_form(Worksheet& s, int year, std::string_view field, const std::string& shown) {
    if (std::string why = text::cp1252_lacks(shown); !why.empty()) throw Refused{std::move(why)};
    if (field == "PER_EDO") {
        const auto code = state_code(states_of(s, "cboEstado"), shown);
        return code ? Variant(*code) : Variant::null();
    }
    if (field == "REPR_ENTIDADNOT") {
        const auto code = state_code(states_of(s, "cboEntidad"), shown);
        return Variant(code ? std::to_string(*code) : std::string());
    }
    if (field == "PER_RES") return Variant(nationality_letter(shown));
    if (field == "DES_NUM") {
        if (shown.empty()) return Variant::null();
        // Kept only as the cell shows it: digits with one "." before the decimals, and the
        // number reading back in the same digits ("007" and "1.50" would not).
        std::string number = shown;
        int16_t not_number = 0;
        common::fnValidaDato(number, 11, "", not_number);
        if (not_number)
            throw Refused{"\"" + shown +
                          "\" no es un número: escriba sólo cifras, con un punto antes de los decimales"};
        const double d = text::val(shown);
        const std::string kept = format_vb_number(d);
        if (kept.find('E') != std::string::npos)
            throw Refused{"\"" + shown + "\" tiene demasiadas cifras: se guardaría como " + kept};
        if (kept != shown) throw Refused{"\"" + shown + "\" se guardaría como " + kept};
        return Variant(d);
    }
    if (year < 2008 && shown.find('|') != std::string::npos)
        throw Refused{"el dato " + std::string(field) + " no puede llevar el carácter \"|\""};
    // An RFC, a person's or its firm's, is kept in upper case.
    if (field == "PER_RFC" || field == "DES_RFC") return Variant(common::clave_rfc(shown));
    return Variant(shown);
}

// A person field as the sheet shows it: the states and the nationality by their names, the
// rest as stored.
std::string shown(std::string_view field, const Variant& v) {
    if (v.is_null() || v.is_empty()) return {};
    if (field == "PER_EDO") return state_name(v);
    if (field == "PER_RES") return common::nombre_de_nacionalidad(v);
    // A notary's state kept by name (as older installations did) shows as it is.
    if (field == "REPR_ENTIDADNOT" && text::is_numeric(v)) return state_name(v);
    return v.text_or_empty();
}

// ---- where each field goes ----
//
// The tables a person sheet writes, each with its key and the columns that take the sheet's
// fields of the same name (DES_DES takes the firm's RFC). Before 2008 each table is one of the
// writers of the report data object, its columns the fields of the writer's record in order.

enum class Key { Person, Firm };  // PER_RFC (and PER_TPO in PERSONA), or DES_RFC

using Guarda = void (common::ReportData::*)(const std::string&, std::string&);
using Lee = common::ReportData::Filas (common::ReportData::*)(const std::string&);

struct Destination {
    const char* table;
    Key key;
    std::vector<const char*> columns;
    // Before 2008: the writer that stores the record, the reader of the stored row, and what
    // it stores, as a failure names it.
    Guarda guarda = nullptr;
    Lee lee = nullptr;
    const char* what = "";
};

const char* field_of(std::string_view column) { return column == "DES_DES" ? "DES_RFC" : column.data(); }

bool is_key(const Destination& d, std::string_view column) {
    return column == (d.key == Key::Person ? "PER_RFC" : "DES_RFC");
}

// Every column a destination's row takes: its columns, and its key, which a writer may take
// beside its record.
std::vector<const char*> reached(const Destination& d) {
    std::vector<const char*> all = d.columns;
    const char* key = d.key == Key::Person ? "PER_RFC" : "DES_RFC";
    if (std::none_of(all.begin(), all.end(), [&](const char* c) { return std::string_view(c) == key; }))
        all.insert(all.begin(), key);
    return all;
}

const std::vector<const char*> kPersona2008{"PER_RFC", "PER_NOM", "PER_CURP", "PER_DOM", "PER_COL",
                                            "PER_DEL", "PER_POB", "PER_COD",  "PER_TEL", "PER_EDO",
                                            "PER_EXT", "PER_RES", "PER_MAIL"};
const Destination kDesDes{"PERSONA", Key::Person, {"DES_DES"}};

const std::vector<Destination> kDestinos2008E{
    {"PERSONA", Key::Person, kPersona2008},
    {"ADICONTRI",
     Key::Person,
     {"PER_RFC", "CONTRI_RAZON", "CONTRI_DOM", "CONTRI_PAIS", "CONTRI_IDENT", "CONTRI_ACTIVIDAD", "CONTRI_SECTOR"}},
};
const std::vector<Destination> kDestinos2008C{
    {"PERSONA", Key::Person, kPersona2008},
    {"DESPACHO", Key::Firm, {"DES_RFC", "DES_NOM", "DES_COL", "DES_NUM", "DES_TEL"}},
    kDesDes,
};
const std::vector<Destination> kDestinos2008R{
    {"PERSONA", Key::Person, kPersona2008},
    {"ADIREPR",
     Key::Person,
     {"PER_RFC", "REPR_NOESCRITURA", "REPR_NONOTARIA", "REPR_FECCERTPOD", "REPR_FECAPOSTILLA", "REPR_ENTIDADNOT"}},
};

using RD = common::ReportData;
const std::vector<Destination> kEscritoresE{
    {"PERSONA",
     Key::Person,
     {"PER_NOM", "PER_RFC", "PER_CURP", "PER_DOM", "PER_COL", "PER_DEL", "PER_POB", "PER_COD", "PER_EDO", "PER_EXT",
      "PER_TEL"},
     &RD::GuardaContribuyente,
     &RD::Contribuyente,
     "los datos del contribuyente"},
    // From 2007, when the sheet carries the economic sector.
    {"ADICONTRI",
     Key::Person,
     {"CONTRI_RAZON", "CONTRI_DOM", "CONTRI_PAIS", "CONTRI_IDENT", "CONTRI_ACTIVIDAD", "CONTRI_SECTOR"},
     &RD::GuardaContribuyente2,
     &RD::Contribuyente2,
     "los datos adicionales del contribuyente"},
};
const std::vector<Destination> kEscritoresC{
    {"PERSONA",
     Key::Person,
     {"PER_NOM", "PER_RFC", "PER_CURP", "PER_EXT", "PER_DOM", "PER_COL", "PER_DEL", "PER_POB", "PER_COD", "PER_EDO",
      "PER_TEL"},
     &RD::GuardaContador,
     &RD::Contador,
     "los datos del contador"},
    // GuardaDespacho also names the firm on the accountant (DES_DES).
    {"DESPACHO",
     Key::Firm,
     {"DES_COL", "DES_NOM", "DES_NUM", "DES_TEL"},
     &RD::GuardaDespacho,
     &RD::Despacho,
     "los datos del despacho"},
    kDesDes,
};
const std::vector<Destination> kEscritoresR{
    {"PERSONA",
     Key::Person,
     {"PER_NOM", "PER_RFC", "PER_CURP", "PER_DOM", "PER_COL", "PER_DEL", "PER_POB", "PER_COD", "PER_EDO", "PER_RES",
      "PER_TEL"},
     &RD::GuardaRepresentante,
     &RD::Representante,
     "los datos del representante legal"},
    // The notary's state joins the writer's record from 2007; before, it is stored beside it.
    {"ADIREPR",
     Key::Person,
     {"PER_RFC", "REPR_NOESCRITURA", "REPR_NONOTARIA", "REPR_FECCERTPOD", "REPR_NOFIREP", "REPR_FECAPOSTILLA",
      "REPR_ENTIDADNOT"},
     &RD::GuardaRepresentante2,
     &RD::Representante2,
     "los datos de la escritura del representante legal"},
};

const std::vector<Destination>& destinations(int year, const PersonSheet& p) {
    switch (*p.kind) {
        case 'E': return year >= 2008 ? kDestinos2008E : kEscritoresE;
        case 'C': return year >= 2008 ? kDestinos2008C : kEscritoresC;
        default: return year >= 2008 ? kDestinos2008R : kEscritoresR;
    }
}

// Whether the sheet's store writes `d` at all: before 2008 the taxpayer's additional data only
// from 2007 on a sheet that carries the sector, and a firm only once its RFC is typed.
bool written(const Destination& d, int year, const SheetRows& rows) {
    if (year < 2008 && std::string_view(d.table) == "ADICONTRI")
        return year > 2006 && sheet_field(rows, "CONTRI_SECTOR") != nullptr;
    return true;
}

using person_journal::KeyValues;
using person_journal::values_of;
using person_journal::where;

// The key of a destination's row: column and value pairs.
KeyValues key_of(const Destination& d, const PersonSheet& p, const std::string& value) {
    if (d.key == Key::Firm) return {{"DES_RFC", Variant(value)}};
    KeyValues k{{"PER_RFC", Variant(value)}};
    if (std::string_view(d.table) == "PERSONA") k.emplace_back("PER_TPO", Variant(std::string(p.kind)));
    return k;
}

// Writes `columns` = `values` into the rows of `table` that `key` names, inserting one (key and
// columns) when there is none.
void upsert(db::Database& m, const std::string& table, const KeyValues& key, const std::vector<std::string>& columns,
            const std::vector<Variant>& values) {
    std::vector<Variant> params = values;
    const std::vector<Variant> keys = values_of(key);
    if (!columns.empty()) {
        std::string sql = "UPDATE [" + table + "] SET ";
        for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", [" : "[") + columns[i] + "] = ?";
        params.insert(params.end(), keys.begin(), keys.end());
        if (m.execute(sql + where(key), params) > 0) return;
    } else if (!m.open_recordset("SELECT * FROM [" + table + "]" + where(key), db::RecordsetType::Snapshot, keys)
                    .eof()) {
        return;
    }
    std::string sql = "INSERT INTO [" + table + "] (";
    std::string marks;
    params = keys;
    for (const auto& kv : key) {
        sql += (marks.empty() ? "[" : ", [") + kv.first + "]";
        marks += marks.empty() ? "?" : ", ?";
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (std::any_of(key.begin(), key.end(), [&](const auto& kv) { return text::same_name(kv.first, columns[i]); }))
            continue;
        sql += ", [" + columns[i] + "]";
        marks += ", ?";
        params.push_back(values[i]);
    }
    m.execute(sql + ") VALUES (" + marks + ")", params);
}

// ---- what the store cannot keep ----

// The database's refusal of a value for a column, in Spanish; nullopt when the failure is not
// the value's (a file that cannot be written, a missing column).
std::optional<std::string> column_refusal(const VbError& e, db::Database& m, const std::string& table,
                                          const std::string& column, const Variant& value) {
    const std::string typed = value.text_or_empty();
    switch (e.number()) {
        case db::kErrFieldTooSmall: {
            int width = 0;
            for (const auto& f : m.table_fields(table))
                if (text::same_name(f.name, column)) width = f.size;
            return "el campo " + column + " admite a lo más " + std::to_string(width) +
                   " caracteres y se escribieron " + std::to_string(text::char_count(typed));
        }
        case db::kErrZeroLength: return "el campo " + column + " no admite un texto vacío";
        case db::kErrFieldRequired: return "el campo " + column + " no puede quedar vacío";
        case db::kErrDataTypeMismatch:
        case 3349: return "el campo " + column + " no admite \"" + typed + "\"";
        default: return std::nullopt;
    }
}

bool same_value(const Variant& wrote, const Variant& read) {
    const bool none_w = wrote.is_null() || wrote.is_empty();
    const bool none_r = read.is_null() || read.is_empty();
    if (none_w || none_r) return none_w == none_r;
    if (wrote.is_string() || read.is_string()) return wrote.text_or_empty() == read.text_or_empty();
    try {
        return wrote.to_double() == read.to_double();
    } catch (...) {
        return false;
    }
}

// Asks the store whether it keeps each value of a sheet: every trial writes into a transaction
// that is rolled back when the trial ends. A value is written into every column it reaches, in
// the row its key names (the value itself for a key column; an empty key for the rest, since a
// column's limits do not depend on its row), and read back.
class Trial {
public:
    Trial(db::Database& master, Worksheet& s, int year, const PersonSheet& p)
        : m_(master), s_(s), year_(year), p_(p), tx_(master) {}

    // Why `field` cannot keep `shown`; nullopt when it can. Throws the database's error when
    // the failure is not the value's.
    std::optional<std::string> refusal(const std::string& field, const std::string& shown) {
        Variant value;
        try {
            value = stored_form(s_, year_, field, shown);
        } catch (const Refused& r) {
            return r.why;
        }
        for (const Destination& d : destinations(year_, p_))
            for (const char* column : reached(d)) {
                if (field != field_of(column)) continue;
                const KeyValues key = key_of(d, p_, is_key(d, column) ? value.text_or_empty() : std::string());
                try {
                    upsert(m_, d.table, key, {column}, {value});
                } catch (const VbError& e) {
                    if (auto why = column_refusal(e, m_, d.table, column, value)) return why;
                    throw;
                }
                auto rs = m_.open_recordset(std::string("SELECT [") + column + "] FROM [" + d.table + "]" + where(key),
                                            db::RecordsetType::Snapshot, values_of(key));
                const Variant read = rs.eof() ? Variant::null() : rs.field(0);
                if (!same_value(value, read))
                    return "el campo " + std::string(column) + " guardaría \"" + read.text_or_empty() +
                           "\" en lugar de \"" + shown + "\"";
            }
        return std::nullopt;
    }

private:
    db::Database& m_;
    Worksheet& s_;
    int year_;
    const PersonSheet& p_;
    db::Database::Transaction tx_;  // never committed
};

// What the master database holds for each field of the person `rfc`, as the sheet shows it;
// empty without such a person.
std::vector<std::pair<std::string, std::string>> stored_fields(db::Database& master, const PersonSheet& p,
                                                               const std::string& rfc, const SheetRows& rows) {
    std::vector<std::pair<std::string, std::string>> held;
    if (rfc.empty()) return held;
    const Variant key[] = {Variant(rfc)};
    auto rs = master.open_recordset(p.query, db::RecordsetType::Snapshot, key);
    if (rs.eof()) return held;
    for (const SheetRow& r : rows)
        for (int f = 0; f < rs.field_count(); ++f)
            if (text::same_name(rs.field_name(f), r.field)) {
                held.emplace_back(r.field, shown(r.field, rs.field(f)));
                break;
            }
    return held;
}

// A refused cell: where, why, and what it goes back to.
struct RefusedCell {
    int row;
    std::string field;
    std::string why;
    Variant back;
};

// Refuses every value of the sheet that the store cannot keep and puts back in each refused
// cell what it held before the entry (the changed cell) or what the master database holds for
// the sheet's stored person. Returns the refused cells, already put back.
std::vector<RefusedCell> refuse_unkept(db::Database& master, Worksheet& s, int year, const PersonSheet& p,
                                       const xl::Range& target, const Variant& before) {
    const int col = value_column(year);
    SheetRows rows = sheet_rows(s, col);
    std::vector<RefusedCell> refused;
    {
        Trial trial(master, s, year, p);
        for (const SheetRow& r : rows)
            if (auto why = trial.refusal(r.field, r.shown)) refused.push_back({r.row, r.field, *why, Variant()});
        if (refused.empty()) return refused;
        // The changed cell goes back to what it held, when that can be kept, shown as the
        // stored value reads (a state or a nationality by its name).
        for (RefusedCell& c : refused) {
            if (c.row < target.row() || c.row > target.last_row() || col < target.column() ||
                col > target.last_column())
                continue;
            const std::string held = text::trim(before.text_or_empty());
            if (trial.refusal(c.field, held)) continue;
            const std::string reads = shown(c.field, stored_form(s, year, c.field, held));
            c.back = reads != held ? Variant(reads) : before.is_empty() ? Variant(std::string()) : before;
        }
    }
    // Any other refused cell goes back to what the master holds for the person the sheet names
    // once its refused cells are back: an RFC that was refused is not looked up.
    std::string rfc;
    for (const SheetRow& r : rows)
        if (r.field == "PER_RFC") rfc = r.shown;
    for (const RefusedCell& c : refused)
        if (c.field == "PER_RFC") rfc = text::trim(c.back.text_or_empty());
    const auto held = stored_fields(master, p, rfc, rows);
    for (RefusedCell& c : refused) {
        if (!c.back.is_empty()) continue;
        c.back = Variant(std::string());
        for (const auto& [field, v] : held)
            if (field == c.field) c.back = Variant(v);
    }
    unprotected(s, [&] {
        for (const RefusedCell& c : refused) s.cells(c.row, col).set_value(c.back);
    });
    return refused;
}

void tell_refusal(Worksheet& s, int year, const std::vector<RefusedCell>& refused) {
    const int col = value_column(year);
    std::string told;
    for (const RefusedCell& c : refused) {
        const std::string cell = text::replace_all(s.cells(c.row, col).address(), "$", "");
        const std::string label = text::trim(s.cells(c.row, 1).text());
        told += (told.empty() ? "" : "\n") + std::string("Celda ") + cell + (label.empty() ? "" : " (" + label + ")") +
                ": " + c.why + ".";
    }
    MsgBox("La hoja " + s.name() + " no admite lo escrito; cada celda vuelve a lo que está guardado.\n" + told,
           vbExclamation + vbOKOnly, common::gsTitulo);
}

// ---- the journal of a workbook's entries ----

using person_journal::Journal;
using person_journal::Rows;
using person_journal::Target;

struct Journaled {
    std::weak_ptr<Workbook> book;
    const Workbook* address = nullptr;
    Journal journal;
};

std::vector<Journaled>& journals() {
    static std::vector<Journaled> all;
    return all;
}

// The journal of `wb`, made for the master database `master` when `master` is given; nullptr
// otherwise. Journals of workbooks that are gone are dropped (their files stay for the next
// open or start).
Journal* journal_of(Workbook& wb, const std::string& master = {}) {
    auto& all = journals();
    std::erase_if(all, [](const Journaled& j) { return j.book.expired(); });
    for (auto& j : all)
        if (j.address == &wb) return &j.journal;
    if (master.empty()) return nullptr;
    all.push_back({wb.weak_from_this(), &wb, Journal(wb.full_name(), master)});
    return &all.back().journal;
}

bool names(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The rows one entry writes, and the columns it writes in each. The row of a person (or firm)
// that the master database holds takes only the columns of the fields the user changed
// (`changed`): every report of the year shares that row, and another program may have changed
// its other columns. A row the entry makes takes every field the sheet carries (before 2008
// the writer's whole record). A row the master holds that gets no column is left out.
std::vector<Target> targets(db::Database& m, int year, const PersonSheet& p, const SheetRows& rows,
                            const std::string& rfc, const std::string& firm, const std::vector<std::string>& changed) {
    std::vector<Target> out;
    std::vector<bool> made;
    for (const Destination& d : destinations(year, p)) {
        if (!written(d, year, rows)) continue;
        const std::string& k = d.key == Key::Person ? rfc : firm;
        if (k.empty()) continue;
        Target t{d.table, key_of(d, p, k), {}};
        auto it = std::find_if(out.begin(), out.end(), [&](const Target& o) {
            return o.table == t.table && person_journal::same_key(o.key, t.key);
        });
        if (it == out.end()) {
            made.push_back(person_journal::read_rows(m, t.table, t.key).values.empty());
            it = out.insert(out.end(), std::move(t));
        }
        const bool new_row = made[static_cast<size_t>(it - out.begin())];
        for (const char* column : d.columns) {
            if (is_key(d, column) || names(it->columns, column)) continue;
            const bool on_sheet = sheet_field(rows, field_of(column)) != nullptr;
            if (new_row ? (year < 2008 || on_sheet) : (on_sheet && names(changed, field_of(column))))
                it->columns.emplace_back(column);
        }
    }
    std::vector<Target> kept;
    for (size_t i = 0; i < out.size(); ++i)
        if (made[i] || !out[i].columns.empty()) kept.push_back(std::move(out[i]));
    return kept;
}

const Target* target_of(const std::vector<Target>& ts, const std::string& table, const KeyValues& key) {
    for (const Target& t : ts)
        if (t.table == table && person_journal::same_key(t.key, key)) return &t;
    return nullptr;
}

// ---- the two roads of the store ----

// The value each column of `ts` takes from the sheet, as the store writes it (the journal notes
// it before the store).
void with_values(std::vector<Target>& ts, Worksheet& s, int year, const SheetRows& rows) {
    for (Target& t : ts) {
        t.values.clear();
        for (const std::string& column : t.columns)
            t.values.push_back(stored_form(s, year, field_of(column), field_or_empty(rows, field_of(column))));
    }
}

// From 2008: the columns of `ts`, their values from the sheet, in one transaction.
void store_2008(db::Database& m, const std::vector<Target>& ts) {
    db::Database::Transaction tx(m);
    for (const Target& t : ts) upsert(m, t.table, t.key, t.columns, t.values);
    tx.commit();
}

// Before 2008: one record field as the writers take it (an SQL value): the sheet's value where
// `from_sheet`, otherwise what the master database holds (`stored`, a recordset on the row, or
// nullptr for a row it lacks).
std::string record_field(Worksheet& s, int year, std::string_view field, const SheetRows& rows, db::Recordset* stored,
                         bool from_sheet) {
    const auto sql_text = [](const std::string& v) { return "'" + text::replace_all(v, "'", "''") + "'"; };
    const std::string* on_sheet = from_sheet ? sheet_field(rows, field) : nullptr;
    if (!on_sheet && stored && !stored->eof()) {
        const Variant v = stored->field(std::string(field));
        if (field == "PER_EDO" || field == "REPR_ENTIDADNOT" || field == "DES_NUM")
            return v.is_null() || v.is_empty() || text::trim(v.text_or_empty()).empty() ? "NULL" : text::cstr(v);
        return sql_text(v.text_or_empty());
    }
    const Variant v = stored_form(s, year, field, on_sheet ? *on_sheet : std::string());
    if (field == "PER_EDO" || field == "DES_NUM") return v.is_null() ? "NULL" : text::cstr(v);
    return sql_text(v.text_or_empty());
}

// Throws, saying what was being stored, when the writer left an error text.
void check_writer(common::ReportData& rd, const Destination& d) {
    std::string e = rd.sError();
    if (e == " : ") return;  // GuardaDespacho: both of its statements succeeded
    if (text::trim(e).empty()) return;
    common::log_error("ModPlantilla:" + std::string(d.what), 0, text::replace_all(e, "\r\n", " "));
    throw std::runtime_error("la base de datos no aceptó " + std::string(d.what));
}

// Before 2008: each writer whose row `ts` names writes its whole record, the columns of `ts`
// from the sheet and the rest as the master database holds them. The firm is named on the
// accountant (DES_DES) by the firm's writer after the accountant's.
void store_through_writers(Workbook& wb, Worksheet& s, int year, const PersonSheet& p, const SheetRows& rows,
                           const std::string& rfc, const std::string& firm, const std::vector<Target>& ts) {
    const std::string folder = folder_of(wb);
    auto object = create_object("Tessar.clsExcel");
    auto* rd = dynamic_cast<common::ReportData*>(object.get());
    if (!rd) throw std::runtime_error("Tessar.clsExcel no es el objeto de datos del dictamen");
    rd->set_ElPath(folder.back() == '/' ? folder : folder + "/");
    rd->set_Ejercicio(std::to_string(year));
    const Target* person = target_of(ts, "PERSONA", key_of(kDesDes, p, rfc));
    const bool names_firm = person && names(person->columns, "DES_DES");
    for (const Destination& d : destinations(year, p)) {
        if (!d.guarda || !written(d, year, rows)) continue;
        const std::string& key = d.key == Key::Person ? rfc : firm;
        if (key.empty()) continue;
        const Target* t = target_of(ts, d.table, key_of(d, p, key));
        if (!t && !(names_firm && (d.key == Key::Firm || std::string_view(d.table) == "PERSONA"))) continue;
        auto stored = (rd->*d.lee)(key);
        if (stored && stored->eof()) stored.reset();
        // The notary's state joins the record from 2007 (stored beside it before).
        size_t n = d.columns.size();
        if (std::string_view(d.table) == "ADIREPR" && year <= 2006) --n;
        std::string record;
        for (size_t i = 0; i < n; ++i) {
            const bool from_sheet = !stored || (t && names(t->columns, d.columns[i]));
            record += (i ? "|" : "") + record_field(s, year, d.columns[i], rows, stored.get(), from_sheet);
        }
        if (year > 2006) record += "|";
        (rd->*d.guarda)(key, record);
        check_writer(*rd, d);
    }
    const Target* deed = target_of(ts, "ADIREPR", key_of(kEscritoresR[1], p, rfc));
    if (*p.kind == 'R' && year <= 2006 && deed && names(deed->columns, "REPR_ENTIDADNOT")) {
        common::BaseAbierta base(master_path(wb));
        const Variant code = stored_form(s, year, "REPR_ENTIDADNOT", field_or_empty(rows, "REPR_ENTIDADNOT"));
        base->execute("UPDATE ADIREPR SET REPR_ENTIDADNOT = ? WHERE PER_RFC = ?",
                      std::vector<Variant>{code, Variant(rfc)});
    }
}

// Lists in the sheet's box the RFCs of the master database's people of the sheet's kind and
// chooses `rfc` there, or else keeps the entry the box shows when that person is still there.
void list_people(db::Database& master, Worksheet& s, const PersonSheet& p, const std::string& rfc = {}) {
    xl::Control* box = s.control(std::string("cbo") + p.sheet);
    if (!box) return;
    const std::string chosen = rfc.empty() ? text::trim(box->text()) : rfc;
    std::vector<std::string> rfcs;
    const Variant kind[] = {Variant(p.kind)};
    for (auto rs = master.open_recordset("SELECT PER_RFC FROM PERSONA WHERE PER_TPO = ? ORDER BY PER_RFC",
                                         db::RecordsetType::Snapshot, kind);
         !rs.eof(); rs.move_next())
        rfcs.push_back(rs.field(0).text_or_empty());
    box->set_list(std::move(rfcs));
    const auto& list = box->list();
    for (size_t i = 0; i < list.size(); ++i)
        if (!chosen.empty() && text::same_name(text::trim(list[i]), chosen))
            box->set_list_index(static_cast<int32_t>(i));
}

// From 2008 the boxes beside the coded fields show the entry the sheet's value stands for.
void show_codes_in_boxes(Worksheet& s, int year, const SheetRows& rows) {
    struct Box {
        const char* field;
        const char* box;
    };
    constexpr Box kBoxes[] = {{"PER_EDO", "cboEstado"}, {"REPR_ENTIDADNOT", "cboEntidad"}, {"PER_RES", "cboNacional"}};
    for (const Box& b : kBoxes) {
        xl::Control* c = s.control(b.box);
        const std::string* v = sheet_field(rows, b.field);
        if (!c || !v) continue;
        int32_t index = -1;
        try {
            const Variant code = stored_form(s, year, b.field, *v);
            if (std::string_view(b.field) == "PER_RES") {
                const std::string name = common::nombre_de_nacionalidad(code);
                for (int32_t i = 0; i < c->list_count(); ++i)
                    if (c->list()[static_cast<size_t>(i)] == name && !name.empty()) index = i;
            } else if (!code.is_null() && !code.text_or_empty().empty()) {
                index = number_in(Variant(text::val(code.text_or_empty())));
            }
        } catch (const Refused&) {
        }
        if (index != c->list_index()) c->set_list_index(index);
    }
}

// The failure of a store in the user's words: the disk's cause where it is the disk's, the
// database's state where it is known, never the database's own English text.
std::string failure_text(const std::exception& e, const std::string& master) {
    const auto* vb = dynamic_cast<const VbError*>(&e);
    if (!vb) return e.what();
    if (vb->number() == kErrCannotCreateObject)
        return "no se pudo crear el objeto de datos del dictamen (Tessar.clsExcel)";
    return common::falla_de_base(e, master);
}

void tell_store_failure(Worksheet& s, const std::exception& e, const std::string& master) {
    common::log_error("ModPlantilla:on_change", e);
    MsgBox("No se pudieron guardar los datos de la hoja " + s.name() + ": " + failure_text(e, master),
           vbExclamation + vbOKOnly, common::gsTitulo);
}

}  // namespace

int year_of(Workbook& wb) {
    Worksheet* c = wb.find_sheet("Contribuyente");
    return c ? number_in(c->cells(1, kColParams).value()) : 0;
}

void list_boxes(Workbook& wb) {
    const std::string master = year_of(wb) < 2008 ? master_path(wb) : std::string();
    if (master.empty()) return;
    common::BaseAbierta base(master, {.read_only = true});
    for (const auto& p : kPersonSheets)
        if (Worksheet* s = wb.find_sheet(p.sheet)) list_people(*base, *s, p);
}

namespace {
// Writes into each field row of a sheet (field names in column F, values in column `col`) the
// value of the same name in the current row of `rs`, as the sheet shows it; a field `rs` lacks
// is left as it is.
void fill_rows(Worksheet& s, int col, db::Recordset& rs) {
    const SheetRows rows = sheet_rows(s, col);
    unprotected(s, [&] {
        for (const SheetRow& r : rows)
            for (int f = 0; f < rs.field_count(); ++f) {
                if (!text::same_name(rs.field_name(f), r.field)) continue;
                s.cells(r.row, col).set_value(Variant(shown(r.field, rs.field(f))));
                break;
            }
    });
}

// Fills a person sheet from the person `rfc` of the sheet's kind, with the extra data the sheet
// shows (the accountant's firm, the taxpayer's and the representative's additional rows).
// False, leaving the sheet, when the master database has no such person.
bool fill_person(db::Database& master, Worksheet& s, const PersonSheet& p, const std::string& rfc, int col) {
    if (rfc.empty()) return false;
    const Variant key[] = {Variant(rfc)};
    auto rs = master.open_recordset(p.query, db::RecordsetType::Snapshot, key);
    if (rs.eof()) return false;
    fill_rows(s, col, rs);
    return true;
}

// Fills the firm's fields of the accountant's sheet from the firm `firm`; false without it.
bool fill_firm(db::Database& master, Worksheet& s, const std::string& firm, int col) {
    const Variant key[] = {Variant(firm)};
    auto rs = master.open_recordset("SELECT * FROM DESPACHO WHERE DES_RFC = ?", db::RecordsetType::Snapshot, key);
    if (rs.eof()) return false;
    fill_rows(s, col, rs);
    return true;
}

// Fills a person sheet from the person its box shows (before 2008, values in column B); the
// person's RFC, "" when the master database has no such person.
std::string fill_person_sheet(db::Database& master, Worksheet& s, const PersonSheet& p) {
    xl::Control* box = s.control(std::string("cbo") + p.sheet);
    if (!box) return {};
    const std::string rfc = common::clave_rfc(box->text());
    return fill_person(master, s, p, rfc, 2) ? rfc : std::string();
}

// The rows of the person `rfc` that the sheet `p` filled from are the workbook's too now: a row
// another workbook's entries made unsaved is noted as taken, so that it stays while this
// workbook keeps it.
void take_person(Workbook& wb, const std::string& master, int year, const PersonSheet& p, const std::string& rfc) {
    std::vector<Target> taken;
    for (const Destination& d : destinations(year, p))
        if (d.key == Key::Person && !target_of(taken, d.table, key_of(d, p, rfc)))
            taken.push_back({d.table, key_of(d, p, rfc), {}});
    journal_of(wb, master)->took(taken);
}
}  // namespace

void show_master(Workbook& wb, db::Database& master) {
    const int year = year_of(wb);
    const int col = value_column(year);
    for (const auto& p : kPersonSheets) {
        Worksheet* s = wb.find_sheet(p.sheet);
        if (!s) continue;
        const std::string rfc = common::clave_rfc(field_or_empty(sheet_rows(*s, col), "PER_RFC"));
        if (!fill_person(master, *s, p, rfc, col)) continue;
        if (year >= 2008)
            show_codes_in_boxes(*s, year, sheet_rows(*s, col));
        else
            list_people(master, *s, p, rfc);
    }
}

void fill_from_boxes(Workbook& wb) {
    const std::string master = year_of(wb) < 2008 ? master_path(wb) : std::string();
    if (master.empty()) return;
    common::BaseAbierta base(master, {.read_only = true});
    for (const auto& p : kPersonSheets)
        if (Worksheet* s = wb.find_sheet(p.sheet)) fill_person_sheet(*base, *s, p);
}

void chosen(Workbook& wb, Worksheet& s, xl::Control& control) {
    if (year_of(wb) >= 2008) return;
    const PersonSheet* p = person_sheet(s);
    if (!p || !text::same_name(control.name(), std::string("cbo") + p->sheet)) return;
    const std::string master = master_path(wb);
    if (master.empty()) return;
    std::string rfc;
    {
        common::BaseAbierta base(master, {.read_only = true});
        rfc = fill_person_sheet(*base, s, *p);
    }
    // A person picked in the box is taken as one whose RFC is typed.
    if (!rfc.empty()) take_person(wb, master, year_of(wb), *p, rfc);
}

void entered(Workbook& wb, Worksheet& s, const xl::Range& target, const Variant& before) {
    const PersonSheet* p = person_sheet(s);
    const int year = year_of(wb);
    const int col = value_column(year);
    if (!p || target.column() > col || target.last_column() < col) return;
    std::string master;
    try {
        master = master_path(wb);
        if (master.empty()) {
            // A workbook outside the program keeps its typing to itself; one of the program's
            // years without its master database cannot store it.
            const std::string folder = folder_of(wb);
            if (year >= 2008 || text::trim(folder).empty()) return;
            throw std::runtime_error("no se encontró la base de datos " + master_file(year));
        }
        std::vector<RefusedCell> refused;
        {
            common::BaseAbierta base(master);
            refused = refuse_unkept(*base, s, year, *p, target, before);
            SheetRows rows = sheet_rows(s, col);
            // The fields whose cells the user changed and that stand.
            std::vector<std::string> changed;
            for (const SheetRow& r : rows)
                if (r.row >= target.row() && r.row <= target.last_row() &&
                    std::none_of(refused.begin(), refused.end(), [&](const RefusedCell& c) { return c.row == r.row; }))
                    changed.push_back(r.field);
            // A person or a firm the master database holds brings its fields into the sheet
            // when its RFC is typed, and nothing is written over them.
            const std::string typed_rfc = common::clave_rfc(field_or_empty(rows, "PER_RFC"));
            // The rows the sheet filled from are this workbook's too now: a row another
            // workbook's entries made unsaved is noted as taken, so that it stays.
            bool filled = false;
            if (names(changed, "PER_RFC") && fill_person(*base, s, *p, typed_rfc, col)) {
                changed.clear();
                filled = true;
                take_person(wb, master, year, *p, typed_rfc);
            } else if (names(changed, "DES_RFC")) {
                const std::string typed_firm = common::clave_rfc(field_or_empty(rows, "DES_RFC"));
                filled = fill_firm(*base, s, typed_firm, col);
                if (filled) journal_of(wb, master)->took({{"DESPACHO", {{"DES_RFC", Variant(typed_firm)}}, {}}});
            }
            if (filled) rows = sheet_rows(s, col);
            // Keyed in upper case, as the master database keeps every RFC.
            const std::string rfc = common::clave_rfc(field_or_empty(rows, "PER_RFC"));
            const std::string firm = common::clave_rfc(field_or_empty(rows, "DES_RFC"));
            if (year >= 2008) show_codes_in_boxes(s, year, rows);
            std::vector<Target> ts =
                rfc.empty() ? std::vector<Target>() : targets(*base, year, *p, rows, rfc, firm, changed);
            with_values(ts, s, year, rows);
            if (!ts.empty()) {
                // The rows this store writes are journaled, on disk, before they are written.
                Journal& j = *journal_of(wb, master);
                const std::vector<Rows> now = j.begin_entry(*base, ts);
                try {
                    if (year >= 2008)
                        store_2008(*base, ts);
                    else {
                        base.close();
                        store_through_writers(wb, s, year, *p, rows, rfc, firm, ts);
                    }
                } catch (...) {
                    // Nothing half stored: the rows go back to what they held before the entry.
                    try {
                        common::BaseAbierta again(master);
                        db::Database::Transaction tx(*again);
                        for (size_t i = 0; i < ts.size(); ++i)
                            person_journal::write_rows(*again, ts[i].table, ts[i].key, now[i]);
                        tx.commit();
                        j.end_entry(*again, ts, now);
                    } catch (const std::exception& e) {
                        common::log_error("ModPlantilla:on_change", e);
                    }
                    throw;
                }
                common::BaseAbierta after(master, {.read_only = true});
                j.end_entry(*after, ts, now);
                if (year < 2008) list_people(*after, s, *p, rfc);
            } else if (year < 2008 && filled) {
                list_people(*base, s, *p, rfc);
            }
        }
        if (!refused.empty()) tell_refusal(s, year, refused);
    } catch (const std::exception& e) {
        tell_store_failure(s, e, master);
    }
}

void saved(Workbook& wb) {
    if (Journal* j = journal_of(wb)) j->discard();
    std::erase_if(journals(), [&](const Journaled& j) { return j.address == &wb; });
}

void closed(Workbook& wb) {
    if (Journal* j = journal_of(wb)) j->put_back_and_discard();
    std::erase_if(journals(), [&](const Journaled& j) { return j.address == &wb; });
}

void opened(Workbook& wb) {
    const std::string master = master_path(wb);
    if (master.empty() || wb.full_name().empty()) return;
    person_journal::put_back_left(std::filesystem::path(master).parent_path(), wb.full_name());
    if (!wb.application() || !wb.application()->visible()) return;
    // The report shared people with others: what they changed since its save is what the
    // package will carry, so the sheets show it and the user hears of it now, not at signing.
    try {
        std::vector<Difference> found, unsaved;
        {
            common::BaseAbierta base(master, {.read_only = true});
            found = differences(wb, *base);
            if (found.empty()) return;
            unsaved = held_unsaved(wb, *base, master);
            show_master(wb, *base);
        }
        // A value another report holds unsaved is told as such, not as another report's save.
        std::erase_if(found, [&](const Difference& d) {
            return std::any_of(unsaved.begin(), unsaved.end(),
                               [&](const Difference& u) { return u.sheet == d.sheet && u.cell == d.cell; });
        });
        std::string told;
        if (!found.empty())
            told = "Otro dictamen que comparte personas con este cambió sus datos después de que este se guardó. Las "
                   "hojas muestran ahora lo que guarda la base de datos del ejercicio, que es lo que llevará el "
                   "paquete:\n" +
                   describe(found) + "\nGuarde el dictamen para conservar estos datos en sus hojas.";
        if (!unsaved.empty())
            told += std::string(told.empty() ? "" : "\n\n") +
                    "Otro dictamen que comparte personas con este tiene datos sin guardar, que las hojas muestran "
                    "ahora:\n" +
                    describe(unsaved) +
                    "\nEl paquete no llevará esos datos mientras ese dictamen no se guarde o se cierre sin guardar.";
        MsgBox(told, vbInformation + vbOKOnly, common::gsTitulo);
    } catch (const std::exception& e) {
        common::log_error("ModPlantilla:opened", e);
    }
}

std::string describe(const std::vector<Difference>& found) {
    std::string told;
    for (const Difference& d : found) {
        told += (told.empty() ? "" : "\n") + d.sheet + ", celda " + d.cell + (d.label.empty() ? "" : " (" + d.label + ")");
        told += !d.why.empty() ? ": " + d.why + "."
                               : ": la hoja muestra \"" + d.on_sheet + "\" y la base de datos guarda \"" + d.in_master +
                                     "\".";
    }
    return told;
}

namespace {
// A field's value as the store keeps it, read back as the sheet shows it: two texts that stand
// for one stored value (an RFC in another case, a state by its name or its place) compare equal.
std::string as_kept(Worksheet& s, int year, const std::string& field, const std::string& value) {
    try {
        return text::trim(shown(field, stored_form(s, year, field, value)));
    } catch (const Refused&) {
        return value;
    }
}

Difference difference_at(Worksheet& s, int row, int col, std::string on_sheet, std::string in_master,
                         std::string why = {}) {
    return {s.name(),          text::replace_all(s.cells(row, col).address(), "$", ""), text::trim(s.cells(row, 1).text()),
            std::move(on_sheet), std::move(in_master), std::move(why)};
}

// Calls `visit(person sheet, its worksheet, its rows, year, value column)` for each person sheet
// the workbook holds, its rows read from the value column of the workbook's year.
template <class Visit>
void each_person_sheet(Workbook& wb, Visit visit) {
    const int year = year_of(wb);
    const int col = value_column(year);
    for (const auto& p : kPersonSheets)
        if (Worksheet* s = wb.find_sheet(p.sheet)) visit(p, *s, sheet_rows(*s, col), year, col);
}
}  // namespace

std::vector<Difference> differences(Workbook& wb, db::Database& master) {
    std::vector<Difference> found;
    each_person_sheet(wb, [&](const PersonSheet& p, Worksheet& s, const SheetRows& rows, int year, int col) {
        const std::string rfc = common::clave_rfc(field_or_empty(rows, "PER_RFC"));
        if (rfc.empty()) return;
        const Variant key[] = {Variant(rfc)};
        auto rs = master.open_recordset(p.query, db::RecordsetType::Snapshot, key);
        if (rs.eof()) return;  // the package names a person it lacks
        for (const SheetRow& r : rows)
            for (int f = 0; f < rs.field_count(); ++f) {
                if (!text::same_name(rs.field_name(f), r.field)) continue;
                const std::string held = text::trim(shown(r.field, rs.field(f)));
                if (as_kept(s, year, r.field, r.shown) != as_kept(s, year, r.field, held))
                    found.push_back(difference_at(s, r.row, col, r.shown, held));
                break;
            }
    });
    return found;
}

std::vector<Difference> held_unsaved(Workbook& wb, db::Database& master, const std::string& master_file) {
    std::vector<Difference> found;
    const auto unsaved = person_journal::unsaved_elsewhere(master, master_file, wb.full_name());
    if (unsaved.empty()) return found;
    each_person_sheet(wb, [&](const PersonSheet& p, Worksheet& s, const SheetRows& rows, int year, int col) {
        const std::string rfc = common::clave_rfc(field_or_empty(rows, "PER_RFC"));
        const std::string firm = common::clave_rfc(field_or_empty(rows, "DES_RFC"));
        for (const Destination& d : destinations(year, p)) {
            const std::string& k = d.key == Key::Person ? rfc : firm;
            if (k.empty()) continue;
            const KeyValues key = key_of(d, p, k);
            for (const auto& u : unsaved) {
                if (u.table != d.table || !person_journal::same_key(u.key, key)) continue;
                if (std::none_of(d.columns.begin(), d.columns.end(), [&](const char* c) { return u.column == c; }))
                    continue;
                for (const SheetRow& r : rows) {
                    if (r.field != field_of(u.column)) continue;
                    const std::string cell = text::replace_all(s.cells(r.row, col).address(), "$", "");
                    if (std::any_of(found.begin(), found.end(),
                                    [&](const Difference& f) { return f.sheet == s.name() && f.cell == cell; }))
                        break;
                    found.push_back(difference_at(
                        s, r.row, col, r.shown, {},
                        "el dictamen " + u.workbook.filename().string() + " tiene sin guardar \"" +
                            text::trim(u.value.text_or_empty()) + "\""));
                    break;
                }
            }
        }
    });
    return found;
}

std::vector<Difference> outside_cp1252(Workbook& wb) {
    std::vector<Difference> found;
    each_person_sheet(wb, [&](const PersonSheet&, Worksheet& s, const SheetRows& rows, int, int col) {
        for (const SheetRow& r : rows)
            if (std::string why = text::cp1252_lacks(r.shown); !why.empty())
                found.push_back(difference_at(s, r.row, col, r.shown, {}, std::move(why)));
    });
    return found;
}

}  // namespace korvel::data::person_sheets
