#include "platform/text/variant.h"

#include <gtest/gtest.h>

#include "platform/text/vb_error.h"

namespace korvel {
namespace {

TEST(Variant, prints_numbers_as_cstr_does) {
    struct Case { Variant v; const char* text; };
    const Case cases[] = {
        {Variant(150.0f), "150"},          {Variant(0.1f), "0.1"},
        {Variant(150.0), "150"},           {Variant(-2.5), "-2.5"},
        {Variant(0.1 + 0.2), "0.3"},       {Variant(1e20), "1E+20"},
        {Variant(1e-5), "1E-05"},          {Variant(123456789012345.0), "123456789012345"},
        {Variant(int16_t(-7)), "-7"},      {Variant(int32_t(70000)), "70000"},
        {Variant(Currency{12345}), "1.2345"}, {Variant(true), "True"},
        {Variant(), ""},                   {Variant(OleDate{39448}), "01/01/2008"},
        {Variant(OleDate{39448.5}), "01/01/2008 12:00:00"},
        {Variant(CellError::Ref), "#REF!"}, {Variant("texto"), "texto"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.to_string(), c.text);
}

TEST(Variant, converts_to_numbers_or_raises_type_mismatch) {
    EXPECT_DOUBLE_EQ(Variant("1,234.5").to_double(), 1234.5);
    EXPECT_DOUBLE_EQ(Variant(" -3 ").to_double(), -3);
    EXPECT_DOUBLE_EQ(Variant(true).to_double(), -1);
    EXPECT_DOUBLE_EQ(Variant().to_double(), 0);
    for (const Variant& bad : {Variant("1-2"), Variant("abc"), Variant(""), Variant::null(),
                               Variant(CellError::Div0)}) {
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
