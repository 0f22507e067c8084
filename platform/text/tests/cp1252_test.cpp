#include "platform/text/cp1252.h"

#include <gtest/gtest.h>

using namespace korvel::text;

namespace {

struct Pair {
    const char* utf8;
    const char* cp1252;
};

// Characters whose Windows-1252 byte differs from their Latin-1 code, and plain Latin-1.
const Pair kPairs[] = {
    {"", ""},
    {"abc XYZ 019", "abc XYZ 019"},
    {"Ñandú",
     "\xD1"
     "and\xFA"},
    {"€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž", "\x80 \x82 \x83 \x84 \x85 \x86 \x87 \x88 \x89 \x8A \x8B \x8C \x8E"},
    {"‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ", "\x91 \x92 \x93 \x94 \x95 \x96 \x97 \x98 \x99 \x9A \x9B \x9C \x9E \x9F"},
    {"\xC2\xA0¡¿ÿ", "\xA0\xA1\xBF\xFF"},
    {"\x01\r\n", "\x01\r\n"},
};

TEST(Cp1252, converts_both_ways_from_a_table) {
    for (const auto& p : kPairs) {
        EXPECT_EQ(utf8_to_cp1252(p.utf8), p.cp1252) << p.utf8;
        EXPECT_EQ(cp1252_to_utf8(p.cp1252), p.utf8) << p.utf8;
    }
}

TEST(Cp1252, every_byte_survives_a_round_trip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(utf8_to_cp1252(cp1252_to_utf8(all)), all);
}

TEST(Cp1252, characters_without_a_form_and_broken_utf8_become_one_question_mark_each) {
    const Pair cases[] = {
        {"a→b", "a?b"},                 // arrow: no Windows-1252 form
        {"日本", "??"},                 // two characters, two marks
        {"x\xF0\x9F\x98\x80y", "x?y"},  // emoji (4 bytes)
        {"\xFF", "?"},                  // not UTF-8 at all
        {"\xC3", "?"},                  // cut sequence at the end
        {"\xC3(", "?("},                // lead byte without continuation
        {"\xC0\xAF", "??"},             // overlong form
        {"\xED\xA0\x80", "???"},        // surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
}

// The characters utf8_to_cp1252 would write as "?" are named, each once in the order met; a
// text that fits (accents, "€", "?" itself) names none.
TEST(Cp1252, characters_the_files_cannot_hold_are_named) {
    const struct {
        const char* utf8;
        const char* named;  // "" when the text fits
    } cases[] = {
        {"ŁΩ漢 ✓", "Los caracteres «Ł», «Ω», «漢», «✓» no caben"},
        {"a→b→c", "El carácter «→» no cabe"},
        {"Año 2008: 1,000 € ¿sí? | tab\t", ""},
        {"", ""},
        {"x\xFFy", "El carácter «\xEF\xBF\xBD» no cabe"},  // a byte that is no UTF-8: the replacement mark
    };
    for (const auto& c : cases) {
        const std::string told = outside_cp1252(c.utf8);
        if (*c.named == '\0')
            EXPECT_EQ(told, "") << c.utf8;
        else
            EXPECT_EQ(told.rfind(c.named, 0), 0u) << told;
    }
    EXPECT_NE(outside_cp1252("Ł").find("Windows-1252"), std::string::npos);
}

TEST(Cp1252, text_from_outside_is_made_valid_utf8_taking_stray_bytes_as_windows_1252) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Año 2008", "Año 2008"},                                  // valid: kept
        {"A\xF1o", "Año"},                                         // a Windows-1252 letter
        {"\x80 y \x93x\x94", "€ y \u201cx\u201d"},                 // Windows-1252 signs
        {"\xC3", "Ã"},                                             // a cut sequence
        {"\xC0\xAF", "À¯"},                                        // an overlong "/"
        {"\xED\xA0\x80", "í\u00a0\u20ac"},                         // a surrogate
        {"\xF4\x90\x80\x80", "ô\u0090\u20ac\u20ac"},                // past U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // four bytes, valid
        {"\xE2\x82", "â\u201a"},                                   // cut three-byte sequence
        {"<c r=\"A1\">A\xF1o</c>", "<c r=\"A1\">Año</c>"},               // after eight ASCII bytes
        {"01234567\xC3", "01234567Ã"},                               // cut after eight ASCII bytes
        {"0123456789abcdef\xC3\xB1", "0123456789abcdef\xC3\xB1"},     // valid after sixteen
        {"0123456789abcdef0123456789abcdef-\x93", "0123456789abcdef0123456789abcdef-\u201c"},  // past 32
        {"0123456789abcdef0123456789abcde\xC3\xB1.\xC3", "0123456789abcdef0123456789abcdeñ.Ã"},  // across 32
    };
    for (const auto& c : cases) {
        const std::string got = valid_utf8(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(got)) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// Text from another program's file, shown in a message: always valid UTF-8, never a control
// character that could move the cursor or hide what follows, cut by characters.
TEST(Cp1252, text_from_outside_is_shown_valid_without_control_characters_and_cut_by_characters) {
    const struct {
        std::string in;
        std::size_t max;
        std::string drop, out;
    } cases[] = {
        {"Ana Pérez", 64, "", "Ana Pérez"},
        {"in\x1b[31mtruso\r\n", 64, "", "in[31mtruso"},  // C0 controls
        {"a\x7f"
         "b\xC2\x85"
         "c\xC2\xA0"
         "d",
         64, "", "abc\u00a0d"},             // DEL, C1 NEL; a no-break space stays
        {"Jos\xE9 \x81", 64, "", "José "},  // Windows-1252; its undefined byte is a C1 code
        {"\xFF\xFE\xFD", 64, "", "ÿþý"},
        {"ñññ", 2, "", "ññ"},  // characters, not bytes
        {"a;b,c", 64, ";", "ab,c"},
        {"", 64, "", ""},
    };
    for (const auto& c : cases) {
        const std::string got = shown_text(c.in, c.max, c.drop);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(got)) << c.in;
    }
}

TEST(Cp1252, ucase_and_lcase_follow_the_windows_1252_letters) {
    const Pair cases[] = {
        // lower, upper
        {"abc xyz 12", "ABC XYZ 12"},
        {"ñáéíóúü", "ÑÁÉÍÓÚÜ"},
        {"šœžÿ", "ŠŒŽŸ"},
        {"àçøþ", "ÀÇØÞ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ucase(c.utf8), c.cp1252);
        EXPECT_EQ(lcase(c.cp1252), c.utf8);
        EXPECT_EQ(ucase_cp1252(utf8_to_cp1252(c.utf8)), utf8_to_cp1252(c.cp1252));
    }
    // Left alone: no upper form in Windows-1252, signs, characters outside it, broken bytes.
    for (const char* same : {"ß", "µ", "÷×", "→ж", "\xFF\xC3", "ÑO"}) EXPECT_EQ(ucase(same), same);
    for (const char* same : {"ß", "µ", "÷×", "→Ж", "ño"}) EXPECT_EQ(lcase(same), same);
}

TEST(Cp1252, char_count_counts_characters_not_bytes) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("Ñandú€"), 6u);
    EXPECT_EQ(char_count("日本\xF0\x9F\x98\x80"), 3u);
}

}  // namespace

TEST(Names, same_name_ignores_case_of_windows_1252_letters_only) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Año", "AÑO", true},         {"año", "ano", false},          {"Œuvre", "œUVRE", true},
        {"Anexo 1", "ANEXO 1", true}, {"Anexo 1", "Anexo 1 ", false}, {"straße", "STRASSE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::text::same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(korvel::text::name_key(c.a) == korvel::text::name_key(c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(korvel::text::compare_text(c.a, c.b) == 0, c.same) << c.a << " / " << c.b;
        EXPECT_EQ(korvel::text::compare_hash(c.a) == korvel::text::compare_hash(c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(Names, compare_text_sorts_accented_letters_with_their_base_letters) {
    const char* ordered[] = {"a", "A", "á", "ab", "Áb", "b", "n", "ña", "nb", "o", "z", "Ž"};
    for (std::size_t k = 0; k + 1 < std::size(ordered); ++k)
        EXPECT_LE(korvel::text::compare_text(ordered[k], ordered[k + 1]), 0) << ordered[k] << " < " << ordered[k + 1];
    EXPECT_GT(korvel::text::compare_text("Zeta", "Ámbar"), 0) << "accented capitals do not sort after Z";
    EXPECT_EQ(korvel::text::compare_text("a", "A"), 0);
    EXPECT_LT(korvel::text::compare_text("a", "á"), 0);
}
