// Reading typed text the way the spreadsheet does: numbers, percentages, amounts with "$",
// day-month-year and ISO dates, times, fractions, booleans and error literals; everything else
// stays text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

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

// Year-month-day as other programs write dates in text ("2008-12-31").
bool read_iso_date(std::string_view s, double& out) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    int v[3] = {0, 0, 0};
    const size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
    for (int k = 0; k < 3; ++k)
        for (size_t i = at[k][0]; i < at[k][0] + at[k][1]; ++i) {
            if (!is_digit(s[i])) return false;
            v[k] = v[k] * 10 + (s[i] - '0');
        }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = v[0], m = v[1], d = v[2];
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    out = detail::ymd_to_serial(y, m, d);
    return true;
}

// A time of day "hh:mm" or "hh:mm:ss" with an optional AM/PM, as a fraction of a day.
bool read_time(std::string_view s, double& out) {
    int parts[3] = {0, 0, 0};
    size_t k = 0, len = 0, i = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (is_digit(c)) {
            if (++len > 2) return false;
            parts[k] = parts[k] * 10 + (c - '0');
        } else if (c == ':' && len > 0 && k < 2) {
            ++k;
            len = 0;
        } else {
            break;
        }
    }
    if (k == 0 || len == 0) return false;
    std::string_view rest = trim_spaces(s.substr(i));
    int h = parts[0];
    if (!rest.empty()) {
        bool pm = text::same_name(rest, "PM"), am = text::same_name(rest, "AM");
        if ((!pm && !am) || h < 1 || h > 12) return false;
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || parts[1] > 59 || parts[2] > 59) return false;
    out = (h * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
    return true;
}

// A date, a time, or a date and a time separated by one space.
bool read_date_time(std::string_view s, double& out) {
    double d = 0, t = 0;
    if (read_date(s, out) || read_iso_date(s, out) || read_time(s, out)) return true;
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view day = s.substr(0, sp), time = trim_spaces(s.substr(sp + 1));
    if (!(read_date(day, d) || read_iso_date(day, d)) || !read_time(time, t)) return false;
    out = d + t;
    return true;
}

// A number with a leading currency sign ("$5", "-$1,000.50", "$ 5").
bool read_currency(std::string_view s, double& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() != '$') return false;
    s = trim_spaces(s.substr(1));
    if (s.empty() || s.front() == '-' || s.front() == '+') return false;
    if (!read_number(s, out)) return false;
    if (negative) out = -out;
    return true;
}

// A whole number and a fraction, separated by one space ("3 1/2", "-0 3/4"), as the spreadsheet
// reads a typed fraction; a bare "1/2" stays text, since day-month dates are only full ones.
bool read_fraction(std::string_view s, double& out, bool& long_denominator) {
    const size_t sp = s.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view whole = s.substr(0, sp), frac = trim_spaces(s.substr(sp + 1));
    const bool negative = !whole.empty() && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    const size_t slash = frac.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view num = frac.substr(0, slash), den = frac.substr(slash + 1);
    auto digits = [](std::string_view d, size_t most) {
        return !d.empty() && d.size() <= most && std::all_of(d.begin(), d.end(), is_digit);
    };
    if (!digits(whole, 15) || !digits(num, 4) || !digits(den, 4)) return false;
    double whole_value = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), whole_value);
    int n = 0, d = 0;
    std::from_chars(num.data(), num.data() + num.size(), n);
    std::from_chars(den.data(), den.data() + den.size(), d);
    if (d == 0) return false;
    out = whole_value + static_cast<double>(n) / d;
    if (negative) out = -out;
    long_denominator = d >= 10;
    return true;
}

// Whether a time of day was typed with its seconds, or with AM/PM.
const char* time_format(std::string_view s) {
    const bool seconds = std::count(s.begin(), s.end(), ':') == 2;
    const bool ampm = s.find_first_of("AaPp") != std::string_view::npos;
    if (ampm) return seconds ? "h:mm:ss AM/PM" : "h:mm AM/PM";
    return seconds ? "hh:mm:ss" : "hh:mm";
}

}  // namespace

namespace detail {
bool text_to_number(std::string_view s, double& out) {
    s = trim_spaces(s);
    bool long_denominator = false;
    return read_number(s, out) || read_date_time(s, out) || read_currency(s, out) ||
           read_fraction(s, out, long_denominator);
}
}  // namespace detail

bool typed_text_is_plain(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text.front() == '\'') return false;
    // What a number, a date, an error literal or a formula may start with; text outside ASCII
    // never matches them (see text::same_name).
    static constexpr auto kMaybeTyped = [] {
        std::array<bool, 256> starts{};
        for (char c : std::string_view("0123456789+-.(#=$")) starts[static_cast<unsigned char>(c)] = true;
        return starts;
    }();
    const char first = text[i];
    if (kMaybeTyped[static_cast<unsigned char>(first)]) return false;
    if (first == 't' || first == 'T' || first == 'f' || first == 'F') {
        // Of the words, only TRUE and FALSE (any case, blanks around) read as other than text.
        size_t end = text.size();
        while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        return end - i != (first == 't' || first == 'T' ? 4 : 5);
    }
    return true;
}

TypedValue read_typed_text(std::string_view text) {
    if (text.empty()) return {};
    if (text.front() == '\'') return {std::string(text.substr(1))};
    std::string_view s = trim_spaces(text);
    double v;
    if (read_number(s, v)) return {v};
    if (read_date(s, v) || read_iso_date(s, v)) return {OleDate{v}};
    if (read_time(s, v)) return {v, time_format(s)};
    if (read_date_time(s, v)) return {OleDate{v}, "dd/mm/yyyy hh:mm"};
    if (read_currency(s, v)) return {v, s.find('.') == std::string_view::npos ? "$#,##0" : "$#,##0.00"};
    if (bool long_denominator = false; read_fraction(s, v, long_denominator))
        return {v, long_denominator ? "# ??/??" : "# ?/?"};
    if (text::same_name(s, "TRUE")) return {true};
    if (text::same_name(s, "FALSE")) return {false};
    for (CellError e : {CellError::Null, CellError::Div0, CellError::Value, CellError::Ref, CellError::Name,
                        CellError::Num, CellError::NA})
        if (text::same_name(s, cell_error_text(e))) return {e};
    return {std::string(text)};
}

Variant parse_typed_text(std::string_view text) { return read_typed_text(text).value; }

}  // namespace korvel::xl::calc
