#include "data/macros.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/report_data.h"
#include "common/text_utils.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/plantilla.h"
#include "data/sheet_columns.h"
#include "data/tsv.h"
#include "platform/components/components.h"
#include "platform/db/database.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/macros.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {

namespace {

using xl::Workbook;
using xl::Worksheet;

constexpr int kColKeyOnDataSheet = kColDataKey;  // F

int number_in(const Variant& v) {
    try {
        return static_cast<int>(std::lround(v.to_double()));
    } catch (...) {
        return 0;
    }
}

// Runs `body` on `sheet` with its protection lifted, and protects it again afterwards.
template <class F>
void unprotected(Worksheet& sheet, F&& body) {
    const bool was = sheet.protect_contents();
    const std::string password = common::worksheet_password();
    if (was) sheet.unprotect(password);
    try {
        body();
    } catch (...) {
        if (was) sheet.protect(password);
        throw;
    }
    if (was) sheet.protect(password);
}

// An annex or questionnaire sheet: it carries its last column in CZ3.
bool is_annex_sheet(Worksheet& s) {
    const Variant v = s.cells(3, kColControl).value();
    return v.is_number() || (v.is_string() && !v.str().empty());
}

// The row of an attribute key on a data sheet (rows 1 to the sheet's last row: G3 on Carta,
// H3 elsewhere); 0 when the sheet does not carry the key.
int data_sheet_row(Worksheet& s, std::string_view key) {
    const int last = number_in(s.cells(3, s.name() == "Carta" ? 7 : kColParams).value());
    for (int r = 1; r <= last; ++r)
        if (s.cells(r, kColKeyOnDataSheet).value().text_or_empty() == key) return r;
    return 0;
}

void answer_on_generales(Workbook& wb, std::string_view key, const char* answer) {
    Worksheet* g = wb.find_sheet("Generales");
    if (!g) return;
    const int row = data_sheet_row(*g, key);
    if (!row) return;
    const int year = number_in(wb.sheet("Contribuyente").cells(1, kColParams).value());
    unprotected(*g, [&] { g->cells(row, year >= 2008 ? 3 : 2).set_value(Variant(answer)); });
}

// The people of the fiscal year's master database (program folder in Contribuyente H4),
// through the header lock. Years before 2008 choose a person on each person sheet from a box.
struct PersonSheet {
    const char* sheet;
    const char* kind;  // PER_TPO
    const char* query;
};
const PersonSheet kPersonSheets[] = {
    {"Contribuyente", "E", common::kConsultaContribuyente},
    {"Contador", "C", common::kConsultaContador},
    {"Representante", "R", common::kConsultaRepresentante},
};

int workbook_year(Workbook& wb) { return number_in(wb.sheet("Contribuyente").cells(1, kColParams).value()); }

std::string master_path(Workbook& wb) {
    const std::string folder = wb.sheet("Contribuyente").cells(4, kColParams).value().text_or_empty();
    const int year = workbook_year(wb);
    if (folder.empty() || year < 1997) return {};
    const std::string file = common::path_in(folder, master_file(year));
    return std::filesystem::exists(file) ? file : std::string();
}

// A state is stored as its place in the list of states counted from 0 (AGUASCALIENTES is 0),
// as the package's printout reads it back. The name of a stored code, "" when none.
std::string state_name(const Variant& code) {
    if (code.is_null() || code.is_empty() || !text::is_numeric(code)) return {};
    return common::fnNombreEstado(static_cast<int16_t>(number_in(code) + 1));
}
// The code of a state typed by its name (or typed as its code); Null when nothing is typed.
// Throws, naming the text, when it is neither.
Variant state_code(const std::string& typed) {
    const std::string t = text::trim(typed);
    if (t.empty()) return Variant::null();
    for (int16_t i = 1; i <= 32; ++i)
        if (text::same_name(common::fnNombreEstado(i), t)) return Variant(static_cast<int32_t>(i - 1));
    if (text::is_numeric(Variant(t)) && !state_name(Variant(t)).empty())
        return Variant(static_cast<int32_t>(number_in(Variant(t))));
    throw std::runtime_error("\"" + t + "\" no es una entidad federativa del catálogo");
}

// The nationality's letter for what a sheet shows or the user typed (its name); throws, naming
// the text, when it is no nationality.
std::string nationality_letter(const std::string& typed) {
    const auto letter = common::letra_de_nacionalidad(typed);
    if (!letter)
        throw std::runtime_error("\"" + text::trim(typed) + "\" no es una nacionalidad: escriba " +
                                 common::kNacionalidades[1] + " o " + common::kNacionalidades[0]);
    return *letter;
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

// Fills the rows of a person sheet (field names in column F, values in column B) from the
// person whose RFC its box shows.
void fill_person_sheet(db::Database& master, Worksheet& s, const PersonSheet& p) {
    xl::Control* box = s.control(std::string("cbo") + p.sheet);
    if (!box || box->text().empty()) return;
    std::string rfc = box->text();
    while (!rfc.empty() && rfc.back() == ' ') rfc.pop_back();
    if (rfc.empty()) return;
    const Variant key[] = {Variant(rfc)};
    auto rs = master.open_recordset(p.query, db::RecordsetType::Snapshot, key);
    if (rs.eof()) return;
    const int last = number_in(s.cells(3, kColParams).value());
    unprotected(s, [&] {
        for (int r = 1; r <= last; ++r) {
            std::string field = s.cells(r, kColKeyOnDataSheet).value().text_or_empty();
            if (field.empty()) continue;
            if (field == "PER_REG") field = "PER_EXT";  // the accountant's registration number
            for (int f = 0; f < rs.field_count(); ++f) {
                if (!text::same_name(rs.field_name(f), field)) continue;
                s.cells(r, 2).set_value(Variant(shown(field, rs.field(f))));
                break;
            }
        }
    });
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
        if (!chosen.empty() && text::trim(list[i]) == chosen) box->set_list_index(static_cast<int32_t>(i));
}

Variant inicializacion(Workbook& wb) {
    Worksheet& c = wb.sheet("Contribuyente");
    const std::string year = c.cells(1, kColParams).value().text_or_empty();
    const int type = number_in(c.cells(2, kColParams).value());
    if (Worksheet* g = wb.find_sheet("Generales"))
        unprotected(*g, [&] { g->cells(1, 1).set_value(Variant("DATOS GENERALES DEL EJERCICIO " + year)); });
    if (Worksheet* k = wb.find_sheet("Carta")) {
        const int row = data_sheet_row(*k, "CAR_TIPDIC");
        const int y = number_in(c.cells(1, kColParams).value());
        if (row && y >= kFirstYear && y <= kLastYear && type >= 1 && type <= kReportTypes) {
            const std::string name = template_layout(y, type).nombre;
            unprotected(*k, [&] { k->cells(row, 2).set_value(Variant(name)); });
        }
    }
    // The person boxes list the RFCs of the master database's people of their kind.
    const std::string master = workbook_year(wb) < 2008 ? master_path(wb) : std::string();
    if (!master.empty()) {
        common::BaseAbierta base(master, {.read_only = true});
        for (const auto& p : kPersonSheets)
            if (Worksheet* s = wb.find_sheet(p.sheet)) list_people(*base, *s, p);
    }
    return {};
}

Variant asigna_indices_generales(Workbook& wb) {
    Worksheet* g = wb.find_sheet("Generales");
    if (!g) return {};
    const int last = number_in(g->cells(3, kColParams).value());
    unprotected(*g, [&] {
        int n = 0;
        for (int r = 11; r <= last; ++r)
            if (!g->cells(r, kColKeyOnDataSheet).value().text_or_empty().empty())
                g->cells(r, 7).set_value(Variant(static_cast<double>(++n)));
    });
    return {};
}

Variant llenado_externo(Workbook& wb) {
    // Years before 2008: the person sheets take the data of the person chosen in their box.
    const std::string master = workbook_year(wb) < 2008 ? master_path(wb) : std::string();
    if (!master.empty()) {
        common::BaseAbierta base(master, {.read_only = true});
        for (const auto& p : kPersonSheets)
            if (Worksheet* s = wb.find_sheet(p.sheet)) fill_person_sheet(*base, *s, p);
    }
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        Worksheet& s = wb.sheet(i);
        if (!is_annex_sheet(s)) continue;
        int last = 0;
        const int limit = std::max(number_in(s.cells(4, kColControl).value()), kFirstAnnexRow) + 500;
        // The kind column read a stretch of rows at a time, each row looked up once.
        constexpr int64_t kStretch = 4096;
        for (int64_t from = kFirstAnnexRow; from <= limit; from += kStretch) {
            const auto to = static_cast<int32_t>(std::min<int64_t>(limit, from + kStretch - 1));
            const xl::Block kinds =
                s.range(s.cells(static_cast<int32_t>(from), kColRowKind), s.cells(to, kColRowKind)).values();
            for (int32_t i = 0; i < kinds.rows; ++i)
                if (!kinds.at(i, 0).text_or_empty().empty()) last = static_cast<int>(from) + i;
        }
        if (last && last != number_in(s.cells(4, kColControl).value()))
            unprotected(s, [&] { s.cells(4, kColControl).set_value(Variant(static_cast<double>(last))); });
    }
    return {};
}

Variant dic_especial(Workbook& wb, const Variant& code) {
    const int situation = number_in(code);
    Worksheet& c = wb.sheet("Contribuyente");
    unprotected(c, [&] { c.cells(9, kColParams).set_value(Variant(std::to_string(situation))); });
    if (situation == 4) answer_on_generales(wb, "CUA_FIDEICO", "SI");
    if (situation == 5) answer_on_generales(wb, "CUA_FORASPA", "SI");
    return {};
}

Variant mensaje(std::span<const Variant> args) {
    const std::string text = args.size() > 0 ? args[0].text_or_empty() : std::string();
    const int style = args.size() > 1 ? number_in(args[1]) : 0;
    const std::string title = args.size() > 2 ? args[2].text_or_empty() : common::gsTitulo;
    return Variant(MsgBox(text, style, title));
}

std::optional<Variant> run(xl::Application&, Workbook& wb, std::string_view macro, std::span<const Variant> args) {
    if (text::same_name(macro, "Inicializacion")) return inicializacion(wb);
    if (text::same_name(macro, "AsignaIndicesGenerales")) return asigna_indices_generales(wb);
    if (text::same_name(macro, "LlenadoExterno")) return llenado_externo(wb);
    if (text::same_name(macro, "DicEspecial")) return dic_especial(wb, args.empty() ? Variant() : args[0]);
    if (text::same_name(macro, "Mensaje")) return mensaje(args);
    return std::nullopt;
}

// From 2008 the person sheets are typed into (column C) rather than chosen from a box. What is
// typed is carried into the year's master database, keyed by the sheet's RFC, where the
// package takes its people from: PERSONA, and the taxpayer's foreign data (ADICONTRI), the
// representative's deed (ADIREPR) and the accountant's firm (DESPACHO, and DES_DES of the
// accountant). Only the columns below are written, with their values bound.
struct PersonTable {
    const char* table;
    const char* key_column;
    std::vector<std::string_view> columns;
};
const PersonTable kPersonaColumns{"PERSONA", "PER_RFC",
                                  {"PER_NOM", "PER_CURP", "PER_DOM", "PER_COL", "PER_DEL", "PER_POB", "PER_COD",
                                   "PER_TEL", "PER_EDO", "PER_EXT", "PER_RES", "PER_MAIL"}};
const PersonTable kAdicontri{"ADICONTRI", "PER_RFC",
                             {"CONTRI_RAZON", "CONTRI_DOM", "CONTRI_PAIS", "CONTRI_IDENT", "CONTRI_ACTIVIDAD",
                              "CONTRI_SECTOR"}};
const PersonTable kAdirepr{"ADIREPR", "PER_RFC",
                           {"REPR_NOESCRITURA", "REPR_NONOTARIA", "REPR_FECCERTPOD", "REPR_FECAPOSTILLA",
                            "REPR_ENTIDADNOT"}};
const PersonTable kDespacho{"DESPACHO", "DES_RFC", {"DES_NOM", "DES_COL", "DES_NUM", "DES_TEL"}};

// The position of `shown` in the list of the sheet's box `box`, as the code stored for it; a
// number typed in its place is taken as the code. Null when neither.
Variant code_of(Worksheet& s, const char* box, const std::string& shown) {
    if (shown.empty()) return Variant::null();
    if (xl::Control* c = s.control(box)) {
        const auto& list = c->list();
        for (size_t i = 0; i < list.size(); ++i)
            if (text::same_name(text::trim(list[i]), shown)) return Variant(static_cast<int32_t>(i));
    }
    if (text::is_numeric(Variant(shown))) return Variant(static_cast<int32_t>(number_in(Variant(shown))));
    return Variant::null();
}

// The value a sheet row stands for in its table column.
Variant stored_value(Worksheet& s, std::string_view column, const std::string& shown) {
    if (column == "PER_EDO") return code_of(s, "cboEstado", shown);
    if (column == "REPR_ENTIDADNOT") {
        const Variant code = code_of(s, "cboEntidad", shown);
        return code.is_null() ? Variant(shown) : Variant(code.text_or_empty());
    }
    if (column == "PER_RES") return Variant(nationality_letter(shown));
    if (column == "DES_NUM") return shown.empty() ? Variant::null() : Variant(text::val(shown));
    return Variant(shown);
}

// Inserts or updates the row of `t` whose key is `key` (and, in PERSONA, whose kind is `kind`)
// with the sheet's values of its columns.
void upsert(db::Database& master, Worksheet& s, const PersonTable& t, const std::string& key, const char* kind,
            const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> columns;
    std::vector<Variant> values;
    for (const auto& [field, shown] : fields)
        for (std::string_view c : t.columns)
            if (text::same_name(c, field)) {
                columns.emplace_back(c);
                values.push_back(stored_value(s, c, shown));
            }
    if (columns.empty()) return;
    const bool persona = std::string_view(t.table) == "PERSONA";
    std::string where = std::string(" WHERE ") + t.key_column + " = ?" + (persona ? " AND PER_TPO = ?" : "");
    std::vector<Variant> keys{Variant(key)};
    if (persona) keys.emplace_back(std::string(kind));
    const bool exists =
        !master.open_recordset(std::string("SELECT ") + t.key_column + " FROM " + t.table + where,
                               db::RecordsetType::Snapshot, keys)
             .eof();
    if (exists) {
        std::string sql = std::string("UPDATE ") + t.table + " SET ";
        for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + " = ?";
        values.insert(values.end(), keys.begin(), keys.end());
        master.execute(sql + where, values);
        return;
    }
    std::string sql = std::string("INSERT INTO ") + t.table + " (" + t.key_column + (persona ? ", PER_TPO" : "");
    std::string marks = persona ? "?, ?" : "?";
    for (const auto& c : columns) {
        sql += ", " + c;
        marks += ", ?";
    }
    values.insert(values.begin(), keys.begin(), keys.end());
    master.execute(sql + ") VALUES (" + marks + ")", values);
}

// The rows of a person sheet that carry a field: row, field name (the accountant's
// registration number is PER_EXT) and the value as the sheet shows it in `value_col`.
struct SheetRow {
    int row;
    std::string field;
    std::string shown;
};
std::vector<SheetRow> sheet_rows(Worksheet& s, int value_col) {
    std::vector<SheetRow> rows;
    const int last = number_in(s.cells(3, kColParams).value());
    for (int r = 1; r <= last; ++r) {
        std::string field = text::ucase(text::trim(s.cells(r, kColKeyOnDataSheet).value().text_or_empty()));
        if (field.empty()) continue;
        if (field == "PER_REG") field = "PER_EXT";
        rows.push_back({r, std::move(field), text::trim(s.cells(r, value_col).text())});
    }
    return rows;
}

void carry_person_sheet(Workbook& wb, Worksheet& s, const PersonSheet& p) {
    const std::string master = master_path(wb);
    if (master.empty()) return;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string rfc, firm;
    for (SheetRow& r : sheet_rows(s, kColFirstData)) {
        if (r.field == "PER_RFC") rfc = r.shown;
        if (r.field == "DES_RFC") firm = r.shown;
        fields.emplace_back(std::move(r.field), std::move(r.shown));
    }
    if (rfc.empty()) return;  // nobody to store the values under yet
    common::BaseAbierta base(master);
    db::Database::Transaction transaction(*base);
    upsert(*base, s, kPersonaColumns, rfc, p.kind, fields);
    if (*p.kind == 'E') upsert(*base, s, kAdicontri, rfc, p.kind, fields);
    if (*p.kind == 'R') upsert(*base, s, kAdirepr, rfc, p.kind, fields);
    if (*p.kind == 'C' && !firm.empty()) {
        upsert(*base, s, kDespacho, firm, p.kind, fields);
        base->execute("UPDATE PERSONA SET DES_DES = ? WHERE PER_RFC = ? AND PER_TPO = 'C'",
                      std::vector<Variant>{Variant(firm), Variant(rfc)});
    }
    transaction.commit();
}

// ---- before 2008: the person sheets through the data classes' writers ----
//
// A person sheet of 2003 to 2007 shows one person of the year's master database: its box
// ("cbo" + sheet) lists the RFCs of the people of the sheet's kind, and choosing one fills the
// sheet (column B) with that person's data. Typing on the sheet stores the sheet's person, once
// its RFC is typed, through the report data object "Tessar.clsExcel" that the templates' macros
// share with outside callers: PERSONA through GuardaContribuyente, GuardaContador or
// GuardaRepresentante, then the taxpayer's additional data (GuardaContribuyente2, from 2007,
// when the sheet carries the economic sector), the accountant's firm (GuardaDespacho, which
// also names it on the accountant) and the representative's deed (GuardaRepresentante2). A
// field the sheet does not carry keeps what the master database holds. The RFC then joins the
// box's list and is chosen there. A failure tells the user which sheet and what failed.

// The fields of a writer's record in its order, by the sheet's field names (the accountant's
// registration number is PER_EXT). Codes and amounts go as numbers, the rest as texts.
const std::vector<const char*> kRecordContribuyente{"PER_NOM", "PER_RFC", "PER_CURP", "PER_DOM",
                                                    "PER_COL", "PER_DEL", "PER_POB",  "PER_COD",
                                                    "PER_EDO", "PER_EXT", "PER_TEL"};
const std::vector<const char*> kRecordContador{"PER_NOM", "PER_RFC", "PER_CURP", "PER_EXT", "PER_DOM", "PER_COL",
                                               "PER_DEL", "PER_POB", "PER_COD",  "PER_EDO", "PER_TEL"};
const std::vector<const char*> kRecordRepresentante{"PER_NOM", "PER_RFC", "PER_CURP", "PER_DOM",
                                                    "PER_COL", "PER_DEL", "PER_POB",  "PER_COD",
                                                    "PER_EDO", "PER_RES", "PER_TEL"};
const std::vector<const char*> kRecordDespacho{"DES_COL", "DES_NOM", "DES_NUM", "DES_TEL"};
const std::vector<const char*> kRecordContribuyente2{"CONTRI_RAZON", "CONTRI_DOM", "CONTRI_PAIS", "CONTRI_IDENT",
                                                     "CONTRI_ACTIVIDAD", "CONTRI_SECTOR"};
const std::vector<const char*> kRecordRepresentante2{"PER_RFC",      "REPR_NOESCRITURA", "REPR_NONOTARIA",
                                                     "REPR_FECCERTPOD", "REPR_NOFIREP", "REPR_FECAPOSTILLA",
                                                     "REPR_ENTIDADNOT"};

using SheetFields = std::vector<std::pair<std::string, std::string>>;  // field, text as shown

const std::string* sheet_field(const SheetFields& fields, std::string_view name) {
    for (const auto& [f, v] : fields)
        if (f == name) return &v;
    return nullptr;
}

// A text as the writers take it: in single quotes, a quote inside written twice. "|" parts
// a record's fields, so it cannot stand in a value.
std::string sql_text(const std::string& field, const std::string& v) {
    if (v.find('|') != std::string::npos)
        throw std::runtime_error("el dato " + field + " no puede llevar el carácter \"|\"");
    return "'" + text::replace_all(v, "'", "''") + "'";
}

// One record field: the sheet's value where the sheet carries the field, otherwise what the
// master database holds (`stored`, a recordset on the person's row, or nullptr).
std::string record_field(std::string_view field, const SheetFields& sheet, db::Recordset* stored) {
    const std::string name(field);
    std::string typed;
    const std::string* on_sheet = sheet_field(sheet, field);
    if (on_sheet) {
        typed = *on_sheet;
    } else if (stored && !stored->eof()) {
        const Variant v = stored->field(name);
        if (field == "PER_EDO" || field == "REPR_ENTIDADNOT" || field == "DES_NUM")
            return v.is_null() || v.is_empty() || text::trim(v.text_or_empty()).empty() ? "NULL" : text::cstr(v);
        return sql_text(name, v.text_or_empty());
    }
    if (field == "PER_EDO") {
        const Variant code = state_code(typed);
        return code.is_null() ? "NULL" : text::cstr(code);
    }
    if (field == "REPR_ENTIDADNOT") {
        const Variant code = state_code(typed);
        return code.is_null() ? "''" : "'" + text::cstr(code) + "'";
    }
    if (field == "DES_NUM") {
        if (text::trim(typed).empty()) return "NULL";
        return text::cstr(Variant(text::val(typed)));
    }
    if (field == "PER_RES") return sql_text(name, nationality_letter(typed));
    return sql_text(name, typed);
}

// The record of `fields` ("|" after each field from 2007, as the writers expect).
std::string record(const std::vector<const char*>& fields, size_t count, const SheetFields& sheet,
                   db::Recordset* stored, int year) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? "|" : "") + record_field(fields[i], sheet, stored);
    return year > 2006 ? out + "|" : out;
}

// Throws, saying what was being stored, when the writer left an error text.
void check_writer(common::ReportData& rd, const char* what) {
    std::string e = rd.sError();
    if (e == " : ") return;  // GuardaDespacho: both of its statements succeeded
    if (text::trim(e).empty()) return;
    throw std::runtime_error(std::string(what) + ": " + text::replace_all(e, "\r\n", " "));
}

// The person's stored row through one of the object's readers; nullptr when there is none.
using Reader = common::ReportData::Filas (common::ReportData::*)(const std::string&);
common::ReportData::Filas read_row(common::ReportData& rd, Reader reader, const std::string& key) {
    auto rows = (rd.*reader)(key);
    if (rows && rows->eof()) rows.reset();
    return rows;
}

void store_person_sheet(Workbook& wb, Worksheet& s, const PersonSheet& p) {
    const std::string folder = wb.sheet("Contribuyente").cells(4, kColParams).value().text_or_empty();
    if (text::trim(folder).empty()) return;  // a workbook outside the program: nowhere to store
    const int year = workbook_year(wb);
    const std::string master = master_path(wb);
    if (master.empty()) throw std::runtime_error("no se encontró la base de datos " + master_file(year));
    SheetFields fields;
    for (SheetRow& r : sheet_rows(s, 2)) fields.emplace_back(std::move(r.field), std::move(r.shown));
    const std::string* rfc = sheet_field(fields, "PER_RFC");
    if (!rfc || rfc->empty()) return;  // nobody to store the values under yet

    auto object = create_object("Tessar.clsExcel");
    auto* rd = dynamic_cast<common::ReportData*>(object.get());
    if (!rd) throw std::runtime_error("Tessar.clsExcel no es el objeto de datos del dictamen");
    rd->set_ElPath(folder.back() == '/' ? folder : folder + "/");
    rd->set_Ejercicio(std::to_string(year));
    const std::string key = *rfc;
    switch (*p.kind) {
        case 'E': {
            auto stored = read_row(*rd, &common::ReportData::Contribuyente, key);
            std::string r = record(kRecordContribuyente, kRecordContribuyente.size(), fields, stored.get(), year);
            rd->GuardaContribuyente(key, r);
            check_writer(*rd, "los datos del contribuyente");
            if (sheet_field(fields, "CONTRI_SECTOR") && year > 2006) {
                auto extra = read_row(*rd, &common::ReportData::Contribuyente2, key);
                r = record(kRecordContribuyente2, kRecordContribuyente2.size(), fields, extra.get(), year);
                rd->GuardaContribuyente2(key, r);
                check_writer(*rd, "los datos adicionales del contribuyente");
            }
            break;
        }
        case 'C': {
            auto stored = read_row(*rd, &common::ReportData::Contador, key);
            std::string r = record(kRecordContador, kRecordContador.size(), fields, stored.get(), year);
            rd->GuardaContador(key, r);
            check_writer(*rd, "los datos del contador");
            const std::string* firm = sheet_field(fields, "DES_RFC");
            if (firm && !firm->empty()) {
                auto known = read_row(*rd, &common::ReportData::Despacho, *firm);
                r = record(kRecordDespacho, kRecordDespacho.size(), fields, known.get(), year);
                rd->GuardaDespacho(*firm, r);
                check_writer(*rd, "los datos del despacho");
            }
            break;
        }
        case 'R': {
            auto stored = read_row(*rd, &common::ReportData::Representante, key);
            std::string r = record(kRecordRepresentante, kRecordRepresentante.size(), fields, stored.get(), year);
            rd->GuardaRepresentante(key, r);
            check_writer(*rd, "los datos del representante legal");
            auto deed = read_row(*rd, &common::ReportData::Representante2, key);
            // The notary's state joins the writer's record from 2007; before, it is stored
            // beside it, as the sheet carries it in every year.
            const size_t n = year > 2006 ? kRecordRepresentante2.size() : kRecordRepresentante2.size() - 1;
            r = record(kRecordRepresentante2, n, fields, deed.get(), year);
            rd->GuardaRepresentante2(key, r);
            check_writer(*rd, "los datos de la escritura del representante legal");
            if (year <= 2006 && sheet_field(fields, "REPR_ENTIDADNOT")) {
                const Variant code = state_code(*sheet_field(fields, "REPR_ENTIDADNOT"));
                common::BaseAbierta base(master);
                base->execute("UPDATE ADIREPR SET REPR_ENTIDADNOT = ? WHERE PER_RFC = ?",
                              std::vector<Variant>{Variant(code.is_null() ? std::string() : text::cstr(code)),
                                                   Variant(key)});
            }
            break;
        }
        default: return;
    }
    // The person joins the box's list, chosen there.
    common::BaseAbierta base(master, {.read_only = true});
    list_people(*base, s, p, key);
}

// Reports a failure to store a person sheet: the typing stands, the user learns what the
// master database did not take.
void tell_store_failure(Worksheet& s, const std::exception& e) {
    common::log_error("ModPlantilla:on_change", e);
    MsgBox("No se pudieron guardar los datos de la hoja " + s.name() + ": " + e.what(), vbExclamation + vbOKOnly,
           common::gsTitulo);
}

// Before 2008, a person chosen in a person sheet's box fills the sheet.
void choose_person(Workbook& wb, Worksheet& s, xl::Control& control) {
    if (workbook_year(wb) >= 2008) return;
    for (const auto& p : kPersonSheets) {
        if (s.name() != p.sheet || !text::same_name(control.name(), std::string("cbo") + p.sheet)) continue;
        const std::string master = master_path(wb);
        if (master.empty()) return;
        common::BaseAbierta base(master, {.read_only = true});
        fill_person_sheet(*base, s, p);
    }
}

// ---- a typed value that its field cannot keep ----
//
// Every entry on a person sheet is checked before the sheet is stored. A value that its field
// cannot keep (a nationality or state outside its list, a "|" before 2008, a text wider than
// its column of the master database) is refused at once, in one message that names its cell
// and what the field accepts, and the cell goes back to what the master database holds for it
// (empty when it holds nothing). The rest of the sheet is then stored as typed, so that after
// every entry the sheet and the master database agree, and a refused value is told once.

// The widths of the text columns of the people's tables, by column name.
using Widths = std::vector<std::pair<std::string, int>>;
Widths text_widths(db::Database& master) {
    Widths widths;
    for (const char* table : {"PERSONA", "ADICONTRI", "ADIREPR", "DESPACHO"}) {
        if (!master.has_table(table)) continue;
        for (const db::FieldDef& f : master.table_fields(table))
            if (f.type == db::FieldType::Text) widths.emplace_back(text::ucase(f.name), f.size);
    }
    return widths;
}

// Why the field cannot keep `shown`, in the words of what it accepts; empty when it can.
std::string refusal(Worksheet& s, int year, const SheetRow& r, const Widths& widths) {
    if (r.shown.empty()) return {};
    try {
        if (year >= 2008) {
            if (r.field == "PER_EDO" && stored_value(s, r.field, r.shown).is_null())
                return "\"" + r.shown + "\" no es una entidad federativa del catálogo";
            stored_value(s, r.field, r.shown);
        } else {
            record_field(r.field, {{r.field, r.shown}}, nullptr);
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    // The codes are stored as numbers or letters; every other field as the text typed.
    for (const char* coded : {"PER_EDO", "PER_RES", "DES_NUM", "REPR_ENTIDADNOT"})
        if (r.field == coded) return {};
    for (const auto& [column, width] : widths) {
        if (column != r.field) continue;
        const auto typed = text::char_count(r.shown);
        if (typed <= static_cast<size_t>(width)) return {};
        return "el campo " + r.field + " admite a lo más " + std::to_string(width) + " caracteres y se escribieron " +
               std::to_string(typed);
    }
    return {};
}

// What the master database holds for each field of the sheet's person (by the RFC the sheet
// shows), as the sheet shows it; empty without such a person.
std::vector<std::pair<std::string, std::string>> stored_fields(db::Database& master, const PersonSheet& p,
                                                               const std::vector<SheetRow>& rows) {
    std::vector<std::pair<std::string, std::string>> held;
    std::string rfc;
    for (const SheetRow& r : rows)
        if (r.field == "PER_RFC") rfc = r.shown;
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

// Refuses, in one message, every value of the sheet that its field cannot keep, and puts
// back what the master database holds in each refused cell.
void refuse_unkept_values(Workbook& wb, Worksheet& s, const PersonSheet& p, int value_col) {
    const int year = workbook_year(wb);
    std::vector<SheetRow> rows = sheet_rows(s, value_col);
    const std::string master = master_path(wb);
    std::optional<common::BaseAbierta> base;
    if (!master.empty()) base.emplace(master, db::OpenOptions{.read_only = true});
    const Widths widths = base ? text_widths(**base) : Widths{};
    std::string told;
    std::vector<const SheetRow*> refused;
    for (const SheetRow& r : rows) {
        const std::string why = refusal(s, year, r, widths);
        if (why.empty()) continue;
        const std::string cell = text::replace_all(s.cells(r.row, value_col).address(), "$", "");
        const std::string label = text::trim(s.cells(r.row, 1).text());
        told += (told.empty() ? "" : "\n") + std::string("Celda ") + cell + (label.empty() ? "" : " (" + label + ")") +
                ": " + why + ".";
        refused.push_back(&r);
    }
    if (refused.empty()) return;
    const auto held = base ? stored_fields(**base, p, rows) : std::vector<std::pair<std::string, std::string>>{};
    base.reset();
    unprotected(s, [&] {
        for (const SheetRow* r : refused) {
            std::string back;
            for (const auto& [field, v] : held)
                if (field == r->field) back = v;
            s.cells(r->row, value_col).set_value(Variant(back));
        }
    });
    MsgBox("La hoja " + s.name() + " no admite lo escrito; cada celda vuelve a lo que está guardado.\n" + told,
           vbExclamation + vbOKOnly, common::gsTitulo);
}

void on_change(xl::Application&, Workbook& wb, Worksheet& s, const xl::Range& target) {
    const int year = workbook_year(wb);
    const int value_col = year >= 2008 ? kColFirstData : 2;
    if (target.column() <= value_col && target.last_column() >= value_col) {
        for (const auto& p : kPersonSheets) {
            if (s.name() != p.sheet) continue;
            try {
                refuse_unkept_values(wb, s, p, value_col);
                if (year >= 2008)
                    carry_person_sheet(wb, s, p);
                else
                    store_person_sheet(wb, s, p);
            } catch (const std::exception& e) {
                tell_store_failure(s, e);
            }
        }
    }
    if (!is_annex_sheet(s)) return;
    const int last_col = number_in(s.cells(3, kColControl).value());
    const int last_row = number_in(s.cells(4, kColControl).value());
    std::vector<std::pair<int, int>> marks;  // row, status column
    for (int r = target.row(); r <= target.last_row(); ++r) {
        if (r < kFirstAnnexRow || r > last_row) continue;
        for (int c = target.column(); c <= target.last_column(); ++c) {
            if (c == kColKey || c == kColText)
                marks.emplace_back(r, kColTitleState);
            else if (c >= kColFirstData && c <= last_col)
                marks.emplace_back(r, kColValueState);
        }
    }
    if (marks.empty()) return;
    unprotected(s, [&] {
        for (auto [r, col] : marks) {
            auto status = s.cells(r, col);
            if (status.value().text_or_empty() != "I") status.set_value(Variant("U"));
        }
        s.cells(5, kColControl).set_value(Variant("*"));
    });
}

// What a choice in a selection box puts in the cell that the change handler, the validation,
// the package and the rebuild read: the row is found by its key in column F, the cell is the
// sheet's answer column (C on the person sheets and Generales from 2008, B before and on Carta).
enum class Choice {
    Entry,      // the entry as the box shows it (a state, the activity "code - name", the nationality)
    Position,   // the entry's position counted from 1 (the competent authority's number)
    Office,     // the local office as its two-digit code, the separator, and its name
};
struct BoxTarget {
    const char* box;
    const char* key;
    Choice choice;
};
const BoxTarget kBoxTargets[] = {
    {"cboEstado", "PER_EDO", Choice::Entry},       {"cboEntidad", "REPR_ENTIDADNOT", Choice::Entry},
    {"cboNacional", "PER_RES", Choice::Entry},     {"cboGiro", "PER_EXT", Choice::Entry},
    {"cboaut", "CUA_AUTOCOM", Choice::Position},   {"cbolocales", "CUA_ALAF", Choice::Office},
    {"cboaut", "CAR_AUTOCOM", Choice::Position},   {"cbolocales", "CAR_ALAF", Choice::Office},
};

// A local office's entry is its name padded to 100 characters, "|" and its code. The letter
// keeps it as code, two blanks and name (the form its loader matches), Generales as code, one
// blank and name (its loader takes the name from the fourth character).
std::string office_answer(const std::string& entry, bool letter) {
    const std::string name = text::trim(text::left(entry, 100));
    const std::string code = text::trim(text::mid(entry, 102));
    std::string digits = code;
    if (text::is_numeric(Variant(code))) digits = text::format(Variant(text::val(code)), "00");
    return digits + (letter ? "  " : " ") + name;
}

void on_control(xl::Application& app, Workbook& wb, Worksheet& s, xl::Control& box) {
    choose_person(wb, s, box);
    for (const auto& t : kBoxTargets) {
        if (!text::same_name(box.name(), t.box)) continue;
        const int row = data_sheet_row(s, t.key);
        if (!row) continue;
        const bool letter = s.name() == "Carta";
        const int col = letter ? 2 : (workbook_year(wb) >= 2008 ? 3 : 2);
        const int index = box.list_index();
        Variant answer(std::string{});
        if (index >= 0 && index < box.list_count()) {
            const std::string& entry = box.list()[static_cast<size_t>(index)];
            switch (t.choice) {
                case Choice::Entry: answer = Variant(text::trim(entry)); break;
                case Choice::Position: answer = Variant(static_cast<double>(index + 1)); break;
                case Choice::Office: answer = Variant(office_answer(entry, letter)); break;
            }
        }
        xl::Range cell = s.cells(row, col);
        unprotected(s, [&] {
            // An answer such as the office "07 ..." stays text, as the user would type it.
            if (answer.is_string()) cell.set_number_format("@");
            cell.set_value(answer);
        });
        // What follows a typed answer follows a chosen one: the person sheets reach the master
        // database, the annex marks are kept.
        on_change(app, wb, s, cell);
        return;
    }
}

}  // namespace

void register_template_macros() { xl::register_macro_module(kTemplateModule, {run, on_change, on_control}); }

}  // namespace korvel::data
