#include "platform/text/cp1252.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvel::text {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

char32_t byte_to_code(unsigned char b) {
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char32_t(b);
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int code_to_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c) return int(0x80 + i);
    return -1;
}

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
        len = 2; c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3; c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4; c = b & 0x07;
    } else {
        ++i;
        return kInvalid;
    }
    if (i + len > s.size()) {
        ++i;
        return kInvalid;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        c = (c << 6) | (n & 0x3F);
    }
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += len;
    return c;
}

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

std::string utf8_to_cp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = next_code(utf8, i);
        const int b = c == kInvalid ? -1 : code_to_byte(c);
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) append_utf8(out, byte_to_code(static_cast<unsigned char>(ch)));
    return out;
}

std::string ucase(std::string_view utf8) { return map_letters(utf8, ucase_cp1252_byte); }

std::string lcase(std::string_view utf8) { return map_letters(utf8, lcase_cp1252_byte); }

std::string ucase_cp1252(std::string_view bytes) {
    std::string out(bytes);
    for (char& ch : out) ch = char(ucase_cp1252_byte(static_cast<unsigned char>(ch)));
    return out;
}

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

// The base letter (upper case) of a Windows-1252 byte; other bytes stand for themselves.
unsigned char base_letter(unsigned char c) {
    static const unsigned char high[64] = {
        // 0xC0 .. 0xDF
        'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',
        'D', 'N', 'O', 'O', 'O', 'O', 'O', 0xD7, 'O', 'U', 'U', 'U', 'U', 'Y', 'T', 'S',
        // 0xE0 .. 0xFF
        'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',
        'D', 'N', 'O', 'O', 'O', 'O', 'O', 0xF7, 'O', 'U', 'U', 'U', 'U', 'Y', 'T', 'Y',
    };
    if (c < 0x80) return fold_ascii(c);
    if (c >= 0xC0) return high[c - 0xC0];
    switch (c) {
        case 0x8A: case 0x9A: return 'S';  // Š š
        case 0x8C: case 0x9C: return 'O';  // Œ œ
        case 0x8E: case 0x9E: return 'Z';  // Ž ž
        case 0x9F: return 'Y';             // Ÿ
        default: return c;
    }
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (ascii(a) && ascii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (fold_ascii(a[k]) != fold_ascii(b[k])) return false;
        return true;
    }
    return ucase(a) == ucase(b);
}

std::string name_key(std::string_view utf8) {
    if (!ascii(utf8)) return ucase(utf8);
    std::string out(utf8);
    for (char& c : out) c = static_cast<char>(fold_ascii(c));
    return out;
}

int compare_text(std::string_view a, std::string_view b) {
    auto sign = [](int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
    if (ascii(a) && ascii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t k = 0; k < n; ++k)
            if (int d = fold_ascii(a[k]) - fold_ascii(b[k])) return sign(d);
        return sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
    }
    const std::string x = utf8_to_cp1252(a), y = utf8_to_cp1252(b);
    const std::size_t n = std::min(x.size(), y.size());
    // Base letters first, then the accents, then (for characters outside Windows-1252) the text.
    for (std::size_t k = 0; k < n; ++k)
        if (int d = base_letter(x[k]) - base_letter(y[k])) return sign(d);
    if (x.size() != y.size()) return sign(static_cast<int>(x.size()) - static_cast<int>(y.size()));
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char p = ucase_cp1252_byte(x[k]), q = ucase_cp1252_byte(y[k]);
        const int accent_p = p == base_letter(p) ? 0 : p, accent_q = q == base_letter(q) ? 0 : q;
        if (int d = accent_p - accent_q) return sign(d);
    }
    return sign(ucase(a).compare(ucase(b)));
}

}  // namespace korvel::text
