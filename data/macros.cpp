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
#include "data/person_sheets.h"
#include "data/plantilla.h"
#include "data/sheet_access.h"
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
    person_sheets::list_boxes(wb);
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
    person_sheets::fill_from_boxes(wb);
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        Worksheet& s = wb.sheet(i);
        if (!is_annex_sheet(s)) continue;
        int last = 0;
        const int limit = std::max(number_in(s.cells(4, kColControl).value()), kFirstAnnexRow) + 500;
        // The kind column viewed a stretch of rows at a time where the sheet keeps it, each row
        // looked up once; a kind is its text, read without making a value of it.
        constexpr int64_t kStretch = 4096;
        std::vector<xl::CellView> kinds;
        std::string kind;
        for (int64_t from = kFirstAnnexRow; from <= limit; from += kStretch) {
            const auto to = static_cast<int32_t>(std::min<int64_t>(limit, from + kStretch - 1));
            s.range(s.cells(static_cast<int32_t>(from), kColRowKind), s.cells(to, kColRowKind)).column_view(kinds);
            for (size_t i = 0; i < kinds.size(); ++i) {
                kind.clear();
                kinds[i].append_text(kind);
                if (!kind.empty()) last = static_cast<int>(from + static_cast<int64_t>(i));
            }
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

void on_change(xl::Application&, Workbook& wb, Worksheet& s, const xl::Range& target, const Variant& before) {
    person_sheets::entered(wb, s, target, before);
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
    Entry,     // the entry as the box shows it (a state, the activity "code - name", the nationality)
    Position,  // the entry's position counted from 1 (the competent authority's number)
    Office,    // the local office as its two-digit code, the separator, and its name
};
struct BoxTarget {
    const char* box;
    const char* key;
    Choice choice;
};
const BoxTarget kBoxTargets[] = {
    {"cboEstado", "PER_EDO", Choice::Entry},     {"cboEntidad", "REPR_ENTIDADNOT", Choice::Entry},
    {"cboNacional", "PER_RES", Choice::Entry},   {"cboGiro", "PER_EXT", Choice::Entry},
    {"cboaut", "CUA_AUTOCOM", Choice::Position}, {"cbolocales", "CUA_ALAF", Choice::Office},
    {"cboaut", "CAR_AUTOCOM", Choice::Position}, {"cbolocales", "CAR_ALAF", Choice::Office},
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
    person_sheets::chosen(wb, s, box);
    for (const auto& t : kBoxTargets) {
        if (!text::same_name(box.name(), t.box)) continue;
        const int row = data_sheet_row(s, t.key);
        if (!row) continue;
        const bool letter = s.name() == "Carta";
        const int col = letter ? 2 : (person_sheets::year_of(wb) >= 2008 ? 3 : 2);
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
        const Variant before = cell.value();
        unprotected(s, [&] {
            // An answer such as the office "07 ..." stays text, as the user would type it.
            if (answer.is_string()) cell.set_number_format("@");
            cell.set_value(answer);
        });
        // What follows a typed answer follows a chosen one: the person sheets reach the master
        // database, the annex marks are kept.
        on_change(app, wb, s, cell, before);
        return;
    }
}

}  // namespace

void register_template_macros() {
    xl::register_macro_module(kTemplateModule, {.run = run,
                                                .on_change = on_change,
                                                .on_control = on_control,
                                                .on_saved = person_sheets::saved,
                                                .on_closed = person_sheets::closed,
                                                .on_opened = person_sheets::opened});
}

}  // namespace korvel::data
