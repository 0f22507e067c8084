// Recalculation of long filled-down columns: conditional sums over blocks that formulas fill,
// kept current through edits, and the bound under which a recalculation that would run too
// long stops.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/xl/application.h"
#include "platform/xl/calculation_bound.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::xl {
namespace {

std::string row(int r) { return std::to_string(r); }

// Keys in A and amounts in B are formulas themselves (of F and D), so the blocks the sums read
// hold formulas that must be calculated before them. C sums by key, E counts by key; G looks
// the key's first amount up, H finds it by INDEX and MATCH, I sums the key's amounts of rows
// past 100 and J counts the key's rows up to 150.
class FilledDown : public ::testing::Test {
protected:
    static constexpr int kRows = 300;
    void SetUp() override {
        app_ = Application::create();
        wb_ = app_->workbooks().add();
        Worksheet& ws = sheet();
        const std::string n = row(kRows);
        for (int r = 1; r <= kRows; ++r) {
            ws.cells(r, 6).set_value(r % 3 == 0 ? Variant("clave" + row(r % 17)) : Variant(static_cast<double>(r % 23)));
            ws.cells(r, 4).set_value(static_cast<double>(r));
            ws.cells(r, 1).set_formula("=F" + row(r));
            ws.cells(r, 2).set_formula("=D" + row(r) + "*2");
            ws.cells(r, 3).set_formula("=SUMIF($A$1:$A$" + n + ",A" + row(r) + ",$B$1:$B$" + n + ")");
            ws.cells(r, 5).set_formula("=COUNTIF($A$1:$A$" + n + ",A" + row(r) + ")");
            ws.cells(r, 7).set_formula("=VLOOKUP(A" + row(r) + ",$A$1:$B$" + n + ",2,FALSE)");
            ws.cells(r, 8).set_formula("=INDEX($B$1:$B$" + n + ",MATCH(A" + row(r) + ",$A$1:$A$" + n + ",0))");
            ws.cells(r, 9).set_formula("=SUMIFS($B$1:$B$" + n + ",$A$1:$A$" + n + ",A" + row(r) + ",$D$1:$D$" + n +
                                       ",\">100\")");
            ws.cells(r, 10).set_formula("=COUNTIFS($A$1:$A$" + n + ",A" + row(r) + ",$D$1:$D$" + n + ",\"<=150\")");
        }
    }
    void TearDown() override { app_->quit(); }
    Worksheet& sheet() { return wb_->sheet(1); }

    // Every row's sum and count, against the keys (an empty one reads 0 through its formula) and
    // amounts read back.
    void expect_sums(const char* after) {
        Worksheet& ws = sheet();
        struct Group {
            double sum = 0, count = 0, first = 0, sum_past = 0, count_upto = 0;
        };
        std::map<std::string, Group> by_key;
        for (int r = 1; r <= kRows; ++r) {
            Group& g = by_key[ws.cells(r, 1).value().to_string()];
            const double amount = 2 * ws.cells(r, 4).value().to_double();
            if (g.count == 0) g.first = amount;
            g.sum += amount;
            g.count += 1;
            if (ws.cells(r, 4).value().to_double() > 100) g.sum_past += amount;
            if (ws.cells(r, 4).value().to_double() <= 150) g.count_upto += 1;
        }
        for (int r = 1; r <= kRows; ++r) {
            const Group& g = by_key[ws.cells(r, 1).value().to_string()];
            ASSERT_EQ(ws.cells(r, 3).value(), Variant(g.sum)) << "row " << r << " " << after;
            ASSERT_EQ(ws.cells(r, 5).value(), Variant(g.count)) << "row " << r << " " << after;
            ASSERT_EQ(ws.cells(r, 7).value(), Variant(g.first)) << "row " << r << " " << after;
            ASSERT_EQ(ws.cells(r, 8).value(), Variant(g.first)) << "row " << r << " " << after;
            ASSERT_EQ(ws.cells(r, 9).value(), Variant(g.sum_past)) << "row " << r << " " << after;
            ASSERT_EQ(ws.cells(r, 10).value(), Variant(g.count_upto)) << "row " << r << " " << after;
        }
    }

    std::shared_ptr<Application> app_;
    std::shared_ptr<Workbook> wb_;
};

TEST_F(FilledDown, conditional_sums_and_lookups_follow_every_change_of_their_blocks) {
    expect_sums("when written");
    sheet().cells(7, 4).set_value(1000.0);  // an amount
    expect_sums("after an amount changed");
    sheet().cells(9, 6).set_value("clave5");  // a key: its old group and its new one change
    expect_sums("after a key changed");
    sheet().cells(12, 6).set_value(Variant());  // a key emptied
    expect_sums("after a key was emptied");
    sheet().range("D1").resize(kRows, 1).set_value(3.0);  // every amount
    expect_sums("after every amount changed");
}

// A column of running sums over 120,000 rows would take seconds: under a bound it stops, the
// sums not reached stay to be calculated, and the rest of the workbook stays sound.
TEST(CalculationBound, a_recalculation_past_its_bound_stops_and_leaves_the_rest_to_calculate) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "hundreds of millions of calculation steps: minutes under AddressSanitizer, which the other "
                    "calculation tests run; the plain build runs this one";
#endif
    constexpr int kRows = 120'000;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    Block amounts(kRows, 1);
    for (int r = 0; r < kRows; ++r) amounts.at(r, 0) = 1.0;
    ws.range("B1").resize(kRows, 1).set_values(amounts);
    for (int r = 1; r <= kRows; ++r) ws.cells(r, 3).set_formula("=SUM($B$1:B" + row(r) + ")");
    {
        CalculationBound bound;
        EXPECT_FALSE(bound.exceeded());
        EXPECT_THROW(wb->calculate(), CalculationTooLong);
        EXPECT_TRUE(bound.exceeded());
        // Every later recalculation under it refuses at once.
        EXPECT_THROW(ws.cells(1, 3).value(), CalculationTooLong);
        EXPECT_THROW(wb->calculate(), CalculationTooLong);
    }
    EXPECT_FALSE(CalculationBound::active());
    // Outside the bound, what was left is calculated as ever.
    ws.range("C1001").resize(kRows - 1000, 1).clear_contents();
    for (int r : {1, 500, 1000}) EXPECT_EQ(ws.cells(r, 3).value(), Variant(static_cast<double>(r))) << r;
    CalculationBound again;
    EXPECT_FALSE(again.exceeded());
    ws.cells(1, 2).set_value(2.0);
    EXPECT_EQ(ws.cells(1000, 3).value(), Variant(1001.0));
    app->quit();
}

// Amounts with "$", ISO dates, times and fractions typed into cells become numbers shown as
// typed, so that SUM and "+" agree; a text marked with the apostrophe stays text.
// One change that closes two circular references names both, each once.
TEST(CircularReferences, each_cycle_one_change_makes_is_named_once) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    const std::string s = ws.name() + "!";
    ws.range("A1").set_formula("=E1");
    ws.range("C1").set_formula("=E1*2");
    EXPECT_EQ(wb->take_circular_reference(), "");
    ws.range("E1").set_formula("=A1+C1");
    const std::string named = wb->take_circular_reference();
    EXPECT_NE(named.find(s + "A1"), std::string::npos) << named;
    EXPECT_NE(named.find(s + "C1"), std::string::npos) << named;
    EXPECT_NE(named.find("; "), std::string::npos) << named;
    EXPECT_EQ(ws.range("E1").value(), Variant(CellError::Value));
    ws.range("E1").set_formula("=A1+C1+1");
    EXPECT_EQ(wb->take_circular_reference(), "");  // named already
    app->quit();
}

// A mistaken fill-down whose every formula reads the whole block, itself included: the block
// is decided within the bound a restore's workbook gets (its steps, not its time), every
// formula of it shows #VALUE!, and a few of its cycles are named.
TEST(CircularReferences, a_block_of_formulas_reading_itself_is_decided_within_the_bound) {
    constexpr int kRows = 5'000;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    Block amounts(kRows, 1);
    for (int r = 0; r < kRows; ++r) amounts.at(r, 0) = 1.0;
    ws.range("B1").resize(kRows, 1).set_values(amounts);
    for (int r = 1; r <= kRows; ++r) ws.cells(r, 1).set_formula("=SUM($A$1:$A$" + row(kRows) + ")+B" + row(r));
    {
        CalculationBound bound;
        EXPECT_NO_THROW(wb->calculate());
        EXPECT_FALSE(bound.exceeded());
    }
    for (int r : {1, 2500, kRows}) EXPECT_EQ(ws.cells(r, 1).value(), Variant(CellError::Value)) << r;
    const std::string named = wb->take_circular_reference();
    EXPECT_LE(named.size(), 1000u) << named.substr(0, 300);
    EXPECT_NE(named.find("referencias circulares más"), std::string::npos) << named.substr(0, 300);
    app->quit();
}

// A ring of 40,000 formulas is named by a few of its cells and how many more it has, so that
// the message stays within its box.
TEST(CircularReferences, a_long_ring_is_named_by_a_few_cells_and_a_count) {
    constexpr int kRows = 40'000;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    const std::string s = ws.name() + "!";
    ws.cells(1, 1).set_formula("=A" + row(kRows) + "+1");
    for (int r = 2; r <= kRows; ++r) ws.cells(r, 1).set_formula("=A" + row(r - 1) + "+1");
    const std::string named = wb->take_circular_reference();
    EXPECT_LE(named.size(), 400u) << named.substr(0, 400);
    EXPECT_EQ(named.rfind(s + "A1, " + s + "A40000, " + s + "A39999", 0), 0u) << named;
    EXPECT_NE(named.find(" y 39992 celdas más"), std::string::npos) << named;
    EXPECT_EQ(ws.cells(kRows, 1).value(), Variant(CellError::Value));
    app->quit();
}

TEST(TypedCells, amounts_dates_times_and_fractions_typed_are_numbers_that_show_as_typed) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    const struct {
        const char* address;
        const char* typed;
        Variant value;
        const char* shown;
    } cells[] = {
        {"A6", "$1,234.50", 1234.5, "$1,234.50"},
        {"A7", "100", 100.0, "100"},
        {"A8", "-$5", -5.0, "-$5"},
        {"A9", "2008-02-29", OleDate{39507}, "29/02/2008"},
        {"A10", "12:30", OleDate{0.5208333333333334}, "12:30"},  // under a time format it reads as one
        {"A11", "3 1/2", 3.5, "3 1/2"},
        {"A12", "'$7", "$7", "$7"},
    };
    for (const auto& c : cells) ws.range(c.address).set_value(c.typed);
    for (const auto& c : cells) {
        EXPECT_EQ(ws.range(c.address).value(), c.value) << c.typed;
        EXPECT_EQ(ws.range(c.address).text(), c.shown) << c.typed;
    }
    ws.range("B1").set_formula("=SUM(A6:A8)");
    ws.range("B2").set_formula("=A6+A7+A8");
    ws.range("B3").set_formula("=SUM(A10:A12)");
    EXPECT_EQ(ws.range("B1").value(), Variant(1329.5));
    EXPECT_EQ(ws.range("B2").value(), Variant(1329.5));
    EXPECT_EQ(ws.range("B3").value(), Variant(0.5208333333333334 + 3.5));
    app->quit();
}

}  // namespace
}  // namespace korvel::xl
