#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/xl/calc/calc.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc {
namespace {

struct FormatCase {
    Variant value;
    const char* format;
    std::string shown;
};

// Fixed decimals render the value rounded on its 15 significant digits, half away from zero:
// checked against rounding and printing the long way, over values where ties and carries
// happen (x.xx5, 9.995, tiny and large magnitudes). Where the places reach past the 15 digits
// the text is the value to its 15 digits and shows zeros after them, never binary noise.
TEST(CalcFormat, fixed_decimals_agree_with_rounding_then_printing) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> values = {0.005, 0.015, 2.675, 9.995, 999.995, 1.0005, 0.125, 1e-8, 123456789.125, 5e14};
    for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, unit(gen) * 20 - 6));
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(i) * 0.005);
    for (double v : values)
        for (int decimals : {0, 1, 2, 4}) {
            std::string fmt = decimals ? "0." + std::string(static_cast<size_t>(decimals), '0') : "0";
            const std::string shown = format_value(v, fmt);
            char digits15[40];
            std::snprintf(digits15, sizeof digits15, "%.14e", v);
            if (std::atoi(std::strchr(digits15, 'e') + 1) + 1 + decimals < 15) {
                char expected[400];
                std::snprintf(expected, sizeof expected, "%.*f", decimals, detail::round_decimal(v, decimals, 0));
                ASSERT_EQ(shown, expected) << v << " " << fmt;
            } else {
                // Within half a unit of the 15th digit (of the value's shortest text, so a tie of
                // that text may go either way of the binary value).
                const double unit15 = std::pow(10.0, std::atoi(std::strchr(digits15, 'e') + 1) - 14);
                char shortest[40];
                *std::to_chars(shortest, shortest + sizeof shortest - 1, v).ptr = '\0';
                ASSERT_LE(std::fabs(std::strtold(shown.c_str(), nullptr) - std::strtold(shortest, nullptr)),
                          unit15 * 0.5001L) << v << " " << shown;
                const size_t first = shown.find_first_of("123456789");
                size_t counted = 0, k = first;
                for (; k < shown.size() && counted < 15; ++k) counted += shown[k] != '.';
                ASSERT_EQ(shown.find_first_of("123456789", k), std::string::npos) << v << " " << shown;
                if (decimals > 0) ASSERT_EQ(shown.size() - shown.find('.') - 1, static_cast<size_t>(decimals)) << shown;
            }
        }
}

TEST(CalcFormat, general_shows_what_fits_eleven_characters) {
    FormatCase cases[] = {
        {1234.5, "General", "1234.5"},
        {1.0 / 3, "General", "0.333333333"},
        {2.0 / 3, "General", "0.666666667"},
        {1234.56789012, "General", "1234.56789"},
        {12345678901.0, "General", "12345678901"},
        {123456789012.0, "General", "1.23457E+11"},
        {-0.5, "General", "-0.5"},
        {0.000123456789, "General", "0.000123457"},  // zeros after the point, then the digits
        {-0.0000012345678, "General", "-0.000001235"},
        {99999.99999999, "General", "100000"},  // the carry reaches the integer digits
        {4.9e-10, "General", "4.9E-10"},
        {0.0, "General", "0"},
        {1e-10, "General", "1E-10"},
        {1e20, "", "1E+20"},
        {int32_t{42}, "General", "42"},
        {Currency{12345}, "General", "1.2345"},
        {OleDate{39813}, "General", "31/12/2008"},
        {OleDate{39813.5}, "General", "31/12/2008 12:00:00"},
        {true, "General", "TRUE"},
        {Variant(CellError::Div0), "General", "#DIV/0!"},
        {Variant(), "General", ""},
        {"texto", "General", "texto"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, format_value(c.value, c.format)) << c.format << " / " << c.shown;
}

TEST(CalcFormat, number_formats_round_group_and_pad) {
    FormatCase cases[] = {
        {1234.567, "#,##0", "1,235"},
        {-1234.567, "#,##0", "-1,235"},
        {0.4, "#,##0", "0"},
        {0.5, "#,##0", "1"},
        {1234.5, "#,##0.00", "1,234.50"},
        {1234567.891, "#,##0.0", "1,234,567.9"},
        {1234.5, "#,##0.000", "1,234.500"},
        {0.0, "#,##0.00", "0.00"},
        {1e15, "#,##0", "1,000,000,000,000,000"},  // never ####
        {12.0, "0", "12"},
        {2.5, "0", "3"},
        {-2.5, "0", "-3"},
        {-0.001, "0", "0"},  // no "-0"
        {-0.004, "0.00", "0.00"},
        {1.005, "0.00", "1.01"},
        {int32_t{5}, "0.00", "5.00"},
        {Currency{12345}, "0.00", "1.23"},
        {7.0, "00", "07"},
        {7.0, "000", "007"},
        {0.5, "#.##", ".5"},
        {1234.0, "#,##0,", "1"},
        {0.256, "0%", "26%"},
        {0.256, "0.0%", "25.6%"},
        {0.0015, "0.00E+00", "1.50E-03"},
        {1234.5, "$#,##0.00", "$1,234.50"},
        {-1234.5, "$#,##0.00", "-$1,234.50"},
        {5.0, "\"Total: \"0", "Total: 5"},
        {5.0, "0\" días\"", "5 días"},
        {5.0, "0\\ \\k", "5 k"},
        {1234.5, "[Red]#,##0.00", "1,234.50"},
        {5.0, "#,##0_);(#,##0)", "5 "},
        {5.0, "#,000,000.00", "000,005.00"},  // padded, then grouped
        {1234567.0, "#,000,000.00", "1,234,567.00"},
        {0.0, "#,000,000", "000,000"},
        {7.0, "000000", "000007"},
        {1.25e-20, "0.0000000000000000000000000", "0.0000000000000000000125000"},
        {-3.5e-22, "0.0000000000000000000000000", "-0.0000000000000000000003500"},
        {0.5, "\"Total \"#,##0.00\" MXN\"", "Total 0.50 MXN"},
        // From 10^12 on the places reach the 15th digit and past it: rounded there, then zeros.
        {1000000000000.456, "#,##0.00", "1,000,000,000,000.46"},
        {-1000000000000.456, "#,##0.00", "-1,000,000,000,000.46"},
        {10000000000000.45, "#,##0.0", "10,000,000,000,000.4"},  // the double is 10000000000000.4492...
        {10000000000000.55, "#,##0.0", "10,000,000,000,000.6"},  // and 10000000000000.5508...
        {123456789012345.5, "#,##0.00", "123,456,789,012,346.00"},
        {123456789012344.5, "#,##0", "123,456,789,012,345"},  // the half goes up, not to the even digit
        {1234567890123456.7, "#,##0.00", "1,234,567,890,123,460.00"},
        {1e300, "#,##0.00", "1," + [] { std::string z; for (int k = 0; k < 100; ++k) z += k ? ",000" : "000"; return z; }() + ".00"},
        {0.1 + 0.2, "0.00000000000000000", "0.30000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, format_value(c.value, c.format)) << c.format << " / " << c.shown;
    // A huge value in a long format is shown whole: 301 digits, 100 commas, the point, 60 zeros.
    std::string huge = format_value(1e300, "#,##0." + std::string(60, '0'));
    EXPECT_EQ(301u + 100 + 1 + 60, huge.size());
    EXPECT_EQ(std::string(60, '0'), huge.substr(huge.size() - 60));
}

TEST(CalcFormat, sections_choose_by_sign_and_text) {
    FormatCase cases[] = {
        {-5.0, "#,##0;(#,##0)", "(5)"},
        {5.0, "#,##0;(#,##0)", "5"},
        {0.0, "#,##0;(#,##0);\"-\"", "-"},
        {-1234.0, "#,##0;-#,##0;0", "-1,234"},
        {0.0, "#,##0;(#,##0)", "0"},
        {"x", "0;-0;0;\"[\"@\"]\"", "[x]"},
        {"abc", "#,##0", "abc"},  // text passes through a number format
        {"abc", "@", "abc"},
        {12.0, "@", "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, format_value(c.value, c.format)) << c.format << " / " << c.shown;
}

TEST(CalcFormat, dates_day_month_year) {
    FormatCase cases[] = {
        {OleDate{39813}, "dd/mm/yyyy", "31/12/2008"},
        {39813.0, "dd/mm/yyyy", "31/12/2008"},  // a number under a date format is a serial
        {39813.0, "d/m/yy", "31/12/08"},
        {39448.0, "d/m/yy", "1/1/08"},
        {39448.0, "dd/mm/yy", "01/01/08"},
        {39813.75, "dd/mm/yyyy hh:mm", "31/12/2008 18:00"},
        {39813.75, "h:mm AM/PM", "6:00 PM"},
        {39813.0, "d mmm yyyy", "31 dic 2008"},
        {39813.0, "dddd d \"de\" mmmm", "miércoles 31 de diciembre"},
        {-1.0, "dd/mm/yyyy", "-1"},  // not a date: the number, never ####
        {3e6, "dd/mm/yyyy", "3000000"},
        {OleDate{39813.75 + 0.126 / 86400}, "hh:mm:ss.00 AM/PM", "06:00:00.13 PM"},
        {OleDate{39813.0 + 65.25 / 86400}, "mm:ss.0", "01:05.3"},
        {OleDate{39813.5}, "h AM/PM", "12 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, format_value(c.value, c.format)) << c.format << " / " << c.shown;
}

// A row of cells, each column with its own format, more formats than the recently used ones
// kept at hand: every value is shown through its own column's format, in any order.
TEST(CalcFormat, a_row_of_many_formats_shows_each_through_its_own) {
    const FormatCase columns[] = {
        {1234.5, "#,##0.00", "1,234.50"},  {1234.5, "#,##0", "1,235"},         {1234.5, "General", "1234.5"},
        {1234.5, "0.0%", "123450.0%"},     {39813.0, "dd/mm/yyyy", "31/12/2008"}, {1234.5, "000000", "001235"},
        {1234.5, "0.000", "1234.500"},     {39813.0, "d mmm yyyy", "31 dic 2008"}, {1234.5, "#,##0,", "1"},
        {1234.5, "\"$\"#,##0.00", "$1,234.50"},
    };
    for (int row = 0; row < 3; ++row)
        for (size_t k = 0; k < std::size(columns); ++k) {
            const FormatCase& c = row == 1 ? columns[std::size(columns) - 1 - k] : columns[k];
            EXPECT_EQ(c.shown, format_value(c.value, c.format)) << c.format;
        }
}

}  // namespace
}  // namespace korvel::xl::calc

namespace korvel::xl::calc {
namespace {

TEST(CalcFormat, any_format_text_renders_without_fault) {
    // Random formats from the format alphabet over awkward values: every one renders, and a
    // format without quoted or escaped text never shows a "#".
    const char* pieces[] = {"0",     "#",     "?",  ".",       ",",     "%",        "E+", "E-", "@",    ";",
                            "\"x\"", "\\#",   "_)", "*-",      "[Red]", "[$€-C0A]", "d",  "mm", "yyyy", "h",
                            "ss",    "AM/PM", " ",  "General", "(",     ")",        "-",  "/",  ":"};
    constexpr size_t kPieces = sizeof(pieces) / sizeof(pieces[0]);
    const Variant values[] = {0.0,          -0.0004,     1.5,
                              -1234567.891, 1e300,       -1e-300,
                              39813.75,     "text",      OleDate{39813},
                              true,         int32_t{-7}, Variant(CellError::NA),
                              Variant()};
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 5000; ++i) {
        std::string format;
        int n = 1 + static_cast<int>(next() % 8);
        for (int k = 0; k < n; ++k) format += pieces[next() % kPieces];
        bool literal_hash = format.find('"') != std::string::npos || format.find('\\') != std::string::npos;
        for (const Variant& v : values) {
            std::string shown = format_value(v, format);
            if (!literal_hash && !v.is_error()) {
                EXPECT_EQ(std::string::npos, shown.find('#')) << format << " showed " << shown;
            }
        }
    }
}

// write_number takes a quicker road for whole numbers and cents; whatever the road, its text
// is std::to_chars's. Checked on the edges of that road (where the exponent form starts to win,
// the 10^13 bound, -0, amounts one step off cents) and on many random values of each kind.
TEST(CalcWriteNumber, writes_what_to_chars_writes) {
    // clang-format off
    std::vector<double> values = {0.0, -0.0, 1, -1, 0.01, -0.01, 0.1, 0.05, 0.5, 0.25, 1.5, 10, 100, 1000, 10000,
                                  100000, -100000, 1200000, 12000000, 123000000, 1e12, 1.5e12, 9999999999999.99,
                                  1e13, -1e13, 1e13 + 0.5, 1e15, 1e16, 1e20, 123456789012.34, 0.1 + 0.2, 1.005,
                                  2.675, 1e-5, 0.001, 5e-324, 1.7976931348623157e308, 4503599627370496.5};
    // clang-format on
    std::mt19937_64 gen(11);
    for (int i = 0; i < 100000; ++i) {
        const auto n = static_cast<int64_t>(gen() % 2000000000000000) - 1000000000000000;
        values.push_back(static_cast<double>(n) / 100);                                  // cents
        values.push_back(static_cast<double>(n % 100000) * std::pow(10.0, gen() % 14));  // trailing zeros
        uint64_t bits = gen();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) values.push_back(any);
        values.push_back(std::nextafter(static_cast<double>(n % 10000000) / 100, 0.0));  // a step off cents
    }
    for (double v : values) {
        char expected[32], got[32];
        const std::string want(expected, std::to_chars(expected, expected + sizeof expected, v).ptr);
        ASSERT_EQ(std::string(got, write_number(got, v)), want) << "value " << want;
    }
}

}  // namespace
}  // namespace korvel::xl::calc
