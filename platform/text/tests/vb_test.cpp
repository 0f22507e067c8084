/*
 * Checks the VB-style functions in korvel::text against tables of inputs and expected results. The
 * areas covered are Val, IsNumeric, CInt and CLng rounding and overflow, day-first date reading,
 * calendar fields, Format patterns for numbers and dates, and the character-counting text
 * functions. Calls that should raise go through error_of, which turns a thrown VbError into its
 * number, so each such case compares with one EXPECT_EQ. A separate test checks the shared error
 * table: descriptions that name the item, and the mapping from errno values.
 */
#include "platform/text/vb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/text/vb_error.h"

using namespace korvel;
using namespace korvel::text;

namespace {

// Runs f and returns the number of the VbError it throws, or 0 when it returns normally; any other
// exception type passes through to the test.
long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

// Val reads as far as a number goes. Blanks inside it are skipped ("1 2 3" gives 123), a second
// "." or a "," ends it, "D" works like "E" as exponent ("2D2" gives 200), and an exponent without
// digits is dropped ("12e" gives 12).
TEST(Vb, val_reads_the_leading_number) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},      {"abc", 0},    {"12abc", 12}, {"  -3.5 kg", -3.5}, {"1 2 3", 123}, {"1.2.3", 1.2},
        {"1,234", 1}, {"1e3", 1000}, {"2D2", 200},  {"&HFF", 255},       {"&O17", 15},   {"-", 0},
        {".5", 0.5},  {"0012", 12},  {"12e", 12},   {"+7", 7},
    };
    // The text is streamed into the failure message so that a failing row names its input.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(val(c.text), c.value) << c.text;
}

// Empty and Boolean count as numeric, while Null and Date do not; text must read as a number in
// full, so "12a", a lone "-" and a date text fail.
TEST(Vb, is_numeric_accepts_numbers_and_numeric_text_only) {
    EXPECT_TRUE(is_numeric(Variant()));
    EXPECT_TRUE(is_numeric(Variant(true)));
    EXPECT_TRUE(is_numeric(Variant(3.5)));
    EXPECT_FALSE(is_numeric(Variant::null()));
    EXPECT_FALSE(is_numeric(Variant(OleDate{1})));
    for (const char* yes : {"12", " -1.5 ", "1,234.50", "1e5", "+3"}) EXPECT_TRUE(is_numeric(Variant(yes))) << yes;
    for (const char* no : {"", " ", "abc", "12a", "1.2.3", "-", "01/01/2008"})
        EXPECT_FALSE(is_numeric(Variant(no))) << no;
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and -32768.5 stays in
// range as -32768 while 32767.5 becomes 32768 and overflows.
TEST(Vb, cint_and_clng_round_half_to_even_and_check_their_range) {
    const struct {
        Variant v;
        int16_t expected;
    } cases[] = {
        {Variant(2.5), 2},         {Variant(3.5), 4},           {Variant(-2.5), -2}, {Variant(2.6), 3},
        {Variant("12"), 12},       {Variant(" 7.5 "), 8},       {Variant(true), -1}, {Variant(), 0},
        {Variant(32767.4), 32767}, {Variant(-32768.5), -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(cint(c.v), c.expected) << c.v.to_string();
    EXPECT_EQ(clng(Variant(2147483647.0)), 2147483647);
    EXPECT_EQ(clng(Variant(70000.5)), 70000);

    EXPECT_EQ(error_of([] { cint(Variant(32767.5)); }), kErrOverflow);
    EXPECT_EQ(error_of([] { cint(Variant(-32768.6)); }), kErrOverflow);
    EXPECT_EQ(error_of([] { clng(Variant(2147483648.0)); }), kErrOverflow);
    // Text that is not a number, including "", is a type mismatch rather than zero.
    EXPECT_EQ(error_of([] { cint(Variant("abc")); }), kErrTypeMismatch);
    EXPECT_EQ(error_of([] { cint(Variant("")); }), kErrTypeMismatch);
    // Null raises 94 before any conversion is tried.
    EXPECT_EQ(error_of([] { cint(Variant::null()); }), 94);
}

// Renders a parsed date with every field, or "none" when parsing failed, so one string comparison
// covers both outcomes.
std::string dmy(const std::optional<OleDate>& d) {
    return d ? format(Variant(*d), "dd/mm/yyyy hh:nn:ss") : std::string("none");
}

// Each row pins one rule of parse_date. Two-digit years map to 1930..2029, and the year comes
// first only when the first number has three or more digits or exceeds 31. A bare month and year
// gives the first of the month, and a mixed separator or an invalid time rejects the whole text.
TEST(Vb, dates_read_day_first) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"31/12/2008", "31/12/2008 00:00:00"},
        {" 1/2/2008 ", "01/02/2008 00:00:00"},
        {"01-02-2008", "01/02/2008 00:00:00"},
        {"01.02.08", "01/02/2008 00:00:00"},
        {"01/02/29", "01/02/2029 00:00:00"},  // two-digit years read into 1930..2029
        {"01/02/30", "01/02/1930 00:00:00"},
        {"29/02/00", "29/02/2000 00:00:00"},
        {"01/01/0000", "01/01/2000 00:00:00"},
        {"2008/12/31", "31/12/2008 00:00:00"},  // year first when it cannot be a day
        {"56/12/31", "31/12/1956 00:00:00"},
        {"08/12/31", "08/12/1931 00:00:00"},  // day first whenever it can be
        {"05/2008", "01/05/2008 00:00:00"},   // month and year
        {"31/12/2008 14:05", "31/12/2008 14:05:00"},
        {"31/12/2008 7:05:09", "31/12/2008 07:05:09"},
        {"29/02/2008", "29/02/2008 00:00:00"},
        {"29/02/2007", "none"},
        {"31/04/2008", "none"},
        {"12/13/2008", "none"},  // no month 13, and no swapping into month-first
        {"00/01/2008", "none"},
        {"01/01/10000", "none"},
        {"20081231", "none"},  // a bare number is not a date
        {"", "none"},
        {"abc", "none"},
        {"01//2008", "none"},
        {"01/02-2008", "none"},
        {"31/12/2008 25:00", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(dmy(parse_date(c.text)), c.expected) << c.text;

    EXPECT_TRUE(is_date(Variant("1/1/2008")));
    // A plain number is not a date for is_date even though cdate accepts it.
    EXPECT_FALSE(is_date(Variant(39448.0)));
    EXPECT_EQ(cdate(Variant(39448.0)).serial, 39448.0);
    EXPECT_EQ(error_of([] { cdate(Variant("31/02/2008")); }), kErrTypeMismatch);
    EXPECT_EQ(error_of([] { cdate(Variant::null()); }), 94);
    // 1e300 lies outside the date range, so cdate reports overflow instead of returning a serial.
    EXPECT_EQ(error_of([] { cdate(Variant(1e300)); }), kErrOverflow);
    EXPECT_EQ(error_of([] { cdate(Variant(2958466.0)); }), kErrOverflow);  // the day after 31/12/9999
    // The last accepted serial is the one just below the overflow case above.
    EXPECT_EQ(cdate(Variant(2958465.0)).serial, 2958465.0);
}

// Serials and weekdays come from the same calendar arithmetic as make_date, with Sunday as 1 and
// Saturday as 7.
TEST(Vb, calendar_fields_and_weekday) {
    const auto d = make_date(2008, 12, 31);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->serial, 39813.0);
    EXPECT_EQ(weekday(*d), 4);          // a Wednesday
    EXPECT_EQ(weekday(OleDate{0}), 7);  // 30/12/1899, a Saturday
    EXPECT_EQ(weekday(*make_date(2026, 12, 13)), 1);
    // A fraction of .75 is 64800 seconds, which date_parts reports as hour 18.
    const DateParts p = date_parts(OleDate{39813.75});
    EXPECT_EQ(p.year, 2008);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 31);
    EXPECT_EQ(p.hour, 18);
    // 2100 is not a leap year and 2000 is; years below 100 are refused outright.
    EXPECT_FALSE(make_date(2100, 2, 29));
    EXPECT_TRUE(make_date(2000, 2, 29));
    EXPECT_FALSE(make_date(99, 1, 1));
}

// Each row is one pattern shape. Surplus digits widen the first placeholder ("12345" with "0000"),
// and a leading "2" in "2000" is a literal. Rounding is half away from zero on the 15-digit
// decimal text (1.005 gives 1.01). A negative section prints without a minus, and a result showing
// only zeros drops the sign.
TEST(Vb, format_numbers_with_the_patterns_in_use) {
    const struct {
        Variant v;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {Variant(int32_t(12)), "0000", "0012"},
        {Variant(int32_t(12345)), "0000", "12345"},
        {Variant("7"), "00", "07"},
        {Variant(int16_t(3)), "000", "003"},
        {Variant(8.0), "2000", "2008"},
        {Variant(int32_t(8)), "00000", "00008"},
        {Variant(1234567.0), "#,##0", "1,234,567"},
        {Variant(0.0), "#,##0", "0"},
        {Variant(-1234.5), "#,##0", "-1,235"},
        {Variant(1234.5), "#,##0.00", "1,234.50"},
        {Variant(1.005), "0.00", "1.01"},
        {Variant(0.125), "0.00", "0.13"},
        {Variant(2.5), "0", "3"},
        {Variant(12.0), "#,##0.##", "12."},
        {Variant(12.5), "#,##0.##", "12.5"},
        {Variant(-5.0), "0;(0)", "(5)"},
        {Variant(0.0), "0;(0);\"cero\"", "cero"},
        {Variant(-0.001), "0.00", "0.00"},
        {Variant(123456.0), "00-00", "1234-56"},
        {Variant(5.0), "\\$0", "$5"},
        {Variant("abc"), "0000", "abc"},
        {Variant(), "0000", ""},
        {Variant::null(), "0000", ""},
        {Variant(3.5), "", "3.5"},
        {Variant(1e20), "0", "100000000000000000000"},
    };
    // Both the value and the pattern go into the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(format(c.v, c.pattern), c.expected) << c.v.text_or_empty() << " " << c.pattern;
    // Numbers that no pattern can place come back as CStr gives them.
    EXPECT_EQ(format(Variant(val("1e999")), "#,##0"), "1.#INF");
    // With a date pattern, a number outside the date range falls back to its CStr text.
    EXPECT_EQ(format(Variant(1e300), "dd/mm/yyyy"), "1E+300");
    // The last day of the date range still formats as a date.
    EXPECT_EQ(format(Variant(2958465.0), "dd/mm/yyyy"), "31/12/9999");
}

TEST(Vb, format_dates_with_the_patterns_in_use) {
    // 7 March 2008 at 14:05, the time added as 845 minutes out of 1440 in a day.
    const Variant day(OleDate{make_date(2008, 3, 7)->serial + (14 * 60 + 5) / 1440.0});
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"dd/mm/yyyy", "07/03/2008"}, {"dd/mm/yy", "07/03/08"}, {"DD/MM/YY", "07/03/08"},
        {"yyyy/mm/dd", "2008/03/07"}, {"HH:MM", "14:05"},       {"hh:nn:ss", "14:05:00"},
        {"d/m/yyyy", "7/3/2008"},     {"ddmmyyyy", "07032008"}, {"\"a las\" hh", "a las 14"},
    };
    // Pattern letters match in either case, and an "m" run after an hour run means minutes, so
    // "HH:MM" gives "14:05".
    for (const auto& c : cases) EXPECT_EQ(format(day, c.pattern), c.expected) << c.pattern;
    // Text that reads as a date is formatted; other text is returned as it is.
    EXPECT_EQ(format(Variant("1/2/2008"), "dd/mm/yyyy"), "01/02/2008");
    // No month 13 exists, so the text does not parse and comes back unchanged.
    EXPECT_EQ(format(Variant("01/13/2008"), "dd/mm/yyyy"), "01/13/2008");
}

// Positions and lengths count UTF-8 characters, not bytes: "Ñandú" is 5 long although its text
// takes more bytes.
TEST(Vb, text_functions_count_characters) {
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(ltrim("  a "), "a ");
    EXPECT_EQ(rtrim(" a  "), " a");
    EXPECT_EQ(trim("\ta\t"), "\ta\t");  // only blanks
    EXPECT_EQ(len("Ñandú"), 5);
    EXPECT_EQ(mid("Ñandú", 2, 3), "and");
    EXPECT_EQ(mid("Ñandú", 5), "ú");
    EXPECT_EQ(mid("Ñandú", 9), "");
    EXPECT_EQ(mid("abc", 2, 0), "");
    EXPECT_EQ(left("Ñandú", 2), "Ña");
    EXPECT_EQ(left("ab", 5), "ab");
    EXPECT_EQ(right("Ñandú", 2), "dú");
    EXPECT_EQ(right("ab", 5), "ab");
    // The six characters before "más" ("Ñandú y ") make the match start at character 9.
    EXPECT_EQ(instr("Ñandú y más", "más"), 9);
    EXPECT_EQ(instr(3, "abcabc", "a"), 4);
    EXPECT_EQ(instr(1, "abc", "x"), 0);
    // An empty search text is found at the start position, unless that start lies beyond the text.
    EXPECT_EQ(instr(2, "abc", ""), 2);
    EXPECT_EQ(instr(5, "abc", ""), 0);
    EXPECT_EQ(instr("abc", "ABC"), 0);  // binary comparison
    // The last "/" follows three characters, so its position is 4.
    EXPECT_EQ(instr_rev("a/ñ/c", "/"), 4);
    EXPECT_EQ(replace_all("a.b.c", ".", ""), "abc");
    // Matches are searched in the source only, so inserted text is never scanned again.
    EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(space(3), "   ");
    // Start positions below 1 and negative lengths raise error 5-style invalid calls through
    // kErrInvalidProcedureCall.
    EXPECT_EQ(error_of([] { mid("abc", 0); }), kErrInvalidProcedureCall);
    EXPECT_EQ(error_of([] { left("abc", -1); }), kErrInvalidProcedureCall);
    EXPECT_EQ(error_of([] { instr(0, "abc", "a"); }), kErrInvalidProcedureCall);
}

}  // namespace

// One table gives VB's texts to the numbers every layer raises.
TEST(VbErrors, numbers_carry_vb_texts_with_the_item_named) {
    // The item passed in is appended to the standard description after ": ".
    EXPECT_EQ(korvel::vb_error(53, "a.txt").description(), "File not found: a.txt");
    EXPECT_EQ(korvel::vb_error(75).description(), "Path/File access error");
    EXPECT_EQ(korvel::vb_error(91).number(), 91);
    // Operating-system errors map onto the VB file-error numbers.
    EXPECT_EQ(korvel::vb_error_for_errno(ENOENT), 53);
    EXPECT_EQ(korvel::vb_error_for_errno(EACCES), 70);
    EXPECT_EQ(korvel::vb_error_for_errno(EXDEV), 75);
}
