// Every template of the data set, as the program finds it in Plantillas<yy>.mdb, holds what
// the program relies on: its sheets, parameter and limit cells, controls, annex layouts with
// their control cells and column names, formulas without error values, and every index key
// that the validation rules look for.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/layout.h"
#include "data/plantilla.h"
#include "data/tests/data_set.h"
#include "data/tsv.h"
#include "platform/text/vb.h"
#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {
namespace {

using test::App;
using test::data_set;
using test::Scratch;

// One parameter of the suite: a data-set year and a report type, both used to pick the template
// file, its member name and its layout.
struct Case {
    int year, type;
};

// Builds the cross product of every year from kFirstYear to kLastYear with every type from 1 to
// kReportTypes, year outermost. Each pair becomes one test instance, so the suite grows by
// kReportTypes cases for each added year.
std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (int y = kFirstYear; y <= kLastYear; ++y)
        for (int t = 1; t <= kReportTypes; ++t) out.push_back({y, t});
    return out;
}

// SetUp unpacks the template of the case into the scratch folder and opens it. The four checks are
// plain methods called from one TEST_P, so the slow open happens once per year and type.
class TemplateOfYearAndType : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        book_path_ = test::unpack_template(data_set() / templates_file(GetParam().year), GetParam().year,
                                           GetParam().type, scratch_.path());
        // An empty path means the template was not found in the year's file; the fatal assertion
        // ends SetUp, and gtest then skips the test body.
        ASSERT_FALSE(book_path_.empty());
        EXPECT_EQ(book_path_.filename(), template_member_name(GetParam().year, GetParam().type));
        wb_ = app_->workbooks().open(book_path_);
    }
    // The checks, each on the same opened template (opening is the slow part).
    void holds_the_sheets_cells_and_controls_the_program_uses();
    void annex_sheets_carry_control_cells_markers_names_and_keys();
    void formulas_evaluate_without_error_values();
    void every_key_a_validation_rule_names_is_in_column_a_of_its_annex();

    // Members are destroyed in reverse order, so the workbook and the application go before the
    // scratch folder that holds the unpacked file.
    Scratch scratch_;
    App app_;
    std::filesystem::path book_path_;
    std::shared_ptr<xl::Workbook> wb_;
};

// An empty cell reads as 0; any other value is converted to double and truncated toward zero, so
// 20.9 reads as 20.
int number(const Variant& v) { return v.is_empty() ? 0 : static_cast<int>(v.to_double()); }

void TemplateOfYearAndType::holds_the_sheets_cells_and_controls_the_program_uses() {
    const auto [year, type] = GetParam();
    const TemplateLayout& L = template_layout(year, type);
    xl::Workbook& wb = *wb_;
    EXPECT_EQ(wb.macro_module(), kTemplateModule);
    EXPECT_TRUE(wb.protect_structure());

    const char* fixed[] = {"Contribuyente", "Contador",     "Representante", "Generales", "Carta",
                           "Notas",         "Declaratoria", "Opinion",       "Informe",   "Información Adicional"};
    // Sheets are numbered from 1; the ten fixed sheets come first in this order, and the annexes
    // follow from sheet 11, as checked further down.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(wb.sheet(i + 1).name(), fixed[i]);
    // Protection is required on every sheet, annex sheets included.
    for (int i = 1; i <= wb.sheet_count(); ++i) EXPECT_TRUE(wb.sheet(i).protect_contents()) << wb.sheet(i).name();

    xl::Worksheet& c = wb.sheet("Contribuyente");
    // Column 8 is H. H1 holds the year as text, H2 the type, and H9 must read 0, which an empty
    // cell also satisfies.
    EXPECT_EQ(c.cells(1, 8).value().text_or_empty(), std::to_string(year));
    EXPECT_EQ(number(c.cells(2, 8).value()), type);
    EXPECT_EQ(number(c.cells(9, 8).value()), 0);
    // Last-row cells of the lock pass: H3 of the person sheets and Generales, G3 of Carta.
    for (const char* s : {"Contribuyente", "Contador", "Representante", "Generales"})
        EXPECT_GE(number(wb.sheet(s).cells(3, 8).value()), 20) << s;
    EXPECT_GE(number(wb.sheet("Carta").cells(3, 7).value()), 17);

    // The person's RFC where the validation and the package read it.
    const int rfc_row = year >= 2008 ? 10 : year == 2007 ? 11 : 12;
    EXPECT_EQ(c.cells(rfc_row, 6).value().text_or_empty(), "PER_RFC");
    EXPECT_EQ(wb.sheet("Representante").cells(year >= 2007 ? rfc_row : 14, 6).value().text_or_empty(), "PER_RFC");
    // Up to 2006 Contador carries the accountant's keys in column F on rows 22 and 24 to 27, and
    // Contribuyente carries PER_EXT on row 22.
    if (year <= 2006) {
        for (auto [row, field] :
             {std::pair{22, "DES_COL"}, {24, "DES_NOM"}, {25, "DES_RFC"}, {26, "DES_NUM"}, {27, "DES_TEL"}})
            EXPECT_EQ(wb.sheet("Contador").cells(row, 6).value().text_or_empty(), field);
        EXPECT_EQ(c.cells(22, 6).value().text_or_empty(), "PER_EXT");
    }

    // Controls.
    xl::Worksheet& boxes = wb.sheet(year < 2004 ? "Carta" : "Generales");
    // The later lookups use lower-case names ("cboaut", "cbolocales") after these mixed-case
    // assertions, so the test relies on control names matching regardless of case.
    ASSERT_NE(boxes.control("CboAut"), nullptr);
    ASSERT_NE(boxes.control("CboLocales"), nullptr);
    EXPECT_GE(boxes.control("cboaut")->list_count(), 3);
    const std::string entry = boxes.control("cbolocales")->list().front();
    EXPECT_EQ(entry.find('|'), 100u);  // name padded to 100 characters, "|", the code
    for (const char* s : {"Contribuyente", "Contador", "Representante"}) {
        // Before 2008 each person sheet has a control named after the sheet, for example
        // "cboContador". From 2008 it has a state list instead, whose entries are checked exactly.
        if (year < 2008) {
            EXPECT_NE(wb.sheet(s).control(std::string("cbo") + s), nullptr) << s;
        } else {
            ASSERT_NE(wb.sheet(s).control("cboEstado"), nullptr) << s;
            // A state's code is its position counted from 0: no blank entry shifts it.
            const auto& states = wb.sheet(s).control("cboEstado")->list();
            EXPECT_EQ(states.at(0), "AGUASCALIENTES") << s;
            EXPECT_EQ(states.at(18), "NUEVO LEON") << s;
            EXPECT_EQ(states.size(), 32u) << s;
        }
    }
    // From 2008 on, Representante's entity list must equal its state list entry for entry, and the
    // nationality list holds exactly two entries.
    if (year >= 2008) {
        EXPECT_NE(c.control("cboGiro"), nullptr);
        ASSERT_NE(wb.sheet("Representante").control("cboEntidad"), nullptr);
        EXPECT_EQ(wb.sheet("Representante").control("cboEntidad")->list(),
                  wb.sheet("Representante").control("cboEstado")->list());
        ASSERT_NE(wb.sheet("Representante").control("cboNacional"), nullptr);
        EXPECT_EQ(wb.sheet("Representante").control("cboNacional")->list_count(), 2);
        EXPECT_NE(wb.sheet("Notas").control("ListBoxNotasIA"), nullptr);
    }
    // Each free-text sheet has a control named "txt" plus the sheet name, for example "txtNotas".
    for (const char* s : {"Notas", "Declaratoria", "Opinion", "Informe"})
        EXPECT_NE(wb.sheet(s).control(std::string("txt") + s), nullptr) << s;
    EXPECT_NE(wb.sheet("Información Adicional").control("txtInfAdicional"), nullptr);

    // Generales: the keys where the loaders and the validation look for them.
    xl::Worksheet& g = wb.sheet("Generales");
    // H3 of Generales, already required to be at least 20, bounds the scan of key rows that starts
    // at row 11.
    const int last = number(g.cells(3, 8).value());
    std::set<std::string> keys;
    // Blank rows in column F are skipped. Every other key must occur only once and must have a
    // positive number in column D.
    for (int r = 11; r <= last; ++r) {
        const std::string k = g.cells(r, 6).value().text_or_empty();
        if (k.empty()) continue;
        EXPECT_TRUE(keys.insert(k).second) << "key twice: " << k;
        EXPECT_GT(number(g.cells(r, 4).value()), 0) << k;
    }
    for (const char* k : {"CUA_FECINI", "CUA_FECFIN", "CUA_AUTOCOM", "CUA_ALAF", "CUA_FIDEICO", "CUA_FORASPA",
                          "CUA_REXP", "CUA_CONDORA", "CUA_RFCDORA", "CUA_CONSEDO"})
        EXPECT_TRUE(keys.count(k)) << k;
    // The fixed rows depend on the type: type 2 has CUA_FIDEICO on row 21 and CUA_FORASPA on row
    // 22, while types 1 and 3 use rows 25 and 26. Type 2 has no controlling-company rows.
    EXPECT_EQ(g.cells(11, 6).value().text_or_empty(), "CUA_AUTOCOM");
    EXPECT_EQ(g.cells(13, 6).value().text_or_empty(), "CUA_ALAF");
    EXPECT_EQ(g.cells(type == 2 ? 21 : 25, 6).value().text_or_empty(), "CUA_FIDEICO");
    if (type <= 3) {
        EXPECT_EQ(g.cells(type == 2 ? 22 : 26, 6).value().text_or_empty(), "CUA_FORASPA");
    }
    if (type != 2) {  // the controlling company: name and RFC
        EXPECT_EQ(g.cells(year >= 2007 ? 23 : 22, 6).value().text_or_empty(), "CUA_CONDORA");
        EXPECT_EQ(g.cells(year >= 2007 ? 24 : 23, 6).value().text_or_empty(), "CUA_RFCDORA");
    }
    // Opinion cells of the type (first row, six rows).
    const std::map<int, int> opinion = {{1, 39}, {10, 39}, {2, 27}, {3, 36}, {4, 36},  {5, 36},
                                        {6, 36}, {7, 36},  {9, 36}, {8, 40}, {15, 35}, {16, 41}};
    if (auto it = opinion.find(type); it != opinion.end()) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(g.cells(it->second + i, 6).value().text_or_empty(), "CUA_OPI" + std::to_string(i + 1));
        }
    }

    // The data sheets read as forms: a shaded head, and the answer cells a user types into in
    // another colour than their locked captions.
    const struct {
        const char* sheet;
        const std::vector<DataRow>& rows;
        int value_col;
    } forms[] = {{"Contribuyente", L.contribuyente, L.value_column()},
                 {"Contador", L.contador, L.value_column()},
                 {"Representante", L.representante, L.value_column()},
                 {"Generales", L.generales, L.value_column()},
                 {"Carta", L.carta, 2}};
    for (const auto& f : forms) {
        xl::Worksheet& s = wb.sheet(f.sheet);
        EXPECT_NE(s.cells(1, 1).interior_color_index(), xl::kXlColorIndexNone) << f.sheet;
        // What the engine reads (declarations D to G, parameter cells in H) is hidden; the
        // caption column holds the longest caption.
        for (int col = kColDataType; col <= kColParams; ++col)
            EXPECT_TRUE(s.column_hidden(col)) << f.sheet << " " << col;
        EXPECT_FALSE(s.column_hidden(f.value_col)) << f.sheet;
        EXPECT_EQ(s.column_hidden(kColFixed), f.sheet == std::string("Carta")) << f.sheet;
        for (const auto& r : f.rows) {
            // Column A's width is compared with the caption's length in characters, so every
            // caption of the layout must fit.
            EXPECT_GE(s.column_width(1), text::len(r.label)) << f.sheet << ": " << r.label;
            auto answer = s.cells(r.row, f.value_col), caption = s.cells(r.row, 1);
            EXPECT_TRUE(caption.locked());
            // An answer cell is locked exactly when its layout row is fixed. It differs in colour
            // from its caption exactly when it is not fixed, so a user can see which cells are
            // open for input.
            EXPECT_EQ(answer.locked(), r.fixed) << f.sheet << "!" << answer.address();
            EXPECT_EQ(answer.interior_color_index() != caption.interior_color_index(), !r.fixed)
                << f.sheet << "!" << answer.address();
            EXPECT_EQ(answer.borders(), xl::kBorderAll) << f.sheet << "!" << answer.address();
        }
    }

    xl::Worksheet& k = wb.sheet("Carta");
    // From 2004 on the competent authority and local office are answered on Generales only.
    EXPECT_EQ(k.cells(4, 6).value().text_or_empty(), year == 2003 ? "CAR_AUTOCOM" : "");
    EXPECT_EQ(k.cells(6, 6).value().text_or_empty(), year == 2003 ? "CAR_ALAF" : "");
    EXPECT_EQ(k.cells(5, 7).value().text_or_empty(), "CARTA");

    // Every annex and questionnaire sheet of the layout, in order after the fixed sheets.
    ASSERT_EQ(wb.sheet_count(), 10 + static_cast<int>(L.annexes.size()));
    for (size_t i = 0; i < L.annexes.size(); ++i)
        EXPECT_EQ(wb.sheet(11 + static_cast<int>(i)).name(), L.annexes[i].sheet);

    // An annex column of codes (annex 1's column H, two characters) is not headed as an amount.
    for (const auto& a : L.annexes) {
        if (a.questionnaire) continue;
        for (const auto& c : a.columns) {
            const std::string head = wb.sheet(a.sheet).cells(2, c.col).value().text_or_empty();
            EXPECT_EQ(head.rfind("IMPORTE ", 0) == 0, c.numeric()) << a.sheet << " column " << c.col << ": " << head;
        }
    }
}

void TemplateOfYearAndType::annex_sheets_carry_control_cells_markers_names_and_keys() {
    const auto [year, type] = GetParam();
    const TemplateLayout& L = template_layout(year, type);
    xl::Workbook& wb = *wb_;
    for (const auto& a : L.annexes) {
        xl::Worksheet& s = wb.sheet(a.sheet);
        // The control column of each annex gives the last data column in row 3 and the last row in
        // row 4, and row 5 must stay empty.
        const int last_col = number(s.cells(3, kColControl).value());
        const int last_row = number(s.cells(4, kColControl).value());
        EXPECT_EQ(last_col, a.last_col) << a.sheet;
        EXPECT_LE(last_col, 50);
        EXPECT_EQ(last_row, a.last_row()) << a.sheet;
        EXPECT_TRUE(s.cells(5, kColControl).value().text_or_empty().empty()) << a.sheet;
        int previous = 0;
        // Every row from kFirstAnnexRow to the last row is either a title row (T) or an index row
        // (I). An unknown kind ends this check method. Because previous starts at 0, the first
        // IND_NUM must be at least 1, and each later one must be larger.
        for (int r = kFirstAnnexRow; r <= last_row; ++r) {
            const std::string kind = s.cells(r, kColRowKind).value().text_or_empty();
            ASSERT_TRUE(kind == "T" || kind == "I") << a.sheet << " row " << r;
            const int ind = number(s.cells(r, kColIndexNum).value());
            EXPECT_GT(ind, previous) << a.sheet << " row " << r;  // IND_NUM ascends down the sheet
            previous = ind;
            if (kind == "I") {
                EXPECT_FALSE(s.cells(r, kColKey).value().text_or_empty().empty());
            }
        }
        // Questionnaire sheets only need type code 40 in the last row. Every other annex needs,
        // for each data column, workbook names such as "TD12_" plus the sheet name, with positive
        // values in both the TD and NC names.
        for (int col = kColFirstData; col <= last_col; ++col) {
            if (a.questionnaire) {
                EXPECT_EQ(number(s.cells(last_row, kColTypeCode).value()), 40) << a.sheet;
                continue;
            }
            const std::string td = "TD" + std::to_string(col) + "_" + a.sheet;
            const std::string nc = "NC" + std::to_string(col) + "_" + a.sheet;
            // Only the TD name is checked with a fatal assertion before it is read through
            // range(). The NC name is read without that check.
            ASSERT_NE(wb.find_name(td), nullptr) << td;
            EXPECT_GT(number(s.range(td).value()), 0) << td;
            EXPECT_GT(number(s.range(nc).value()), 0) << nc;
        }
        // Input cells of index rows are unlocked and coloured, formula cells locked and plain;
        // the column heads are shaded and every cell of the area is ruled.
        for (const auto& r : a.rows) {
            // Only index rows are checked. A cell must hold a formula exactly when the layout
            // lists one for its column, must be locked exactly when it has a formula, and must be
            // uncoloured exactly when it is locked.
            if (r.kind != 'I') continue;
            for (const auto& c : a.columns) {
                auto cell = s.cells(r.sheet_row, c.col);
                EXPECT_EQ(cell.has_formula(), r.formulas.count(c.col) == 1);
                EXPECT_EQ(cell.locked(), cell.has_formula()) << a.sheet << "!" << cell.address();
                EXPECT_EQ(cell.interior_color_index() == xl::kXlColorIndexNone, cell.locked())
                    << a.sheet << "!" << cell.address();
                EXPECT_EQ(cell.borders(), xl::kBorderAll) << a.sheet << "!" << cell.address();
            }
        }
        for (int col = kColKey; col <= last_col; ++col) {
            auto heading = s.cells(2, col);
            EXPECT_NE(heading.interior_color_index(), xl::kXlColorIndexNone) << a.sheet << "!" << heading.address();
            EXPECT_EQ(heading.borders(), xl::kBorderAll) << a.sheet << "!" << heading.address();
        }
    }
}

// Walks every cell that for_each_cell visits on every sheet. No formula may evaluate to an error
// value or contain "#REF" in its text, and the workbook as a whole must hold at least one formula.
void TemplateOfYearAndType::formulas_evaluate_without_error_values() {
    xl::Workbook& wb = *wb_;
    int formulas = 0;
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        xl::Worksheet& s = wb.sheet(i);
        s.for_each_cell([&](int32_t r, int32_t c) {
            auto cell = s.cells(r, c);
            if (!cell.has_formula()) return;
            ++formulas;
            EXPECT_FALSE(cell.value().is_error()) << s.name() << "!" << cell.address() << " " << cell.formula();
            EXPECT_EQ(cell.formula().find("#REF"), std::string::npos);
        });
    }
    EXPECT_GT(formulas, 0);
}

void TemplateOfYearAndType::every_key_a_validation_rule_names_is_in_column_a_of_its_annex() {
    const auto [year, type] = GetParam();
    xl::Workbook& wb = *wb_;
    const TsvTable& rules = data_table("plantillas/claves_reglas.tsv");
    const TemplateLayout& L = template_layout(year, type);
    int found = 0;
    std::map<std::string, std::set<std::string>> column_a;  // sheet -> texts of column A
    // Caches column A of each annex sheet. try_emplace adds an empty set only on the first request
    // for a sheet, which is then filled from kFirstAnnexRow to the last row in row 4 of the
    // control column. Later requests return the cached set. The cell's displayed text is compared,
    // not its value.
    auto keys_of = [&](const AnnexLayout& a) -> const std::set<std::string>& {
        auto [it, fresh] = column_a.try_emplace(a.sheet);
        if (fresh) {
            xl::Worksheet& s = wb.sheet(a.sheet);
            const int last = number(s.cells(4, kColControl).value());
            for (int row = kFirstAnnexRow; row <= last; ++row) it->second.insert(s.cells(row, kColKey).text());
        }
        return it->second;
    };
    for (const auto& r : rules.rows) {
        // A rule applies only if both its year list and its type list hold this case. A malformed
        // list throws, as the list test below shows, and that fails the whole test.
        if (!list_holds(r[rules.column("ejercicios")], year) || !list_holds(r[rules.column("tipos")], type)) continue;
        const int annex = std::stoi(r[rules.column("anexo")]);
        const AnnexLayout* a = L.annex(annex);
        if (!a || a->questionnaire) continue;  // not an annex sheet of this type in this year
        const std::string& key = r[rules.column("clave")];
        EXPECT_TRUE(keys_of(*a).count(key)) << key << " on sheet " << a->sheet;
        ++found;
    }
    // Types 11 to 13 may have no applicable rule. Every other type must match at least one rule
    // key.
    if (type <= 10 || type >= 14) {
        EXPECT_GT(found, 0);
    }
}

// A fatal assertion inside one of the methods returns from that method only, so the later checks
// still run. Each failure is labelled by its trace scope.
TEST_P(TemplateOfYearAndType, holds_everything_the_program_and_the_validation_rely_on) {
    {
        SCOPED_TRACE("sheets, cells and controls");
        holds_the_sheets_cells_and_controls_the_program_uses();
    }
    {
        SCOPED_TRACE("annex sheets");
        annex_sheets_carry_control_cells_markers_names_and_keys();
    }
    {
        SCOPED_TRACE("formulas");
        formulas_evaluate_without_error_values();
    }
    {
        SCOPED_TRACE("rule keys");
        every_key_a_validation_rule_names_is_in_column_a_of_its_annex();
    }
}

// Instances are named by year and type, for example "2008_tipo1".
INSTANTIATE_TEST_SUITE_P(AllYearsAndTypes, TemplateOfYearAndType, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                             return std::to_string(info.param.year) + "_tipo" + std::to_string(info.param.type);
                         });

// The lists of years, types and annexes of the layout tables: single numbers and ranges, "*" for
// all; a malformed item anywhere refuses the whole list.
TEST(LayoutLists, hold_their_numbers_and_ranges) {
    // Each case gives a list and exactly the numbers it holds; "-2" is read as the single number
    // -2, not as a range.
    const struct {
        const char* list;
        std::vector<int> held;
    } cases[] = {
        {"2008", {2008}},
        {"1,3-5,9", {1, 3, 4, 5, 9}},
        {"2003-2008", {2003, 2004, 2005, 2006, 2007, 2008}},
        {"-2", {-2}},
    };
    // Besides the parsed result, membership is checked for every value from -3 to 2010, so values
    // just outside a range, such as 2 or 6 for "3-5", must be rejected.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_int_list(c.list), c.held) << c.list;
        for (int v = -3; v <= 2010; ++v)
            EXPECT_EQ(list_holds(c.list, v), std::find(c.held.begin(), c.held.end(), v) != c.held.end())
                << c.list << " " << v;
    }
    EXPECT_TRUE(list_holds("*", 12345));
    // A reversed range, a non-number and an empty item each make both functions throw, and so does
    // "1-200002". No partial result is returned.
    for (const char* bad : {"5-3", "1,x", "1-200002", "1,,2"}) {
        EXPECT_THROW(list_holds(bad, 1), std::runtime_error) << bad;
        EXPECT_THROW(parse_int_list(bad), std::runtime_error) << bad;
    }
}

}  // namespace
}  // namespace korvel::data
