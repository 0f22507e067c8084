// The worksheet functions beyond the core set, one table of names, argument counts and the code
// that computes each: math, statistics, information, text, dates, lookups and finance.
// Arguments are coerced as operators coerce them; in blocks, functions that take numbers take
// only the cells that hold numbers. Dates are serial numbers counted from 1900 as the file
// format counts them, 29/02/1900 included (serial 60).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc::detail {

namespace {

using Tag = Val::Tag;

// Argument k as a number (left out: `fallback`).
bool num(Args& a, int k, double& out, Variant& err, double fallback = 0) {
    if (a.missing(k)) return out = fallback, true;
    return coerce_number(a.scalar(k), out, err);
}
bool txt(Args& a, int k, std::string& out, Variant& err) { return coerce_text(a.scalar(k), out, err); }
bool flag(Args& a, int k, bool& out, Variant& err, bool fallback) {
    if (a.missing(k)) return out = fallback, true;
    return coerce_bool(a.scalar(k), out, err);
}

// The numbers of the arguments as SUM takes them: in blocks only numbers, given directly any
// value that reads as one. An error stops the gathering and is returned.
Variant numbers(Args& a, int from, std::vector<double>& out) {
    for (int k = from; k < a.count(); ++k) {
        if (a.missing(k)) continue;
        Val v = a.value(k);
        if (v.tag == Tag::Scalar) {
            double x;
            Variant err;
            if (!coerce_number(v.v, x, err)) return err;
            out.push_back(x);
            continue;
        }
        Variant err;
        a.for_each(v, [&](const Variant& c) {
            double x;
            if (c.is_error()) return err = c, false;
            if (!c.is_bool() && !c.is_string() && numeric_value(c, x)) out.push_back(x);
            return true;
        });
        if (!err.is_empty()) return err;
        a.ctx().spend(1);
    }
    return Variant();
}

Val result(double r) { return Val(finite(r)); }

// ---- math

Val f_product(Args& a) {
    std::vector<double> xs;
    if (Variant e = numbers(a, 0, xs); !e.is_empty()) return e;
    if (xs.empty()) return 0.0;
    double p = 1;
    for (double x : xs) p *= x;
    return result(p);
}

Val f_sumifs(Args& a) { return criteria_function(a, 0, false); }

Val f_trunc(Args& a) {
    double x, d;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, d, err)) return err;
    return result(round_decimal(x, static_cast<int>(whole(std::clamp(d, -400.0, 400.0))), -1));
}

Val f_sign(Args& a) {
    double x;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
}

// A function of one number, #NUM! outside its domain.
template <double (*F)(double), bool (*Ok)(double)>
Val unary(Args& a) {
    double x;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    if (!Ok(x)) return Val(CellError::Num);
    return result(F(x));
}
bool any(double) { return true; }
bool non_negative(double x) { return x >= 0; }
bool positive(double x) { return x > 0; }
double ln(double x) { return std::log(x); }
double exp_(double x) { return std::exp(x); }
double sqrt_(double x) { return std::sqrt(x); }
double log10_(double x) { return std::log10(x); }

Val f_power(Args& a) {
    double x, y;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, y, err)) return err;
    if (x == 0 && y == 0) return Val(CellError::Num);
    if (x == 0 && y < 0) return Val(CellError::Div0);
    if (x < 0 && y != std::floor(y)) return Val(CellError::Num);
    return result(std::pow(x, y));
}

Val f_log(Args& a) {
    double x, base;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, base, err, 10)) return err;
    if (x <= 0 || base <= 0) return Val(CellError::Num);
    if (base == 1) return Val(CellError::Div0);
    return result(std::log(x) / std::log(base));
}

// CEILING and FLOOR: multiples of the significance; a positive number with a negative
// significance is #NUM!.
Val ceiling_floor(Args& a, bool up) {
    double x, s;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, s, err)) return err;
    if (x == 0) return 0.0;
    if (s == 0) return up ? Val(0.0) : Val(CellError::Div0);
    if (x > 0 && s < 0) return Val(CellError::Num);
    const double q = snap15(x / s);
    return result(snap15((up ? std::ceil(q) : std::floor(q)) * s));
}
Val f_ceiling(Args& a) { return ceiling_floor(a, true); }
Val f_floor(Args& a) { return ceiling_floor(a, false); }

Val f_mround(Args& a) {
    double x, m;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, m, err)) return err;
    if (m == 0 || x == 0) return 0.0;
    if ((x > 0) != (m > 0)) return Val(CellError::Num);
    return result(snap15(round_decimal(x / m, 0, 0) * m));
}

Val f_quotient(Args& a) {
    double x, y;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, y, err)) return err;
    if (y == 0) return Val(CellError::Div0);
    return result(clean(std::trunc(snap15(x / y))));
}

// EVEN and ODD: away from zero to the next even (odd) whole number.
Val even_odd(Args& a, bool odd) {
    double x;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    const double m = std::ceil(std::fabs(snap15(x)));
    double r = odd ? (std::fmod(m, 2) == 1 ? m : m + 1) : (std::fmod(m, 2) == 0 ? m : m + 1);
    return result(x < 0 ? -r : r);
}
Val f_even(Args& a) { return even_odd(a, false); }
Val f_odd(Args& a) { return even_odd(a, true); }

Val f_pi(Args&) { return M_PI; }

// Variance of the numbers, of a sample or of the whole population.
Val variance(const std::vector<double>& xs, bool sample, bool root) {
    const size_t n = xs.size();
    if (n == 0 || (sample && n < 2)) return Val(CellError::Div0);
    double mean = 0;
    for (double x : xs) mean += x;
    mean /= static_cast<double>(n);
    double ss = 0;
    for (double x : xs) ss += (x - mean) * (x - mean);
    const double v = ss / static_cast<double>(sample ? n - 1 : n);
    return result(root ? std::sqrt(v) : v);
}

Val f_subtotal(Args& a) {
    double which;
    Variant err;
    if (!num(a, 0, which, err)) return err;
    int f = static_cast<int>(whole(which));
    if (f > 100) f -= 100;  // the 10x forms also leave hidden rows out; rows are never hidden here
    if (f < 1 || f > 11) return Val(CellError::Value);
    if (f == 3) {  // COUNTA
        double n = 0;
        for (int k = 1; k < a.count(); ++k) {
            if (a.missing(k)) continue;
            Val v = a.value(k);
            if (v.tag == Tag::Scalar) {
                ++n;
                continue;
            }
            a.for_each(v, [&](const Variant& c) {
                if (!c.is_empty()) ++n;
                return true;
            });
        }
        return n;
    }
    std::vector<double> xs;
    if (f == 2) {  // COUNT: errors are not counted, and stop nothing
        double n = 0;
        for (int k = 1; k < a.count(); ++k) {
            if (a.missing(k)) continue;
            Val v = a.value(k);
            a.for_each(v, [&](const Variant& c) {
                double x;
                if (!c.is_bool() && !c.is_string() && !c.is_error() && numeric_value(c, x)) ++n;
                return true;
            });
        }
        return n;
    }
    if (Variant e = numbers(a, 1, xs); !e.is_empty()) return e;
    double sum = 0;
    for (double x : xs) sum += x;
    switch (f) {
        case 1: return xs.empty() ? Val(CellError::Div0) : result(sum / static_cast<double>(xs.size()));
        case 4: return xs.empty() ? 0.0 : *std::max_element(xs.begin(), xs.end());
        case 5: return xs.empty() ? 0.0 : *std::min_element(xs.begin(), xs.end());
        case 6: {
            double p = xs.empty() ? 0 : 1;
            for (double x : xs) p *= x;
            return result(p);
        }
        case 7: return variance(xs, true, true);
        case 8: return variance(xs, false, true);
        case 9: return result(sum);
        case 10: return variance(xs, true, false);
        default: return variance(xs, false, false);
    }
}

// ---- statistics

Val f_averageif(Args& a) { return criteria_function(a, 2, true); }
Val f_averageifs(Args& a) { return criteria_function(a, 2, false); }
Val f_countifs(Args& a) { return criteria_function(a, 1, false); }
Val f_maxifs(Args& a) { return criteria_function(a, 3, false); }
Val f_minifs(Args& a) { return criteria_function(a, 4, false); }

Val f_countblank(Args& a) {
    Val v = a.value(0);
    if (v.is_error()) return v;
    if (v.tag != Tag::Range) return Val(CellError::Value);
    double filled = 0;
    a.for_each(v, [&](const Variant& c) {
        if (!(c.is_string() && c.str().empty())) ++filled;
        return true;
    });
    return static_cast<double>(v.rows()) * static_cast<double>(v.cols()) - filled;
}

Val f_median(Args& a) {
    std::vector<double> xs;
    if (Variant e = numbers(a, 0, xs); !e.is_empty()) return e;
    if (xs.empty()) return Val(CellError::Num);
    std::sort(xs.begin(), xs.end());
    const size_t n = xs.size();
    return result(n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2);
}

// The numbers of one block argument (the first of LARGE, SMALL, RANK, IRR).
Variant block_numbers(Args& a, int k, std::vector<double>& out) {
    Val v = a.value(k);
    if (v.tag == Tag::Scalar) {
        double x;
        Variant err;
        if (!coerce_number(v.v, x, err)) return err;
        out.push_back(x);
        return Variant();
    }
    Variant err;
    a.for_each(v, [&](const Variant& c) {
        double x;
        if (c.is_error()) return err = c, false;
        if (!c.is_bool() && !c.is_string() && numeric_value(c, x)) out.push_back(x);
        return true;
    });
    return err;
}

// LARGE and SMALL: the k-th number from the top or the bottom.
Val f_large_small(Args& a, bool largest) {
    std::vector<double> xs;
    double k;
    Variant err;
    if (Variant e = block_numbers(a, 0, xs); !e.is_empty()) return e;
    if (!num(a, 1, k, err)) return err;
    k = std::ceil(snap15(k));
    if (k < 1 || k > static_cast<double>(xs.size())) return Val(CellError::Num);
    std::sort(xs.begin(), xs.end());
    const size_t i = static_cast<size_t>(k) - 1;
    return largest ? xs[xs.size() - 1 - i] : xs[i];
}
Val f_large(Args& a) { return f_large_small(a, true); }
Val f_small(Args& a) { return f_large_small(a, false); }

Val f_rank(Args& a) {
    double x, order;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 2, order, err)) return err;
    Val ref = a.value(1);
    if (ref.is_error()) return ref;
    if (ref.tag != Tag::Range) return Val(CellError::Value);
    std::vector<double> xs;
    if (Variant e = block_numbers(a, 1, xs); !e.is_empty()) return e;
    double before = 0;
    bool found = false;
    for (double y : xs) {
        if (close_enough(x, y)) found = true;
        else if (order == 0 ? y > x : y < x) ++before;
    }
    if (!found) return Val(CellError::NA);
    return before + 1;
}

// ---- logic and information

Val f_ifna(Args& a) {
    Val v = a.value(0);
    Variant s = v.tag == Tag::Scalar ? v.v : a.to_scalar(v);
    if (s.is_error() && s.error() == CellError::NA) return a.value(1);
    return v;
}

Val f_ifs(Args& a) {
    if (a.count() % 2 != 0) return Val(CellError::Value);  // a condition without its value
    for (int k = 0; k + 1 < a.count(); k += 2) {
        bool c;
        Variant err;
        if (!coerce_bool(a.scalar(k), c, err)) return err;
        if (c) return a.value(k + 1);
    }
    return Val(CellError::NA);
}

Val f_xor(Args& a) {
    bool any = false, odd = false;
    for (int k = 0; k < a.count(); ++k) {
        Val v = a.value(k);
        Variant err;
        if (v.tag != Tag::Scalar) {
            a.for_each(v, [&](const Variant& c) {
                double x;
                if (c.is_error()) return err = c, false;
                bool b;
                if (c.is_bool()) b = c.boolean();
                else if (!c.is_string() && numeric_value(c, x)) b = x != 0;
                else return true;  // blanks and text in blocks are passed over
                any = true;
                odd ^= b;
                return true;
            });
            if (!err.is_empty()) return err;
            continue;
        }
        if (v.v.is_empty()) continue;
        bool b;
        if (v.v.is_string() && !text::same_name(v.v.str(), "TRUE") && !text::same_name(v.v.str(), "FALSE"))
            return Val(CellError::Value);
        if (!coerce_bool(v.v, b, err)) return err;
        any = true;
        odd ^= b;
    }
    if (!any) return Val(CellError::Value);
    return odd;
}

Val f_istext(Args& a) { return a.scalar(0).is_string(); }
Val f_iserr(Args& a) {
    const Variant v = a.scalar(0);
    return v.is_error() && v.error() != CellError::NA;
}
Val f_isna(Args& a) {
    const Variant v = a.scalar(0);
    return v.is_error() && v.error() == CellError::NA;
}
Val f_islogical(Args& a) { return a.scalar(0).is_bool(); }

Val even_test(Args& a, bool odd) {
    const Variant v = a.scalar(0);
    double x;
    Variant err;
    if (v.is_bool()) return Val(CellError::Value);
    if (!coerce_number(v, x, err)) return err;
    const bool is_odd = std::fmod(std::fabs(whole(x)), 2) == 1;
    return odd == is_odd;
}
Val f_iseven(Args& a) { return even_test(a, false); }
Val f_isodd(Args& a) { return even_test(a, true); }
Val f_na(Args&) { return Val(CellError::NA); }

Val f_n(Args& a) {
    Variant s = a.scalar(0);
    double x;
    if (s.is_error()) return s;
    if (s.is_bool()) return s.boolean() ? 1.0 : 0.0;
    if (!s.is_string() && numeric_value(s, x)) return x;
    return 0.0;
}

Val f_t(Args& a) {
    Variant s = a.scalar(0);
    if (s.is_error() || s.is_string()) return s;
    return std::string();
}

// ---- text

Val f_lower(Args& a) {
    std::string s;
    Variant err;
    if (!txt(a, 0, s, err)) return err;
    return text_result(text::lcase(s));
}

Val f_proper(Args& a) {
    std::string s;
    Variant err;
    if (!txt(a, 0, s, err)) return err;
    // Each letter after a letter is lower case, any other upper case.
    std::string out;
    bool after_letter = false;
    for (size_t i = 0; i < s.size();) {
        const size_t n = std::max<size_t>(1, text::utf8_sequence_length(s.substr(i)));
        const std::string_view ch = std::string_view(s).substr(i, n);
        const std::string up = text::ucase(ch), low = text::lcase(ch);
        const bool letter = up != low;
        out += letter ? (after_letter ? low : up) : std::string(ch);
        after_letter = letter;
        i += n;
    }
    return text_result(out);
}

Val f_rept(Args& a) {
    std::string s;
    double n;
    Variant err;
    if (!txt(a, 0, s, err) || !num(a, 1, n, err)) return err;
    n = whole(n);
    if (n < 0) return Val(CellError::Value);
    if (s.empty() || n == 0) return std::string();
    if (static_cast<double>(utf8_length(s)) * n > static_cast<double>(kMaxCellChars)) return Val(CellError::Value);
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < static_cast<int>(n); ++i) out += s;
    a.ctx().spend(out.size() / 64);
    return text_result(std::move(out));
}

Val f_substitute(Args& a) {
    std::string s, from, to;
    double which = 0;
    Variant err;
    if (!txt(a, 0, s, err) || !txt(a, 1, from, err) || !txt(a, 2, to, err) || !num(a, 3, which, err)) return err;
    const bool all = a.missing(3);
    which = whole(which);
    if (!all && which < 1) return Val(CellError::Value);
    if (from.empty()) return s;
    std::string out;
    size_t at = 0;
    double seen = 0;
    for (size_t p; (p = s.find(from, at)) != std::string::npos;) {
        ++seen;
        out.append(s, at, p - at);
        out += (all || seen == which) ? to : from;
        at = p + from.size();
        if (!fits_in_cell(out)) return Val(CellError::Value);
    }
    out.append(s, at, std::string::npos);
    return text_result(std::move(out));
}

Val f_replace(Args& a) {
    std::string s, with;
    double start, count;
    Variant err;
    if (!txt(a, 0, s, err) || !num(a, 1, start, err) || !num(a, 2, count, err) || !txt(a, 3, with, err)) return err;
    start = whole(start);
    count = whole(count);
    if (start < 1 || count < 0) return Val(CellError::Value);
    const size_t len = utf8_length(s);
    const size_t b0 = utf8_offset(s, static_cast<size_t>(std::min<double>(start - 1, static_cast<double>(len))));
    const size_t b1 = utf8_offset(s, static_cast<size_t>(std::min<double>(start - 1 + count, static_cast<double>(len))));
    return text_result(s.substr(0, b0) + with + s.substr(b1));
}

// FIND (case counts, no wildcards) and SEARCH (without regard to case, with wildcards): the
// character position of the first match at or after `start`; #VALUE! when there is none.
Val find_search(Args& a, bool search) {
    std::string what, within;
    double start;
    Variant err;
    if (!txt(a, 0, what, err) || !txt(a, 1, within, err) || !num(a, 2, start, err, 1)) return err;
    start = whole(start);
    const size_t len = utf8_length(within);
    if (start < 1 || start > static_cast<double>(len) + (search ? 0 : 1)) {
        if (!(search && start == 1 && len == 0 && what.empty())) return Val(CellError::Value);
    }
    const size_t from = static_cast<size_t>(start) - 1;
    if (what.empty()) return start;
    if (!search) {
        const size_t p = within.find(what, utf8_offset(within, from));
        if (p == std::string::npos) return Val(CellError::Value);
        return static_cast<double>(utf8_length(std::string_view(within).substr(0, p)) + 1);
    }
    // A pattern of its own: any text may follow the match.
    const std::string pattern = what + "*";
    for (size_t i = from, at = utf8_offset(within, from); i < len; ++i) {
        uint64_t work = 0;
        const bool found = wildcard_match(pattern, std::string_view(within).substr(at), work);
        if (!a.ctx().spend(1 + work / 4)) return Val(CellError::Value);  // past the bound: not used
        if (found) return static_cast<double>(i + 1);
        at += std::max<size_t>(1, text::utf8_sequence_length(std::string_view(within).substr(at)));
    }
    return Val(CellError::Value);
}
Val f_find(Args& a) { return find_search(a, false); }
Val f_search(Args& a) { return find_search(a, true); }

Val f_exact(Args& a) {
    std::string x, y;
    Variant err;
    if (!txt(a, 0, x, err) || !txt(a, 1, y, err)) return err;
    return x == y;
}

Val f_fixed(Args& a) {
    double x, d;
    bool plain;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, d, err, 2) || !flag(a, 2, plain, err, false)) return err;
    d = whole(std::clamp(d, -127.0, 127.0));
    x = round_decimal(x, static_cast<int>(d), 0);
    std::string fmt = plain ? "0" : "#,##0";
    if (d > 0) fmt += "." + std::string(static_cast<size_t>(d), '0');
    return text_result(format_value(clean(x), fmt));
}

Val f_char(Args& a) {
    double x;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    x = whole(x);
    if (x < 1 || x > 255) return Val(CellError::Value);
    return text::cp1252_to_utf8(std::string(1, static_cast<char>(static_cast<unsigned char>(x))));
}

Val f_code(Args& a) {
    std::string s;
    Variant err;
    if (!txt(a, 0, s, err)) return err;
    if (s.empty()) return Val(CellError::Value);
    size_t i = 0;
    return static_cast<double>(text::cp1252_byte_at(s, i));
}

Val f_clean(Args& a) {
    std::string s;
    Variant err;
    if (!txt(a, 0, s, err)) return err;
    std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 32; });
    return s;
}

// The texts of the arguments, every cell of a block in turn (blanks give ""), for CONCAT and
// TEXTJOIN; false with the error that stopped it.
bool texts(Args& a, int from, std::vector<std::string>& out, Variant& err) {
    for (int k = from; k < a.count(); ++k) {
        if (a.missing(k)) {
            out.emplace_back();
            continue;
        }
        Val v = a.value(k);
        if (v.tag == Tag::Scalar) {
            std::string s;
            if (!coerce_text(v.v, s, err)) return false;
            out.push_back(std::move(s));
            continue;
        }
        if (v.tag == Tag::Range && v.rows() * v.cols() > 1'000'000) return err = CellError::Value, false;
        if (!a.materialize(v)) return err = v.v, false;
        size_t bytes = 0;
        for (const Variant& c : v.arr) {
            std::string s;
            if (!coerce_text(c, s, err)) return false;
            bytes += s.size();
            if (bytes > kMaxCellChars * 4) return err = CellError::Value, false;
            out.push_back(std::move(s));
        }
    }
    return true;
}

Val f_concat(Args& a) {
    std::vector<std::string> parts;
    Variant err;
    if (!texts(a, 0, parts, err)) return err;
    std::string out;
    for (const std::string& p : parts) {
        out += p;
        if (!fits_in_cell(out)) return Val(CellError::Value);
    }
    return out;
}

Val f_textjoin(Args& a) {
    std::string delim;
    bool skip_empty;
    Variant err;
    if (!txt(a, 0, delim, err) || !flag(a, 1, skip_empty, err, true)) return err;
    std::vector<std::string> parts;
    if (!texts(a, 2, parts, err)) return err;
    std::string out;
    bool first = true;
    for (const std::string& p : parts) {
        if (skip_empty && p.empty()) continue;
        if (!first) out += delim;
        first = false;
        out += p;
        if (!fits_in_cell(out)) return Val(CellError::Value);
    }
    return out;
}

// ---- dates: serial numbers counted from 1900, whose 29 February (serial 60) the file format
// keeps; serials from 61 on are the calendar's.

// The serial of the first day of month `m` (any whole number; it carries into years) of year y.
bool first_of_month(double y, double m, double& out) {
    y += std::floor((m - 1) / 12);
    m = m - 12 * std::floor((m - 1) / 12);
    if (y < 1900 || y > 9999) return false;
    out = ymd_to_serial(static_cast<int>(y), static_cast<int>(m), 1);
    if (out < 61) out -= 1;  // before 1 March 1900 the format counts one day less
    return true;
}

// Year, month and day of a serial; false before serial 0 or after 31/12/9999.
bool serial_date(double serial, int& y, int& m, int& d) {
    serial = std::floor(serial);
    if (serial < 0 || serial > 2958465) return false;
    if (serial == 0) return y = 1900, m = 1, d = 0, true;
    if (serial == 60) return y = 1900, m = 2, d = 29, true;
    return serial_to_ymd(serial < 60 ? serial + 1 : serial, y, m, d);
}

Val date_part(Args& a, int part) {
    double x;
    int y, m, d;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    if (!serial_date(x, y, m, d)) return Val(CellError::Num);
    return static_cast<double>(part == 0 ? y : part == 1 ? m : d);
}
Val f_year(Args& a) { return date_part(a, 0); }
Val f_month(Args& a) { return date_part(a, 1); }
Val f_day(Args& a) { return date_part(a, 2); }

Val f_date(Args& a) {
    double y, m, d, first;
    Variant err;
    if (!num(a, 0, y, err) || !num(a, 1, m, err) || !num(a, 2, d, err)) return err;
    y = whole(y), m = whole(m), d = whole(d);
    if (y >= 0 && y < 1900) y += 1900;
    if (!first_of_month(y, m, first)) return Val(CellError::Num);
    const double serial = first + d - 1;
    if (serial < 0 || serial > 2958465) return Val(CellError::Num);
    return Variant(OleDate{serial});
}

// Local time now as a serial with its fraction of a day.
double now_serial() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return ymd_to_serial(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec) / 86400.0;
}
Val f_today(Args&) { return Variant(OleDate{std::floor(now_serial())}); }
Val f_now(Args&) { return Variant(OleDate{now_serial()}); }

// EDATE and EOMONTH: the same day (or the month's last) `months` later.
Val months_later(Args& a, bool end) {
    double start, months, first, next;
    int y, m, d;
    Variant err;
    if (!num(a, 0, start, err) || !num(a, 1, months, err)) return err;
    if (!serial_date(start, y, m, d)) return Val(CellError::Num);
    months = whole(months);
    if (!first_of_month(y, m + months, first) || !first_of_month(y, m + months + 1, next)) return Val(CellError::Num);
    const double last = next - 1;
    const double r = end ? last : std::min(first + d - 1, last);
    if (r < 0) return Val(CellError::Num);
    return r;
}
Val f_edate(Args& a) { return months_later(a, false); }
Val f_eomonth(Args& a) { return months_later(a, true); }

Val f_days(Args& a) {
    double to, from;
    Variant err;
    if (!num(a, 0, to, err) || !num(a, 1, from, err)) return err;
    return result(std::floor(to) - std::floor(from));
}

Val f_weekday(Args& a) {
    double x, type;
    Variant err;
    if (!num(a, 0, x, err) || !num(a, 1, type, err, 1)) return err;
    if (x < 0) return Val(CellError::Num);
    // Serial 1 was a Sunday; 0 Sunday .. 6 Saturday.
    const int dow = static_cast<int>(std::fmod(std::floor(x) + 6, 7));
    const int t = static_cast<int>(whole(type));
    // The day each numbering counts as 1, and whether it counts from 0.
    int first;
    switch (t) {
        case 1: case 17: first = 0; break;
        case 2: case 11: first = 1; break;
        case 3: return static_cast<double>((dow + 6) % 7);
        case 12: first = 2; break;
        case 13: first = 3; break;
        case 14: first = 4; break;
        case 15: first = 5; break;
        case 16: first = 6; break;
        default: return Val(CellError::Num);
    }
    return static_cast<double>((dow - first + 7) % 7 + 1);
}

Val f_datevalue(Args& a) {
    const Variant v = a.scalar(0);
    if (v.is_error()) return v;
    if (!v.is_string()) return Val(CellError::Value);
    double x;
    const Variant typed = parse_typed_text(v.str());
    if (typed.is_date()) x = typed.date().serial;
    else if (v.str().find_first_of("/-") != std::string::npos && text_to_number(v.str(), x)) {
    } else return Val(CellError::Value);
    return std::floor(x);
}

Val f_time(Args& a) {
    double h, m, s;
    Variant err;
    if (!num(a, 0, h, err) || !num(a, 1, m, err) || !num(a, 2, s, err)) return err;
    const double secs = whole(h) * 3600 + whole(m) * 60 + whole(s);
    if (secs < 0 || secs >= 32768.0 * 3600) return Val(CellError::Num);
    return std::fmod(secs, 86400) / 86400;
}

Val time_part(Args& a, int part) {
    double x;
    Variant err;
    if (!num(a, 0, x, err)) return err;
    if (x < 0) return Val(CellError::Num);
    const double secs = std::round((x - std::floor(x)) * 86400);
    const auto t = static_cast<long long>(secs) % 86400;
    return static_cast<double>(part == 0 ? t / 3600 : part == 1 ? t / 60 % 60 : t % 60);
}
Val f_hour(Args& a) { return time_part(a, 0); }
Val f_minute(Args& a) { return time_part(a, 1); }
Val f_second(Args& a) { return time_part(a, 2); }

// ---- lookups

// A block or array argument; its error, or #VALUE! for a single value where a block is wanted
// (an array of one value is made of it). `array`: the argument is evaluated over arrays
// wherever the formula is (LOOKUP's vectors).
bool table_arg(Args& a, int k, Val& out, Variant& err, bool array = false) {
    out = a.value(k, array);
    if (out.is_error()) return err = out.v, false;
    if (out.tag == Tag::Scalar) a.materialize(out);
    return true;
}

// The first row or column of a block, or its row or column `k` (0-based).
Val line_of(const Val& v, bool row, int64_t k) {
    Val out = v;
    if (v.tag == Tag::Range) {
        if (row) out.r1 = out.r2 = static_cast<int32_t>(v.r1 + k);
        else out.c1 = out.c2 = static_cast<int32_t>(v.c1 + k);
        return out;
    }
    out.arr.clear();
    if (row) {
        for (int64_t c = 0; c < v.cols(); ++c) out.arr.push_back(v.arr[static_cast<size_t>(k * v.cols() + c)]);
        out.r2 = 1;
    } else {
        for (int64_t r = 0; r < v.rows(); ++r) out.arr.push_back(v.arr[static_cast<size_t>(r * v.cols() + k)]);
        out.c2 = 1;
    }
    return out;
}

// VLOOKUP and HLOOKUP.
Val table_lookup(Args& a, bool vertical) {
    Variant key = a.scalar(0);
    if (key.is_error()) return key;
    Val table;
    double index;
    bool sorted;
    Variant err;
    if (!table_arg(a, 1, table, err) || !num(a, 2, index, err) || !flag(a, 3, sorted, err, true)) return err;
    index = whole(index);
    if (index < 1) return Val(CellError::Value);
    if (index > static_cast<double>(vertical ? table.cols() : table.rows())) return Val(CellError::Ref);
    const int64_t pos = lookup_position(a, line_of(table, !vertical, 0), key.is_null() ? Variant() : key, sorted ? 1 : 0);
    if (pos < 0) return Val(CellError::NA);
    const auto k = static_cast<int64_t>(index) - 1;
    return vertical ? a.at(table, pos, k) : a.at(table, k, pos);
}
Val f_vlookup(Args& a) { return table_lookup(a, true); }
Val f_hlookup(Args& a) { return table_lookup(a, false); }

Val f_match(Args& a) {
    Variant key = a.scalar(0);
    if (key.is_error()) return key;
    Val block;
    double type;
    Variant err;
    if (!table_arg(a, 1, block, err) || !num(a, 2, type, err, 1)) return err;
    if (block.rows() > 1 && block.cols() > 1) return Val(CellError::NA);
    const int64_t pos = lookup_position(a, block, key, type > 0 ? 1 : type < 0 ? -1 : 0);
    if (pos < 0) return Val(CellError::NA);
    return static_cast<double>(pos + 1);
}

Val f_lookup(Args& a) {
    Variant key = a.scalar(0);
    if (key.is_error()) return key;
    Val block, found;
    Variant err;
    if (!table_arg(a, 1, block, err, true)) return err;
    // Without a result block, a wide block is searched along its first row and gives its last
    // row, a tall one along its first column and gives its last column.
    const bool across = block.cols() > block.rows();
    const Val searched = line_of(block, across, 0);
    if (!a.missing(2)) {
        if (!table_arg(a, 2, found, err, true)) return err;
    } else {
        found = line_of(block, across, across ? block.rows() - 1 : block.cols() - 1);
    }
    const int64_t pos = lookup_position(a, searched, key, 1);
    if (pos < 0) return Val(CellError::NA);
    if (found.rows() == 1) return a.at(found, 0, pos);
    return a.at(found, pos, 0);
}

Val f_index(Args& a) {
    Val block;
    double r, c;
    Variant err;
    if (!table_arg(a, 0, block, err) || !num(a, 1, r, err) || !num(a, 2, c, err)) return err;
    r = whole(r), c = whole(c);
    if (r < 0 || c < 0) return Val(CellError::Value);
    // One index into a block of one row counts its columns.
    if (a.missing(2) && block.rows() == 1 && block.cols() > 1) std::swap(r, c);
    if (r > static_cast<double>(block.rows()) || c > static_cast<double>(block.cols())) return Val(CellError::Ref);
    if (block.tag == Tag::Array) {
        if (r == 0 || c == 0) {
            if (block.rows() == 1 && r == 0 && c > 0) r = 1;
            else if (block.cols() == 1 && c == 0 && r > 0) c = 1;
            else return Val(CellError::Value);
        }
        return a.at(block, static_cast<int64_t>(r) - 1, static_cast<int64_t>(c) - 1);
    }
    // A reference: a cell, or a whole row or column of the block for an index of 0.
    Val out = block;
    if (r > 0) out.r1 = out.r2 = static_cast<int32_t>(block.r1 + r - 1);
    if (c > 0) out.c1 = out.c2 = static_cast<int32_t>(block.c1 + c - 1);
    return out;
}

Val f_choose(Args& a) {
    double i;
    Variant err;
    if (!num(a, 0, i, err)) return err;
    i = whole(i);
    if (i < 1 || i >= a.count()) return Val(CellError::Value);
    return a.value(static_cast<int>(i));
}

// ROW and COLUMN: of the formula's own cell, or of a reference: the number of its one row or
// column, or the array of the numbers of its rows (a column) or columns (a row), of which a
// single value wanted is the first.
Val row_col(Args& a, bool row) {
    if (a.missing(0)) return static_cast<double>(row ? a.row() : a.col());
    Val v = a.value(0);
    if (v.is_error()) return v;
    if (v.tag != Tag::Range) return Val(CellError::Value);
    const int32_t first = row ? v.r1 : v.c1, last = row ? v.r2 : v.c2;
    if (first == last) return static_cast<double>(first);
    Val out;
    out.tag = Tag::Array;
    out.r2 = row ? last - first + 1 : 1;
    out.c2 = row ? 1 : last - first + 1;
    a.ctx().spend(static_cast<uint64_t>(last - first + 1));
    for (int32_t k = first; k <= last; ++k) out.arr.emplace_back(static_cast<double>(k));
    return out;
}
Val f_row(Args& a) { return row_col(a, true); }
Val f_column(Args& a) { return row_col(a, false); }

Val size_of(Args& a, bool rows) {
    Val v = a.value(0);
    if (v.is_error()) return v;
    if (v.tag == Tag::Scalar) return 1.0;
    return static_cast<double>(rows ? v.rows() : v.cols());
}
Val f_rows(Args& a) { return size_of(a, true); }
Val f_columns(Args& a) { return size_of(a, false); }

// ---- finance: payments at the end (type 0) or the start (1) of each period.

struct Annuity {
    double rate, nper, pmt, pv, fv, type;
};

// Reads the arguments named by `order` ('r' rate, 'n' nper, 'p' pmt, 'v' pv, 'f' fv, 't' type);
// those left out are 0.
bool annuity(Args& a, const char* order, Annuity& x, Variant& err) {
    x = {};
    for (int k = 0; order[k]; ++k) {
        double v;
        if (!num(a, k, v, err)) return false;
        switch (order[k]) {
            case 'r': x.rate = v; break;
            case 'n': x.nper = v; break;
            case 'p': x.pmt = v; break;
            case 'v': x.pv = v; break;
            case 'f': x.fv = v; break;
            default: x.type = v != 0 ? 1 : 0;
        }
    }
    return true;
}

// (1 + rate)^nper - 1, without the cancellation that loses its digits at small rates.
double growth(const Annuity& x) {
    if (x.rate > -1) return std::expm1(x.nper * std::log1p(x.rate));
    return std::pow(1 + x.rate, x.nper) - 1;
}

Val f_pmt(Args& a) {
    Annuity x;
    Variant err;
    if (!annuity(a, "rnvft", x, err)) return err;
    if (x.nper == 0) return Val(CellError::Num);
    if (x.rate == 0) return result(-(x.pv + x.fv) / x.nper);
    const double g1 = growth(x), g = g1 + 1;
    return result(-(x.rate * (x.fv + x.pv * g)) / ((1 + x.rate * x.type) * g1));
}

Val f_pv(Args& a) {
    Annuity x;
    Variant err;
    if (!annuity(a, "rnpft", x, err)) return err;
    if (x.rate == 0) return result(-(x.fv + x.pmt * x.nper));
    const double g1 = growth(x), g = g1 + 1;
    return result(-(x.fv + x.pmt * (1 + x.rate * x.type) * g1 / x.rate) / g);
}

Val f_fv(Args& a) {
    Annuity x;
    Variant err;
    if (!annuity(a, "rnpvt", x, err)) return err;
    if (x.rate == 0) return result(-(x.pv + x.pmt * x.nper));
    const double g1 = growth(x), g = g1 + 1;
    return result(-(x.pv * g + x.pmt * (1 + x.rate * x.type) * g1 / x.rate));
}

Val f_nper(Args& a) {
    Annuity x;
    Variant err;
    if (!annuity(a, "rpvft", x, err)) return err;
    if (x.rate == 0) {
        if (x.pmt == 0) return Val(CellError::Num);
        return result(-(x.pv + x.fv) / x.pmt);
    }
    const double k = x.pmt * (1 + x.rate * x.type);
    const double q = (k - x.fv * x.rate) / (k + x.pv * x.rate);
    if (!(q > 0) || x.rate <= -1) return Val(CellError::Num);
    return result(std::log(q) / std::log(1 + x.rate));
}

Val f_npv(Args& a) {
    double rate;
    Variant err;
    if (!num(a, 0, rate, err)) return err;
    if (rate == -1) return Val(CellError::Div0);
    std::vector<double> xs;
    if (Variant e = numbers(a, 1, xs); !e.is_empty()) return e;
    double sum = 0, f = 1;
    for (double x : xs) {
        f *= 1 + rate;
        sum += x / f;
    }
    return result(sum);
}

// Newton's method on f from `guess`: the root, or false when it does not settle.
template <class F>
bool solve(F&& f, double guess, double& root) {
    double r = guess;
    for (int i = 0; i < 100; ++i) {
        double y, dy;
        f(r, y, dy);
        if (!std::isfinite(y) || !std::isfinite(dy) || dy == 0) return false;
        const double next = r - y / dy;
        if (!std::isfinite(next) || next <= -1) return false;
        if (std::fabs(next - r) <= 1e-12 * std::max(1.0, std::fabs(next))) return root = next, true;
        r = next;
    }
    return false;
}

Val f_irr(Args& a) {
    std::vector<double> xs;
    double guess;
    Variant err;
    if (Variant e = block_numbers(a, 0, xs); !e.is_empty()) return e;
    if (!num(a, 1, guess, err, 0.1)) return err;
    const bool pos = std::any_of(xs.begin(), xs.end(), [](double x) { return x > 0; });
    const bool neg = std::any_of(xs.begin(), xs.end(), [](double x) { return x < 0; });
    if (!pos || !neg) return Val(CellError::Num);
    double root;
    const bool ok = solve(
        [&](double r, double& y, double& dy) {
            a.ctx().spend(xs.size());
            y = dy = 0;
            double f = 1;
            for (size_t i = 0; i < xs.size(); ++i) {
                y += xs[i] / f;
                dy -= static_cast<double>(i) * xs[i] / (f * (1 + r));
                f *= 1 + r;
            }
        },
        guess, root);
    if (!ok) return Val(CellError::Num);
    return result(root);
}

Val f_rate(Args& a) {
    Annuity x;
    double guess;
    Variant err;
    if (!annuity(a, "npvft", x, err) || !num(a, 5, guess, err, 0.1)) return err;
    if (x.nper <= 0) return Val(CellError::Num);
    double root;
    const bool ok = solve(
        [&](double r, double& y, double& dy) {
            if (std::fabs(r) < 1e-10) {
                y = x.pv + x.pmt * x.nper + x.fv;
                dy = x.pv * x.nper + x.pmt * (x.nper * (x.nper - 1) / 2 + x.type * x.nper);
                return;
            }
            const double g = std::pow(1 + r, x.nper), dg = x.nper * std::pow(1 + r, x.nper - 1);
            const double k = x.pmt * (1 + r * x.type);
            y = x.pv * g + k * (g - 1) / r + x.fv;
            dy = x.pv * dg + x.pmt * x.type * (g - 1) / r + k * (dg * r - (g - 1)) / (r * r);
        },
        guess, root);
    if (!ok) return Val(CellError::Num);
    return result(root);
}

// The later functions a file spells "_xlfn.NAME"; TODAY and NOW change without a change of a
// cell.
constexpr bool kPrefix = true, kVolatile = true;

constexpr TableFunction kTable[] = {
    // math
    {"PRODUCT", 1, 255, f_product},         {"SUMIFS", 3, 255, f_sumifs},
    {"TRUNC", 1, 2, f_trunc},               {"SIGN", 1, 1, f_sign},
    {"SQRT", 1, 1, unary<sqrt_, non_negative>}, {"POWER", 2, 2, f_power},
    {"EXP", 1, 1, unary<exp_, any>},        {"LN", 1, 1, unary<ln, positive>},
    {"LOG", 1, 2, f_log},                   {"LOG10", 1, 1, unary<log10_, positive>},
    {"CEILING", 2, 2, f_ceiling},           {"FLOOR", 2, 2, f_floor},
    {"MROUND", 2, 2, f_mround},             {"QUOTIENT", 2, 2, f_quotient},
    {"EVEN", 1, 1, f_even},                 {"ODD", 1, 1, f_odd},
    {"PI", 0, 0, f_pi},                     {"SUBTOTAL", 2, 255, f_subtotal},
    // statistics
    {"AVERAGEIF", 2, 3, f_averageif},       {"AVERAGEIFS", 3, 255, f_averageifs},
    {"COUNTIFS", 2, 254, f_countifs},       {"COUNTBLANK", 1, 1, f_countblank},
    {"MEDIAN", 1, 255, f_median},           {"LARGE", 2, 2, f_large},
    {"SMALL", 2, 2, f_small},               {"RANK", 2, 3, f_rank},
    {"MAXIFS", 3, 255, f_maxifs, kPrefix},  {"MINIFS", 3, 255, f_minifs, kPrefix},
    // logic and information
    {"IFNA", 2, 2, f_ifna, kPrefix},        {"IFS", 2, 254, f_ifs, kPrefix},
    {"XOR", 1, 254, f_xor, kPrefix},        {"ISTEXT", 1, 1, f_istext},
    {"ISERR", 1, 1, f_iserr},               {"ISNA", 1, 1, f_isna},
    {"ISLOGICAL", 1, 1, f_islogical},       {"ISEVEN", 1, 1, f_iseven},
    {"ISODD", 1, 1, f_isodd},               {"NA", 0, 0, f_na},
    {"N", 1, 1, f_n},                       {"T", 1, 1, f_t},
    // text
    {"LOWER", 1, 1, f_lower},               {"PROPER", 1, 1, f_proper},
    {"REPT", 2, 2, f_rept},                 {"SUBSTITUTE", 3, 4, f_substitute},
    {"REPLACE", 4, 4, f_replace},           {"FIND", 2, 3, f_find},
    {"SEARCH", 2, 3, f_search},             {"EXACT", 2, 2, f_exact},
    {"FIXED", 1, 3, f_fixed},               {"CHAR", 1, 1, f_char},
    {"CODE", 1, 1, f_code},                 {"CLEAN", 1, 1, f_clean},
    {"CONCAT", 1, 254, f_concat, kPrefix},  {"TEXTJOIN", 3, 252, f_textjoin, kPrefix},
    // dates and times
    {"DATE", 3, 3, f_date},                 {"YEAR", 1, 1, f_year},
    {"MONTH", 1, 1, f_month},               {"DAY", 1, 1, f_day},
    {"TODAY", 0, 0, f_today, false, kVolatile}, {"NOW", 0, 0, f_now, false, kVolatile},
    {"EDATE", 2, 2, f_edate},               {"EOMONTH", 2, 2, f_eomonth},
    {"DAYS", 2, 2, f_days, kPrefix},        {"WEEKDAY", 1, 2, f_weekday},
    {"DATEVALUE", 1, 1, f_datevalue},       {"TIME", 3, 3, f_time},
    {"HOUR", 1, 1, f_hour},                 {"MINUTE", 1, 1, f_minute},
    {"SECOND", 1, 1, f_second},
    // lookups
    {"VLOOKUP", 3, 4, f_vlookup},           {"HLOOKUP", 3, 4, f_hlookup},
    {"LOOKUP", 2, 3, f_lookup},             {"INDEX", 2, 3, f_index},
    {"MATCH", 2, 3, f_match},               {"CHOOSE", 2, 255, f_choose},
    {"ROW", 0, 1, f_row},                   {"COLUMN", 0, 1, f_column},
    {"ROWS", 1, 1, f_rows},                 {"COLUMNS", 1, 1, f_columns},
    // finance
    {"PMT", 3, 5, f_pmt},                   {"PV", 3, 5, f_pv},
    {"FV", 3, 5, f_fv},                     {"NPV", 2, 255, f_npv},
    {"IRR", 1, 2, f_irr},                   {"RATE", 3, 6, f_rate},
    {"NPER", 3, 5, f_nper},
};

}  // namespace

std::span<const TableFunction> table_functions() { return kTable; }

}  // namespace korvel::xl::calc::detail
