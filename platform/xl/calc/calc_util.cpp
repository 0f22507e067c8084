// Numeric and text helpers shared by the calculator's units.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc::detail {

double round_decimal(double x, int digits, int mode) {
    if (!std::isfinite(x) || x == 0) return x;
    // The value's 15 significant digits: d.dddddddddddddd e±X
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    char mant[16];
    int nd = 0;
    for (const char* p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mant[nd++] = *p;
    int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    // Digit k (0-based) has place value 10^(exp10 - k); keep those at or above 10^-digits.
    int keep = exp10 + 1 + digits;
    if (keep >= nd) return x;
    int64_t kept = 0;
    bool rest_nonzero = false;
    int first_dropped = 0;
    for (int k = 0; k < nd; ++k) {
        if (k < keep) kept = kept * 10 + (mant[k] - '0');
        else {
            if (k == keep) first_dropped = mant[k] - '0';
            if (mant[k] != '0') rest_nonzero = true;
        }
    }
    if (keep < 0) first_dropped = 0;  // the first digit lies below the next-to-last kept place
    bool up = mode == 0 ? first_dropped >= 5 : mode > 0 ? rest_nonzero : false;
    if (up) ++kept;
    if (kept == 0) return 0.0;
    // kept * 10^-digits, converted exactly through text
    char out[48];
    std::snprintf(out, sizeof out, "%llde%d", static_cast<long long>(kept), -digits);
    double r = std::strtod(out, nullptr);
    return x < 0 ? -r : r;
}

double snap15(double x) {
    if (!std::isfinite(x) || x == 0) return x;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return std::strtod(buf, nullptr);
}


std::string upper_utf8(std::string_view s) { return text::ucase(s); }

namespace {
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
constexpr Accented kAccented[] = {
    {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'}, {0xC4, 'A'}, {0xC5, 'A'}, {0xC6, 'A'},
    {0xC7, 'C'}, {0xC8, 'E'}, {0xC9, 'E'}, {0xCA, 'E'}, {0xCB, 'E'}, {0xCC, 'I'}, {0xCD, 'I'},
    {0xCE, 'I'}, {0xCF, 'I'}, {0xD0, 'D'}, {0xD1, 'N'}, {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'},
    {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'O'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'},
    {0xDD, 'Y'}, {0xDE, 'T'}, {0xDF, 'S'}, {0x152, 'O'}, {0x160, 'S'}, {0x178, 'Y'}, {0x17D, 'Z'},
};

// Sort weights of one character: primary (class, then letter without case or accent) and
// secondary (the accent).
struct Weight {
    uint32_t primary, secondary;
};
Weight weight(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') cp -= 32;
    if (cp >= 'A' && cp <= 'Z') return {0x30000 + cp, 0};
    if (cp >= '0' && cp <= '9') return {0x20000 + cp, 0};
    uint32_t up = cp;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) up = cp - 32;
    else if (cp == 0xFF) up = 0x178;
    else if (cp == 0x153 || cp == 0x161 || cp == 0x17E) up = cp - 1;
    for (const Accented& a : kAccented)
        if (a.cp == up) return {0x30000u + static_cast<uint32_t>(a.base), up};
    if (cp < 0x80) return {0x10000 + cp, 0};  // symbols and spaces before digits
    return {0x40000 + cp, 0};
}
}  // namespace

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

bool iequals(std::string_view a, std::string_view b) {
    bool ascii = true;
    for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    for (char c : b) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
            if (x != y) return false;
        }
        return true;
    }
    return upper_utf8(a) == upper_utf8(b);
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

size_t utf8_offset(std::string_view s, size_t n) {
    size_t i = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == 0) return i;
            --n;
        }
        ++i;
    }
    return s.size();
}

std::string number_text(double d) {
    if (d == 0) return "0";
    return format_vb_number(d);
}

bool numeric_value(const Variant& v, double& out) {
    if (v.is_date()) return out = v.date().serial, true;
    if (v.is_number()) return out = v.to_double(), true;
    return false;
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
namespace {
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}
constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01
}  // namespace

bool serial_to_ymd(double serial, int& y, int& m, int& d) {
    if (!(serial >= 0 && serial < 2958466)) return false;  // up to 31/12/9999
    civil_from_days(static_cast<int64_t>(std::floor(serial)) + kOleEpochDays, y, m, d);
    return true;
}

double ymd_to_serial(int y, int m, int d) {
    return static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kOleEpochDays);
}

}  // namespace korvel::xl::calc::detail
