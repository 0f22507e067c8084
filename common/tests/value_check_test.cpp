/*
 * Table-driven tests for fnValidaDato and its companions in common/value_check. Each Case row
 * gives a type code, an input, the expected returned text, whether the error flag must be raised,
 * and what the value argument must hold afterwards. check_cases runs a table under a fiscal year
 * set by FiscalYear, because date codes answer differently in 1997. Further tests cover the key
 * filter, the message words, date normalisation, two-digit year widening, and the Library and
 * Program rule sets of valida_dato and valida_caracter.
 */
#include "common/value_check.h"

#include <gtest/gtest.h>

#include "common/globals.h"
#include "platform/text/vb_error.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

using namespace korvel;

namespace {

// Sets the fiscal year in force for one test and puts the old one back.
class FiscalYear {
public:
    // The old year is captured in the initialiser before it is overwritten. Copying is deleted so
    // the old year is restored exactly once.
    explicit FiscalYear(const char* y) : old_(common::gsEjercicio) { common::gsEjercicio = y; }
    ~FiscalYear() { common::gsEjercicio = old_; }
    FiscalYear(const FiscalYear&) = delete;
    FiscalYear& operator=(const FiscalYear&) = delete;

private:
    std::string old_;
};

struct Case {
    int16_t code;
    const char* value;
    const char* result;
    // flagged means the flag must be 1 after the call. Each row starts the flag at 0.
    bool flagged;
    const char* value_after;  // nullptr: the value argument is left as it was
};

// The same string is passed both as the value to check and as the argument that receives a
// rewritten value, so value_after shows exactly what the call wrote back.
void check_cases(const Case* begin, const Case* end, const char* year) {
    FiscalYear fy(year);
    for (const Case* c = begin; c != end; ++c) {
        std::string value = c->value;
        int16_t flag = 0;
        const std::string result = common::fnValidaDato(value, c->code, value, flag);
        // The label names the code and the original input, so a failing row can be found in its
        // table.
        const std::string where = std::string("code ") + std::to_string(c->code) + " value '" + c->value + "'";
        EXPECT_EQ(result, c->result) << where;
        EXPECT_EQ(flag, c->flagged ? 1 : 0) << where;
        EXPECT_EQ(value, c->value_after ? c->value_after : c->value) << where;
    }
}

TEST(ValueCheck, numbers_by_type_code) {
    // Code 1 takes integers: leading zeros are dropped in the result, and the argument is
    // rewritten only when the value is negative. Code 13 takes integers without a sign. Code 11
    // takes decimals, and "-0.5" becomes "-.5". Codes 19 and 20 allow at most two and four decimal
    // places respectively.
    const Case cases[] = {
        {1, "007", "7", false, nullptr},
        {1, "-007", "-7", false, "-7"},  // the value argument receives the negative result
        {1, "-", "-", false, "-"},
        {1, "0", "0", false, nullptr},
        {1, "1-2", "1-2", true, nullptr},
        {1, "12a", "12a", true, nullptr},  // numbers are not upper-cased
        {1, "1.5", "1.5", true, nullptr},
        {1, " 12", "12", true, nullptr},  // checks read the value as passed
        {13, "0042", "42", false, nullptr},
        {13, "-5", "-5", true, "-5"},
        {11, "12.3456789", "12.3456789", false, nullptr},
        {11, "-0.5", "-.5", false, "-.5"},
        {11, "1.2.3", "1.2.3", true, nullptr},
        {19, "0.50", ".50", false, nullptr},
        {19, "1.23", "1.23", false, nullptr},
        {19, "1.234", "1.234", true, nullptr},
        {19, "1..2", "1..2", true, nullptr},
        {19, "12", "12", false, nullptr},
        {20, "1.2345", "1.2345", false, nullptr},
        {20, "1.23456", "1.23456", true, nullptr},
        {20, "-001.1", "-1.1", false, "-1.1"},
    };
    check_cases(std::begin(cases), std::end(cases), "2008");
}

TEST(ValueCheck, dates_by_type_code_outside_1997) {
    // Code 5 shapes eight digits as dd/mm/yyyy, pads seven digits with a leading zero, trims
    // surrounding blanks and writes the reshaped value back. Impossible days are flagged, and a
    // two-digit year is flagged with its slashes removed. Code 8 takes mm/yyyy; "1/08" passes
    // unflagged, keeps its returned text, and writes "01/08" back into the argument.
    const Case cases[] = {
        {5, "01012008", "01/01/2008", false, "01/01/2008"},
        {5, "1012008", "01/01/2008", false, "01/01/2008"},
        {5, "31/12/2008", "31/12/2008", false, nullptr},
        {5, " 31/12/2008 ", "31/12/2008", false, "31/12/2008"},
        {5, "29/02/2000", "29/02/2000", false, nullptr},
        {5, "29/02/2007", "29/02/2007", true, nullptr},
        {5, "31/04/2008", "31/04/2008", true, nullptr},
        {5, "01/01/08", "010108", true, "010108"},  // two-digit year
        {5, "01/01/0000", "01/01/0000", true, nullptr},
        {5, "hoy", "hoy", true, nullptr},
        {5, "1ñ23456", "01/ñ2/3456", true, "01/ñ2/3456"},  // reshaped by characters, not bytes
        {8, "1/08", "1/08", false, "01/08"},
        {8, "12/2008", "12/2008", false, nullptr},
        {8, "13/2008", "13/2008", true, nullptr},
        {8, "00/2008", "00/2008", true, nullptr},
        {8, "1/2008", "1/2008", true, nullptr},
        {8, "012008", "012008", true, nullptr},
        {8, "01/20/08", "01/20/08", true, nullptr},
        {8, "ab/2008", "AB/2008", true, nullptr},
        {8, "1/8", "1/8", true, nullptr},
    };
    check_cases(std::begin(cases), std::end(cases), "2008");
}

TEST(ValueCheck, dates_keep_two_digit_years_in_1997) {
    const Case cases[] = {
        {5, "010197", "01/01/97", false, "01/01/97"},
        {5, "01011997", "01/01/97", false, "01/01/97"},
        {5, "31/12/97", "31/12/97", false, nullptr},
        {5, "010100", "01/01/00", true, "01/01/00"},
        {5, "310297", "31/02/97", true, "31/02/97"},
        {5, "ñ1297", "0ñ/12/97", true, "0ñ/12/97"},
    };
    // In 1997, code 5 produces dd/mm/yy, and an eight-digit value has its four-digit year
    // shortened to two. A six-digit value is reshaped and written back even when it is flagged.
    check_cases(std::begin(cases), std::end(cases), "1997");
}

TEST(ValueCheck, yes_no_rfc_curp_and_text_codes) {
    // Code 6 turns S and N into SI and NO, code 18 turns only S into SI, and code 40 also accepts
    // NA. Code 7 checks a 13-character key whose date may be read in either order. Code 14 needs
    // exactly 12 characters and writes the value back with a leading blank. Code 16 takes 12 or 13
    // characters, and code 27 takes 18 characters with the sex letter upper-cased. Text codes
    // upper-case their result: code 10 refuses blanks, code 17 refuses doubled dots, and code 2
    // trims.
    const Case cases[] = {
        {6, "S", "SI", false, nullptr},
        {6, "N", "NO", false, nullptr},
        {6, "SI", "SI", false, nullptr},
        {6, "X", "X", true, nullptr},
        {6, "s", "S", true, nullptr},  // checks read the value as passed
        {18, "S", "SI", false, nullptr},
        {18, "N", "N", false, nullptr},
        {18, "NA", "NA", true, nullptr},
        {40, "NA", "NA", false, nullptr},
        {40, "N", "NO", false, nullptr},
        {40, "Q", "Q", true, nullptr},
        {7, "GODE561231GR8", "GODE561231GR8", false, nullptr},
        {7, "MUÑO561231GRA", "MUÑO561231GRA", false, nullptr},
        {7, "gode561231gr8", "GODE561231GR8", true, nullptr},
        {7, "GODE561332GR8", "GODE561332GR8", true, nullptr},  // no such date: flagged, not raised
        {7, "GODE561231GRB", "GODE561231GRB", true, nullptr},
        {7, "1ODE561231GR8", "1ODE561231GR8", true, nullptr},
        {7, "ABC010101AB1", "ABC010101AB1", true, nullptr},
        {7, "GODE310415GR8", "GODE310415GR8", false, nullptr},  // 15/04/1931: no 31st of April
        {7, "GODE310431GR8", "GODE310431GR8", true, nullptr},   // no such day in either order
        {14, "ABC300215AB1", "ABC300215AB1", false, " ABC300215AB1"},  // 15/02/1930
        {14, "ABC010101AB1", "ABC010101AB1", false, " ABC010101AB1"},
        {14, "GODE561231GR8", "GODE561231GR8", true, nullptr},  // length first
        {16, "ABC010101AB1", "ABC010101AB1", false, " ABC010101AB1"},
        {16, "GODE561231GR8", "GODE561231GR8", false, nullptr},
        {16, "GODE5612", "GODE5612", true, nullptr},
        {27, "GODE561231HDFRRN09", "GODE561231HDFRRN09", false, nullptr},
        {27, "GODE290215HDFRRN09", "GODE290215HDFRRN09", false, nullptr},  // 15/02/1929
        {27, "GODE561231hDFRRN09", "GODE561231HDFRRN09", false, nullptr},
        {27, "GODE561231XDFRRN09", "GODE561231XDFRRN09", true, nullptr},
        {27, "GODE561231HDFRAN09", "GODE561231HDFRAN09", true, nullptr},
        {27, "GODE561231HDFRRN0X", "GODE561231HDFRRN0X", true, nullptr},
        {27, "ABC010101AB1", "ABC010101AB1", true, nullptr},
        {10, "abc", "ABC", false, nullptr},
        {10, "AB C", "AB C", true, nullptr},
        {17, "a.b", "A.B", false, nullptr},
        {17, "A..B", "A..B", true, nullptr},
        {2, "  hola mundo  ", "HOLA MUNDO", false, nullptr},
        {12, "a b.c", "A B.C", false, nullptr},
        {15, "x", "X", false, nullptr},
        {33, "Peña nieto", "PEÑA NIETO", false, nullptr},
        {39, "José", "JOSÉ", true, nullptr},
        {35, "Calle 5", "CALLE 5", true, nullptr},
        {21, "a..b c", "A..B C", false, nullptr},  // a code without a rule accepts everything
        {0, "x", "X", false, nullptr},
        {1, "   ", "", false, nullptr},  // blank values are never flagged
        {27, "", "", false, nullptr},
    };
    // Every row in this table uses 2008, so none of the 1997 date shapes apply.
    check_cases(std::begin(cases), std::end(cases), "2008");
}

TEST(ValueCheck, flag_is_never_cleared_and_fifth_argument_answers_instead) {
    FiscalYear fy("2008");
    std::string value = "12";
    int16_t flag = 1;
    // A valid value does not clear a flag that is already set, so callers must reset the flag
    // themselves between checks.
    EXPECT_EQ(common::fnValidaDato(value, 1, value, flag), "12");
    EXPECT_EQ(flag, 1);

    flag = 0;
    value = "-007";
    // With a fifth argument, a valid value returns "1" instead of the checked text, and the
    // argument is still rewritten, here "-007" to "-7".
    EXPECT_EQ(common::fnValidaDato(value, 1, value, flag, Variant(true)), "1");
    EXPECT_EQ(value, "-7");
    value = "12a";
    // An invalid value with an empty fifth argument returns "" and leaves the flag at 0: the
    // answer comes back in the return value instead.
    EXPECT_EQ(common::fnValidaDato(value, 1, value, flag, Variant()), "");
    EXPECT_EQ(flag, 0);
    value = " ";
    EXPECT_EQ(common::fnValidaDato(value, 1, value, flag, Variant()), "");
}

TEST(ValueCheck, key_filter_by_type_code) {
    const struct {
        int16_t code;
        int16_t key;
        int16_t expected;
    } cases[] = {
        {40, 'N', common::kTeclaNo},   {40, 'A', common::kTeclaNoAplica}, {40, 's', common::kTeclaSi}, {40, 'x', 0},
        {6, 'o', common::kTeclaNo},    {6, 'A', 0},               {18, 'I', common::kTeclaSi}, {18, 'N', 0},
        {13, '-', 0},          {13, '7', '7'},            {1, '-', '-'},       {1, '.', 0},
        {11, '.', '.'},        {19, '-', '-'},            {20, 'e', 0},        {5, '/', '/'},
        {8, '-', 0},           {7, 'a', 'A'},             {7, 0xF1, 0xD1},     {7, '&', '&'},
        {27, '.', 0},          {10, ' ', 0},              {10, 'a', 'a'},      {17, 'a', 'A'},
        {17, 9, 0},            {2, 0xE9, 0xC9},           {12, 'a', 'a'},      {15, ' ', ' '},
        {33, '1', 0},          {33, ' ', ' '},            {39, 0xF1, 0xD1},    {33, 0xE9, 0},
        {1, 13, 13},           {6, 8, 8},                 {21, 'x', 'x'},      {41, 'x', 'x'},
        {0, '-', '-'},         {-1, 'a', 'a'},
    };
    for (const auto& c : cases) {
        int16_t key = c.key;
        // The result is the key to accept, 0 to drop it, or a replacement. For example, code 7
        // upper-cases letters, while yes and no codes return the kTecla constants. Control keys
        // such as 13 and 8 pass through, and codes without a rule pass every key.
        EXPECT_EQ(common::fnValidaCaracter(key, c.code), c.expected) << "code " << c.code << " key " << c.key;
        // The key is taken by reference, but the call must leave it unchanged.
        EXPECT_EQ(key, c.key);
    }
}

TEST(ValueCheck, message_word_by_type_code) {
    const struct {
        Variant code;
        const char* word;
    } cases[] = {
        {Variant(int16_t(15)), "no aplicable en KOR"}, {Variant(int16_t(21)), ""},
        {Variant(int16_t(18)), ""},                    {Variant(int16_t(1)), "numérico"},
        {Variant(int16_t(8)), "de fecha (dd/mm/aaaa)"}, {Variant(int16_t(27)), "curp"},
        {Variant(int16_t(12)), "alfanumérico sin espacios ni punto"},
        {Variant("5"), "de fecha"},                    {Variant("x"), ""},
        {Variant(), ""},
    };
    // A text code that reads as a number, such as "5", is used as that code. Non-numeric or empty
    // codes, and codes without a rule such as 21 and 18, give only the bare prefix.
    for (const auto& c : cases)
        EXPECT_EQ(common::fnMensajeTipoDato(c.code), std::string("El dato debe ser ") + c.word) << c.code.text_or_empty();
}

TEST(ValueCheck, date_checks_normalise_their_argument) {
    FiscalYear fy("2008");
    const struct {
        const char* in;
        bool valid;
        const char* out;
    } long_dates[] = {
        {"01012008", true, "01/01/2008"}, {"1/1/2008", false, "112008"}, {"29022000", true, "29/02/2000"},
        {"29022100", false, "29/02/2100"}, {"", false, ""},              {"32/01/2008", false, "32/01/2008"},
    };
    for (const auto& c : long_dates) {
        std::string t = c.in;
        // Eight digits are reshaped to dd/mm/yyyy. A value of another shape has its slashes
        // stripped, so "1/1/2008" becomes "112008". Leap years follow the century rule, so 2100 is
        // refused while 2000 is accepted.
        EXPECT_EQ(common::fnValidaFecha(t), c.valid) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
    const struct {
        const char* in;
        bool valid;
        const char* out;
    } short_dates[] = {
        {"010108", true, "01/01/08"}, {"10108", true, "01/01/08"}, {"29/02/00", true, "29/02/00"},
        {"290201", false, "29/02/01"}, {"01/13/08", false, "01/13/08"}, {"01/01/2008", false, "01012008"},
    };
    for (const auto& c : short_dates) {
        std::string t = c.in;
        // The short form takes five or six digits as dd/mm/yy. A four-digit year is refused and
        // its slashes are stripped.
        EXPECT_EQ(common::fnValidaFechaCorta(t), c.valid) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(ValueCheck, widening_of_two_digit_years) {
    const struct {
        int16_t kind;
        const char* text;
        int16_t mode;
        const char* expected;
    } cases[] = {
        {1, "56", 1, "2056"},         {1, "57", 1, "1957"},       {1, "08", 1, "2008"},
        {1, "30", 1, "2030"},         {2, "05/08", 1, "05/2008"}, {2, "", 1, ""},
        {3, "01/01/45", 1, "01/01/2045"}, {3, "01/01/99", 1, "01/01/1999"},
        {3, "01/01/08", 0, "01/01/08"},   {1, "  /  /  ", 1, "  /  /  "},
        {4, "08", 1, ""},             {1, "2060", 0, "1960"},     {3, "01/01/2070", 0, "01/01/1970"},
    };
    // Kind 1 is a bare year, kind 2 is mm/yy and kind 3 is dd/mm/yy. In mode 1, years 00 to 56
    // become 20xx and 57 to 99 become 19xx, so "56" gives 2056 and "57" gives 1957. In mode 0, a
    // four-digit year is turned into 19xx. Kind 4 gives "", and a blank mask is returned
    // unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(common::fnNormalizaFecha(c.kind, c.text, c.mode), c.expected) << c.kind << " " << c.text;
    // A year that is not numeric raises VbError instead of being returned unchanged.
    EXPECT_THROW(common::fnNormalizaFecha(1, "xx", 1), VbError);
}

TEST(ValueCheck, character_set_tests_of_names) {
    const struct {
        const char* text;
        int16_t expected;
    } texts[] = {{"Hola Mundo 12", 0}, {"", 0}, {"Peña", 1}, {"José", 1}, {"a.b", 1}, {"O'Neil", 1},
                 {"a_b", 1}, {"a\tb", 1}};
    // The result is 0 for text made only of unaccented letters, digits and blanks, including empty
    // text, and 1 as soon as any accented letter, punctuation mark, underscore or tab appears.
    for (const auto& c : texts) EXPECT_EQ(common::fnTextoValido(c.text), c.expected) << c.text;

    const struct {
        const char* text;
        bool valid;
        const char* upper;
    } rfc_names[] = {{"peña 12", true, "PEÑA 12"}, {"WALMART", false, "WALMART"}, {"a-b", false, "A-B"}};
    for (const auto& c : rfc_names) {
        std::string t = c.text;
        // The argument is upper-cased in place whatever the answer, so the caller sees the
        // upper-cased text even when the check fails.
        EXPECT_EQ(common::fnValidaCaracteresRFC(t), c.valid) << c.text;
        EXPECT_EQ(t, c.upper);
    }

    // Surrounding blanks are trimmed and leading zeros dropped, but an all-zero value keeps a
    // single "0". A zero before the decimal point is dropped, so "0.50" gives ".50".
    EXPECT_EQ(common::fnQuitaCerosIzquierda(" 007 "), "7");
    EXPECT_EQ(common::fnQuitaCerosIzquierda("000"), "0");
    EXPECT_EQ(common::fnQuitaCerosIzquierda("0.50"), ".50");
    EXPECT_EQ(common::fnQuitaCerosIzquierda(""), "");
}

TEST(ValueCheck, library_rules_differ_in_codes_39_40_and_50) {
    const struct {
        int16_t code;
        const char* value;
        const char* result;
        bool flagged;
    } cases[] = {
        {40, "S", "S", false},        {40, "xyz", "XYZ", false},     {39, "A1", "A1", false},
        {50, "ana@b.mx", "ANA@B.MX", false},                         {50, "a@b.mx", "A@B.MX", true},
        {50, "ana@.mx", "ANA@.MX", true},   {50, "ana@b@c.mx", "ANA@B@C.MX", true},
        {50, "an-a@b.mx", "AN-A@B.MX", true}, {50, "ana@b.mx.", "ANA@B.MX.", true},
        {50, "ana..x@b.mx", "ANA..X@B.MX", true}, {1, "-007", "-7", false},
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        int16_t flag = 0;
        EXPECT_EQ(common::valida_dato(value, c.code, flag, nullptr, common::ValueRules::Library, "2008"), c.result) << c.value;
        EXPECT_EQ(flag, c.flagged ? 1 : 0) << c.code << " " << c.value;
    }
    // Under the program's rules the same codes check.
    std::string v = "A1";
    int16_t flag = 0;
    // The same value and code are flagged under the Program rules, so the choice of rule set
    // changes the answer.
    common::valida_dato(v, 39, flag, nullptr, common::ValueRules::Program, "2008");
    EXPECT_EQ(flag, 1);
    // The key filter splits in the same way: under the Library rules, code 39 keeps a digit and
    // code 40 keeps a letter, while under the Program rules code 39 drops the digit.
    EXPECT_EQ(common::valida_caracter('1', 39, common::ValueRules::Library), '1');
    EXPECT_EQ(common::valida_caracter('1', 39, common::ValueRules::Program), 0);
    EXPECT_EQ(common::valida_caracter('x', 40, common::ValueRules::Library), 'x');
}

}  // namespace
