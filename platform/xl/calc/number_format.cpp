// Rendering a value through a number format, as a cell's displayed text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc {

namespace {

using detail::round_decimal;

enum class Tok : uint8_t { Lit, Digit, Point, Exp, Text, General, Date, AmPm };

struct Token {
    Tok kind;
    std::string text;  // literal text, date code ("dd", "mm", "M" for minutes, ...), digit char
    bool exp_plus = false;
};

struct Section {
    std::vector<Token> toks;
    bool grouping = false;
    int scale = 0;  // thousands dropped by trailing commas
    int percent = 0;
    bool date = false;
    bool has_number = false;  // digit placeholders or General
    int slash = -1;           // a fraction: token index of its "/"
    int fixed_den = 0;        // a fraction's fixed denominator ("# ?/8")
    // Plain numbers ("0", "#,##0.00", "0.0%"...): text before and after the digits, the
    // integer digits always shown, the decimals. Rendered without the general machinery.
    bool plain = false;
    std::string prefix, suffix;
    int min_int = 0, decimals = 0;
    // Dates: the finest fraction of a second shown (0 to 3 places), and whether AM/PM is.
    int second_decimals = 0;
    bool ampm = false;
};

bool is_placeholder(char c) { return c == '0' || c == '#' || c == '?'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool starts_with_ci(std::string_view s, size_t i, std::string_view w) {
    if (s.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
        if (lower(s[i + k]) != lower(w[k])) return false;
    return true;
}

// Splits a format into its sections at ";" outside quotes, escapes and brackets.
std::vector<std::string_view> split_sections(std::string_view f) {
    std::vector<std::string_view> out;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            while (i < f.size() && f[i] != ']') ++i;
        } else if (c == ';') {
            out.push_back(f.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(f.substr(start));
    return out;
}

void add_lit(Section& s, std::string_view text) {
    if (!s.toks.empty() && s.toks.back().kind == Tok::Lit)
        s.toks.back().text += text;
    else
        s.toks.push_back({Tok::Lit, std::string(text)});
}

// Marks a section of the form [text] #...#0...0[.0...0] [text] as plain (see Section).
void plan_plain(Section& s) {
    if (s.date || s.slash >= 0 || !s.has_number) return;
    size_t k = 0, n = s.toks.size();
    std::string prefix;
    for (; k < n && s.toks[k].kind == Tok::Lit; ++k) prefix += s.toks[k].text;
    int min_int = 0, decimals = 0;
    bool seen_zero = false, any_int = false;
    for (; k < n && s.toks[k].kind == Tok::Digit; ++k) {
        char ph = s.toks[k].text[0];
        if (ph == '?' || (ph == '#' && seen_zero)) return;
        seen_zero = seen_zero || ph == '0';
        min_int += ph == '0';
        any_int = true;
    }
    if (!any_int) return;
    if (k < n && s.toks[k].kind == Tok::Point) {
        for (++k; k < n && s.toks[k].kind == Tok::Digit; ++k) {
            if (s.toks[k].text[0] != '0') return;
            ++decimals;
        }
    }
    std::string suffix;
    for (; k < n && s.toks[k].kind == Tok::Lit; ++k) suffix += s.toks[k].text;
    if (k != n) return;
    s.plain = true;
    s.prefix = std::move(prefix);
    s.suffix = std::move(suffix);
    s.min_int = min_int;
    s.decimals = decimals;
}

Section compile(std::string_view f) {
    Section s;
    std::vector<size_t> commas;  // token positions where a comma stood
    bool seen_point = false, seen_exp = false;
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string_view::npos) end = f.size();
            add_lit(s, f.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\') {
            if (i + 1 < f.size()) add_lit(s, f.substr(++i, 1));
        } else if (c == '_') {
            ++i;
            add_lit(s, " ");
        } else if (c == '*') {
            ++i;  // fill character: nothing to fill without a column width
        } else if (c == '[') {
            size_t end = f.find(']', i);
            if (end == std::string_view::npos) end = f.size();
            std::string_view inner = f.substr(i + 1, end - i - 1);
            const auto same_letter = [&](char x) { return lower(x) == lower(inner[0]); };
            if (!inner.empty() && std::string_view("hms").find(lower(inner[0])) != std::string_view::npos &&
                std::all_of(inner.begin(), inner.end(), same_letter)) {
                // Elapsed time: [h], [mm], [ss] count whole hours, minutes or seconds.
                s.toks.push_back({Tok::Date, "[" + std::string(inner.size(), lower(inner[0]))});
                s.date = true;
            } else if (!inner.empty() && inner[0] == '$') {  // currency: [$symbol-locale]
                std::string_view sym = inner.substr(
                    1, inner.find('-') == std::string_view::npos ? std::string_view::npos : inner.find('-') - 1);
                add_lit(s, sym);
            }
            i = end;  // colours and conditions are ignored
        } else if (is_placeholder(c)) {
            s.toks.push_back({Tok::Digit, std::string(1, c)});
            s.has_number = true;
        } else if (c == '/' && s.has_number && !s.date && s.slash < 0 && i + 1 < f.size() &&
                   (is_placeholder(f[i + 1]) || (f[i + 1] >= '1' && f[i + 1] <= '9'))) {
            s.slash = static_cast<int>(s.toks.size());
            s.toks.push_back({Tok::Lit, "/"});
            while (i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '9' && s.fixed_den < 100000)
                s.fixed_den = s.fixed_den * 10 + (f[++i] - '0');
        } else if (c == '.' && s.date && i + 1 < f.size() && f[i + 1] == '0') {
            // Fractions of a second: ".0" tenths, ".00" hundredths, ".000" thousandths.
            size_t j = i + 1;
            while (j < f.size() && f[j] == '0') ++j;
            s.toks.push_back({Tok::Date, "." + std::string(std::min<size_t>(j - i - 1, 3), '0')});
            i = j - 1;
        } else if (c == '.' && !seen_point && !seen_exp && !s.date) {
            seen_point = true;
            s.toks.push_back({Tok::Point, {}});
        } else if (c == ',') {
            commas.push_back(s.toks.size());
        } else if (c == '%') {
            ++s.percent;
            add_lit(s, "%");
        } else if ((c == 'E' || c == 'e') && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-') && s.has_number) {
            seen_exp = true;
            s.toks.push_back({Tok::Exp, {}, f[i + 1] == '+'});
            ++i;
        } else if (c == '@') {
            s.toks.push_back({Tok::Text, {}});
        } else if (starts_with_ci(f, i, "General")) {
            s.toks.push_back({Tok::General, {}});
            s.has_number = true;
            i += 6;
        } else if (starts_with_ci(f, i, "AM/PM") || starts_with_ci(f, i, "A/P")) {
            size_t len = starts_with_ci(f, i, "AM/PM") ? 5 : 3;
            s.toks.push_back({Tok::AmPm, std::string(f.substr(i, len))});
            s.date = true;
            i += len - 1;
        } else if (std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos) {
            size_t j = i;
            while (j < f.size() && lower(f[j]) == lower(c)) ++j;
            std::string code(j - i, lower(c));
            s.toks.push_back({Tok::Date, code});
            s.date = true;
            i = j - 1;
        } else {
            add_lit(s, f.substr(i, 1));
        }
    }
    // "m" right after hours or right before seconds means minutes.
    for (size_t k = 0; k < s.toks.size(); ++k) {
        Token& t = s.toks[k];
        if (t.kind != Tok::Date || t.text[0] != 'm' || t.text.size() > 2) continue;
        bool after_h = false, before_s = false;
        for (size_t j = k; j-- > 0;)
            if (s.toks[j].kind == Tok::Date) {
                after_h = s.toks[j].text[0] == 'h' || s.toks[j].text.starts_with("[h");
                break;
            }
        for (size_t j = k + 1; j < s.toks.size(); ++j)
            if (s.toks[j].kind == Tok::Date) {
                before_s = s.toks[j].text[0] == 's';
                break;
            }
        if (after_h || before_s) t.text = t.text.size() == 1 ? "M" : "MM";
    }
    // A comma between digit placeholders groups thousands; after the last one it scales.
    if (!s.date) {
        size_t int_end = s.toks.size();
        for (size_t k = 0; k < s.toks.size(); ++k)
            if (s.toks[k].kind == Tok::Point || s.toks[k].kind == Tok::Exp) {
                int_end = k;
                break;
            }
        for (size_t pos : commas) {
            bool before = false, after = false;
            for (size_t k = 0; k < pos && k < int_end; ++k) before = before || s.toks[k].kind == Tok::Digit;
            for (size_t k = pos; k < int_end; ++k) after = after || s.toks[k].kind == Tok::Digit;
            if (before && after)
                s.grouping = true;
            else if (before)
                ++s.scale;
        }
    } else {
        for (size_t pos : commas) {
            Token t{Tok::Lit, ","};
            s.toks.insert(s.toks.begin() + static_cast<std::ptrdiff_t>(std::min(pos, s.toks.size())), t);
        }
    }
    for (const Token& t : s.toks) {
        if (t.kind == Tok::Date && t.text[0] == '.')
            s.second_decimals = std::max(s.second_decimals, static_cast<int>(t.text.size()) - 1);
        s.ampm = s.ampm || t.kind == Tok::AmPm;
    }
    plan_plain(s);
    return s;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// floor(log10(v)) for 1e-7 <= v < 1e15 by comparisons with the powers of ten, which are exact
// in that range (a logarithm costs more than the rest of a conversion).
int decimal_exponent(double v) {
    if (v >= 1) {
        int e = 0;
        while (e < 14 && v >= kPow10[e + 1]) ++e;
        return e;
    }
    int e = -1;
    while (e > -7 && v < 1.0 / kPow10[-e]) --e;
    return e;
}

// The exact error of the product p = a * b as rounded (Dekker's product: each factor split into
// halves of 26 bits, whose products are exact), so that a * b = p + error exactly. Written out
// rather than through fma, which is a library call where the processor's is not assumed.
double product_error(double a, double b, double p) {
    const auto split = [](double x, double& hi, double& lo) {
        const double c = 134217729.0 * x;  // 2^27 + 1
        hi = c - (c - x);
        lo = x - hi;
    };
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The 15 significant decimal digits of v > 0 as one number (as "%.14e" gives them: the exact
// value rounded half to even) and the decimal exponent of the first, by exact arithmetic:
// v * 10^s is split into a product and its exact error, so the rounding is decided on the
// exact value. False where that does not apply (the caller prints instead).
bool sig15_exact(double v, uint64_t& digits, int& exp10) {
    if (!(v >= 1e-7 && v < 1e15)) return false;
    int e = decimal_exponent(v);
    int s = 14 - e;
    if (s < 0 || s > 22) return false;
    double p = v * kPow10[s];
    double err = product_error(v, kPow10[s], p);
    double fl = std::floor(p);
    double t = (p - fl - 0.5) + err;
    double r = fl;
    if (r < 1e14 || r >= 1e15) return false;  // the exponent guess was off by one
    digits = static_cast<uint64_t>(r);
    if (t > 0 || (t == 0 && (digits & 1) != 0)) ++digits;
    if (digits >= 1000000000000000ULL) return false;  // rounded up to 16 digits
    exp10 = e;
    return true;
}

// n / 10^k for k in 0..15, each divisor a constant so that the division is a multiplication.
uint64_t divide_by_power_of_ten(uint64_t n, int k) {
    switch (k) {
        case 0: return n;
        case 1: return n / 10ULL;
        case 2: return n / 100ULL;
        case 3: return n / 1000ULL;
        case 4: return n / 10000ULL;
        case 5: return n / 100000ULL;
        case 6: return n / 1000000ULL;
        case 7: return n / 10000000ULL;
        case 8: return n / 100000000ULL;
        case 9: return n / 1000000000ULL;
        case 10: return n / 10000000000ULL;
        case 11: return n / 100000000000ULL;
        case 12: return n / 1000000000000ULL;
        case 13: return n / 10000000000000ULL;
        case 14: return n / 100000000000000ULL;
        default: return n / 1000000000000000ULL;
    }
}

// The text of round_decimal(v, decimals, 0) with `decimals` places (v >= 0), held as digits
// without copies: the integer part is digits[0, int_len) ("0" when int_len is 0), the fraction
// `lead_zeros` zeros followed by digits[int_len, n).
struct Fixed {
    char digits[24];
    int n = 0, int_len = 0, lead_zeros = 0;
};

// Fills `f` from the value's 15 significant digits in one conversion. False when more digits
// than those would show (the caller then takes the general route).
bool fixed_text(double v, int decimals, Fixed& f) {
    static constexpr uint64_t kUnits[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL};
    uint64_t digits = 0;  // the 15 significant digits as one number
    int exp10 = 0;
    if (v != 0 && !sig15_exact(v, digits, exp10)) {
        char e[40];
        std::snprintf(e, sizeof e, "%.14e", v);
        digits = static_cast<uint64_t>(e[0] - '0');
        for (int i = 2; i < 16; ++i) digits = digits * 10 + static_cast<uint64_t>(e[i] - '0');
        exp10 = std::atoi(e + 17);
    }
    // Of the 15 digits, those down to the last decimal are kept; the next one rounds half up.
    const int keep = exp10 + 1 + decimals;
    if (v != 0 && keep >= 15) return false;
    uint64_t kept = 0;
    if (v != 0 && keep >= 0) kept = divide_by_power_of_ten(digits + kUnits[15 - keep] / 2, 15 - keep);
    if (kept == 0) {
        f.n = f.int_len = 0;
        f.lead_zeros = decimals;
        return true;
    }
    f.n = static_cast<int>(std::to_chars(f.digits, f.digits + sizeof f.digits, kept).ptr - f.digits);
    f.int_len = std::max(0, f.n - decimals);
    f.lead_zeros = std::max(0, decimals - f.n);
    return true;
}

// The General format: up to 11 characters of digits and point, scientific beyond.
std::string general(double x) {
    if (x == 0) return "0";
    double ax = std::fabs(x);
    char buf[64];
    if (ax >= 1e11 || ax < 1e-9) {
        std::snprintf(buf, sizeof buf, "%.5E", ax);
        std::string s = buf;
        size_t e = s.find('E');
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        while (mant.back() == '0') mant.pop_back();
        if (mant.back() == '.') mant.pop_back();
        char sign = exp[0];
        std::string digits = exp.substr(1);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        return std::string(x < 0 ? "-" : "") + mant + "E" + sign + digits;
    }
    int int_digits = ax >= 1 ? decimal_exponent(ax) + 1 : 1;  // ax < 1e11 here
    int decimals = std::max(0, 10 - int_digits);
    if (Fixed f; fixed_text(ax, decimals, f) && f.int_len <= 11) {
        // The fraction without its trailing zeros; leading zeros only before a digit.
        int end = f.n;
        while (end > f.int_len && f.digits[end - 1] == '0') --end;
        if (f.int_len == 0 && end == 0) return "0";
        size_t o = 0;
        if (x < 0) buf[o++] = '-';
        if (f.int_len == 0) buf[o++] = '0';
        std::memcpy(buf + o, f.digits, static_cast<size_t>(f.int_len));
        o += static_cast<size_t>(f.int_len);
        if (end > f.int_len) {
            buf[o++] = '.';
            std::memset(buf + o, '0', static_cast<size_t>(f.lead_zeros));  // at most 10 places
            o += static_cast<size_t>(f.lead_zeros);
            std::memcpy(buf + o, f.digits + f.int_len, static_cast<size_t>(end - f.int_len));
            o += static_cast<size_t>(end - f.int_len);
        }
        return std::string(buf, o);
    }
    double r = round_decimal(ax, decimals, 0);
    if (r >= 1e11) return general(x < 0 ? -r : r);
    std::string s = detail::fixed_decimals(ax, decimals);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "0") return "0";
    return (x < 0 ? "-" : "") + s;
}

std::string group_thousands(const std::string& digits) {
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Renders a non-negative number through a number section; `shown_zero` tells whether it
// rounded to zero at the section's decimals.
std::string render_number(const Section& s, double v, bool& shown_zero) {
    for (int k = 0; k < s.percent; ++k) v *= 100;
    for (int k = 0; k < s.scale; ++k) v /= 1000;
    shown_zero = true;                      // no sign before what is not a number
    if (!std::isfinite(v)) return "#NUM!";  // scaled past the largest number
    size_t point = s.toks.size(), exp_at = s.toks.size();
    for (size_t k = 0; k < s.toks.size(); ++k) {
        if (s.toks[k].kind == Tok::Point && point == s.toks.size()) point = k;
        if (s.toks[k].kind == Tok::Exp) {
            exp_at = k;
            break;
        }
    }
    size_t frac_end = exp_at;
    int decimals = 0;
    for (size_t k = point; k < frac_end; ++k) decimals += s.toks[k].kind == Tok::Digit;
    int exponent = 0;
    if (exp_at < s.toks.size() && v != 0) {
        int int_ph = 0;
        for (size_t k = 0; k < std::min(point, exp_at); ++k) int_ph += s.toks[k].kind == Tok::Digit;
        int step = std::max(1, int_ph);
        exponent = static_cast<int>(std::floor(std::log10(v)));
        exponent -= ((exponent % step) + step) % step;  // engineering-style groups when several
        v /= std::pow(10.0, exponent);
        double rv = round_decimal(v, decimals, 0);
        if (rv >= std::pow(10.0, step)) {
            exponent += step;
            v /= std::pow(10.0, step);
        }
    }
    const std::string all = detail::fixed_decimals(v, decimals);
    shown_zero = all.find_first_of("123456789") == std::string::npos;
    size_t dot = all.find('.');
    std::string int_digits = all.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : all.substr(dot + 1);
    if (int_digits == "0") int_digits.clear();

    // Integer placeholders: pad to the count of placeholders from the first "0" on.
    std::vector<size_t> int_ph;
    for (size_t k = 0; k < std::min(point, exp_at); ++k)
        if (s.toks[k].kind == Tok::Digit) int_ph.push_back(k);
    size_t min_digits = 0;
    for (size_t k = 0; k < int_ph.size(); ++k)
        if (s.toks[int_ph[k]].text[0] == '0') {
            min_digits = int_ph.size() - k;
            break;
        }
    while (int_digits.size() < min_digits) int_digits.insert(int_digits.begin(), '0');
    std::vector<std::string> filled(s.toks.size());
    if (!int_ph.empty()) {
        if (s.grouping) {
            filled[int_ph.front()] = group_thousands(int_digits);
        } else {
            // Right to left, one digit per placeholder; extra digits go to the first one.
            size_t used = int_digits.size();
            for (size_t k = int_ph.size(); k-- > 0;) {
                char ph = s.toks[int_ph[k]].text[0];
                std::string& cell = filled[int_ph[k]];
                if (k == 0 && used > 0)
                    cell.assign(int_digits, 0, used);
                else if (used > 0)
                    cell.assign(1, int_digits[--used]);
                else if (ph == '?')
                    cell.assign(1, ' ');
            }
        }
    }
    // Fraction placeholders: "#" drops trailing zeros, "?" shows them as spaces.
    size_t last_nonzero = frac.find_last_not_of('0');
    size_t fi = 0;
    for (size_t k = point; k < frac_end; ++k) {
        if (s.toks[k].kind != Tok::Digit) continue;
        char ph = s.toks[k].text[0];
        bool trailing = last_nonzero == std::string::npos || fi > last_nonzero;
        if (trailing && ph == '#')
            filled[k].clear();
        else if (trailing && ph == '?')
            filled[k].assign(1, ' ');
        else
            filled[k].assign(1, frac[fi]);
        ++fi;
    }
    std::string out;
    int exp_digits_left = 0;
    for (size_t k = exp_at + 1; k < s.toks.size(); ++k) exp_digits_left += s.toks[k].kind == Tok::Digit;
    for (size_t k = 0; k < s.toks.size(); ++k) {
        const Token& t = s.toks[k];
        if (k > exp_at && t.kind == Tok::Digit) continue;
        switch (t.kind) {
            case Tok::Lit: out += t.text; break;
            case Tok::Digit: out += filled[k]; break;
            case Tok::Point: out += '.'; break;
            case Tok::General: out += general(v); break;
            case Tok::Exp: {
                out += 'E';
                if (exponent < 0)
                    out += '-';
                else if (t.exp_plus)
                    out += '+';
                std::string e = std::to_string(std::abs(exponent));
                while (static_cast<int>(e.size()) < exp_digits_left) e.insert(e.begin(), '0');
                out += e;
                break;
            }
            default: break;
        }
    }
    return out;
}

// The fraction nearest to `x` (0 <= x < 1) with a denominator up to `max_den`.
void nearest_fraction(double x, int max_den, int64_t& num, int64_t& den) {
    num = 0;
    den = 1;
    double best = x;
    for (int64_t q = 1; q <= max_den; ++q) {
        int64_t p = std::llround(x * static_cast<double>(q));
        double err = std::fabs(x - static_cast<double>(p) / static_cast<double>(q));
        if (err < best - 1e-12) {
            best = err;
            num = p;
            den = q;
        }
    }
}

// Renders a non-negative number through a fraction section ("# ?/?", "?/??", "# ?/8").
std::string render_fraction(const Section& s, double v) {
    const size_t slash = static_cast<size_t>(s.slash);
    // Placeholder groups: numerator just before the slash, denominator after, integer before.
    size_t num_begin = slash;
    while (num_begin > 0 && s.toks[num_begin - 1].kind == Tok::Digit) --num_begin;
    size_t den_end = slash + 1;
    while (den_end < s.toks.size() && s.toks[den_end].kind == Tok::Digit) ++den_end;
    bool has_int = false;
    for (size_t k = 0; k < num_begin; ++k) has_int = has_int || s.toks[k].kind == Tok::Digit;
    double ip = has_int ? std::floor(v) : 0;
    int den_digits = static_cast<int>(den_end - slash - 1);
    int64_t num = 0, den = 1;
    if (s.fixed_den > 0) {
        den = s.fixed_den;
        num = std::llround((v - ip) * static_cast<double>(den));
    } else {
        int max_den = 1;
        for (int k = 0; k < std::clamp(den_digits, 1, 5); ++k) max_den *= 10;
        nearest_fraction(v - ip, std::min(max_den - 1, 99999), num, den);
    }
    if (has_int && num == den) {
        ip += 1;
        num = 0;
    }
    auto width = [&](size_t a, size_t b) {
        size_t n = 0;
        for (size_t k = a; k < b; ++k) n += s.toks[k].kind == Tok::Digit;
        return n;
    };
    auto pad = [](std::string t, size_t w, bool left) {
        while (t.size() < w) t.insert(left ? t.begin() : t.end(), ' ');
        return t;
    };
    std::string int_text, num_text, den_text;
    bool no_fraction = has_int && num == 0;
    if (has_int && (ip != 0 || no_fraction)) {
        char buf[330];
        std::snprintf(buf, sizeof buf, "%.0f", ip);
        int_text = buf;
    }
    std::string out;
    bool int_done = false;
    for (size_t k = 0; k < s.toks.size(); ++k) {
        const Token& t = s.toks[k];
        if (k < num_begin) {
            if (t.kind == Tok::Digit) {
                if (!int_done) out += int_text;
                int_done = true;
            } else if (t.kind == Tok::Lit) {
                // The text between the whole part and the fraction goes with the fraction.
                bool between = true;
                for (size_t j = k + 1; j < num_begin; ++j) between = between && s.toks[j].kind != Tok::Digit;
                if (!between || !no_fraction)
                    out += t.text;
                else
                    out += std::string(t.text.size(), ' ');
            }
            continue;
        }
        if (k == num_begin) {
            size_t nw = width(num_begin, slash);
            size_t dw = s.fixed_den > 0 ? std::to_string(s.fixed_den).size() : width(slash + 1, den_end);
            if (no_fraction) {
                out += std::string(nw + 1 + dw, ' ');
            } else {
                out += pad(std::to_string(num), nw, true) + "/" + pad(std::to_string(den), dw, false);
            }
            k = den_end - 1;
            continue;
        }
        if (t.kind == Tok::Lit) out += t.text;
    }
    return out;
}

// A plain section (see Section::plain); false when the value needs the general route.
bool render_plain(const Section& s, double v, std::string& out, bool& shown_zero) {
    for (int k = 0; k < s.percent; ++k) v *= 100;
    for (int k = 0; k < s.scale; ++k) v /= 1000;
    if (!std::isfinite(v)) return false;
    Fixed f;
    if (!fixed_text(v, s.decimals, f)) return false;
    shown_zero = f.n == 0;
    // The integer digits ("0" shows as none), padded to the places the format always shows.
    const size_t int_len = static_cast<size_t>(f.int_len);
    const size_t pad = static_cast<int>(int_len) < s.min_int ? static_cast<size_t>(s.min_int) - int_len : 0;
    const size_t shown = pad + int_len;
    const size_t commas = s.grouping && shown > 0 ? (shown - 1) / 3 : 0;
    const size_t decimals = static_cast<size_t>(s.decimals);
    // The text's length is known: it is sized once and written in place.
    out.resize(s.prefix.size() + shown + commas + (decimals > 0 ? decimals + 1 : 0) + s.suffix.size());
    char* p = out.data();
    p = std::copy(s.prefix.begin(), s.prefix.end(), p);
    for (size_t i = 0; i < shown; ++i) {
        if (commas > 0 && i > 0 && (shown - i) % 3 == 0) *p++ = ',';
        *p++ = i < pad ? '0' : f.digits[i - pad];
    }
    if (decimals > 0) {
        *p++ = '.';
        p = std::fill_n(p, f.lead_zeros, '0');
        p = std::copy(f.digits + f.int_len, f.digits + f.n, p);
    }
    std::copy(s.suffix.begin(), s.suffix.end(), p);
    return true;
}

constexpr const char* kMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                   "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
constexpr const char* kDays[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};

// Appends n (0..99) with two digits, and a number of up to four without padding.
void put_two(std::string& out, int n) {
    const char two[2] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    out.append(two, 2);
}
void put_int(std::string& out, int n) {
    if (n >= 1000 && n <= 9999) {
        put_two(out, n / 100);
        put_two(out, n % 100);
    } else {
        out += std::to_string(n);
    }
}

// Renders a date serial through a date section; false when the serial is not a date.
bool render_date(const Section& s, double serial, std::string& out) {
    int y, m, d;
    // Seconds are rounded to the finest fraction the format shows.
    const int decimals = s.second_decimals;
    const double scale = kPow10[decimals];
    const double units = std::floor(serial * 86400 * scale + 0.5);
    const double whole_secs = std::floor(units / scale);
    const long long fraction = static_cast<long long>(units - whole_secs * scale);
    double rounded = whole_secs / 86400;
    if (!detail::serial_to_ymd(rounded, y, m, d)) return false;
    long secs = std::lround(whole_secs - std::floor(rounded) * 86400);
    int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
    const bool ampm = s.ampm;
    int weekday = static_cast<int>((static_cast<int64_t>(std::floor(rounded)) + 6) % 7);  // serial 0 was a Saturday
    for (const Token& t : s.toks) {
        switch (t.kind) {
            case Tok::Lit: out += t.text; break;
            case Tok::Point: out += '.'; break;
            case Tok::Digit: break;  // digit placeholders mean nothing in a date
            case Tok::AmPm: {
                bool pm = hh >= 12;
                if (t.text.size() == 5)
                    out += pm ? "PM" : "AM";
                else
                    out += pm ? "P" : "A";
                break;
            }
            case Tok::Date: {
                const std::string& c = t.text;
                size_t n = c.size();
                switch (c[0]) {
                    case '[': {
                        // Elapsed hours, minutes or seconds since serial 0, padded to the code's width.
                        const double per = c[1] == 'h' ? 3600 : c[1] == 'm' ? 60 : 1;
                        std::string v = std::to_string(static_cast<long long>(std::floor(whole_secs / per)));
                        if (v.size() < n - 1) v.insert(0, n - 1 - v.size(), '0');
                        out += v;
                        break;
                    }
                    case '.': {
                        const int digits = static_cast<int>(n) - 1;
                        const auto shown = static_cast<long long>(fraction / std::pow(10.0, decimals - digits));
                        std::string v = std::to_string(shown);
                        out += '.' +
                               std::string(static_cast<size_t>(digits) - std::min(v.size(), size_t(digits)), '0') + v;
                        break;
                    }
                    case 'd':
                        if (n == 1)
                            put_int(out, d);
                        else if (n == 2)
                            put_two(out, d);
                        else if (n == 3)
                            out += std::string(kDays[weekday]).substr(0, 3);
                        else
                            out += kDays[weekday];
                        break;
                    case 'm':
                        if (n == 1)
                            put_int(out, m);
                        else if (n == 2)
                            put_two(out, m);
                        else if (n == 3)
                            out += std::string(kMonths[m - 1]).substr(0, 3);
                        else if (n == 5)
                            out += std::string(kMonths[m - 1]).substr(0, 1);
                        else
                            out += kMonths[m - 1];
                        break;
                    case 'y':
                        if (n <= 2)
                            put_two(out, y % 100);
                        else
                            put_int(out, y);
                        break;
                    case 'h': {
                        int h = ampm ? (hh % 12 == 0 ? 12 : hh % 12) : hh;
                        if (n == 1)
                            put_int(out, h);
                        else
                            put_two(out, h);
                        break;
                    }
                    case 'M':
                        if (n == 1)
                            put_int(out, mi);
                        else
                            put_two(out, mi);
                        break;
                    case 's':
                        if (n == 1)
                            put_int(out, ss);
                        else
                            put_two(out, ss);
                        break;
                }
                break;
            }
            default: break;
        }
    }
    return true;
}

// The text through a section's "@"s and literals. A format repeating "@" could multiply a long
// text past any size: the rendering stops once it is surely longer than a cell holds (what the
// caller then tells by fits_in_cell).
std::string render_text(const Section& s, const std::string& text) {
    std::string out;
    for (const Token& t : s.toks) {
        if (out.size() > kMaxCellChars * 3) break;
        if (t.kind == Tok::Lit)
            out += t.text;
        else if (t.kind == Tok::Text)
            out += text;
    }
    return out;
}

bool has_text_token(const Section& s) {
    for (const Token& t : s.toks)
        if (t.kind == Tok::Text) return true;
    return false;
}

// A format's compiled sections. Workbooks use a handful of formats over and over, so the
// compiled forms are kept per thread, dropped wholesale when too many accumulate.
struct Compiled {
    std::vector<Section> sections;
    bool general = false;  // the format is "General" (or empty)
};

const Compiled& compiled(std::string_view format) {
    // The last few formats are checked first, without building a key.
    struct Recent {
        std::string key;
        const Compiled* value = nullptr;
    };
    // One thread-local object, so that a call looks up its thread's storage once.
    struct Formats {
        std::unordered_map<std::string, Compiled> cache;
        std::array<Recent, 8> recent;
        size_t next = 0;
        size_t last = 0;  // the slot of the last hit
    };
    thread_local Formats formats;
    auto& [cache, recent, next, last] = formats;
    // From the last hit on: a run of one format finds it at once, a row of columns each with its
    // own format soon after.
    for (size_t k = 0; k < recent.size(); ++k) {
        const size_t slot = (last + k) % recent.size();
        const Recent& r = recent[slot];
        if (r.value && r.key == format) {
            last = slot;
            return *r.value;
        }
    }
    std::string key(format);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= 256) {
            cache.clear();
            recent = {};
        }
        Compiled c;
        for (std::string_view part : split_sections(format)) c.sections.push_back(compile(part));
        c.general = format.empty() || text::same_name(format, "General");
        it = cache.emplace(key, std::move(c)).first;
    }
    recent[next] = {std::move(key), &it->second};
    last = next;
    next = (next + 1) % recent.size();
    return it->second;
}

}  // namespace

std::string format_value(const Variant& v, std::string_view number_format) {
    double x = 0;
    // Amounts and dates, which most cells hold, are taken at once.
    if (const double* d = v.if_double()) {
        x = *d;
    } else if (v.is_date()) {
        x = v.date().serial;
    } else {
        if (v.is_empty() || v.is_null()) return {};
        if (v.is_error()) return cell_error_text(v.error());
        if (v.is_bool()) return v.boolean() ? "TRUE" : "FALSE";
        if (v.is_string()) {
            // Text goes through the fourth section, or a lone section holding "@".
            const std::vector<Section>& parts = compiled(number_format).sections;
            if (parts.size() >= 4) return render_text(parts[3], v.str());
            if (parts.size() == 1) {
                const Section& s = parts[0];
                if (has_text_token(s)) return render_text(s, v.str());
            }
            return v.str();
        }
        if (!detail::numeric_value(v, x)) return v.text_or_empty();
    }
    const Compiled& cf = compiled(number_format);
    const std::vector<Section>& parts = cf.sections;
    if (!std::isfinite(x)) return "#NUM!";
    bool general_fmt = cf.general;
    if (general_fmt) {
        if (v.is_date()) {
            const Section& s = compiled(x == std::floor(x) ? "dd/mm/yyyy" : "dd/mm/yyyy hh:mm:ss").sections[0];
            std::string out;
            if (render_date(s, x, out)) return out;
        }
        return general(x);
    }
    // Pick the section: positive (and zero), negative, zero.
    size_t idx = 0;
    bool explicit_negative = false;
    if (x < 0 && parts.size() >= 2) {
        idx = 1;
        explicit_negative = true;
    } else if (x == 0 && parts.size() >= 3) {
        idx = 2;
    }
    const Section& s = parts[idx];
    double magnitude = explicit_negative ? -x : x;
    if (s.date) {
        std::string out;
        if (render_date(s, magnitude, out)) return out;
        return general(x);  // not a date the calendar can show; never "####"
    }
    if (!s.has_number) {
        // A section of literal text only ("@" formats show numbers in General, dates as dates).
        if (has_text_token(s) && v.is_date()) return format_value(v, "General");
        if (has_text_token(s)) return general(x);
        return render_text(s, {});
    }
    if (s.slash >= 0 && std::fabs(magnitude) < 1e15) {
        std::string body = render_fraction(s, std::fabs(magnitude));
        if (x < 0 && !explicit_negative && body.find_first_not_of(" 0/") != std::string::npos) body = "-" + body;
        return body;
    }
    bool shown_zero = false;
    std::string body;
    if (!(s.plain && render_plain(s, std::fabs(magnitude), body, shown_zero)))
        body = render_number(s, std::fabs(magnitude), shown_zero);
    if (x < 0 && !explicit_negative && !shown_zero) body = "-" + body;  // no "-0"
    return body;
}

}  // namespace korvel::xl::calc
