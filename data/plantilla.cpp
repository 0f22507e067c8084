#include "data/plantilla.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/excel_checks.h"
#include "common/person_queries.h"
#include "data/layout.h"
#include "data/tsv.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {

namespace {

using xl::ControlKind;
using xl::Workbook;
using xl::Worksheet;

// The sheets read as forms: heads shaded, the cells bordered, the cells a user types into in a
// light colour of their own (palette indexes).
constexpr int kHeadFill = 15;   // grey C0C0C0
constexpr int kInputFill = 19;  // light yellow FFFFCC

const char* const kTextSheets[] = {"Notas", "Declaratoria", "Opinion", "Informe", "Información Adicional"};

void put(Worksheet& s, int row, int col, const Variant& v) { s.cells(row, col).set_value(v); }

// A head of a form: shaded and bordered.
void head(Worksheet& s, int row, int col1, int col2) {
    auto r = s.range(s.cells(row, col1), s.cells(row, col2));
    r.set_interior_color_index(kHeadFill);
    r.set_borders(xl::kBorderAll);
}
void put_text(Worksheet& s, int row, int col, const std::string& text) {
    // Texts stay texts even when they look like numbers (index keys such as 011900).
    auto c = s.cells(row, col);
    c.set_number_format("@");
    c.set_value(Variant(text));
}

std::string pad(const std::string& s, size_t width) {
    // Widths count characters, not UTF-8 bytes.
    const auto chars = static_cast<size_t>(text::len(s));
    return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::vector<std::string> catalogue_list(const char* file, const char* text_col, const char* code_col, int year,
                                        bool padded) {
    const auto& t = data_table(file);
    std::vector<std::string> out;
    for (const auto& r : t.rows) {
        if (!list_holds(r[t.column("ejercicios")], year)) continue;
        const std::string& text = r[t.column(text_col)];
        if (!padded) {
            out.push_back(code_col ? r[t.column(code_col)] + " - " + text : text);
            continue;
        }
        char code[16];
        std::snprintf(code, sizeof code, "%02d", std::stoi(r[t.column(code_col)]));
        out.push_back(pad(text, 100) + "|" + code);
    }
    return out;
}

// The states in catalogue order: a state is stored as its position in this list counted from 0
// (AGUASCALIENTES 0), the number that the printout names with fnNombreEstado(code + 1).
std::vector<std::string> states(int year) {
    return catalogue_list("catalogo/C_ESTADO.tsv", "Des_Estado", nullptr, year, false);
}

// Rows of a data sheet: caption, declarations in D to F, the value cell unlocked.
void data_sheet_rows(Worksheet& s, const std::vector<DataRow>& rows, int value_col, bool letter) {
    for (const auto& r : rows) {
        put(s, r.row, 1, Variant(r.label));
        put(s, r.row, kColDataType, Variant(static_cast<double>(r.type_code)));
        put(s, r.row, kColDataLen, Variant(static_cast<double>(r.length)));
        put(s, r.row, kColDataKey, Variant(r.key));
        if (letter) put(s, r.row, kColDataTag, Variant("CARTA"));
        if (r.fixed) put(s, r.row, kColFixed, Variant("*"));
        s.range(s.cells(r.row, 1), s.cells(r.row, value_col)).set_borders(xl::kBorderAll);
        auto v = s.cells(r.row, value_col);
        v.set_locked(r.fixed);
        if (!r.fixed) v.set_interior_color_index(kInputFill);
        if (r.type_code == 5 || r.type_code == 8 || r.type_code == 2 || r.type_code == 10 || r.type_code == 16 ||
            r.type_code == 27)
            v.set_number_format("@");
    }
    // What the engine and the macros read (declarations, parameter cells, the letter's fixed
    // marks) stays out of the form's way.
    for (int c = kColDataType; c <= kColParams; ++c) s.set_column_hidden(c, true);
    if (letter) s.set_column_hidden(kColFixed, true);
    // Wide enough that the labels and the typed values read whole: a column's width counts
    // digits, and capitals run about a fifth wider.
    long widest = 0;
    for (const auto& r : rows) widest = std::max(widest, text::len(r.label));
    s.set_column_width(1, std::max(48.0, static_cast<double>(widest) * 6 / 5 + 2));
    s.set_column_width(value_col, 36);
}

void person_sheet(Workbook& wb, const TemplateLayout& L, const char* name, const std::vector<DataRow>& rows,
                  const char* caption) {
    Worksheet& s = wb.sheet(name);
    put(s, 1, 1, Variant(std::string(caption)));
    const int vcol = L.value_column();
    head(s, 1, 1, vcol);
    data_sheet_rows(s, rows, vcol, false);
    put(s, 3, kColParams, Variant(static_cast<double>(TemplateLayout::last_row(rows))));
    const int first = rows.empty() ? 10 : rows.front().row;
    if (L.year < 2008) {
        // The person chosen from the register; the engine selects the entry of the RFC.
        s.add_control(ControlKind::ComboBox, std::string("cbo") + name, first, kColBoxes);
        return;
    }
    auto row_of = [&](const char* field) {
        for (const auto& r : rows)
            if (r.key == field) return r.row;
        return first;
    };
    s.add_control(ControlKind::ComboBox, "cboEstado", row_of("PER_EDO"), kColBoxes).set_list(states(L.year));
    if (std::string(name) == "Contribuyente")
        s.add_control(ControlKind::ComboBox, "cboGiro", row_of("PER_EXT"), kColBoxes)
            .set_list(catalogue_list("catalogo/C_GIRO.tsv", "Gir_Des", "Gir_Cve", L.year, false));
    if (std::string(name) == "Representante") {
        s.add_control(ControlKind::ComboBox, "cboEntidad", row_of("REPR_ENTIDADNOT"), kColBoxes)
            .set_list(states(L.year));
        s.add_control(ControlKind::ComboBox, "cboNacional", row_of("PER_RES"), kColBoxes)
            .set_list({std::begin(common::kNacionalidades), std::end(common::kNacionalidades)});
    }
}

void authority_boxes(Worksheet& s, int year, int row_aut, int row_loc, int col) {
    s.add_control(ControlKind::ComboBox, "cboaut", row_aut, col)
        .set_list(catalogue_list("catalogo/c_Autoridad.tsv", "DES_AUTORIDAD", nullptr, year, false));
    s.add_control(ControlKind::ComboBox, "cbolocales", row_loc, col)
        .set_list(catalogue_list("catalogo/c_locales.tsv", "DES_ADMIN", "CVE_ADMIN", year, true));
}

void annex_sheet(Workbook& wb, const TemplateLayout& L, const AnnexLayout& a) {
    Worksheet& s = wb.sheet(a.sheet);
    put_text(s, 1, 1, a.questionnaire ? a.sheet : "ANEXO " + a.sheet);
    put(s, 1, 2, Variant(a.title));
    put(s, 2, 1, Variant("INDICE"));
    put(s, 2, 2, Variant(a.questionnaire ? "PREGUNTA" : "CONCEPTO"));
    for (const auto& c : a.columns) {
        // An annex column is headed by what it holds: amounts, or a code typed as text.
        std::string head = a.questionnaire     ? (c.type_code == 40 ? "RESPUESTA" : "COMENTARIO")
                           : c.numeric()       ? "IMPORTE " + std::to_string(c.col - 2)
                           : c.type_code == 40 ? "RESPUESTA"
                                               : "CLAVE";
        put(s, 2, c.col, Variant(head));
        // The column's value type and length, behind the names TD<col>_<sheet>, NC<col>_<sheet>.
        if (a.questionnaire) continue;  // declared on each row (CX, CY): a sheet name may hold blanks
        put(s, c.col, kColNameType, Variant(static_cast<double>(c.type_code)));
        put(s, c.col, kColNameLength, Variant(static_cast<double>(c.length)));
        wb.define_name("TD" + std::to_string(c.col) + "_" + a.sheet, a.sheet, c.col, kColNameType, c.col, kColNameType);
        wb.define_name("NC" + std::to_string(c.col) + "_" + a.sheet, a.sheet, c.col, kColNameLength, c.col,
                       kColNameLength);
    }
    head(s, 1, kColKey, a.last_col);
    head(s, 2, kColKey, a.last_col);
    // The data area is ruled as a grid; title rows are shaded as heads of their section.
    if (!a.rows.empty())
        s.range(s.cells(kFirstAnnexRow, kColKey), s.cells(a.last_row(), a.last_col)).set_borders(xl::kBorderAll);
    for (const auto& r : a.rows) {
        if (r.kind == 'T') head(s, r.sheet_row, kColKey, a.last_col);
        if (r.kind == 'I') put_text(s, r.sheet_row, kColKey, r.key);
        put(s, r.sheet_row, kColText, Variant(r.text));
        put(s, r.sheet_row, kColIndexNum, Variant(static_cast<double>(r.ind_num)));
        put(s, r.sheet_row, kColRowKind, Variant(std::string(1, r.kind)));
        if (r.kind != 'I') continue;
        if (a.questionnaire) {
            put(s, r.sheet_row, kColTypeCode, Variant(static_cast<double>(a.columns.front().type_code)));
            put(s, r.sheet_row, kColMaxLength, Variant(static_cast<double>(a.columns.front().length)));
        }
        for (const auto& c : a.columns) {
            auto cell = s.cells(r.sheet_row, c.col);
            if (c.numeric()) cell.set_number_format("#,##0");
            auto f = r.formulas.find(c.col);
            if (f != r.formulas.end()) {
                cell.set_formula(f->second);
                cell.set_formula_hidden(true);
            } else {
                cell.set_locked(false);
                cell.set_interior_color_index(kInputFill);
            }
        }
    }
    put(s, 3, kColControl, Variant(static_cast<double>(a.last_col)));
    put(s, 4, kColControl, Variant(static_cast<double>(a.last_row())));
    // CZ5, the change flag, starts empty: nothing to save in a new workbook.
    for (int c = kColIndexNum; c <= kColNameLength; ++c) s.set_column_hidden(c, true);
    // The key, the concept and the amounts read whole.
    s.set_column_width(kColKey, 12);
    s.set_column_width(kColText, 60);
    for (const auto& c : a.columns) s.set_column_width(c.col, a.questionnaire ? 40 : 18);
    (void)L;
}

}  // namespace

void build_template(Workbook& wb, int year, int type) {
    const TemplateLayout& L = template_layout(year, type);
    const std::string password = common::worksheet_password();

    // Sheets in their fixed order: the first sheet of a new workbook becomes Contribuyente.
    wb.sheet(1).set_name("Contribuyente");
    for (const char* n : {"Contador", "Representante", "Generales", "Carta"}) wb.add_sheet(n);
    for (const char* n : kTextSheets) wb.add_sheet(n);
    for (const auto& a : L.annexes) wb.add_sheet(a.sheet);

    // Contribuyente and its parameter cells (H1 to H9); H3 is the sheet's last row.
    person_sheet(wb, L, "Contribuyente", L.contribuyente, "DATOS DEL CONTRIBUYENTE");
    Worksheet& c = wb.sheet("Contribuyente");
    put_text(c, 1, kColParams, std::to_string(year));
    put_text(c, 2, kColParams, std::to_string(type));
    put_text(c, 9, kColParams, "0");
    for (int r = 1; r <= 9; ++r) c.cells(r, kColParams).set_number_format("@");
    person_sheet(wb, L, "Contador", L.contador, "DATOS DEL CONTADOR PUBLICO REGISTRADO");
    person_sheet(wb, L, "Representante", L.representante, "DATOS DEL REPRESENTANTE LEGAL");

    Worksheet& g = wb.sheet("Generales");
    put(g, 1, 1, Variant("DATOS GENERALES"));
    put(g, 2, 1, Variant(L.nombre));
    head(g, 1, 1, L.value_column());
    head(g, 2, 1, L.value_column());
    data_sheet_rows(g, L.generales, L.value_column(), false);
    put(g, 3, kColParams, Variant(static_cast<double>(TemplateLayout::last_row(L.generales))));

    Worksheet& k = wb.sheet("Carta");
    put(k, 1, 1, Variant("CARTA DE PRESENTACION DEL DICTAMEN"));
    head(k, 1, 1, 2);
    data_sheet_rows(k, L.carta, 2, true);
    put(k, 3, 7, Variant(static_cast<double>(TemplateLayout::last_row(L.carta))));
    // The authority boxes stand on Carta up to 2003 and on Generales from 2004.
    if (year < 2004)
        authority_boxes(k, year, 4, 6, kColBoxes);
    else
        authority_boxes(g, year, 11, 13, kColBoxes);

    for (const char* n : kTextSheets) {
        Worksheet& t = wb.sheet(n);
        put(t, 1, 1, Variant(std::string(n) == "Opinion" ? "OPINION" : std::string(n)));
        put(t, 3, kColParams, Variant(1.0));
        t.set_column_hidden(kColParams, true);
        std::string box = std::string("txt") + n;
        if (box == "txtInformación Adicional") box = "txtInfAdicional";
        auto& ctl = t.add_control(ControlKind::TextBox, box, 2, 1);
        ctl.set_multi_line(true);
        ctl.set_size(480, 600);
        // The list of notes stands right of the text box (480 points from column A), not on it.
        if (year >= 2008 && std::string(n) == "Notas") t.add_control(ControlKind::ListBox, "ListBoxNotasIA", 2, 14);
    }

    for (const auto& a : L.annexes) annex_sheet(wb, L, a);

    wb.set_macro_module(kTemplateModule);
    for (int i = 1; i <= wb.sheet_count(); ++i) wb.sheet(i).protect(password);
    wb.protect(password);
    wb.sheet(1).activate();
}

void write_template(const std::filesystem::path& file, int year, int type) {
    auto app = xl::Application::create();
    app->set_enable_events(false);
    struct Quit {
        std::shared_ptr<xl::Application> a;
        ~Quit() { a->quit(); }
    } quit{app};
    auto wb = app->workbooks().add();
    build_template(*wb, year, type);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    wb->save_as(file);
    wb->close(false);
}

}  // namespace korvel::data
