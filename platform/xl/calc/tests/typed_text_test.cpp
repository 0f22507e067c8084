#include <gtest/gtest.h>

#include "platform/xl/calc/calc.h"

namespace korvel::xl::calc {
namespace {

TEST(CalcTypedText, reads_numbers_dates_and_booleans_and_keeps_the_rest_as_text) {
    struct Case {
        const char* typed;
        Variant value;
    } cases[] = {
        {"1,234.50", 1234.5},
        {"12,345,678", 12345678.0},
        {" 5 ", 5.0},
        {"-3.5", -3.5},
        {"+7", 7.0},
        {".5", 0.5},
        {"0012", 12.0},
        {"1e3", 1000.0},
        {"10%", 0.1},
        {"(100)", -100.0},
        {"31/12/2008", OleDate{39813}},
        {"1/1/08", OleDate{39448}},
        {"31-12-2008", OleDate{39813}},
        {"29/02/2008", OleDate{39507}},
        {"TRUE", true},
        {"false", false},
        {"#N/A", CellError::NA},
        {"", Variant()},
        {"'123", "123"},
        {"'", ""},
        {"1-2", "1-2"},                // not a full date
        {"12/31/2008", "12/31/2008"},  // month-day-year is not read as a date
        {"29/02/2009", "29/02/2009"},
        {"31/12-2008", "31/12-2008"},
        {"1,23", "1,23"},
        {"1,2345", "1,2345"},
        {"1 000", "1 000"},
        {"$5", 5.0},
        {"$1,234.50", 1234.5},
        {"-$5", -5.0},
        {"'$5", "$5"},  // the apostrophe keeps it text
        {"$", "$"},
        {"$-5", "$-5"},
        {"2008-02-29", OleDate{39507}},
        {"2009-02-29", "2009-02-29"},
        {"12:30", 0.5208333333333334},
        {"25:00", "25:00"},
        {"31/12/2008 12:00", OleDate{39813.5}},
        {"3 1/2", 3.5},
        {"-3 1/4", -3.25},
        {"1/2", "1/2"},  // a fraction needs its whole number, as "0 1/2"
        {"3 1/0", "3 1/0"},
        {"3 1/2x", "3 1/2x"},
        {"abc", "abc"},
        {"  ", "  "},
        {"1e", "1e"},
        {"-", "-"},
        {"12a", "12a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, parse_typed_text(c.typed)) << "'" << c.typed << "'";
}

// An amount, a time or a fraction brings the format that shows it as typed.
TEST(CalcTypedText, typing_implies_the_format_that_shows_it) {
    const struct {
        const char* typed;
        const char* format;
    } cases[] = {
        {"$1,234.50", "$#,##0.00"}, {"-$5", "$#,##0"},          {"12:30", "hh:mm"},
        {"12:30:15", "hh:mm:ss"},   {"1:05 PM", "h:mm AM/PM"},  {"31/12/2008 12:00", "dd/mm/yyyy hh:mm"},
        {"3 1/2", "# ?/?"},         {"3 5/16", "# ??/??"},      {"1,234.5", ""},
        {"31/12/2008", ""},         {"'$5", ""},                {"abc", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.format, read_typed_text(c.typed).format) << c.typed;
}

}  // namespace
}  // namespace korvel::xl::calc

namespace korvel::xl::calc {
namespace {

// What a cell shows under the usual formats reads back as the same value when typed.
TEST(CalcTypedText, displayed_numbers_and_dates_read_back_as_typed) {
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 5000; ++i) {
        double cents = static_cast<double>(static_cast<int64_t>(next() % 2000000000) - 1000000000);
        double v = cents / 100;
        std::string shown = format_value(v, "#,##0.00");
        Variant back = parse_typed_text(shown);
        ASSERT_TRUE(back.is_number()) << shown;
        EXPECT_DOUBLE_EQ(v, back.to_double()) << shown;

        double serial = 1 + next() % 2958000;  // 01/01/1900 .. year 9998
        std::string date = format_value(OleDate{serial}, "dd/mm/yyyy");
        EXPECT_EQ(Variant(OleDate{serial}), parse_typed_text(date)) << date;
    }
}

}  // namespace
}  // namespace korvel::xl::calc

namespace korvel::xl::calc {
namespace {

// The quick test may call a text plain only when the full reading gives it back unchanged:
// every first byte, after spaces or a tab, before the tails that turn text into a number,
// a date, a boolean or an error literal.
TEST(CalcTypedText, text_called_plain_reads_back_as_itself) {
    const char* tails[] = {"",       "2",   "5%",    "/1/2008", "RUE",    "rue", "RUE ", "ALSE", "alse",
                           "ALSE\t", "ALS", "RUE x", "N/A",     "DIV/0!", "1-2", "E5",   ")"};
    const char* leads[] = {"", " ", "\t", "  "};
    int plain = 0;
    for (int first = 1; first < 256; ++first)
        for (const char* tail : tails)
            for (const char* lead : leads) {
                std::string text = std::string(lead) + static_cast<char>(first) + tail;
                if (!typed_text_is_plain(text)) continue;
                ++plain;
                EXPECT_EQ(Variant(text), parse_typed_text(text)) << "'" << text << "'";
            }
    EXPECT_GT(plain, 0);
    // What must take the full reading.
    for (const char* typed : {"12", " 12", "(5)", "-3", "+3", ".5", "TRUE", "false", "#N/A", "'x", "=A1", "1/2/2008",
                              " ", "", "True", " FALSE\t", "tRuE  "})
        EXPECT_FALSE(typed_text_is_plain(typed)) << "'" << typed << "'";
    for (const char* typed : {"abc", "Renglón", "Año", "X12", " casa", "%5", "Impuesto 2008", "Texto 123456", "Fiscal",
                              "T", "F", "Total", " fa lse"})
        EXPECT_TRUE(typed_text_is_plain(typed)) << "'" << typed << "'";
}

}  // namespace
}  // namespace korvel::xl::calc
