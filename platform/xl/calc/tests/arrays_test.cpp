// Evaluation over arrays: inside SUMPRODUCT and array formulas every function and operator
// takes each element of a block and gives an array; elsewhere a block where one value is wanted
// meets the formula's row or column.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/xl/calc/tests/test_context.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc {
namespace {

using testing::MapContext;

// Equal values, numbers to their last few bits (a sum of rounded amounts carries binary noise).
bool same(const Variant& got, const Variant& expected) {
    if (got.is_number() && expected.is_number() && !got.is_date())
        return std::fabs(got.to_double() - expected.to_double()) <= 1e-12 * std::fabs(expected.to_double());
    return got == expected;
}

// A1:A5 = 1..5, B1:B5 = 10..50, C1:C5 = x1 y2 x3 z4 x5, D1 = 5, D3 = "t", E1:E5 dates in
// January and February of 2009, F1:F6 amounts that cancel.
MapContext sample() {
    MapContext ctx;
    const char* texts[] = {"x1", "y2", "x3", "z4", "x5"};
    const double dates[] = {39815, 39846, 39820, 39850, 39824};  // 03/01, 03/02, 08/01, 07/02, 12/01
    for (int r = 1; r <= 5; ++r) {
        ctx.set("Hoja1", r, 1, double(r));
        ctx.set("Hoja1", r, 2, 10.0 * r);
        ctx.set("Hoja1", r, 3, texts[r - 1]);
        ctx.set("Hoja1", r, 5, Variant(OleDate{dates[r - 1]}));
    }
    // F1:F6: amounts whose sum cancels to zero but for rounding noise, added in order.
    const double cancel[] = {-1, 0.25, 1.0 / 3, 0.5, -1.0 / 3, 0.25};
    for (int r = 1; r <= 6; ++r) ctx.set("Hoja1", r, 6, cancel[r - 1]);
    ctx.set("Hoja1", 1, 4, 5.0);
    ctx.set("Hoja1", 3, 4, "t");
    return ctx;
}

// Each formula held in row 2 of column J, where a block of rows 1 to 5 met by the row would
// give its second cell.
TEST(CalcArrays, functions_inside_sumproduct_take_every_element) {
    MapContext ctx = sample();
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        {"=SUMPRODUCT(LEN(C1:C5))", 10.0},
        {"=SUMPRODUCT(--(LEFT(C1:C5,1)=\"x\"))", 3.0},
        {"=SUMPRODUCT(ROUND(B1:B5*0.165,1))", 24.9},
        {"=SUMPRODUCT(ABS(A1:A5-3))", 6.0},
        {"=SUMPRODUCT(N(A1:A5))", 15.0},
        {"=SUMPRODUCT(LARGE(B1:B5,ROW(A1:A2)))", 90.0},
        {"=SUMPRODUCT(IF(A1:A5>2,B1:B5,0))", 120.0},
        {"=SUMPRODUCT((MONTH(E1:E5)=1)*B1:B5)", 90.0},
        {"=SUMPRODUCT(MOD(A1:A5,2))", 3.0},
        {"=SUMPRODUCT(INT(B1:B5/3))", 48.0},
        {"=SUMPRODUCT(1/COUNTIF(C1:C5,C1:C5))", 5.0},
        {"=SUMPRODUCT(VALUE(RIGHT(C1:C5,1)))", 15.0},
        // Blocks taken whole stay whole; lookups and criteria take each key.
        {"=SUMPRODUCT(MIN(A1:A5,B1:B5))", 1.0},
        {"=SUMPRODUCT(VLOOKUP(A1:A3,A1:B5,2,0))", 60.0},
        {"=SUMPRODUCT(SUMIF(A1:A5,A1:A3,B1:B5))", 60.0},
        {"=SUMPRODUCT(COUNTIF(A1:A5,\">\"&A1:A5))", 10.0},
        {"=SUMPRODUCT(IFERROR(1/(A1:A5-3),100))", 100.0},
        // IF, IFERROR and IFNA deciding by one value give what they choose whole: one value
        // stays one (it was repeated to the other argument's size), a block stays its cells.
        {"=SUMPRODUCT(IF(1>2,B1:B5,4))", 4.0},
        {"=SUMPRODUCT(IF(1<2,4,B1:B5))", 4.0},
        {"=SUMPRODUCT(IF(1<2,B1:B5,4))", 150.0},
        {"=SUMPRODUCT(IF(1>2,B1:B5))", 0.0},
        {"=SUMPRODUCT(IF(MAX(A1:A5)>9,LEN(C1:C5),4))", 4.0},
        {"=SUMPRODUCT(IFERROR(5,B1:B5))", 5.0},
        {"=SUMPRODUCT(IFERROR(1/0,B1:B5))", 150.0},
        {"=SUMPRODUCT(IFNA(5,B1:B5))", 5.0},
        {"=SUMPRODUCT(IF(1>2,B1:B5,4)*A1:A5)", 60.0},
        {"=SUMPRODUCT(IFS(1>2,B1:B5,TRUE,4))", 20.0},  // IFS takes each element, as LibreOffice does
        {"=SUMPRODUCT(--ISBLANK(D1:D5))", 3.0},
        {"=SUMPRODUCT(--ISNUMBER(D1:D5))", 1.0},
        {"=SUMPRODUCT(INDEX(A1:B5,0,2))", 150.0},
        {"=SUMPRODUCT(COLUMN(A1:C3))", 6.0},
        // Products that cancel to within rounding noise sum to zero, as SUM gives them.
        {"=SUMPRODUCT(F1:F6*1)", 0.0},
        {"=SUMPRODUCT(F1:F6,F1:F6/F1:F6)", 0.0},
        // Operands of unequal sizes: the cells past the smaller are #N/A.
        {"=SUMPRODUCT(A1:A5*B1:B3)", CellError::NA},
        {"=SUMPRODUCT(A1:A3*A1:B1)", 66.0},
        // LOOKUP's vectors are evaluated over arrays in any formula: the last amount whose key
        // passes.
        {"=LOOKUP(2,1/(A1:A5>0),B1:B5)", 50.0},
        {"=LOOKUP(2,1/(A1:A5<3),B1:B5)", 20.0},
        {"=LOOKUP(2,1/(A1:A5=3),B1:B5)", 30.0},
        {"=LOOKUP(2,1/(A1:A5>9),B1:B5)", CellError::NA},
        // ROW of a block is the array of its rows wherever it is read whole.
        {"=SUM(ROW(A1:A3))", 6.0},
        // Outside arrays, a block meets the formula's row.
        {"=ABS(A1:A5-3)", 1.0},
        {"=N(A1:A5)", 2.0},
        {"=LEN(C1:C5)", 2.0},
        {"=ROW(A1:A3)", 1.0},
        {"=IF(A1:A5>1,\"y\",\"n\")", "y"},
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", 2, 10, false, ctx);
        EXPECT_TRUE(same(got, c.expected)) << c.formula << " gave " << got.to_string();
    }
}

// Array formulas: each cell of a block of three (or the one cell) held in row 7.
TEST(CalcArrays, array_formulas_compute_element_by_element) {
    MapContext ctx = sample();
    const struct {
        const char* formula;
        Variant expected[3];  // the block's cells, top to bottom
    } cases[] = {
        {"=SUM(IF(A1:A5>2,B1:B5,0))", {120.0, 120.0, 120.0}},
        {"=ROW(A1:A3)", {1.0, 2.0, 3.0}},
        {"=IF(A1:A3>1,\"y\",\"n\")", {"n", "y", "y"}},
        {"=LEN(C1:C3)", {2.0, 2.0, 2.0}},
        {"=MAX(IF(A1:A5<3,B1:B5))", {20.0, 20.0, 20.0}},
        {"=INDEX(A1:A5,ROW(A2:A4))", {2.0, 3.0, 4.0}},
        {"=A1:A2*10", {10.0, 20.0, CellError::NA}},
        {"=A1:A5*B1:B2", {10.0, 40.0, CellError::NA}},
        {"=UPPER(C1:C3)&\"-\"", {"X1-", "Y2-", "X3-"}},
        {"=CHOOSE(1,B1:B3,A1:A3)", {10.0, 20.0, 30.0}},
        {"=SUM(IF(1>2,B1:B5,4))", {4.0, 4.0, 4.0}},
        {"=IF(1>2,B1:B2,A1:A3)", {1.0, 2.0, 3.0}},
    };
    for (const auto& c : cases)
        for (int k = 0; k < 3; ++k) {
            const Variant got = Formula::parse(c.formula).evaluate("Hoja1", 7 + k, 10, true, ctx, k, 0);
            EXPECT_TRUE(same(got, c.expected[k])) << c.formula << " cell " << k << " gave " << got.to_string();
        }
}

// A function that takes one value, given an array where it cannot be lifted, is an error, never
// one element: a block given to a criteria range is refused whole.
TEST(CalcArrays, a_block_argument_given_an_array_is_an_error) {
    MapContext ctx = sample();
    for (const char* f : {"=SUMPRODUCT(COUNTIF(A1:A5*2,\">2\"))", "=SUMPRODUCT(ROWS(5))+SUMPRODUCT(ROW(5))"}) {
        const Variant got = Formula::parse(f).evaluate("Hoja1", 2, 10, false, ctx);
        EXPECT_TRUE(got.is_error()) << f << " gave " << got.to_string();
    }
}

}  // namespace
}  // namespace korvel::xl::calc
