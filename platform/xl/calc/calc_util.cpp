// Numeric and text helpers shared by the calculator's units.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc::detail {

namespace {

// The significant decimal digits of a finite ax > 0, without trailing zeros; the first digit
// has place value 10^exp10.
struct Digits {
    char d[48];
    int n = 0, exp10 = 0;
};

Digits read_digits(const char* buf, const char* end) {
    Digits g;
    const char* p = buf;
    for (; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') g.d[g.n++] = *p;
    std::from_chars(p + 1 + (p[1] == '+'), end, g.exp10);
    return g;
}

// The shortest digits that read back as ax (at most 17).
Digits shortest_digits(double ax) {
    char buf[48];
    Digits g = read_digits(buf, std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific).ptr);
    while (g.n > 1 && g.d[g.n - 1] == '0') --g.n;
    return g;
}

// The value's own 15 significant digits: its binary value rounded half up (from 40 digits of
// it, so that a value just below a half is never carried up twice).
Digits digits15(double ax) {
    char buf[64];
    Digits g = read_digits(buf, std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, 39).ptr);
    const bool up = g.d[15] >= '5';
    g.n = 15;
    for (int k = g.n - 1; up && k >= 0; --k) {
        if (g.d[k] != '9') {
            ++g.d[k];
            break;
        }
        g.d[k] = '0';
        if (k == 0) {  // 99...9 carried into a new leading digit
            g.d[0] = '1';
            ++g.exp10;
        }
    }
    while (g.n > 1 && g.d[g.n - 1] == '0') --g.n;
    return g;
}

// The digits of g kept down to place 10^-places, rounded by `mode` (0 half away from zero,
// 1 away from zero, -1 toward zero), as one integer (at most 18 digits).
int64_t kept_digits(const Digits& g, int places, int mode) {
    const int keep = g.exp10 + 1 + places;  // digits at or above 10^-places
    int64_t kept = 0;
    bool rest_nonzero = false;
    int first_dropped = 0;
    for (int k = 0; k < std::max(keep, g.n); ++k) {
        const int digit = k < g.n ? g.d[k] - '0' : 0;
        if (k < keep)
            kept = kept * 10 + digit;
        else {
            if (k == keep) first_dropped = digit;
            rest_nonzero = rest_nonzero || digit != 0;
        }
    }
    const bool up = mode == 0 ? first_dropped >= 5 : mode > 0 ? rest_nonzero : false;
    return kept + (up ? 1 : 0);
}

}  // namespace

double round_decimal(double x, int digits, int mode) {
    if (!std::isfinite(x) || x == 0) return x;
    // Places within the value's 15 significant digits round those digits, as the spreadsheet
    // does; finer places round the digits that give back the double, so that nothing is left
    // unrounded at any magnitude.
    Digits g = digits15(std::fabs(x));
    if (g.exp10 + 1 + digits >= 15) {
        g = shortest_digits(std::fabs(x));
        if (g.exp10 + 1 + digits >= g.n) return x;  // already on those places
    }
    const int64_t kept = kept_digits(g, digits, mode);
    if (kept == 0) return 0.0;
    // kept * 10^-digits, converted exactly through text
    char out[48];
    std::snprintf(out, sizeof out, "%llde%d", static_cast<long long>(kept), -digits);
    double r = std::strtod(out, nullptr);
    return x < 0 ? -r : r;
}

std::string fixed_decimals(double v, int decimals) {
    // The digits shown, the first of them at place 10^exp10; none when the value shows as zero.
    std::string digits;
    int exp10 = 0;
    if (v != 0 && std::isfinite(v)) {
        const Digits g = digits15(v);
        const int keep = g.exp10 + 1 + decimals;
        if (keep >= g.n) {
            digits.assign(g.d, static_cast<size_t>(g.n));
            exp10 = g.exp10;
        } else if (keep >= 0) {
            const int64_t kept = kept_digits(g, decimals, 0);
            if (kept != 0) {
                digits = std::to_string(kept);
                exp10 = static_cast<int>(digits.size()) - 1 - decimals;
            }
        }
    }
    std::string out;
    const int int_len = digits.empty() ? 0 : exp10 + 1;
    if (int_len <= 0) {
        out = "0";
    } else {
        out.assign(digits, 0, std::min(digits.size(), static_cast<size_t>(int_len)));
        out.append(static_cast<size_t>(int_len) - out.size(), '0');
    }
    if (decimals > 0) {
        out += '.';
        std::string frac;
        if (!digits.empty()) {
            if (int_len < 0) frac.assign(static_cast<size_t>(-int_len), '0');
            if (static_cast<int>(digits.size()) > std::max(int_len, 0)) frac.append(digits, static_cast<size_t>(std::max(int_len, 0)));
        }
        frac.resize(static_cast<size_t>(decimals), '0');
        out += frac;
    }
    return out;
}

double snap15(double x) {
    if (!std::isfinite(x) || x == 0) return x;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return std::strtod(buf, nullptr);
}

double whole(double x) {
    // A whole number below 1E15 is its own 15 digits: the usual count skips the formatting.
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) return x;
    return std::trunc(snap15(x));
}

std::string upper_utf8(std::string_view s) { return text::ucase(s); }

int compare_text(std::string_view a, std::string_view b) { return text::compare_text(a, b); }

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace korvel::xl::calc::detail

namespace korvel::xl::calc {

bool fits_in_cell(std::string_view text) {
    if (text.size() <= kMaxCellChars) return true;
    // A unit takes at most three bytes, so a text of more bytes than that cannot fit.
    if (text.size() > kMaxCellChars * 3) return false;
    size_t units = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        units += static_cast<size_t>((c & 0xC0) != 0x80) + static_cast<size_t>(c >= 0xF0);
    }
    return units <= kMaxCellChars;
}

}  // namespace korvel::xl::calc

namespace korvel::xl::calc::detail {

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
    // Small numbers are written out in full, down to 1E-14: "0.000001", never "1E-06".
    const double m = std::fabs(d);
    if (m >= 1e-14 && m < 1e-4 && std::isfinite(d)) {
        char buf[32];
        const std::string g(buf, std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific, 14).ptr);
        const int exponent = std::atoi(g.c_str() + g.find('e') + 1);  // of its 15 significant digits
        if (exponent < -4) {
            std::string out = fixed_decimals(m, 14 - exponent);
            while (out.back() == '0') out.pop_back();
            return (d < 0 ? "-" : "") + out;
        }
    }
    return format_vb_number(d);
}

bool numeric_value(const Variant& v, double& out) {
    if (v.is_date()) return out = v.date().serial, true;
    if (v.is_number()) return out = v.to_double(), true;
    return false;
}

bool serial_to_ymd(double serial, int& y, int& m, int& d) {
    if (!(serial >= 0 && serial < 2958466)) return false;  // up to 31/12/9999
    text::civil_from_serial(static_cast<long long>(std::floor(serial)), y, m, d);
    return true;
}

double ymd_to_serial(int y, int m, int d) {
    return static_cast<double>(text::serial_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

}  // namespace korvel::xl::calc::detail
