/*
 * Converts text between UTF-8 and Windows-1252, changes letter case within the Windows-1252
 * repertoire, checks and repairs UTF-8, and compares names and text for sorting. Code points and
 * bytes meet through byte_to_code and code_to_byte, which consult kHigh only for bytes 0x80..0x9F.
 * Case changes turn each character into its Windows-1252 byte, map that byte and turn it back, so
 * characters outside Windows-1252 and malformed bytes pass unchanged. next_code decodes strictly
 * for conversion, while utf8_sequence_length judges validity by the range of the second byte.
 * compare_text and compare_hash share weight, so strings that compare equal hash equal.
 */
#include "platform/text/cp1252.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace korvel::text {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// A byte outside 0x80..0x9F is its own code point, e.g. 0xE9 gives U+00E9.
char32_t byte_to_code(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char32_t(b); }

// The Windows-1252 byte of a code point, or -1 when it has none.
int code_to_byte(char32_t c) {
    // Below 0x80 and in 0xA0..0xFF the code point is its own byte; anything else has a byte only
    // if it appears in kHigh, where index i gives byte 0x80 + i.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c) return int(0x80 + i);
    return -1;
}

// Encodes one code point in one to four bytes. Example: U+00E9 (233) is below 0x800, giving 0xC0|3
// = 0xC3 and then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Lies above every code point, so it cannot be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at s[i], advancing i. Malformed input (bad lead byte, missing
// continuation, overlong form, surrogate, beyond U+10FFFF) consumes one byte and gives kInvalid.
char32_t next_code(std::string_view s, std::size_t& i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0;
    if (b < 0x80) {
        ++i;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07;
    } else {
        ++i;
        return kInvalid;
    }
    if (i + len > s.size()) {
        ++i;
        return kInvalid;
    }
    // On a bad continuation only the lead byte is consumed, so the next call starts at the byte
    // that broke the sequence.
    for (int k = 1; k < len; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        c = (c << 6) | (n & 0x3F);
    }
    // Two-byte overlong forms were already refused by the 0xC2 lower bound. Example: E0 80 80
    // decodes to 0, below 0x800, and is refused.
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += len;
    return c;
}

// Adds 32 to upper-case letters; 0xD7, the one non-letter in 0xC0..0xDE, is left alone.
unsigned char lcase_cp1252_byte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
        case 0x8A: return 0x9A;  // Š
        case 0x8C: return 0x9C;  // Œ
        case 0x8E: return 0x9E;  // Ž
        case 0x9F: return 0xFF;  // Ÿ
        default: return c;
    }
}

// Maps each code point that has a Windows-1252 form through a byte mapping; others pass.
template <class F>
std::string map_letters(std::string_view utf8, F byte_map) {
    // Sequences that are malformed or have no Windows-1252 byte are copied verbatim. Example for
    // ucase: "é" becomes byte 0xE9, then 0xC9, then UTF-8 C3 89; "ß" (0xDF) has no upper form and
    // stays.
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t start = i;
        const char32_t c = next_code(utf8, i);
        const int b = c == kInvalid ? -1 : code_to_byte(c);
        if (b < 0) {
            out.append(utf8.substr(start, i - start));
            continue;
        }
        append_utf8(out, byte_to_code(byte_map(static_cast<unsigned char>(b))));
    }
    return out;
}

}  // namespace

unsigned char ucase_cp1252_byte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    switch (c) {
        case 0x9A: return 0x8A;  // š
        case 0x9C: return 0x8C;  // œ
        case 0x9E: return 0x8E;  // ž
        case 0xFF: return 0x9F;  // ÿ
        default: return c;
    }
}

// Gives '?' both for characters without a byte and for malformed input, so a caller must look at
// the source byte to tell these from a real '?'.
unsigned char cp1252_byte_at(std::string_view utf8, std::size_t& i) {
    const char32_t c = next_code(utf8, i);
    const int b = c == kInvalid ? -1 : code_to_byte(c);
    return b < 0 ? '?' : static_cast<unsigned char>(b);
}

// Builds a Spanish message naming each missing character once, in order of first appearance; it is
// empty when everything fits.
std::string cp1252_lacks(std::string_view utf8) {
    std::string named;  // "«Ł», «Ω»"
    std::string seen;   // each character once, between NULs
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t at = i;
        // Skips characters that fit, and a literal '?' that merely encoded as itself.
        if (cp1252_byte_at(utf8, i) != '?' || utf8[at] == '?') continue;
        const std::size_t n = utf8_sequence_length(utf8.substr(at));
        // Malformed bytes are named as U+FFFD; next_code consumed only one byte for them, so each
        // stray byte is met separately, though the seen check names U+FFFD once.
        const std::string c = n ? std::string(utf8.substr(at, n)) : std::string("\xEF\xBF\xBD");  // U+FFFD
        // Each entry is wrapped in NULs so that one character's bytes cannot match inside a
        // neighbouring entry.
        if (seen.find('\0' + c + '\0') != std::string::npos) continue;
        seen += '\0' + c + '\0';
        named += (named.empty() ? "«" : ", «") + c + "»";
    }
    if (named.empty()) return {};
    const bool one = named.find(", «") == std::string::npos;
    return std::string(one ? "el carácter " : "los caracteres ") + named + (one ? " no cabe" : " no caben") +
           " en los archivos de texto, que usan el juego de caracteres Windows-1252";
}

std::string outside_cp1252(std::string_view utf8) {
    std::string why = cp1252_lacks(utf8);
    if (why.empty()) return {};
    const bool one = why.starts_with("el carácter");
    // Capitalises by ASCII arithmetic, which works because both messages begin with a lower-case
    // ASCII letter.
    why[0] = static_cast<char>(why[0] - 'a' + 'A');
    return why + "; " + (one ? "quítelo o cámbielo por otro." : "quítelos o cámbielos por otros.") +
           " El texto no se guardó.";
}

// Runs of ASCII are copied in bulk; every other character becomes its byte or '?'.
std::string utf8_to_cp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        // A run of ASCII is the same bytes in both.
        std::size_t ascii = i;
        while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
        if (ascii > i) {
            out.append(utf8, i, ascii - i);
            i = ascii;
            continue;
        }
        out += static_cast<char>(cp1252_byte_at(utf8, i));
    }
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    // Every byte decodes, and bytes 0x80 and up grow to two or three bytes; the extra quarter is
    // only a reservation guess.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) append_utf8(out, byte_to_code(static_cast<unsigned char>(ch)));
    return out;
}

// Returns 0 for anything malformed or cut short. Example: E0 9F is refused because lo is 0xA0 (it
// would be overlong), and ED A0 because hi is 0x9F (it would be a surrogate).
std::size_t utf8_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // The second byte's range depends on the first: this keeps out overlong forms, surrogates
    // and codes past U+10FFFF.
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return 0;
    if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    return n;
}

bool is_valid_utf8(std::string_view s) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    const auto word = [&](std::size_t at) {
        uint64_t w;
        // memcpy reads eight bytes at any alignment without breaking aliasing rules.
        std::memcpy(&w, s.data() + at, sizeof w);
        return w;
    };
    for (std::size_t i = 0; i < s.size();) {
        // ASCII is passed over a word at a time, four words while it lasts: a workbook's parts are
        // nearly all ASCII. The first byte past it is found in its word.
        if (i + 32 <= s.size() && ((word(i) | word(i + 8) | word(i + 16) | word(i + 24)) & kHighBits) == 0) {
            i += 32;
            continue;
        }
        if (i + 8 <= s.size()) {
            const uint64_t high = word(i) & kHighBits;
            if (high == 0) {
                i += 8;
                continue;
            }
            // Moves to the first byte with its high bit set. Example on little-endian: only byte 3
            // set gives high = 0x80 << 24, countr_zero 31, and 31 / 8 = 3.
            i += static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                                      : std::countl_zero(high)) /
                 8;
        } else if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        // The byte reached is never ASCII, so a 0 here means malformed input.
        const std::size_t n = utf8_sequence_length(s.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each byte that starts no valid sequence is read as Windows-1252 and re-encoded, so the result is
// always valid UTF-8 and valid input comes back unchanged.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s.substr(i));
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            append_utf8(out, byte_to_code(static_cast<unsigned char>(s[i])));
            ++i;
        }
    }
    return out;
}

std::string shown_text(std::string_view bytes, std::size_t max_chars, std::string_view drop) {
    const std::string text = valid_utf8(bytes);
    const std::string_view t = text;
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < t.size() && chars < max_chars;) {
        const std::size_t n = utf8_sequence_length(t.substr(i));  // never 0 in well-formed text
        const unsigned char c = static_cast<unsigned char>(t[i]);
        // A C2 lead with a second byte below 0xA0 is a C1 control (U+0080..U+009F); t[i + 1]
        // exists because text is well formed.
        const bool control = c < 0x20 || c == 0x7f || (c == 0xC2 && static_cast<unsigned char>(t[i + 1]) < 0xA0);
        // drop applies only to single-byte characters; max_chars counts only characters that are
        // kept.
        if (!control && (n > 1 || drop.find(t[i]) == std::string_view::npos)) {
            out.append(t.substr(i, n));
            ++chars;
        }
        i += n;
    }
    return out;
}

std::string ucase(std::string_view utf8) { return map_letters(utf8, ucase_cp1252_byte); }

std::string lcase(std::string_view utf8) { return map_letters(utf8, lcase_cp1252_byte); }

std::string ucase_cp1252(std::string_view bytes) {
    std::string out(bytes);
    for (char& ch : out) ch = char(ucase_cp1252_byte(static_cast<unsigned char>(ch)));
    return out;
}

// Counts every byte that is not a continuation byte, so each stray byte of malformed input counts
// as one character.
std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char ch : utf8)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

unsigned char fold_ascii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    const bool ascii_a = ascii(a);
    // Letters fold within ASCII and outside it, never across: text typed with an accent is
    // told from "TRUE" or "#N/A" without converting it.
    if (ascii_a != ascii(b)) return false;
    if (ascii_a) {
        // ASCII folding keeps lengths, so different sizes can never match.
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (fold_ascii(a[k]) != fold_ascii(b[k])) return false;
        return true;
    }
    return ucase(a) == ucase(b);
}

// Two names get the same key exactly when same_name holds: ASCII keys stay ASCII, and ucase keeps
// every byte from 0x80 up at or above 0x80, so keys never cross.
std::string name_key(std::string_view utf8) {
    if (!ascii(utf8)) return ucase(utf8);
    std::string out(utf8);
    for (char& c : out) c = static_cast<char>(fold_ascii(c));
    return out;
}

namespace {

// Trusts the lead byte for its length without validating. Example: C3 A9 masks 0xC3 with 0x1F to
// 3, then (3 << 6) | 0x29 = 0xE9.
uint32_t decode_utf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (c >= 0x80) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

// Letters of Windows-1252 beyond ASCII, with the base letter they sort with.
struct Accented {
    uint32_t cp;
    char base;
};
// Holds upper-case forms only; weight maps lower-case letters onto them before searching.
constexpr Accented kAccented[] = {
    {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'},  {0xC4, 'A'},  {0xC5, 'A'},  {0xC6, 'A'},
    {0xC7, 'C'}, {0xC8, 'E'}, {0xC9, 'E'}, {0xCA, 'E'},  {0xCB, 'E'},  {0xCC, 'I'},  {0xCD, 'I'},
    {0xCE, 'I'}, {0xCF, 'I'}, {0xD0, 'D'}, {0xD1, 'N'},  {0xD2, 'O'},  {0xD3, 'O'},  {0xD4, 'O'},
    {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'O'}, {0xD9, 'U'},  {0xDA, 'U'},  {0xDB, 'U'},  {0xDC, 'U'},
    {0xDD, 'Y'}, {0xDE, 'T'}, {0xDF, 'S'}, {0x152, 'O'}, {0x160, 'S'}, {0x178, 'Y'}, {0x17D, 'Z'},
};

// Sort weights of one character: primary (class, then letter without case or accent) and
// secondary (the accent).
struct Weight {
    uint32_t primary, secondary;
};
// Primary classes order symbols and spaces (0x1xxxx) before digits, letters and other characters.
// Example: 'é' maps up to 0xC9, base 'E', giving {0x30045, 0xC9}, while 'e' gives {0x30045, 0}.
Weight weight(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') cp -= 32;
    if (cp >= 'A' && cp <= 'Z') return {0x30000 + cp, 0};
    if (cp >= '0' && cp <= '9') return {0x20000 + cp, 0};
    uint32_t up = cp;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
        up = cp - 32;
    else if (cp == 0xFF)
        up = 0x178;
    else if (cp == 0x153 || cp == 0x161 || cp == 0x17E)
        up = cp - 1;
    for (const Accented& a : kAccented)
        if (a.cp == up) return {0x30000u + static_cast<uint32_t>(a.base), up};
    if (cp < 0x80) return {0x10000 + cp, 0};  // symbols and spaces before digits
    return {0x40000 + cp, 0};
}
}  // namespace

// The first primary difference decides; failing that, a prefix sorts first; only then does the
// first accent difference count. Case never counts, so "abc" and "ABC" give 0, while "resume"
// sorts before "résumé".
int compare_text(std::string_view a, std::string_view b) {
    int secondary = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        Weight x = weight(decode_utf8(a, i)), y = weight(decode_utf8(b, j));
        if (x.primary != y.primary) return x.primary < y.primary ? -1 : 1;
        if (secondary == 0 && x.secondary != y.secondary) secondary = x.secondary < y.secondary ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return secondary;
}

// Strings that compare_text calls equal have identical weight sequences and so the same hash;
// primary goes in the high 32 bits, secondary in the low.
uint64_t compare_hash(std::string_view s) {
    // FNV-1a over each character's two weights, which are all compare_text looks at.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](uint64_t x) {
        h ^= x;
        h *= 0x100000001b3ull;
    };
    for (size_t i = 0; i < s.size();) {
        const Weight w = weight(decode_utf8(s, i));
        mix((static_cast<uint64_t>(w.primary) << 32) | w.secondary);
    }
    return h;
}

}  // namespace korvel::text
