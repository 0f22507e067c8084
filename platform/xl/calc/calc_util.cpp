// Numeric and text helpers shared by the calculator's units.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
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
        if (k < keep)
            kept = kept * 10 + (mant[k] - '0');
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
