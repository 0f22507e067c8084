#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/xl/calc/tests/test_context.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc {
namespace {

using testing::MapContext;

std::string show(const Variant& v) {
    if (v.is_string()) return "\"" + v.str() + "\"";
    if (v.is_bool()) return v.boolean() ? "TRUE" : "FALSE";
    if (v.is_empty()) return "<empty>";
    return v.to_string() + " (type " + std::to_string(static_cast<int>(v.type())) + ")";
}

// Same value; numbers within a relative 1e-12.
bool same(const Variant& want, const Variant& got) {
    if (want.is_number() && got.is_number() && got.type() == VarType::Double) {
        double a = want.to_double(), b = got.to_double();
        return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(a));
    }
    return want == got;
}

// Own sheet "Hoja1" plus "13.1" and "Información Adicional".
MapContext fixture() {
    MapContext c;
    c.set("Hoja1", 1, 1, 10.0);      // A1
    c.set("Hoja1", 2, 1, 20.0);      // A2
    c.set("Hoja1", 3, 1, int32_t{30});  // A3, a Long as a database field gives it
    c.set("Hoja1", 4, 1, "texto");   // A4
    c.set("Hoja1", 5, 1, true);      // A5; A6 blank
    c.set("Hoja1", 7, 1, "5");       // A7, a number typed as text
    c.set("Hoja1", 1, 2, 1.5);       // B1
    c.set("Hoja1", 2, 2, -2.0);      // B2
    c.set("Hoja1", 3, 2, CellError::Div0);  // B3
    c.set("Hoja1", 1, 3, "Hola");    // C1
    c.set("Hoja1", 2, 3, "  a  b  ");  // C2
    c.set("Hoja1", 1, 4, OleDate{39813});  // D1 = 31/12/2008
    c.set("13.1", 5, 3, 100.0);
    c.set("13.1", 6, 3, 200.0);
    c.set("Información Adicional", 1, 1, "Nota");
    return c;
}

struct EvalCase {
    const char* formula;
    Variant expected;
};

void check_table(const std::vector<EvalCase>& cases) {
    MapContext ctx = fixture();
    for (const auto& c : cases) {
        Formula f = Formula::parse(c.formula);
        EXPECT_TRUE(f.is_valid()) << c.formula;
        Variant got = f.evaluate("Hoja1", ctx);
        EXPECT_TRUE(same(c.expected, got)) << c.formula << " gave " << show(got) << ", expected " << show(c.expected);
    }
}

TEST(CalcEvaluate, operators_follow_the_spreadsheet_precedence) {
    check_table({
        {"=1+2*3", 7.0},
        {"=(1+2)*3", 9.0},
        {"=-2^2", 4.0},  // negation binds tighter than ^
        {"=2^3^2", 64.0},  // ^ is left-associative
        {"=2^-1", 0.5},
        {"=50%", 0.5},
        {"=10+50%*2", 11.0},
        {"=A1%", 0.1},
        {"=-A1", -10.0},
        {"=1+2&3", "33"},  // & is looser than +
        {"=1&2=\"12\"", true},  // comparison is loosest
        {"=10-2-3", 5.0},
        {"=12/2/3", 2.0},
        {"=1e+20*10", 1e21},
        {"=--A7", 5.0},
    });
}

TEST(CalcEvaluate, comparisons_order_numbers_text_and_booleans) {
    check_table({
        {"=2>1", true},
        {"=\"a\"=\"A\"", true},  // text compares without regard to case
        {"=\"b\">\"A\"", true},
        {"=\"a\"<1", false},  // any text sorts after any number
        {"=TRUE>\"z\"", true},  // booleans after text
        {"=A6=0", true},  // a blank is 0 beside a number
        {"=A6=\"\"", true},  // and "" beside text
        {"=0.1+0.2=0.3", true},  // equal to 15 significant digits
        {"=1<>1", false},
        {"=\"ñ\"=\"Ñ\"", true},
    });
}

TEST(CalcEvaluate, coercion_of_blanks_text_and_booleans) {
    check_table({
        {"=A1+A6", 10.0},
        {"=A7*2", 10.0},  // numeric text takes part in arithmetic
        {"=\"1,234.5\"+0", 1234.5},
        {"=\"31/12/2008\"+1", 39814.0},
        {"=A5+1", 2.0},
        {"=A4+1", CellError::Value},
        {"=\"1-2\"+0", CellError::Value},
        {"=D1+1", 39814.0},
        {"=A6", 0.0},  // a formula showing a blank cell shows 0
        {"=C1", "Hola"},
        {"=A3", 30.0},  // a Long in the cell comes out as a Double
        {"=D1", OleDate{39813}},  // a date stays a date
        {"=\"a\"&A6&\"b\"", "ab"},
        {"=\"x\"&1.5&TRUE", "x1.5TRUE"},
        {"=0.1+0.2-0.3", 0.0},
    });
}

TEST(CalcEvaluate, errors_propagate_left_operand_first) {
    check_table({
        {"=1/0", CellError::Div0},
        {"=B3+1", CellError::Div0},
        {"=A4+(1/0)", CellError::Value},
        {"=(1/0)+A4", CellError::Div0},
        {"=SUM(A1:B3)", CellError::Div0},  // an error inside a range
        {"=#N/A", CellError::NA},
        {"=\"a\"&#N/A", CellError::NA},
        {"=FOO(1)", CellError::Name},
        {"=nombre", CellError::Name},
        {"=XFE1", CellError::Name},  // past the last column: a name, not a reference
        {"=A0", CellError::Name},
        {"=(-1)^0.5", CellError::Num},
        {"=0^0", CellError::Num},
        {"=#REF!+1", CellError::Ref},
        {"=B3=1", CellError::Div0},
    });
}

TEST(CalcEvaluate, references_across_sheets_and_ranges) {
    check_table({
        {"=SUM(A1:A7)", 60.0},  // text, booleans and blanks in a range are skipped
        {"=SUM('13.1'!C5:C6)", 300.0},
        {"='13.1'!C5*2", 200.0},
        {"='13.1'!C5:C6", CellError::Value},  // a block where one value is wanted
        {"=hoja1!A1", 10.0},  // sheet names without regard to case
        {"='Información Adicional'!A1", "Nota"},
        {"=Hoja2!A1", CellError::Ref},  // no such sheet
        {"=SUM(Hoja2!A1:A3)", CellError::Ref},
        {"=SUM($A$1:A$3)", 60.0},
        {"=SUM(A3:A1)", 60.0},
        {"=SUM(IF(A1>5,A1:A3,0))", 60.0},
        {"=SUM((A1:A3))", 60.0},
    });
}

TEST(CalcEvaluate, aggregate_functions) {
    check_table({
        {"=SUM(A1,\"5\",TRUE)", 16.0},  // direct arguments count text and booleans
        {"=SUM(A1,\"x\")", CellError::Value},
        {"=SUM(A4)", 0.0},
        {"=MAX(A1:A3,B2)", 30.0},
        {"=MIN(A1:A3,B2)", -2.0},
        {"=MAX(A4)", 0.0},
        {"=COUNT(A1:A7)", 3.0},
        {"=COUNT(1,\"2\",\"x\",A1:B3)", 7.0},  // errors are not counted, nor passed on
        {"=COUNTA(A1:A7)", 6.0},
        {"=COUNTA(A1:B3)", 6.0},
        {"=AVERAGE(A1:A3)", 20.0},
        {"=AVERAGE(A4)", CellError::Div0},
        {"=COUNTIF(A1:A3,\">15\")", 2.0},
        {"=COUNTIF(A1:A3,20)", 1.0},
        {"=COUNTIF(A1:A7,5)", 0.0},  // a number matches numbers, not the text "5"
        {"=COUNTIF(A1:A7,\"5\")", 1.0},  // numeric text matches the same text too
        {"=COUNTIF(A1:A7,\">4\")", 3.0},
        {"=COUNTIF(C1:C2,\"h*\")", 1.0},
        {"=COUNTIF(C1:C2,\"HOLA\")", 1.0},
        {"=COUNTIF(C1:C2,\"h?la\")", 1.0},
        {"=COUNTIF(A1:A7,\"\")", 1.0},
        {"=COUNTIF(A1:A7,\"<>\")", 6.0},
        {"=COUNTIF(A1:A7,TRUE)", 1.0},
        {"=COUNTIF(A1:A3,\"<>20\")", 2.0},
        {"=SUMIF(A1:A3,\">=20\")", 50.0},
        {"=SUMIF(C1:C2,\"hola\",A1:A2)", 10.0},
        {"=SUMIF(A1:A3,\">0\",B1)", CellError::Div0},  // the sum block takes the criteria's shape
        {"=SUMIF(A1:A2,\">0\",B1)", -0.5},
        {"=SUMIF(5,\">0\")", CellError::Value},
        {"=SUMPRODUCT(A1:A3,A1:A3)", 1400.0},
        {"=SUMPRODUCT((A1:A3>15)*A1:A3)", 50.0},
        {"=SUMPRODUCT(A1:A3,A1:A2)", CellError::Value},
        {"=SUMPRODUCT(A1:A4,A1:A4)", 1400.0},  // text counts as 0
    });
}

// ROUND, ROUNDUP and ROUNDDOWN where the places reach the 15th significant digit and past it
// (10^12 at 2 places, 10^13 at 1, 10^14 and 10^15 at 0): the exact result, compared as a double.
TEST(CalcEvaluate, rounding_is_exact_at_every_magnitude) {
    MapContext ctx = fixture();
    ctx.set("Hoja1", 10, 1, 1000000000000.456);  // A10
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        {"=ROUND(A10,2)", 1000000000000.46},
        {"=ROUND(A10,2)=1000000000000.46", true},
        {"=ROUND(-A10,2)", -1000000000000.46},
        {"=ROUNDUP(1000000000000.451,2)", 1000000000000.46},
        {"=ROUNDDOWN(A10,2)", 1000000000000.45},
        {"=ROUND(1000000000000.5,2)", 1000000000000.5},  // already on those places
        {"=ROUND(10000000000000.45,1)", 10000000000000.5},
        {"=ROUNDUP(10000000000000.41,1)", 10000000000000.5},
        {"=ROUNDDOWN(10000000000000.49,1)", 10000000000000.4},
        {"=ROUND(123456789012345.5,0)", 123456789012346.0},
        {"=ROUND(123456789012344.5,0)", 123456789012345.0},  // half away from zero, not to even
        {"=ROUND(-123456789012345.5,0)", -123456789012346.0},
        {"=ROUNDUP(123456789012345.2,0)", 123456789012346.0},
        {"=ROUNDDOWN(123456789012345.5,0)", 123456789012345.0},
        {"=ROUND(1234567890123456.7,0)", 1234567890123457.0},
        {"=ROUNDDOWN(1234567890123456.7,0)", 1234567890123456.0},
        {"=ROUND(1234567890123456.7,-1)", 1234567890123460.0},
        {"=ROUND(2.675,2)", 2.68},  // within the 15 digits: on the decimal digits, as before
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        EXPECT_EQ(c.expected, got) << c.formula << " gave " << show(got);
        if (c.expected.type() == VarType::Double && got.is_number())
            EXPECT_EQ(c.expected.to_double(), got.to_double()) << c.formula;
    }
}

// A criterion taken from an empty cell counts as 0: over {0, empty, 5} it meets the 0 only,
// while the text "" still asks for the blank.
TEST(CalcEvaluate, an_empty_criterion_cell_counts_as_zero) {
    MapContext ctx;
    ctx.set("Hoja1", 1, 1, 0.0);  // A1; A2 empty
    ctx.set("Hoja1", 3, 1, 5.0);
    ctx.set("Hoja1", 1, 2, 10.0);
    ctx.set("Hoja1", 2, 2, 20.0);
    ctx.set("Hoja1", 3, 2, 30.0);  // C1 empty
    const struct {
        const char* formula;
        double expected;
    } cases[] = {
        {"=SUMIF(A1:A3,C1,B1:B3)", 10},
        {"=COUNTIF(A1:A3,C1)", 1},
        {"=SUMIF(A1:A3,C1)", 0},
        {"=SUMIF(A1:A3,,B1:B3)", 10},  // an omitted criterion too
        {"=SUMIF(A1:A3,\"\",B1:B3)", 20},
        {"=COUNTIF(A1:A3,\"\")", 1},
        {"=COUNTIF(A1:A3,\"=\"&C1)", 1},  // "=" and nothing: the blank
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("Hoja1", ctx);
        EXPECT_EQ(Variant(c.expected), got) << c.formula << " gave " << show(got);
    }
}

TEST(CalcEvaluate, numeric_and_logical_functions) {
    check_table({
        {"=ROUND(2.675,2)", 2.68},  // on the decimal digits, not the binary value
        {"=ROUND(-2.5,0)", -3.0},
        {"=ROUND(1234.567,-2)", 1200.0},
        {"=ROUND(1.005,2)", 1.01},
        {"=ROUND(0.4,0)", 0.0},
        {"=ROUNDUP(1.21,1)", 1.3},
        {"=ROUNDUP(-1.21,1)", -1.3},
        {"=ROUNDUP(0.1+0.2,1)", 0.3},
        {"=ROUNDUP(0.001,0)", 1.0},
        {"=ROUNDDOWN(1.29,1)", 1.2},
        {"=ROUNDDOWN(-1.29,1)", -1.2},
        {"=ABS(B2)", 2.0},
        {"=INT(-1.5)", -2.0},
        {"=INT(2.9)", 2.0},
        {"=INT(2.3*100)", 230.0},  // 229.99999999999997 to 15 digits
        {"=MOD(-3,2)", 1.0},
        {"=MOD(3,-2)", -1.0},
        {"=MOD(5,0)", CellError::Div0},
        {"=IF(A1>5,\"big\",\"small\")", "big"},
        {"=IF(A1<5,1)", false},
        {"=IF(A4,1,2)", CellError::Value},
        {"=IF(TRUE,1,1/0)", 1.0},
        {"=IF(\"true\",1,2)", 1.0},
        {"=IF(A1,,2)", 0.0},
        {"=AND(TRUE,A1>5)", true},
        {"=AND(A1:A6)", true},
        {"=AND(A4)", CellError::Value},  // no logical value at all
        {"=AND(\"x\")", CellError::Value},
        {"=AND(\"TRUE\")", CellError::Value},  // text given directly is not a logical value
        {"=OR(FALSE,0)", false},
        {"=OR(B3,TRUE)", CellError::Div0},
        {"=NOT(0)", true},
        {"=IFERROR(1/0,\"x\")", "x"},
        {"=IFERROR(5,\"x\")", 5.0},
        {"=ISBLANK(A6)", true},
        {"=ISBLANK(C1)", false},
        {"=ISBLANK(\"\")", false},
        {"=ISNUMBER(A7)", false},
        {"=ISNUMBER(A1)", true},
        {"=ISNUMBER(D1)", true},
        {"=ISERROR(B3)", true},
        {"=ISERROR(#N/A)", true},
        {"=ISERROR(A1)", false},
    });
}

TEST(CalcEvaluate, text_functions_count_characters_not_bytes) {
    check_table({
        {"=LEN(\"Año\")", 3.0},
        {"=LEN(A1)", 2.0},
        {"=LEFT(\"Año fiscal\",3)", "Año"},
        {"=LEFT(\"abc\")", "a"},
        {"=LEFT(\"abc\",10)", "abc"},
        {"=LEFT(\"abc\",-1)", CellError::Value},
        {"=RIGHT(\"Información\",3)", "ión"},
        {"=RIGHT(\"abc\")", "c"},
        {"=MID(\"abcdef\",2,3)", "bcd"},
        {"=MID(\"Compañía\",6,3)", "ñía"},
        {"=MID(\"abc\",5,1)", ""},
        {"=MID(\"abc\",0,1)", CellError::Value},
        {"=TRIM(C2)", "a b"},
        {"=UPPER(\"año fiscal\")", "AÑO FISCAL"},
        {"=VALUE(\"1,234.5\")", 1234.5},
        {"=VALUE(\" 10% \")", 0.1},
        {"=VALUE(\"abc\")", CellError::Value},
        {"=TEXT(1234.5,\"#,##0.00\")", "1,234.50"},
        {"=TEXT(D1,\"dd/mm/yyyy\")", "31/12/2008"},
        {"=TEXT(\"7\",\"00\")", "07"},
        {"=CONCATENATE(\"a\",1.5,TRUE)", "a1.5TRUE"},
        {"=CONCATENATE(A1,\"-\",C1)", "10-Hola"},
        {"=CONCATENATE(A1:A2)", CellError::Value},
    });
}

// Text built by a formula holds at most what a cell holds (32,767 UTF-16 units); one unit more
// is #VALUE! at every function and operator that builds text.
TEST(CalcEvaluate, text_longer_than_a_cell_holds_is_a_value_error) {
    MapContext ctx;
    const std::string most(kMaxCellChars, 'a');
    ctx.set("H", 1, 1, std::string(kMaxCellChars - 1, 'a'));  // A1: one short of the most
    ctx.set("H", 2, 1, std::string(16384, 'b'));             // A2: twice is one too many
    ctx.set("H", 3, 1, "\xF0\x9F\x98\x80");                   // A3: one character, two units
    ctx.set("H", 4, 1, "@@");                                  // A4: a format repeating the text
    ctx.set("H", 5, 1, std::string(kMaxCellChars, '@'));      // A5: one repeating it 32,767 times
    ctx.set("H", 6, 1, std::string(kMaxCellChars - 1, 'a') + "   ");  // A6: trimmed it fits
    const Variant too_long = CellError::Value;
    const struct {
        const char* formula;
        Variant expected;
    } cases[] = {
        {"=A1&\"a\"", most},
        {"=A1&\"ab\"", too_long},
        {"=A2&A2", too_long},
        {"=A2&A2&\"x\"", too_long},
        {"=\"x\"&A1&A3", too_long},  // the emoji counts two
        {"=LEN(A2&A2)", too_long},
        {"=CONCATENATE(A1,\"a\")", most},
        {"=CONCATENATE(A2,A2)", too_long},
        {"=CONCATENATE(A2,\"x\",A2,A2,A2)", too_long},
        {"=UPPER(A2&A2)", too_long},
        {"=TEXT(A2,A4)", too_long},
        {"=TEXT(A1,A5)", too_long},
        {"=TEXT(\"a\",A5)", std::string(kMaxCellChars, 'a')},
        {"=TRIM(A6)", std::string(kMaxCellChars - 1, 'a')},
        {"=IFERROR(A2&A2,\"largo\")", "largo"},
    };
    for (const auto& c : cases) {
        const Variant got = Formula::parse(c.formula).evaluate("H", ctx);
        EXPECT_TRUE(same(c.expected, got)) << c.formula << " gave " << show(got).substr(0, 40);
    }
}

TEST(CalcEvaluate, range_reads_go_through_the_block_read) {
    // A context that answers only block reads: ranges must not be read cell by cell.
    struct BlockOnly : MapContext {
        int blocks = 0;
        void read_block(const std::string&, int32_t r1, int32_t c1, int32_t r2, int32_t c2,
                        std::vector<Variant>& out) override {
            ++blocks;
            out.assign(static_cast<size_t>((r2 - r1 + 1) * (c2 - c1 + 1)), Variant(1.0));
        }
    } ctx;
    EXPECT_EQ(Variant(1000.0), Formula::parse("=SUM(A1:J100)").evaluate("S", ctx));
    EXPECT_EQ(0, ctx.cell_reads);
    EXPECT_EQ(1, ctx.blocks);
}

TEST(CalcFormulaText, prints_the_canonical_form) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=sum(a1:b2)", "=SUM(A1:B2)"},
        {"= 1 + 2", "=1+2"},
        {"1+1", "=1+1"},
        {"=$a$1+a$2+$a3", "=$A$1+A$2+$A3"},
        {"='13.1'!c5", "='13.1'!C5"},
        {"='Información Adicional'!A1", "='Información Adicional'!A1"},
        {"='Hoja1'!A1", "=Hoja1!A1"},
        {"=Contribuyente!H1", "=Contribuyente!H1"},
        {"='It''s'!A1", "='It''s'!A1"},
        {"='A1'!B2", "='A1'!B2"},
        {"=B5:A1", "=A1:B5"},
        {"=$B5:A$1", "=A$1:$B5"},
        {"=\"say \"\"hi\"\"\"", "=\"say \"\"hi\"\"\""},
        {"=-(1+2)%", "=-(1+2)%"},
        {"=IF(A1,,2)", "=IF(A1,,2)"},
        {"=foo(1)", "=FOO(1)"},
        {"=0.1*3", "=0.1*3"},
        {"=#ref!+1", "=#REF!+1"},
        {"=Hoja1!#REF!", "=#REF!"},
        {"=a1<>b1", "=A1<>B1"},
        {"=true", "=TRUE"},
        {"=XFD1048576", "=XFD1048576"},
    };
    for (const auto& c : cases) {
        Formula f = Formula::parse(c.in);
        EXPECT_TRUE(f.is_valid()) << c.in;
        EXPECT_EQ(c.out, f.to_text()) << c.in;
        EXPECT_EQ(c.out, Formula::parse(f.to_text()).to_text()) << "reprint of " << c.in;
    }
}

TEST(CalcFormulaText, text_that_does_not_parse_is_kept_and_gives_name_error) {
    MapContext ctx = fixture();
    const char* cases[] = {"=1+", "=SUM(1", "=\"abc", "=A1 B1", "=", "=(1))",
                           "=1..2", "=Hoja1!", "=''!A1", "=A1:", "=A1:Hoja2!B2", ""};
    for (const char* text : cases) {
        Formula f = Formula::parse(text);
        EXPECT_FALSE(f.is_valid()) << text;
        EXPECT_EQ(text, f.to_text());
        EXPECT_EQ(Variant(CellError::Name), f.evaluate("Hoja1", ctx)) << text;
    }
    // A file gives a formula's text without its "=": it is kept with it.
    EXPECT_EQ("=SUM(A1:A3 A2:A5)", Formula::parse("SUM(A1:A3 A2:A5)").to_text());
    Formula empty;
    EXPECT_FALSE(empty.is_valid());
    EXPECT_EQ("", empty.to_text());
}

// A known function with too few or too many arguments is #VALUE!, not an unknown name; the
// formula is kept as typed. Every function of the table gets the check from its own counts.
TEST(CalcFormulaText, a_wrong_argument_count_is_a_value_error) {
    MapContext ctx = fixture();
    const char* cases[] = {"=ROUND(2.5)", "=ROUND(2.5,1,1)", "=IF(TRUE)", "=NOT()", "=SUMIF(A1:A3)",
                           "=MID(\"abc\",1)", "=TRUE(1)", "=1+ABS(1,2)"};
    for (const char* text : cases) {
        Formula f = Formula::parse(text);
        EXPECT_TRUE(f.is_valid()) << text;
        EXPECT_EQ(text, f.to_text());
        EXPECT_EQ(Variant(CellError::Value), f.evaluate("Hoja1", ctx)) << text;
    }
    EXPECT_EQ(Variant(CellError::Name), Formula::parse("=NOEXISTE(1)").evaluate("Hoja1", ctx));
    EXPECT_EQ(Variant(0.0), Formula::parse("=IFERROR(ROUND(1),0)").evaluate("Hoja1", ctx))
        << "an error as any other to IFERROR";
}

// Ranges over several sheets, intersections and unions are named when a text fails on them,
// so that entry can refuse them saying which form it met; other texts name none.
TEST(CalcFormulaText, forms_the_calculator_does_not_compute_are_named) {
    const struct {
        const char* text;
        const char* form;
    } cases[] = {
        {"=SUM(H1:H3!A1)", "(3-D)"},
        {"=SUM(Hoja1:Hoja3!A1)", "(3-D)"},
        {"=SUM('Hoja 1:Hoja 3'!A1:B2)", "(3-D)"},
        {"=A1:B2 B1:C2", "intersección"},
        {"=SUM(A1:B2  B1:C2)", "intersección"},
        {"=SUM((A1:A2,C1:C2))", "unión"},
        {"=1+", ""},
        {"=SUM(1", ""},
        {"=SUM(A1:A3)", ""},  // parses: nothing to name
        {"=A1 & B1", ""},
        {"texto", ""},
    };
    for (const auto& c : cases) {
        const std::string form = unsupported_form(c.text);
        if (*c.form == '\0')
            EXPECT_EQ(form, "") << c.text;
        else
            EXPECT_NE(form.find(c.form), std::string::npos) << c.text << " named " << form;
    }
}

TEST(CalcFormulaText, deep_nesting_is_refused_without_exhausting_the_stack) {
    std::string deep = "=" + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_FALSE(Formula::parse(deep).is_valid());
    std::string minus = "=" + std::string(100000, '-') + "1";
    EXPECT_FALSE(Formula::parse(minus).is_valid());
    std::string moderate = "=" + std::string(50, '(') + "1" + std::string(50, ')');
    EXPECT_TRUE(Formula::parse(moderate).is_valid());
    EXPECT_FALSE(Formula::parse("=1" + std::string(100000, '%')).is_valid());
}

TEST(CalcFormulaText, long_operator_chains_evaluate_and_print) {
    // A chain nests one level per operator; it must not recurse once per term.
    std::string chain = "=A1";
    for (int i = 0; i < 100000; ++i) chain += "+1";
    Formula f = Formula::parse(chain);
    ASSERT_TRUE(f.is_valid());
    MapContext ctx = fixture();
    EXPECT_EQ(Variant(100010.0), f.evaluate("Hoja1", ctx));
    EXPECT_EQ(chain, f.to_text());
    EXPECT_EQ(chain.size(), f.with_rows_inserted("Hoja1", "Hoja1", 1, 1).to_text().size());
}

TEST(CalcReferences, lists_every_cell_and_range_read) {
    Formula f = Formula::parse("=A1+'13.1'!C5:D6+SUM(B1:B3,#REF!)+LEN(\"A9\")");
    std::vector<RangeRef> want = {{"", 1, 1, 1, 1}, {"13.1", 5, 3, 6, 4}, {"", 1, 2, 3, 2}};
    EXPECT_EQ(want, f.references());
}

TEST(CalcRowInsertion, rows_inserted_move_references_at_and_below) {
    struct Case {
        const char* formula;
        const char* sheet;  // where the rows go (the formula lives on Hoja1)
        const char* expected;
    } cases[] = {
        {"=A4", "Hoja1", "=A4"},                    // above: stays
        {"=A5", "Hoja1", "=A7"},                    // at: moves
        {"=$A$9", "Hoja1", "=$A$11"},               // below, absolute too
        {"=SUM(A1:A10)", "Hoja1", "=SUM(A1:A12)"},  // spanning: grows
        {"=SUM(A5:A10)", "Hoja1", "=SUM(A7:A12)"},
        {"=SUM(A1:A4)", "Hoja1", "=SUM(A1:A4)"},    // ends just above: stays
        {"=Hoja2!A5", "Hoja1", "=Hoja2!A5"},        // other sheet untouched
        {"=Hoja2!A5+A5", "hoja2", "=Hoja2!A7+A5"},  // sheet names without regard to case
        {"=A5", "Hoja2", "=A5"},                    // unqualified refs belong to the own sheet
        {"=hoja1!A6", "Hoja1", "=hoja1!A8"},
        {"=SUM('13.1'!C1:C9)", "13.1", "=SUM('13.1'!C1:C11)"},
        {"=A1048576", "Hoja1", "=#REF!"},           // pushed off the sheet
        {"=SUM(A1:A1048575)", "Hoja1", "=SUM(#REF!)"},
    };
    for (const auto& c : cases) {
        Formula f = Formula::parse(c.formula);
        Formula g = f.with_rows_inserted("Hoja1", c.sheet, 5, 2);
        EXPECT_EQ(c.expected, g.to_text()) << c.formula << " inserting on " << c.sheet;
        EXPECT_EQ(c.formula, f.to_text()) << "the original is unchanged";
    }
}

// Forms the parser does not take (an intersection, a union, whole rows) keep their text, and
// the references in it are read and moved by an insertion as a parsed formula's are.
TEST(CalcRowInsertion, rows_inserted_move_the_references_of_unparsed_text) {
    struct Case {
        const char* formula;
        const char* sheet;  // where two rows go before row 5 (the formula lives on Hoja1)
        const char* expected;
        std::vector<RangeRef> refs;  // what the text reads
    } cases[] = {
        {"=SUM(A1:A3 A2:A5)", "Hoja1", "=SUM(A1:A3 A2:A7)", {{"", 1, 1, 3, 1}, {"", 2, 1, 5, 1}}},
        {"=SUM((A1:A3,$B$6:b9))", "Hoja1", "=SUM((A1:A3,$B$8:b11))", {{"", 1, 1, 3, 1}, {"", 6, 2, 9, 2}}},
        {"=A5 \"A5\" A4", "Hoja1", "=A7 \"A5\" A4", {{"", 5, 1, 5, 1}, {"", 4, 1, 4, 1}}},
        {"='Hoja 2'!A5 A5", "hoja 2", "='Hoja 2'!A7 A5", {{"Hoja 2", 5, 1, 5, 1}, {"", 5, 1, 5, 1}}},
        {"=Datos.1!C9:C5 C9", "Hoja1", "=Datos.1!C9:C5 C11", {{"Datos.1", 5, 3, 9, 3}, {"", 9, 3, 9, 3}}},
        {"=LOG10(A5) A9", "Hoja1", "=LOG10(A7) A11", {{"", 5, 1, 5, 1}, {"", 9, 1, 9, 1}}},
        {"=SUM(5:9 A:A)", "Hoja1", "=SUM(7:11 A:A)", {{"", 5, 1, 9, kMaxCols}}},
        {"=#REF! A5 1E5", "Hoja1", "=#REF! A7 1E5", {{"", 5, 1, 5, 1}}},
        {"=A1:A1048575 B1", "Hoja1", "=#REF! B1", {{"", 1, 1, 1048575, 1}, {"", 1, 2, 1, 2}}},
        {"=A1 A4", "Hoja1", "=A1 A4", {{"", 1, 1, 1, 1}, {"", 4, 1, 4, 1}}},
    };
    for (const auto& c : cases) {
        Formula f = Formula::parse(c.formula);
        ASSERT_FALSE(f.is_valid()) << c.formula;
        EXPECT_EQ(c.refs, f.references()) << c.formula;
        Formula g = f.with_rows_inserted("Hoja1", c.sheet, 5, 2);
        EXPECT_EQ(c.expected, g.to_text()) << c.formula << " inserting on " << c.sheet;
        EXPECT_EQ(c.formula, f.to_text()) << "the original is unchanged";
    }
}

TEST(CalcRowInsertion, shifted_formulas_read_the_moved_cells) {
    MapContext ctx;
    ctx.set("S", 1, 1, 1.0);
    ctx.set("S", 2, 1, 2.0);
    ctx.set("S", 3, 1, 3.0);
    Formula f = Formula::parse("=SUM(A1:A3)*A3");
    // Two rows inserted before row 2: the cells below move down, the formula follows them.
    MapContext moved;
    moved.set("S", 1, 1, 1.0);
    moved.set("S", 4, 1, 2.0);
    moved.set("S", 5, 1, 3.0);
    Formula g = f.with_rows_inserted("S", "S", 2, 2);
    EXPECT_EQ(f.evaluate("S", ctx), g.evaluate("S", moved));
    EXPECT_EQ(Variant(18.0), g.evaluate("S", moved));
    EXPECT_EQ(Variant(CellError::Ref), Formula::parse("=A1048576").with_rows_inserted("S", "S", 1, 1).evaluate("S", ctx));
}

TEST(CalcAddresses, column_names_and_address_parsing) {
    std::pair<int32_t, const char*> cols[] = {{1, "A"},     {26, "Z"},     {27, "AA"}, {702, "ZZ"},
                                              {703, "AAA"}, {16384, "XFD"}, {0, ""},   {16385, ""}};
    for (auto [n, name] : cols) EXPECT_EQ(name, column_name(n)) << n;

    EXPECT_EQ((RangeRef{"", 7, 2, 7, 2}), parse_address("B7"));
    EXPECT_EQ((RangeRef{"", 1, 1, 7, 2}), parse_address("$B$7:A1"));
    EXPECT_EQ((RangeRef{"13.1", 5, 3, 5, 3}), parse_address("'13.1'!C5"));
    EXPECT_EQ((RangeRef{"Generales", 3, 8, 3, 8}), parse_address("Generales!H3"));
    for (const char* bad : {"A1+1", "foo", "", "TD3_Generales", "A0", "1"}) EXPECT_FALSE(parse_address(bad)) << bad;
}

}  // namespace
}  // namespace korvel::xl::calc

namespace korvel::xl::calc {
namespace {

TEST(CalcFormulaText, printed_text_parses_back_to_the_same_formula) {
    // Random token soups: whatever parses must print to text that parses to the same
    // formula, with the same value; whatever does not parse must be kept verbatim.
    const char* tokens[] = {"A1", "$B$2", "'13.1'!C5", "Hoja1!A1:A3", "B1:B3", "SUM(", "ROUND(", "IF(",
                            "MID(", "COUNTIF(", "SUMPRODUCT(", "(", ")", ",", "+", "-", "*", "/", "^",
                            "&", "=", "<>", "<", ">=", "%", "1", "2.5", "\"x\"", "\"\"", "TRUE", "#N/A",
                            " ", "1E3", ".5", "C1", "A7", "foo", "'Información Adicional'!A1"};
    constexpr size_t kTokens = sizeof(tokens) / sizeof(tokens[0]);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    MapContext ctx = fixture();
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = "=";
        int n = 1 + static_cast<int>(next() % 10);
        for (int k = 0; k < n; ++k) text += tokens[next() % kTokens];
        Formula f = Formula::parse(text);
        if (!f.is_valid()) {
            EXPECT_EQ(text, f.to_text());
            continue;
        }
        ++valid;
        Formula g = Formula::parse(f.to_text());
        ASSERT_TRUE(g.is_valid()) << text << " printed as " << f.to_text();
        EXPECT_EQ(f.to_text(), g.to_text()) << text;
        EXPECT_EQ(f.references(), g.references()) << text;
        EXPECT_EQ(f.evaluate("Hoja1", ctx), g.evaluate("Hoja1", ctx)) << text;
    }
    EXPECT_GT(valid, 1000);
}

}  // namespace
}  // namespace korvel::xl::calc
