// Workbooks of many lookup and criteria formulas, each cell with its own text as other programs
// write them: they open, calculate and save within what a report's whole job takes; past the cap
// on what formulas build, the refusal names the cap and the cell, in the program's words, when
// the formula is typed or the file opened rather than at a save after the work.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "scratch.h"
#include "testing/bounded_child.h"
#include "testing/formula_sets.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

using korvel::testing::formula_sets::expected_row;

std::string shown_row(Worksheet& s, int r) {
    std::string out;
    for (int c = 1; c <= 10; ++c) out += (c > 1 ? " " : "") + s.cells(r, c).value().to_string();
    return out;
}

// A workbook of `rows` rows of the ten formulas, without results, beside the table they read,
// each formula its own text as another program writes it.
fs::path formula_workbook(const fs::path& dir, int rows) {
    const fs::path file = dir / ("formulas" + std::to_string(rows) + ".xls");
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(1.0));
        wb->save_as(file);
        wb->close();
    }
    test::put_part(file, "xl/worksheets/sheet1.xml", korvel::testing::formula_sets::sheet_xml(rows, false));
    return file;
}

// Under the sanitizer, whose allocator is slower by an order of magnitude, the workbook comes ten
// times smaller.
#ifdef KORVEL_TESTING_ASAN
constexpr int kScale = 10;
#else
constexpr int kScale = 1;
#endif

// 200,000 formulas: opened and calculated, saved, and opened again equal, all within what the
// largest report's whole job takes.
TEST(FormulaSets, twenty_thousand_rows_of_ten_lookups_open_calculate_and_save) {
    test::ScratchDir dir;
    constexpr int kRows = 20'000 / kScale;
    const fs::path file = formula_workbook(dir.path(), kRows);
    const fs::path saved = dir / "guardado.xls";
    const int sample[] = {1, 2, 999, 1'000, 1'001, kRows * 7 / 20 + 1, kRows};
    const auto outcome = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            auto app = Application::create();
            std::string out;
            try {
                for (const fs::path& f : {file, saved}) {
                    auto wb = app->workbooks().open(f);
                    Worksheet& s = wb->sheet(1);
                    for (int r : sample) out += shown_row(s, r) + "\n";

                    if (f == file) wb->save_as(saved);
                    wb->close();
                }
            } catch (const VbError& e) {
                out += std::to_string(e.number()) + ": " + e.description();
            }
            return out;
        },
        300, 600);
    ASSERT_TRUE(outcome.finished) << outcome.report;
    std::string expected;
    for (int round = 0; round < 2; ++round)
        for (int r : sample) expected += expected_row(r) + "\n";
    EXPECT_EQ(outcome.report, expected);
#ifdef KORVEL_TESTING_ASAN
    // Its red zones and quarantine come to about as much again as what the formulas build.
    EXPECT_LT(outcome.peak_mb, 600);
#else
    EXPECT_LT(outcome.peak_mb, 300);
#endif
}

// Past the cap (lowered here so that a few thousand formulas reach it), a typed formula is
// refused as it is typed, naming the cap and the cell, and what was typed before it stays and
// saves; a file holding as many is refused on opening, in the same words, and not as damaged.
TEST(FormulaSets, past_the_cap_a_formula_is_refused_at_entry_and_a_file_on_opening_naming_the_cell) {
    test::ScratchDir dir;
    const fs::path file = formula_workbook(dir.path(), 400);
    CellLimitsForTest caps(CellLimits{.formula_built = 1 << 20});

    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& s = wb->sheet(1);
    int refused_at = 0;
    std::string refusal;
    for (int r = 1; r <= 4'000 && !refused_at; ++r) {
        try {
            s.cells(r, 2).set_formula("=VLOOKUP(MOD(ROW()*7,1000)+1,$L$1:$N$1000,3,FALSE)+A" + std::to_string(r));
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 1004);
            refused_at = r;
            refusal = e.description();
        }
    }
    ASSERT_GT(refused_at, 100) << refusal;
    const std::string cell = "B" + std::to_string(refused_at);
    EXPECT_NE(refusal.find("1 MiB"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("la celda " + cell + " de la hoja Sheet1"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("dañ"), std::string::npos) << refusal;
    // The refused cell stays as it was; those before it hold their formulas and the book saves.
    EXPECT_FALSE(s.range(cell).has_formula());
    EXPECT_TRUE(s.cells(refused_at - 1, 2).has_formula());
    EXPECT_NO_THROW(wb->save_as(dir / "tecleado.xls"));
    // A range of formulas that would pass the cap is refused whole, before any cell is written.
    try {
        s.range("D1:D4000").set_formula("=SUM($L$1:$N$1000)+C1");
        ADD_FAILURE() << "a range past the cap was written";
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("de la hoja Sheet1"), std::string::npos) << e.description();
    }
    EXPECT_FALSE(s.range("D1").has_formula());
    // A formula given in place of another frees what the other took.
    EXPECT_NO_THROW(s.cells(1, 2).set_formula("=1"));
    EXPECT_NO_THROW(s.range(cell).set_formula("=A1"));

    try {
        app->workbooks().open(file);
        ADD_FAILURE() << "opened";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
        const std::string& d = e.description();
        EXPECT_NE(d.find("'formulas400.xls'"), std::string::npos) << d;
        EXPECT_NE(d.find("1 MiB"), std::string::npos) << d;
        EXPECT_NE(d.find("de la hoja Sheet1"), std::string::npos) << d;
        EXPECT_EQ(d.find("damaged"), std::string::npos) << d;
        EXPECT_EQ(d.find("dañ"), std::string::npos) << d;
    }
}

}  // namespace
}  // namespace korvel::xl
