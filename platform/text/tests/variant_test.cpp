#include "platform/text/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "platform/text/vb_error.h"

namespace korvel {
namespace {

TEST(Variant, prints_numbers_as_cstr_does) {
    struct Case {
        Variant v;
        const char* text;
    };
    const Case cases[] = {
        {Variant(150.0f), "150"},
        {Variant(0.1f), "0.1"},
        {Variant(150.0), "150"},
        {Variant(-2.5), "-2.5"},
        {Variant(0.1 + 0.2), "0.3"},
        {Variant(1e20), "1E+20"},
        {Variant(1e-5), "1E-05"},
        {Variant(123456789012345.0), "123456789012345"},
        {Variant(int16_t(-7)), "-7"},
        {Variant(int32_t(70000)), "70000"},
        {Variant(Currency{12345}), "1.2345"},
        {Variant(Currency{15000}), "1.5"},
        {Variant(Currency{-1}), "-0.0001"},
        {Variant(Currency{INT64_MAX}), "922337203685477.5807"},
        {Variant(Currency{INT64_MIN}), "-922337203685477.5808"},
        {Variant(Currency{50000000000002500}), "5000000000000.25"},
        {Variant(true), "True"},
        {Variant(), ""},
        {Variant(OleDate{39448}), "01/01/2008"},
        {Variant(OleDate{39448.5}), "01/01/2008 12:00:00"},
        // A time of day alone is its time, and reads back as it (see parse_date).
        {Variant(OleDate{0.5208333333333334}), "12:30:00"},
        {Variant(OleDate{0}), "00:00:00"},
        {Variant(OleDate{1}), "31/12/1899"},
        {Variant(CellError::Ref), "#REF!"},
        {Variant("texto"), "texto"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.to_string(), c.text);
}

// A number and the text CStr gives it.
struct NumberText {
    double d;
    const char* text;
};

// The text, made alone and appended after what a line already holds.
void expect_vb_text(double d, const std::string& text) {
    EXPECT_EQ(format_vb_number(d), text) << d;
    std::string line = "campo|";
    append_vb_number(line, d);
    EXPECT_EQ(line, "campo|" + text) << d;
}

TEST(FormatVbNumber, whole_numbers_print_as_the_general_form_does) {
    const NumberText cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {7.0, "7"},
        {-7.0, "-7"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {1e15, "1E+15"},  // 16 digits: exponent form
        {-1e15, "-1E+15"},
        {123456789012345678.0, "1.23456789012346E+17"},
        {999999999999999.9, "1E+15"},            // whole only after rounding, past 15 digits
        {99999999999999.99, "100000000000000"},  // whole only after rounding, below
        {-0.5, "-0.5"},
        {2.5, "2.5"},
        {1e-5, "1E-05"},
    };
    for (const auto& c : cases) expect_vb_text(c.d, c.text);
    // Around every power of ten up to 15 digits the digits are those of the %.15G form.
    for (double p = 1; p < 1e16; p *= 10)
        for (double d : {p - 1, p, p + 1, -(p - 1), -p, -(p + 1)}) {
            if (d == 0) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15G", d);
            expect_vb_text(d, buf);
        }
}

TEST(FormatVbNumber, fractions_and_exponents_print_fifteen_digits) {
    const NumberText cases[] = {
        {1234567.25, "1234567.25"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {1.5e-7, "1.5E-07"},
        {0.0001, "0.0001"},
        {1.23456789012345e20, "1.23456789012345E+20"},
        {-2.5e-300, "-2.5E-300"},
        {1e100, "1E+100"},
        {123456789.123456789, "123456789.123457"},
    };
    for (const auto& c : cases) expect_vb_text(c.d, c.text);
    // Over many magnitudes the digits are those of the %.15G form, with VB's exponent.
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 20000; ++i) {
        const double d = (unit(gen) - 0.5) * std::pow(10.0, std::floor(unit(gen) * 60 - 30));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15G", d);
        ASSERT_EQ(format_vb_number(d), buf) << d;
    }
}

// Amounts in cents take a shorter road than other fractions: both must give the "%.15G" text,
// at the ends of that road (one cent, 15 digits, just past 1E+13, near misses of a cent) too.
TEST(FormatVbNumber, amounts_in_cents_print_as_the_general_form_does) {
    const NumberText cases[] = {
        {0.01, "0.01"},
        {-0.01, "-0.01"},
        {0.1, "0.1"},
        {0.05, "0.05"},
        {-0.5, "-0.5"},
        {1234567.25, "1234567.25"},
        {1234567.2, "1234567.2"},
        {-1234567.05, "-1234567.05"},
        {9999999999999.99, "9999999999999.99"},
        {-9999999999999.99, "-9999999999999.99"},
        {10000000000000.25, "10000000000000.2"},  // past the road: 16 digits, rounded to 15 (even)
        {0.005, "0.005"},
        {0.015, "0.015"},
        {1234567.255, "1234567.255"},
        {0.29, "0.29"},
        {1.005, "1.005"},
    };
    for (const auto& c : cases) expect_vb_text(c.d, c.text);
    // Cents at every magnitude, and values a hair off a cent, as printf gives them.
    std::mt19937_64 gen(17);
    for (int i = 0; i < 20000; ++i) {
        const int64_t limite = int64_t{1} << (1 + i % 50);
        const int64_t m = static_cast<int64_t>(gen() % static_cast<uint64_t>(limite)) - limite / 2;
        double d = static_cast<double>(m) / 100;
        if (i % 3 == 0) d = std::nextafter(d, i % 2 ? 1e300 : -1e300);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15G", d);
        ASSERT_EQ(format_vb_number(d), buf) << m << " " << i;
        std::string line = "campo|";
        append_vb_number(line, d);
        ASSERT_EQ(line, std::string("campo|") + buf) << m << " " << i;
    }
}

TEST(Variant, converts_to_numbers_or_raises_type_mismatch) {
    EXPECT_DOUBLE_EQ(Variant("1,234.5").to_double(), 1234.5);
    EXPECT_DOUBLE_EQ(Variant(" -3 ").to_double(), -3);
    EXPECT_DOUBLE_EQ(Variant(true).to_double(), -1);
    EXPECT_DOUBLE_EQ(Variant().to_double(), 0);
    for (const Variant& bad :
         {Variant("1-2"), Variant("abc"), Variant(""), Variant::null(), Variant(CellError::Div0)}) {
        try {
            (void)bad.to_double();
            ADD_FAILURE() << "no error for " << bad.text_or_empty();
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kErrTypeMismatch);
        }
    }
}

TEST(Variant, null_is_distinct_from_empty) {
    EXPECT_EQ(Variant::null().type(), VarType::Null);
    EXPECT_EQ(Variant().type(), VarType::Empty);
    EXPECT_FALSE(Variant::null() == Variant());
    EXPECT_EQ(Variant::null().text_or_empty(), "");
    EXPECT_THROW((void)Variant::null().to_string(), VbError);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// Shared text is text like any other: the same subtype, equal to the same plain text, printed
// and converted alike; its copies share one string instead of copying it.
TEST(Variant, shared_text_is_text_held_once_by_all_its_copies) {
    for (const std::string text : {std::string("corto"), std::string(1000, 'x'), std::string("12.5 de texto largo")}) {
        SCOPED_TRACE(text.substr(0, 20));
        const Variant shared = Variant::shared_text(text), plain(text);
        EXPECT_EQ(shared.type(), VarType::String);
        EXPECT_TRUE(shared.is_string());
        EXPECT_EQ(shared, plain);
        EXPECT_EQ(plain, shared);
        EXPECT_EQ(shared.to_string(), text);
        EXPECT_FALSE(shared == Variant(1.0));
        const Variant copy = shared;
        EXPECT_EQ(copy.str(), text);
        if (text.size() >= 16) EXPECT_EQ(copy.str().data(), shared.str().data());
    }
    EXPECT_EQ(Variant::shared_text("12.5").to_double(), 12.5);
    EXPECT_FALSE(Variant::shared_text("a") == Variant::shared_text("b"));
    EXPECT_FALSE(Variant::shared_text("") == Variant());
}

}  // namespace
}  // namespace korvel
