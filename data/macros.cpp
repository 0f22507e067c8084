#include "data/macros.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/plantilla.h"
#include "data/sheet_columns.h"
#include "data/tsv.h"
#include "platform/db/database.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/macros.h"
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

// A person field as the sheet shows it: the state by its name, the rest as stored. A state is
// stored counted from 0 (AGUASCALIENTES 0); the catalogue numbers it from 1.
std::string shown(std::string_view field, const Variant& v) {
    if (v.is_null() || v.is_empty()) return {};
    if (field == "PER_EDO") {
        const auto& t = data_table("catalogo/C_ESTADO.tsv");
        const std::string code = std::to_string(number_in(v) + 1);
        for (const auto& r : t.rows)
            if (r[t.column("Cve_Estado")] == code) return r[t.column("Des_Estado")];
        return {};
    }
    return v.text_or_empty();
}

// Fills the rows of a person sheet (field names in column F, values in column B) from the
// person whose RFC its box shows.
void fill_person_sheet(db::Database& master, Worksheet& s, const PersonSheet& p) {
    xl::Control* box = s.control(std::string("cbo") + p.sheet);
    if (!box || box->text().empty()) return;
    std::string rfc = box->text();
    while (!rfc.empty() && rfc.back() == ' ') rfc.pop_back();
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
        for (const auto& p : kPersonSheets) {
            Worksheet* s = wb.find_sheet(p.sheet);
            xl::Control* box = s ? s->control(std::string("cbo") + p.sheet) : nullptr;
            if (!box) continue;
            std::vector<std::string> rfcs;
            const Variant kind[] = {Variant(p.kind)};
            for (auto rs = base->open_recordset("SELECT PER_RFC FROM PERSONA WHERE PER_TPO = ? ORDER BY PER_RFC",
                                                db::RecordsetType::Snapshot, kind);
                 !rs.eof(); rs.move_next())
                rfcs.push_back(rs.field(0).text_or_empty());
            box->set_list(std::move(rfcs));
        }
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
        for (int r = kFirstAnnexRow; r <= limit; ++r)
            if (!s.cells(r, kColRowKind).value().text_or_empty().empty()) last = r;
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
    if (column == "PER_RES") {
        // The box lists the foreign choice first and the national one ("N") second.
        const Variant pos = code_of(s, "cboNacional", shown);
        if (pos.is_null()) return Variant(text::left(shown, 1));
        return Variant(std::string(number_in(pos) == 1 ? "N" : "S"));
    }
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

void carry_person_sheet(Workbook& wb, Worksheet& s, const PersonSheet& p) {
    const std::string master = master_path(wb);
    if (master.empty()) return;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string rfc, firm;
    const int last = number_in(s.cells(3, kColParams).value());
    for (int r = 1; r <= last; ++r) {
        std::string field = text::ucase(text::trim(s.cells(r, kColKeyOnDataSheet).value().text_or_empty()));
        if (field.empty()) continue;
        const std::string shown = text::trim(s.cells(r, kColFirstData).text());
        if (field == "PER_RFC") rfc = shown;
        if (field == "DES_RFC") firm = shown;
        if (field == "PER_REG") field = "PER_EXT";  // the accountant's registration number
        fields.emplace_back(field, shown);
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

void on_change(xl::Application&, Workbook& wb, Worksheet& s, const xl::Range& target) {
    if (workbook_year(wb) >= 2008 && target.column() <= kColFirstData && target.last_column() >= kColFirstData) {
        for (const auto& p : kPersonSheets) {
            if (s.name() != p.sheet) continue;
            try {
                carry_person_sheet(wb, s, p);
            } catch (const std::exception& e) {
                // The typing stands; the user learns that the master database did not take it.
                common::log_error("ModPlantilla:on_change", e);
                MsgBox("No se pudieron guardar los datos de la hoja " + s.name() + ": " + e.what(),
                       vbExclamation + vbOKOnly, common::gsTitulo);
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
