// The functions of the table where the format's own semantics are what a test can show alone:
// where LibreOffice computes otherwise (the format holds), dates of the format's 1900 calendar,
// and how the later functions are spelt in a file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/xl/calc/tests/test_context.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc {
namespace {

using testing::MapContext;

TEST(CalcFunctions, the_format_semantics_hold_where_other_programs_differ) {
    MapContext ctx;
    for (int r = 1; r <= 5; ++r) ctx.set("Hoja1", r, 1, 10.0 * r);  // A1:A5 10..50
    ctx.set("Hoja1", 1, 2, "clave");
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        // Text and booleans given directly count as numbers.
        {"=PRODUCT(2,\"3\",TRUE)", 6.0},
        {"=MROUND(-10,3)", CellError::Num},
        {"=QUOTIENT(1,0)", CellError::Div0},
        {"=LARGE(A1:A5,9)", CellError::Num},
        {"=RANK(35,A1:A5)", CellError::NA},
        {"=VLOOKUP(10,A1:A5,2,FALSE)", CellError::Ref},
        // Blocks of other shapes than the first are refused.
        {"=SUMIFS(A1:A5,A1:A4,\">0\")", CellError::Value},
        {"=COUNTIFS(A1:A5,\">0\",A1:A3,\">0\")", CellError::Value},
        // Criteria that meet blanks count the blank cells without visiting them.
        {"=SUMIFS(A1:A5,B1:B5,\"\")", 140.0},
        {"=COUNTIFS(C1:D100000,\"\",B1:C100000,\"<>clave\")", 199999.0},
        {"=AVERAGEIFS(A1:A5,B1:B5,\"<>clave\",C1:C5,\"\")", 35.0},
        // The 1900 calendar of the format: serial 1 is 1 January 1900, 60 its 29 February.
        {"=DATE(1900,1,1)", OleDate{1}},
        {"=DATE(1900,2,29)", OleDate{60}},
        {"=DATE(1900,3,1)", OleDate{61}},
        {"=DATE(0,1,1)", OleDate{1}},
        {"=DATE(-1,1,1)", CellError::Num},
        {"=DAY(60)", 29.0},
        {"=MONTH(60)", 2.0},
        {"=DAY(59)", 28.0},
        {"=YEAR(0)", 1900.0},
        {"=WEEKDAY(1)", 1.0},
        {"=WEEKDAY(-1)", CellError::Num},
        // Errors pass through lookups and criteria.
        {"=VLOOKUP(1/0,A1:A5,1)", CellError::Div0},
        {"=MATCH(B1,A1:A5,0)", CellError::NA},
        {"=IFNA(VLOOKUP(\"x\",A1:A5,1,FALSE),\"-\")", "-"},
        // A condition without its value is an error of the call, not a value not found.
        {"=IFS(1,2,3)", CellError::Value},
        {"=IFS(FALSE,1,TRUE)", CellError::Value},
        {"=IFS(FALSE,1)", CellError::NA},
        // A text reading as a typed fraction is a number to VALUE and arithmetic; a bare
        // fraction is no number, as typed.
        {"=VALUE(\" 3 1/2 \")", 3.5},
        {"=\"-1 3/4\"*2", -3.5},
        {"=VALUE(\"1/2\")", CellError::Value},
        {"=VALUE(\"3 1/0\")", CellError::Value},
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        EXPECT_EQ(got, c.expected) << c.formula << " gave " << got.to_string();
    }
}

TEST(CalcFunctions, later_functions_are_spelt_with_their_prefix_in_a_file) {
    const Formula f = Formula::parse("=_xlfn.IFS(A1>0,CONCAT(\"a\",A1),TRUE,SUMIFS(B1:B3,C1:C3,\"x\"))");
    ASSERT_TRUE(f.is_valid());
    EXPECT_TRUE(f.evaluable());
    EXPECT_EQ(f.to_text(), "=IFS(A1>0,CONCAT(\"a\",A1),TRUE,SUMIFS(B1:B3,C1:C3,\"x\"))");
    EXPECT_EQ(f.file_text(), "=_xlfn.IFS(A1>0,_xlfn.CONCAT(\"a\",A1),TRUE,SUMIFS(B1:B3,C1:C3,\"x\"))");
    // A function the calculator does not know keeps the name the file gave it.
    const Formula unknown = Formula::parse("=_xlfn.XLOOKUP(A1,B1:B3,C1:C3)");
    EXPECT_FALSE(unknown.evaluable());
    EXPECT_EQ(unknown.file_text(), "=_xlfn.XLOOKUP(A1,B1:B3,C1:C3)");
    EXPECT_FALSE(Formula::parse("=Tasa*2").evaluable());
    EXPECT_FALSE(Formula::parse("=SUM(A:A)").evaluable());
    EXPECT_TRUE(Formula::parse("=TODAY()+1").is_volatile());
    EXPECT_FALSE(Formula::parse("=DATE(2008,1,1)").is_volatile());
}

}  // namespace
}  // namespace korvel::xl::calc

namespace korvel::xl::calc {
namespace {

// Small numbers written as text in full, a format of nothing showing nothing, and payments at
// tiny rates to their last digits, as every spreadsheet gives them.
// The rounding functions read a number on its 15 significant digits: a value that shows as a
// whole number or a multiple is one, whatever binary noise an operation left past them (MOD
// took its quotient raw, so MOD(0.3,0.1) gave 0.1 shown, the divisor itself). The values are
// LibreOffice's for the same formulas, except where marked: there LibreOffice first rounds the
// number of TRUNC, ROUNDDOWN and ROUNDUP to 12 significant digits, which rounds
// ROUNDDOWN(99999999999.95,0) up to 100000000000 and drops the cents of larger amounts, and
// rounds to a whole number on the binary value.
TEST(CalcFunctions, rounding_functions_read_the_number_on_its_15_digits) {
    MapContext ctx;
    const struct {
        const char* formula;
        double expected;
    } cases[] = {
        {"=MOD(0.3,0.1)", 0},
        {"=MOD(0.7,0.1)", 0},
        {"=MOD(1,0.1)", 0},
        {"=MOD(0.6*3,0.6)", 0},
        {"=MOD(1.1+2.2,3.3)", 0},
        {"=MOD(2.3*100,10)", 0},
        {"=MOD(5.9999999999999951,2)", 0},
        {"=MOD(-5.9999999999999951,2)", 0},
        {"=MOD(5.9999999999999951,-2)", 0},
        {"=MOD(5.999999999999951,2)", 1.999999999999951},
        {"=MOD(149.6,2)", 1.5999999999999943},
        {"=MOD(-3.6,2)", 0.4},
        {"=MOD(3.6,-2)", -0.4},
        {"=MOD(-10,3)", 2},
        {"=MOD(10,-3)", -2},
        {"=MOD(7.5,2.5)", 0},
        {"=MOD(123456789.12,1)", 0.12000000476837158},
        {"=MOD(5.99999999999999,2)", 1.99999999999999},   // LibreOffice 0: 14 digits equal are equal to it
        {"=INT(2.9999999999999951)", 3},
        {"=INT(2.999999999999951)", 2},
        {"=INT((149.6-148)*10)", 15},
        {"=TRUNC(2.99999999999951)", 2},
        {"=QUOTIENT(5.9999999999999951,2)", 3},
        {"=QUOTIENT(5.999999999999951,2)", 2},
        {"=FLOOR(2.999999999999951,1)", 2},
        {"=FLOOR(149.6-148,0.1)", 1.5},
        {"=CEILING(2.00000000000049,1)", 3},
        {"=CEILING(148.4-148,0.1)", 0.5},
        {"=EVEN(2.00000000000049)", 4},
        {"=ODD(1.00000000000049)", 3},
        {"=MROUND(1.24999999999951,0.5)", 1},
        {"=ROUND(1.23449999999951,3)", 1.234},
        {"=ROUNDDOWN(30000*0.0042*3,0)", 378},
        {"=ROUNDDOWN(1.5999999999949,1)", 1.5},
        {"=TRUNC(149.6-148,1)", 1.5},                          // LibreOffice 1.6
        {"=ROUNDDOWN(1.59999999999951,1)", 1.5},               // LibreOffice 1.6
        {"=ROUNDUP(1.50000000000049,1)", 1.6},                 // LibreOffice 1.5
        {"=ROUNDDOWN(99999999999.95,0)", 99999999999},         // LibreOffice 100000000000
        {"=ROUNDDOWN(123456789012.345,2)", 123456789012.34},   // LibreOffice 123456789012
        {"=ROUND(79.49-27.21-22.78,1)", 29.5},
        {"=ROUND(79.49-27.21-22.78,0)", 30},                   // LibreOffice 29: to a whole number on the binary value
        {"=MROUND(79.49-27.21-22.78,1)", 30},                  // LibreOffice 29
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        ASSERT_TRUE(got.is_number()) << c.formula << " gave " << got.to_string();
        EXPECT_NEAR(got.to_double(), c.expected, std::fabs(c.expected) * 1e-15) << c.formula;
    }
}

// A count, a place or an index given as a computed number is the whole number it shows as:
// 0.3/0.1 is 2.9999999999999996 and counts as 3 (truncated raw, it counted as 2, and
// VLOOKUP's column 0.9999999999999996 was #VALUE!). The values are LibreOffice's.
TEST(CalcFunctions, whole_number_arguments_are_read_on_their_15_digits) {
    MapContext ctx;
    for (int r = 1; r <= 5; ++r) ctx.set("Hoja1", r, 11, 10.0 * r);  // K1:K5 10..50
    for (int r = 1; r <= 3; ++r) ctx.set("Hoja1", r, 12, 1.0 * r);   // L1:L3 1..3
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        {"=ISEVEN(0.3/0.1)", false},
        {"=ISODD(0.3/0.1)", true},
        {"=CHOOSE(0.3/0.1,\"a\",\"b\",\"c\")", "c"},
        {"=INDEX(K1:K5,0.3/0.1)", 30.0},
        {"=INDEX(K1:K5,1.9999999999999998)", 20.0},
        {"=VLOOKUP(1,L1:L3,0.3/0.1-2,0)", 1.0},
        {"=LARGE(K1:K5,0.3/0.1)", 30.0},
        {"=SMALL(K1:K5,0.1*3/0.1)", 30.0},
        {"=LEFT(\"abcdef\",0.3/0.1)", "abc"},
        {"=RIGHT(\"abcdef\",0.3/0.1)", "def"},
        {"=MID(\"abcdef\",0.3/0.1,1)", "c"},
        {"=REPT(\"x\",0.3/0.1)", "xxx"},
        {"=REPLACE(\"abcdef\",0.3/0.1,1,\"Z\")", "abZdef"},
        {"=SUBSTITUTE(\"aaaa\",\"a\",\"b\",0.3/0.1)", "aaba"},
        {"=FIND(\"c\",\"abcdef\",0.3/0.1)", 3.0},
        {"=CHAR(62+0.3/0.1)", "A"},
        {"=ROUND(1.23456,0.3/0.1)", 1.235},
        {"=TRUNC(1.23456,0.3/0.1)", 1.234},
        {"=FIXED(1234.5678,0.3/0.1)", "1,234.568"},
        {"=MONTH(DATE(2009,0.3/0.1,1))", 3.0},
        {"=DAY(DATE(2009,1,0.3/0.1))", 3.0},
        {"=EDATE(39814,0.3/0.1)", 39904.0},
        {"=EOMONTH(39814,0.3/0.1)", 39933.0},
        {"=WEEKDAY(39814,0.3/0.1-1)", 4.0},
        {"=MINUTE(TIME(0,0.3/0.1,0))", 3.0},
        {"=SUBTOTAL(0.3/0.1*3,K1:K5)", 150.0},
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        EXPECT_EQ(got, c.expected) << c.formula << " gave " << got.to_string();
    }
}

TEST(CalcFunctions, small_numbers_empty_formats_and_tiny_rates) {
    testing::MapContext ctx;
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        {"=0.000001&\"\"", "0.000001"},
        {"=-0.0000012&\"\"", "-0.0000012"},
        {"=2/3*1E-5&\"\"", "0.00000666666666666667"},
        {"=1.5E-10&\"\"", "0.00000000015"},
        {"=1E-14&\"\"", "0.00000000000001"},
        {"=1E-15&\"\"", "1E-15"},
        {"=2/3*1E-15&\"\"", "6.66666666666667E-16"},
        {"=1.5E-100&\"\"", "1.5E-100"},
        // Up to 15 digits whole numbers are written out; from 1E15 on, E notation with two
        // exponent digits at least (LibreOffice: 1000000000000000, 1E+016).
        {"=999999999999999&\"\"", "999999999999999"},
        {"=2/3*1E15&\"\"", "666666666666667"},
        {"=1E15&\"\"", "1E+15"},
        {"=-1E15&\"\"", "-1E+15"},
        {"=1234567890123456&\"\"", "1.23456789012346E+15"},
        {"=1.5E21&\"\"", "1.5E+21"},
        {"=1E100&\"\"", "1E+100"},
        {"=TEXT(1E15,\"General\")", "1E+15"},
        {"=VALUE(1E15&\"\")", 1e15},
        {"=VALUE(-1E-15&\"\")", -1e-15},
        {"=VALUE(2/3*1E-15&\"\")", 6.66666666666667e-16},
        {"=0.0001&\"\"", "0.0001"},
        {"=1/3&\"\"", "0.333333333333333"},
        {"=TEXT(1234.5,\"\")", ""},
        {"=TEXT(-5,\"\")", ""},
        {"=TEXT(\"abc\",\"\")", "abc"},
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        EXPECT_EQ(got, c.expected) << c.formula << " gave " << got.to_string();
    }
    const struct {
        const char* formula;
        double expected;
    } amounts[] = {
        {"=PMT(1E-10,12,1200)", -100.000000065},
        {"=PMT(-1E-12,360,100000)", -277.777777727639},
        {"=PV(1E-10,12,100)", -1199.99999922},
        {"=FV(1E-10,12,100)", -1200.00000066},
        {"=PMT(0.05,10,1000)", -129.504574965457},
    };
    for (const auto& c : amounts) {
        const double got = Formula::parse(c.formula).evaluate("Hoja1", ctx).to_double();
        EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * 1e-11) << c.formula;
    }
}

}  // namespace
}  // namespace korvel::xl::calc
