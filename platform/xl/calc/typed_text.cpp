// Reading typed text the way the spreadsheet does: numbers, percentages, day-month-year
// dates, booleans and error literals; everything else stays text.
#include <charconv>
#include <cstring>

#include "platform/xl/calc/calc_internal.h"
#include "platform/text/cp1252.h"

namespace korvel::xl::calc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A number with "." decimal and "," grouping (groups of three after the first), an optional
// sign or accounting parentheses, exponent and trailing "%".
bool read_number(std::string_view s, double& out) {
    bool negative = false;
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        negative = true;
        s = trim_spaces(s.substr(1, s.size() - 2));
    }
    bool percent = false;
    if (!s.empty() && s.back() == '%') {
        percent = true;
        s = trim_spaces(s.substr(0, s.size() - 1));
    }
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        if (negative) return false;
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    char clean[64];
    size_t n = 0, i = 0, digits = 0, group = 0;
    bool grouped = false;
    auto put = [&](char c) { return n < sizeof clean ? (clean[n++] = c, true) : false; };
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (is_digit(c)) {
            if (!put(c)) return false;
            ++digits;
            ++group;
        } else if (c == ',') {
            if (group == 0 || (grouped ? group != 3 : group > 3)) return false;
            grouped = true;
            group = 0;
        } else {
            break;
        }
    }
    if (grouped && group != 3) return false;
    if (i < s.size() && s[i] == '.') {
        if (!put('.')) return false;
        for (++i; i < s.size() && is_digit(s[i]); ++i, ++digits)
            if (!put(s[i])) return false;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        if (!put('e')) return false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-') && !put(s[i++])) return false;
        size_t exp_digits = 0;
        for (; i < s.size() && is_digit(s[i]); ++i, ++exp_digits)
            if (!put(s[i])) return false;
        if (exp_digits == 0) return false;
    }
    if (i != s.size()) return false;
    double v;
    auto [ptr, ec] = std::from_chars(clean, clean + n, v);
    if (ec != std::errc() || ptr != clean + n) return false;
    if (percent) v /= 100;
    out = negative ? -v : v;
    if (out == 0) out = 0;
    return true;
}

// A full day-month-year date ("31/12/2008", "1-2-08"); the serial on success.
bool read_date(std::string_view s, double& out) {
    int parts[3] = {0, 0, 0};
    size_t lens[3] = {0, 0, 0};
    char sep = 0;
    size_t k = 0;
    for (char c : s) {
        if (is_digit(c)) {
            if (++lens[k] > 4) return false;
            parts[k] = parts[k] * 10 + (c - '0');
        } else if ((c == '/' || c == '-') && k < 2 && lens[k] > 0 && (sep == 0 || sep == c)) {
            sep = c;
            ++k;
        } else {
            return false;
        }
    }
    if (k != 2 || lens[0] > 2 || lens[1] > 2 || (lens[2] != 2 && lens[2] != 4)) return false;
    int d = parts[0], m = parts[1], y = parts[2];
    if (lens[2] == 2) y += y < 30 ? 2000 : 1900;
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    out = detail::ymd_to_serial(y, m, d);
    return true;
}

}  // namespace

namespace detail {
bool text_to_number(std::string_view s, double& out) {
    s = trim_spaces(s);
    return read_number(s, out) || read_date(s, out);
}
}  // namespace detail

Variant parse_typed_text(std::string_view text) {
    if (text.empty()) return Variant();
    if (text.front() == '\'') return std::string(text.substr(1));
    std::string_view s = trim_spaces(text);
    double v;
    if (read_number(s, v)) return v;
    if (read_date(s, v)) return OleDate{v};
    if (text::same_name(s, "TRUE")) return true;
    if (text::same_name(s, "FALSE")) return false;
    for (CellError e : {CellError::Null, CellError::Div0, CellError::Value, CellError::Ref, CellError::Name,
                        CellError::Num, CellError::NA})
        if (text::same_name(s, cell_error_text(e))) return e;
    return std::string(text);
}

}  // namespace korvel::xl::calc
