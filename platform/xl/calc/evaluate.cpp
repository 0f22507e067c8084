// Evaluation of a parsed formula: coercions, operators, ranges and the worksheet functions.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc {

using namespace detail;

namespace {

// Arrays built from blocks inside expressions (A1:A9*B1:B9) are capped so that a whole-sheet
// block cannot exhaust memory; plain blocks given to functions are read sparsely instead.
constexpr int64_t kMaxArrayCells = 4'000'000;

const Variant kEmpty;
// Blocks of one column at least this long are read from the workbook's flat column view.
constexpr int64_t kFlatColumnRows = 256;

}  // namespace

namespace detail {

bool close_enough(double a, double b) {
    if (a == b) return true;
    return std::fabs(a - b) <= std::max(std::fabs(a), std::fabs(b)) * 1e-15;
}

double clean(double r) { return r == 0 ? 0.0 : r; }  // no negative zero

bool coerce_number(const Variant& v, double& out, Variant& err) {
    if (v.is_error()) return err = v, false;
    if (v.is_empty() || v.is_null()) return out = 0, true;
    if (v.is_bool()) return out = v.boolean() ? 1 : 0, true;
    if (v.is_string()) {
        if (text_to_number(v.str(), out)) return true;
        return err = CellError::Value, false;
    }
    if (numeric_value(v, out)) return true;
    return err = CellError::Value, false;
}

bool coerce_text(const Variant& v, std::string& out, Variant& err) {
    double d;
    if (v.is_error()) return err = v, false;
    if (v.is_string()) return out = v.str(), true;
    if (v.is_bool()) return out = v.boolean() ? "TRUE" : "FALSE", true;
    if (v.is_empty() || v.is_null()) return out.clear(), true;
    if (numeric_value(v, d)) return out = number_text(d), true;
    return err = CellError::Value, false;
}

bool coerce_bool(const Variant& v, bool& out, Variant& err) {
    double d;
    if (v.is_error()) return err = v, false;
    if (v.is_bool()) return out = v.boolean(), true;
    if (v.is_empty() || v.is_null()) return out = false, true;
    if (v.is_string()) {
        if (text::same_name(v.str(), "TRUE")) return out = true, true;
        if (text::same_name(v.str(), "FALSE")) return out = false, true;
        return err = CellError::Value, false;
    }
    if (numeric_value(v, d)) return out = d != 0, true;
    return err = CellError::Value, false;
}

}  // namespace detail

namespace {

// Decodes one UTF-8 character at `i` (advancing it) folded to upper case.
uint32_t next_folded(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (c >= 0x80) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
    switch (cp) {
        case 0xFF: return 0x178;
        case 0x153: return 0x152;  // œ
        case 0x161: return 0x160;  // š
        case 0x17E: return 0x17D;  // ž
        default: return cp;
    }
}

// A pattern of "*" (any run), "?" (one character) and "~" (escapes the next), its characters
// folded to upper case.
struct Pattern {
    std::vector<uint32_t> chars;
    std::vector<bool> literal;  // escaped: a "*" or "?" that stands for itself

    explicit Pattern(std::string_view pat) {
        for (size_t i = 0; i < pat.size();) {
            bool escaped = pat[i] == '~' && i + 1 < pat.size();
            if (escaped) ++i;
            chars.push_back(next_folded(pat, i));
            literal.push_back(escaped);
        }
    }
    bool star(size_t k) const { return !literal[k] && chars[k] == '*'; }

    // Whether the whole of `text` matches, without regard to case. `text_chars` is scratch
    // space, reused between calls; `work` grows by the steps taken.
    bool matches(std::string_view text, std::vector<uint32_t>& text_chars, uint64_t& work) const {
        std::vector<uint32_t>& t = text_chars;
        t.clear();
        for (size_t i = 0; i < text.size();) t.push_back(next_folded(text, i));
        const std::vector<uint32_t>& p = chars;
        size_t ti = 0, pi = 0, star_at = std::string::npos, mark = 0;
        uint64_t steps = t.size();
        while (ti < t.size()) {
            ++steps;
            if (pi < p.size() && star(pi)) {
                star_at = pi++;
                mark = ti;
            } else if (pi < p.size() && ((!literal[pi] && p[pi] == '?') || p[pi] == t[ti])) {
                ++pi;
                ++ti;
            } else if (star_at != std::string::npos) {
                pi = star_at + 1;
                ti = ++mark;
            } else {
                work += steps;
                return false;
            }
        }
        work += steps;
        while (pi < p.size() && star(pi)) ++pi;
        return pi == p.size();
    }
};

Variant arithmetic(Kind op, const Variant& a, const Variant& b) {
    double x, y;
    Variant err;
    if (!coerce_number(a, x, err) || !coerce_number(b, y, err)) return err;
    double r = 0;
    switch (op) {
        case Kind::Add:
        case Kind::Sub:
            r = op == Kind::Add ? x + y : x - y;
            // Sums that cancel to within rounding noise are zero, as the spreadsheet shows them.
            if (r != 0 && std::fabs(r) <= std::max(std::fabs(x), std::fabs(y)) * 1e-15) r = 0;
            break;
        case Kind::Mul: r = x * y; break;
        case Kind::Div:
            if (y == 0) return CellError::Div0;
            r = x / y;
            break;
        case Kind::Pow:
            if (x == 0 && y == 0) return CellError::Num;
            if (x == 0 && y < 0) return CellError::Div0;
            if (x < 0 && y != std::floor(y)) return CellError::Num;
            r = std::pow(x, y);
            break;
        default: return CellError::Value;
    }
    if (!std::isfinite(r)) return CellError::Num;
    return clean(r);
}

// Kind order of compared values: numbers < text < booleans.
int rank(const Variant& v) { return v.is_string() ? 1 : v.is_bool() ? 2 : 0; }

Variant comparison(Kind op, const Variant& a0, const Variant& b0) {
    if (a0.is_error()) return a0;
    if (b0.is_error()) return b0;
    // A blank takes the neutral value of the other side's kind.
    auto neutral = [](const Variant& other) -> Variant {
        if (other.is_string()) return std::string();
        if (other.is_bool()) return false;
        return 0.0;
    };
    bool ae = a0.is_empty() || a0.is_null(), be = b0.is_empty() || b0.is_null();
    const Variant a = ae ? neutral(b0) : a0;
    const Variant b = be ? neutral(a0) : b0;
    int c;
    int ra = rank(a), rb = rank(b);
    if (ra != rb) {
        c = ra < rb ? -1 : 1;
    } else if (ra == 1) {
        c = compare_text(a.str(), b.str());
    } else if (ra == 2) {
        c = int(a.boolean()) - int(b.boolean());
    } else {
        double x = 0, y = 0;
        numeric_value(a, x);
        numeric_value(b, y);
        c = close_enough(x, y) ? 0 : (x < y ? -1 : 1);
    }
    switch (op) {
        case Kind::Eq: return c == 0;
        case Kind::Ne: return c != 0;
        case Kind::Lt: return c < 0;
        case Kind::Le: return c <= 0;
        case Kind::Gt: return c > 0;
        case Kind::Ge: return c >= 0;
        default: return CellError::Value;
    }
}

}  // namespace

namespace detail {

// A non-finite result (an overflow) is #NUM!.
Variant finite(double r) {
    if (!std::isfinite(r)) return CellError::Num;
    return clean(r);
}

// Text built by a formula holds no more than a cell does; a longer one is #VALUE!, so that a
// chain of formulas doubling a text stops there instead of taking all memory.
Variant text_result(std::string text) {
    if (!fits_in_cell(text)) return CellError::Value;
    return text;
}

}  // namespace detail

namespace {

Variant concatenation(const Variant& a, const Variant& b) {
    std::string x, y;
    Variant err;
    if (!coerce_text(a, x, err) || !coerce_text(b, y, err)) return err;
    return text_result(x + y);
}

Variant binary_scalar(Kind op, const Variant& a, const Variant& b) {
    switch (op) {
        case Kind::Concat: return concatenation(a, b);
        case Kind::Eq:
        case Kind::Ne:
        case Kind::Lt:
        case Kind::Le:
        case Kind::Gt:
        case Kind::Ge: return comparison(op, a, b);
        default: return arithmetic(op, a, b);
    }
}

Variant unary_scalar(Kind op, const Variant& a) {
    if (op == Kind::Plus) return a;
    double x;
    Variant err;
    if (!coerce_number(a, x, err)) return err;
    return clean(op == Kind::Neg ? -x : x / 100);
}

// A COUNTIF/SUMIF criterion: an operator and a number, text pattern, boolean, error or blank.
// Booleans and the numbers 1 and 0 meet each other, as in LibreOffice.
struct Criterion {
    enum class Type { Number, Text, Bool, Error, Blank } type = Type::Blank;
    Kind op = Kind::Eq;
    double num = 0;
    std::string text;
    bool wildcard = false;
    CellError error = CellError::NA;
    std::optional<Pattern> pattern;  // of a wildcard text
    bool only_blank = false;         // "=": an empty text, a formula's "", is no blank
    // Steps that matching took beyond reading the cells (patterns), for the caller to count.
    mutable uint64_t work = 0;
    mutable std::vector<uint32_t> scratch;

    explicit Criterion(const Variant& c) {
        double d;
        if (c.is_bool()) {
            type = Type::Bool;
            num = c.boolean();
        } else if (c.is_error()) {
            type = Type::Error;
            error = c.error();
        } else if (c.is_empty() || c.is_null()) {
            // An empty criterion cell reads as 0, as the spreadsheet's criteria do; only the text
            // "" (blank cells and empty texts) or "=" (blank cells only) asks for blanks.
            type = Type::Number;
        } else if (!c.is_string() && numeric_value(c, d)) {
            type = Type::Number;
            num = d;
        } else if (c.is_string()) {
            std::string_view s = c.str();
            static constexpr std::pair<const char*, Kind> kOps[] = {{"<=", Kind::Le}, {">=", Kind::Ge},
                                                                    {"<>", Kind::Ne}, {"<", Kind::Lt},
                                                                    {">", Kind::Gt},  {"=", Kind::Eq}};
            for (auto [t, k] : kOps) {
                std::string_view ts(t);
                if (s.substr(0, ts.size()) == ts) {
                    op = k;
                    s.remove_prefix(ts.size());
                    break;
                }
            }
            Variant typed = s.empty() ? Variant() : parse_typed_text(s);
            if (s.empty()) {
                type = Type::Blank;
                only_blank = c.str() == "=";
            } else if (text_to_number(s, d)) {
                type = Type::Number;
                num = d;
                text = std::string(s);  // text cells spelled the same match too
            } else if (typed.is_bool()) {
                type = Type::Bool;
                num = typed.boolean();
            } else if (typed.is_error()) {
                type = Type::Error;
                error = typed.error();
            } else {
                type = Type::Text;
                text = std::string(s);
                wildcard = text.find_first_of("*?~") != std::string::npos;
                if (wildcard) pattern.emplace(text);
            }
        }
    }

    static bool holds(Kind op, int c) {
        switch (op) {
            case Kind::Eq: return c == 0;
            case Kind::Ne: return c != 0;
            case Kind::Lt: return c < 0;
            case Kind::Le: return c <= 0;
            case Kind::Gt: return c > 0;
            case Kind::Ge: return c >= 0;
            default: return false;
        }
    }

    bool matches(const Variant& v) const {
        bool blank = v.is_empty() || v.is_null();
        switch (type) {
            case Type::Blank: {
                bool b = blank || (!only_blank && v.is_string() && v.str().empty());
                return op == Kind::Ne ? !blank : (op == Kind::Eq ? b : false);
            }
            case Type::Number: {
                double x;
                if (v.is_string()) {
                    if (text.empty() || (op != Kind::Eq && op != Kind::Ne)) return op == Kind::Ne;
                    bool eq = compare_text(v.str(), text) == 0;
                    return op == Kind::Eq ? eq : !eq;
                }
                if (v.is_bool())
                    x = v.boolean() ? 1 : 0;
                else if (!numeric_value(v, x))
                    return op == Kind::Ne;
                return holds(op, close_enough(x, num) ? 0 : (x < num ? -1 : 1));
            }
            case Type::Bool: {
                // A criterion's TRUE and FALSE meet the numbers 1 and 0 as well, as LibreOffice
                // counts them (a workbook it wrote may hold its booleans as those numbers).
                double x;
                if (v.is_bool()) return holds(op, int(v.boolean()) - int(num != 0));
                if (v.is_string() || !numeric_value(v, x)) return op == Kind::Ne;
                return holds(op, close_enough(x, num) ? 0 : (x < num ? -1 : 1));
            }
            case Type::Error:
                return holds(op, v.is_error() && v.error() == error ? 0 : 1) && (op == Kind::Eq || op == Kind::Ne);
            case Type::Text:
                if (op == Kind::Eq || op == Kind::Ne) {
                    bool eq =
                        v.is_string() &&
                        (wildcard ? pattern->matches(v.str(), scratch, work) : compare_text(v.str(), text) == 0);
                    return op == Kind::Eq ? eq : !eq;
                }
                return v.is_string() && holds(op, compare_text(v.str(), text));
        }
        return false;
    }
};

struct Aggregate {
    double sum = 0, count = 0;
    double max = -std::numeric_limits<double>::infinity();
    double min = std::numeric_limits<double>::infinity();
    void add(double x) {
        double s = sum + x;
        if (s != 0 && std::fabs(s) <= std::max(std::fabs(sum), std::fabs(x)) * 1e-15) s = 0;
        sum = s;
        ++count;
        max = std::max(max, x);
        min = std::min(min, x);
    }
    // The numbers of a flat column view, with the same result as add() for each. While the
    // running sum and every number share a sign nothing cancels, so the plain sum in a register
    // is exact to add(); only a block mixing signs takes the careful path.
    void add_column(const double* value, const uint8_t* number, size_t n) {
        double s = sum, hi = max, lo = min;
        size_t c = 0;
        for (size_t k = 0; k < n; ++k)
            if (number[k]) {
                double x = value[k];
                s += x;
                ++c;
                if (x > hi) hi = x;
                if (x < lo) lo = x;
            }
        if (std::isfinite(s) && ((sum >= 0 && lo >= 0) || (sum <= 0 && hi <= 0) || c == 0)) {
            sum = s, max = hi, min = lo;
            count += static_cast<double>(c);
            return;
        }
        for (size_t k = 0; k < n; ++k)
            if (number[k]) add(value[k]);
    }
};

// Adds a summed cell of SUMIF: numbers only; an error stops the sum.
bool add_summed(Aggregate& g, Variant& err, const Variant& x) {
    double d;
    if (x.is_error()) return err = x, false;
    if (!x.is_bool() && !x.is_string() && numeric_value(x, d)) g.add(d);
    return true;
}

size_t utf8_offset_clamped(std::string_view s, int64_t n) {
    if (n <= 0) return 0;
    return utf8_offset(s, static_cast<size_t>(n));
}

// One SUMIF or COUNTIF being found: its criteria block, the block it sums (null when counting),
// its criterion, and what it has gathered so far.
struct ConditionalSum {
    EvalContext& ctx;
    const Val& range;
    const Val* sums;
    const Criterion& crit;
    Aggregate g;
    Variant err;

    // Whether a criteria cell's value meets the criterion, the matching's own work counted.
    bool meets(const Variant& k) {
        const bool m = crit.matches(k);
        if (crit.work) {
            ctx.spend(crit.work / 4);
            crit.work = 0;
        }
        return m;
    }
    // Takes criteria cell (r, c), which met the criterion: counts it, or adds its cell of the sum
    // block. False once an error stops the sum.
    bool take(int32_t r, int32_t c) {
        if (!sums) {
            g.add(0);
            return true;
        }
        const int32_t rr = sums->r1 + (r - range.r1), cc = sums->c1 + (c - range.c1);
        if (rr > sums->r2 || cc > sums->c2) return true;
        return add_summed(g, err, ctx.cell_value(*sums->sheet, rr, cc));
    }
    // The sum, or the count plus `unseen` blank cells that met the criterion.
    Variant result(double unseen = 0) const {
        if (!sums) return g.count + unseen;
        if (!err.is_empty()) return err;
        return finite(g.sum);
    }
};

// The conditional sum found by visiting the blocks: only the cells that exist are visited. When
// the criterion meets blanks, the blank cells count (or the cells to sum are visited instead).
Variant scan(ConditionalSum& q) {
    const Val& range = q.range;
    const bool blanks_match = q.crit.matches(Variant());
    if (!q.sums) {
        struct Count {
            ConditionalSum& q;
            double nonblank = 0;
        } st{q};
        q.ctx.visit_block(
            *range.sheet, range.r1, range.c1, range.r2, range.c2,
            [](void* p, int32_t, int32_t, const Variant& x) {
                auto& s = *static_cast<Count*>(p);
                ++s.nonblank;
                if (s.q.meets(x)) s.q.g.add(0);
                return true;
            },
            &st);
        const double total = static_cast<double>(range.rows()) * static_cast<double>(range.cols());
        return q.result(blanks_match ? total - st.nonblank : 0);
    }
    if (blanks_match) {
        const Val& sums = *q.sums;
        q.ctx.visit_block(
            *sums.sheet, sums.r1, sums.c1, sums.r2, sums.c2,
            [](void* p, int32_t r, int32_t c, const Variant& x) {
                auto& s = *static_cast<ConditionalSum*>(p);
                const int32_t rr = s.range.r1 + (r - s.sums->r1), cc = s.range.c1 + (c - s.sums->c1);
                Variant k = s.ctx.cell_value(*s.range.sheet, rr, cc);
                if (!s.meets(k.is_null() ? Variant() : k)) return true;
                return add_summed(s.g, s.err, x);
            },
            &q);
    } else {
        q.ctx.visit_block(
            *range.sheet, range.r1, range.c1, range.r2, range.c2,
            [](void* p, int32_t r, int32_t c, const Variant& k) {
                auto& s = *static_cast<ConditionalSum*>(p);
                return !s.meets(k) || s.take(r, c);
            },
            &q);
    }
    return q.result();
}

// The cells of one criteria block that exist, in the order a scan visits them, indexed by the
// values that a criterion of equality looks for, so that it finds its cells without a scan.
struct CriteriaIndex {
    int uses = 0;  // conditional sums that asked for it
    bool built = false;
    std::vector<std::pair<int32_t, int32_t>> cells;             // (row, col)
    std::vector<std::pair<double, uint32_t>> numbers;           // numbers and booleans (1, 0), in order
    std::vector<uint32_t> infinite;                             // infinite numbers, near every number
    std::unordered_map<uint64_t, std::vector<uint32_t>> texts;  // by text::compare_hash
    std::unordered_map<int32_t, std::vector<uint32_t>> errors;  // by error code

    // Whether the index finds every cell that `crit` meets: an equality with a number, a
    // boolean, an error or a text without wildcards, which no blank cell meets.
    static bool answers(const Criterion& crit) {
        using T = Criterion::Type;
        if (crit.op != Kind::Eq || crit.matches(Variant())) return false;
        switch (crit.type) {
            case T::Number: return std::isfinite(crit.num);
            case T::Bool:
            case T::Error: return true;
            case T::Text: return !crit.wildcard;
            case T::Blank: return false;
        }
        return false;
    }

    void build(EvalContext& ctx, const Val& block) {
        ctx.visit_block(
            *block.sheet, block.r1, block.c1, block.r2, block.c2,
            [](void* p, int32_t r, int32_t c, const Variant& v) {
                auto& ix = *static_cast<CriteriaIndex*>(p);
                const auto at = static_cast<uint32_t>(ix.cells.size());
                ix.cells.emplace_back(r, c);
                double x;
                if (v.is_string())
                    ix.texts[text::compare_hash(v.str())].push_back(at);
                else if (v.is_bool())
                    ix.numbers.emplace_back(v.boolean() ? 1.0 : 0.0, at);
                else if (v.is_error())
                    ix.errors[static_cast<int32_t>(v.error())].push_back(at);
                else if (numeric_value(v, x) && std::isinf(x))
                    ix.infinite.push_back(at);
                else if (numeric_value(v, x) && !std::isnan(x))  // NaN is near nothing
                    ix.numbers.emplace_back(x, at);
                return true;
            },
            this);
        std::sort(numbers.begin(), numbers.end());
        built = !ctx.exhausted();
    }

    // The cells that `crit` (one the index answers) may meet, in scan order; each is still to
    // be matched.
    void candidates(const Criterion& crit, std::vector<uint32_t>& out) const {
        using T = Criterion::Type;
        out.clear();
        auto add = [&](const std::vector<uint32_t>* list) {
            if (list) out.insert(out.end(), list->begin(), list->end());
        };
        auto text_list = [&](const std::string& t) -> const std::vector<uint32_t>* {
            auto it = texts.find(text::compare_hash(t));
            return it == texts.end() ? nullptr : &it->second;
        };
        if (crit.type == T::Number || crit.type == T::Bool) {
            // Every number close_enough() finds equal lies well within this distance.
            const double num = crit.num;
            const double d = std::fabs(num) * 4e-15 + 4 * std::numeric_limits<double>::denorm_min();
            auto lo = std::lower_bound(numbers.begin(), numbers.end(), std::pair<double, uint32_t>(num - d, 0));
            for (auto it = lo; it != numbers.end() && it->first <= num + d; ++it) out.push_back(it->second);
            add(&infinite);
            if (crit.type == T::Number && !crit.text.empty()) add(text_list(crit.text));
            std::sort(out.begin(), out.end());
        } else if (crit.type == T::Error) {
            auto it = errors.find(static_cast<int32_t>(crit.error));
            add(it == errors.end() ? nullptr : &it->second);
        } else {
            add(text_list(crit.text));
        }
    }

    // The conditional sum from the index: its candidates matched and taken in scan order, as a
    // scan would take them.
    Variant find(ConditionalSum& q, std::vector<uint32_t>& scratch) const {
        candidates(q.crit, scratch);
        for (const uint32_t i : scratch) {
            const auto [r, c] = cells[i];
            if (q.meets(q.ctx.cell_value(*q.range.sheet, r, c)) && !q.take(r, c)) break;
        }
        return q.result();
    }
};

// A block as a key: its sheet's folded name and corners.
void append_block(std::string& key, const Val& b) {
    key += text::name_key(*b.sheet);
    key += '\0';
    const int32_t corners[] = {b.r1, b.c1, b.r2, b.c2};
    key.append(reinterpret_cast<const char*>(corners), sizeof corners);
}

}  // namespace

// The cells of a one-row or one-column block that exist, by position, indexed by the values
// an exact lookup looks for and in their order for a sorted one.
struct LookupIndex {
    int uses = 0;  // lookups that asked for it
    bool built = false;
    std::vector<std::pair<int64_t, Variant>> cells;             // (position, value), in order
    std::vector<std::pair<double, uint32_t>> numbers;           // numbers, sorted
    std::unordered_map<uint64_t, std::vector<uint32_t>> texts;  // by text::compare_hash
    uint32_t first_bool[2] = {UINT32_MAX, UINT32_MAX};          // FALSE, TRUE

    // Error values are passed over: no key meets them, and a sorted lookup halves over the rest
    // (LOOKUP(2,1/(A1:A9>0),B1:B9) finds the last cell that passes).
    void add(int64_t pos, const Variant& v) {
        if (v.is_error()) return;
        const auto at = static_cast<uint32_t>(cells.size());
        double x;
        if (v.is_string())
            texts[text::compare_hash(v.str())].push_back(at);
        else if (v.is_bool()) {
            if (first_bool[v.boolean()] == UINT32_MAX) first_bool[v.boolean()] = at;
        } else if (!v.is_error() && numeric_value(v, x) && !std::isnan(x))
            numbers.emplace_back(x, at);
        cells.emplace_back(pos, v.is_null() ? Variant() : v);
    }
    void build(EvalContext& ctx, const Val& block) {
        struct State {
            LookupIndex* ix;
            const Val* b;
        } st{this, &block};
        ctx.visit_block(
            *block.sheet, block.r1, block.c1, block.r2, block.c2,
            [](void* p, int32_t r, int32_t c, const Variant& v) {
                const auto& s = *static_cast<State*>(p);
                s.ix->add(s.b->r1 == s.b->r2 ? c - s.b->c1 : r - s.b->r1, v);
                return true;
            },
            &st);
        std::sort(numbers.begin(), numbers.end());
        built = !ctx.exhausted();
    }
    // The position of the first cell equal to `key` (a number, a text without wildcards or a
    // boolean), or -1.
    int64_t exact(const Variant& key) const {
        double x;
        uint32_t best = UINT32_MAX;
        if (key.is_string()) {
            if (auto it = texts.find(text::compare_hash(key.str())); it != texts.end())
                for (const uint32_t i : it->second)
                    if (compare_text(cells[i].second.str(), key.str()) == 0) {
                        best = i;
                        break;
                    }
        } else if (key.is_bool()) {
            best = first_bool[key.boolean()];
        } else if (numeric_value(key, x) || key.is_empty()) {
            if (key.is_empty()) x = 0;
            const double d = std::fabs(x) * 4e-15 + 4 * std::numeric_limits<double>::denorm_min();
            auto lo = std::lower_bound(numbers.begin(), numbers.end(), std::pair<double, uint32_t>(x - d, 0));
            for (auto it = lo; it != numbers.end() && it->first <= x + d; ++it)
                if (close_enough(it->first, x)) best = std::min(best, it->second);
        }
        return best == UINT32_MAX ? -1 : cells[best].first;
    }
    // The position of the last cell of the kind of `key` that is not past it in a block sorted
    // ascending (match_type 1) or descending (-1), found by halving as the spreadsheet does;
    // -1 when none.
    int64_t sorted(const Variant& key, int match_type) const {
        size_t lo = 0, hi = cells.size();  // the answer lies before hi
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int c = compare_values(cells[mid].second, key);
            if (match_type > 0 ? c <= 0 : c >= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const int kind = rank_of(key);
        for (size_t i = lo; i-- > 0;)
            if (rank_of(cells[i].second) == kind && !cells[i].second.is_error()) return cells[i].first;
        return -1;
    }
    static int rank_of(const Variant& v) { return v.is_string() ? 1 : v.is_bool() ? 2 : 0; }

};

struct EvalCache::Impl {
    // Blocks of fewer cells are scanned each time; criteria texts longer than this are not kept.
    static constexpr int64_t kIndexedCells = 32;
    static constexpr size_t kKeptText = 256;

    std::unordered_map<std::string, CriteriaIndex> indexes;  // by criteria block
    std::unordered_map<std::string, Variant> results;        // by blocks and criterion
    std::unordered_map<std::string, LookupIndex> lookups;    // by block
    std::vector<uint32_t> scratch;

    // The conditional sum: one found before for the same blocks and criterion, or from the
    // criteria block's index (built when a second sum asks for it), or a scan.
    Variant find(ConditionalSum& q) {
        const Criterion& crit = q.crit;
        std::string block;
        append_block(block, q.range);
        std::string key;
        const bool keep = crit.text.size() <= kKeptText;
        if (keep) {
            key = block;
            key += q.sums ? 'S' : 'C';
            if (q.sums) append_block(key, *q.sums);
            const double fields[] = {static_cast<double>(crit.type), static_cast<double>(crit.op), crit.num,
                                     static_cast<double>(crit.error), static_cast<double>(crit.only_blank)};
            key.append(reinterpret_cast<const char*>(fields), sizeof fields);
            key += crit.text;
            if (auto it = results.find(key); it != results.end()) return it->second;
        }
        Variant r;
        if (CriteriaIndex::answers(crit) && q.range.rows() * q.range.cols() >= kIndexedCells) {
            CriteriaIndex& ix = indexes[block];
            if (!ix.built && ++ix.uses >= 2) ix.build(q.ctx, q.range);
            r = ix.built ? ix.find(q, scratch) : scan(q);
        } else {
            r = scan(q);
        }
        if (keep && !q.ctx.exhausted()) results.emplace(std::move(key), r);
        return r;
    }
};

EvalCache::EvalCache() : impl_(std::make_unique<Impl>()) {}
EvalCache::~EvalCache() = default;

namespace {

// Which arguments of a function take a block or an array whole (SUM's, COUNTIF's range, a
// lookup's table); every other argument takes one value. Where a formula is evaluated over
// arrays (an array formula, SUMPRODUCT's arguments), a function given a block or an array
// where it takes one value is computed for each of its elements and gives an array of the
// results. Each pattern gives the arguments in order ('b' a block, 'v' a value); arguments
// past it repeat its last `repeat` letters.
struct ParamKinds {
    const char* name;
    const char* pattern;
    int repeat = 1;
};
// clang-format off
constexpr ParamKinds kBlockParams[] = {
    {"SUM", "b"}, {"AVERAGE", "b"}, {"MAX", "b"}, {"MIN", "b"}, {"COUNT", "b"}, {"COUNTA", "b"},
    {"AND", "b"}, {"OR", "b"}, {"XOR", "b"}, {"SUMPRODUCT", "b"}, {"PRODUCT", "b"}, {"MEDIAN", "b"},
    {"CONCAT", "b"}, {"TEXTJOIN", "vvb"}, {"NPV", "vb"}, {"SUBTOTAL", "vb"}, {"IRR", "bv"},
    {"LARGE", "bv"}, {"SMALL", "bv"}, {"RANK", "vbv"}, {"COUNTBLANK", "b"},
    {"COUNTIF", "bv"}, {"SUMIF", "bvb"}, {"AVERAGEIF", "bvb"}, {"SUMIFS", "bbv", 2},
    {"AVERAGEIFS", "bbv", 2}, {"MAXIFS", "bbv", 2}, {"MINIFS", "bbv", 2}, {"COUNTIFS", "bv", 2},
    {"VLOOKUP", "vbvv"}, {"HLOOKUP", "vbvv"}, {"LOOKUP", "vbb"}, {"MATCH", "vbv"}, {"INDEX", "bvv"},
    {"CHOOSE", "vb"}, {"ROWS", "b"}, {"COLUMNS", "b"}, {"ROW", "b"}, {"COLUMN", "b"},
};
// The functions that choose one of their other arguments, and the arguments that choose ('s'):
// while those hold one value each, the function is called once and gives the argument chosen
// whole (IF(FALSE,A1:A6,4) is the one value 4, never six of it).
constexpr ParamKinds kChoosers[] = {{"IF", "svv"}, {"IFERROR", "sv"}, {"IFNA", "sv"}};
// clang-format on

// Whether argument k of function `name` is marked `letter` in `table`.
template <size_t N>
bool marked(const ParamKinds (&table)[N], const char* name, int k, char letter) {
    for (const ParamKinds& p : table) {
        if (std::string_view(p.name) != name) continue;
        const int len = static_cast<int>(std::string_view(p.pattern).size());
        const int at = k < len ? k : len - p.repeat + (k - len) % p.repeat;
        return p.pattern[at] == letter;
    }
    return false;
}

// The name of a function of the core set, for the tables above.
const char* core_name(Fn fn) {
    switch (fn) {
        case Fn::Sum: return "SUM";
        case Fn::Average: return "AVERAGE";
        case Fn::Max: return "MAX";
        case Fn::Min: return "MIN";
        case Fn::Count: return "COUNT";
        case Fn::CountA: return "COUNTA";
        case Fn::And: return "AND";
        case Fn::Or: return "OR";
        case Fn::SumProduct: return "SUMPRODUCT";
        case Fn::CountIf: return "COUNTIF";
        case Fn::SumIf: return "SUMIF";
        case Fn::If: return "IF";
        case Fn::IfError: return "IFERROR";
        default: return "";
    }
}

// Argument kinds by function, worked out once: bit k set when argument k takes a block (later
// arguments repeat the last two, as every pattern does), or chooses.
struct BlockArgs {
    uint64_t bits[256] = {};
    uint64_t choosing[256] = {};
    BlockArgs() {
        for (size_t f = 0; f < 256; ++f) {
            const Fn fn = static_cast<Fn>(f);
            const size_t table = static_cast<size_t>(f) - static_cast<size_t>(Fn::Table);
            const char* name = fn >= Fn::Table ? (table < table_functions().size() ? table_functions()[table].name : "")
                                               : core_name(fn);
            for (int k = 0; k < 64; ++k) {
                if (marked(kBlockParams, name, k, 'b')) bits[f] |= uint64_t{1} << k;
                if (marked(kChoosers, name, k, 's')) choosing[f] |= uint64_t{1} << k;
            }
        }
    }
    bool block(Fn fn, int k) const { return bits[static_cast<size_t>(fn)] >> (k < 64 ? k : 62 + k % 2) & 1; }
    bool chooses(Fn fn, int k) const { return choosing[static_cast<size_t>(fn)] >> (k < 64 ? k : 62 + k % 2) & 1; }
    bool chooser(Fn fn) const { return choosing[static_cast<size_t>(fn)] != 0; }
};
const BlockArgs& block_args() {
    static const BlockArgs table;
    return table;
}

class Evaluator {
public:
    Evaluator(const Formula::Impl& f, int32_t drow, int32_t dcol, const std::string& own, int32_t row, int32_t col,
              bool array, int32_t block_row, int32_t block_col, EvalContext& ctx)
        : f_(f),
          drow_(drow),
          dcol_(dcol),
          own_(own),
          row_(row),
          col_(col),
          array_(array),
          block_row_(block_row),
          block_col_(block_col),
          ctx_(ctx) {}

    Variant run() {
        Val top = eval(static_cast<int>(f_.nodes.size()) - 1, array_);
        Variant r = !array_ ? to_scalar(top) : cell_of(top, block_row_, block_col_);
        if (r.is_empty() || r.is_null()) return 0.0;  // a formula showing a blank cell shows 0
        if (r.is_number() && r.type() != VarType::Double) {
            double d = r.to_double();
            if (!std::isfinite(d)) return CellError::Num;
            return d;  // numbers are doubles
        }
        if (r.type() == VarType::Double && !std::isfinite(r.to_double())) return CellError::Num;
        return r;
    }

private:
    const Node& node(int i) const { return f_.nodes[static_cast<size_t>(i)]; }
    int arg(const Node& n, int k) const { return f_.args[static_cast<size_t>(n.a + k)]; }

    Variant to_scalar(const Val& v) {
        switch (v.tag) {
            case Val::Tag::Scalar: return v.v;
            case Val::Tag::Range: {
                // Implicit intersection: the block's cell in the formula's row or column.
                int32_t r = v.r1, c = v.c1;
                if (v.r1 != v.r2) {
                    if (v.c1 != v.c2 || row_ < v.r1 || row_ > v.r2) return CellError::Value;
                    r = row_;
                } else if (v.c1 != v.c2) {
                    if (col_ < v.c1 || col_ > v.c2) return CellError::Value;
                    c = col_;
                }
                Variant x = ctx_.cell_value(*v.sheet, r, c);
                return x.is_null() ? Variant() : x;
            }
            case Val::Tag::Array: return v.arr.empty() ? Variant(CellError::Value) : v.arr.front();
        }
        return CellError::Value;
    }
    Variant scalar(int i) { return to_scalar(eval(i, false)); }
    // The value an array formula's result gives the cell `row` rows down and `col` columns
    // right of its block's first: a single row or column is repeated across the block, and a
    // cell past the result's size gets #N/A.
    Variant cell_of(const Val& v, int32_t row, int32_t col) {
        if (v.tag == Val::Tag::Scalar) return v.v;
        const int64_t rows = v.rows(), cols = v.cols();
        const int64_t i = rows == 1 ? 0 : row, j = cols == 1 ? 0 : col;
        if (i >= rows || j >= cols) return CellError::NA;
        if (v.tag == Val::Tag::Array)
            return v.arr.empty() ? Variant(CellError::Value) : v.arr[static_cast<size_t>(i * cols + j)];
        Variant x = ctx_.cell_value(*v.sheet, v.r1 + static_cast<int32_t>(i), v.c1 + static_cast<int32_t>(j));
        return x.is_null() ? Variant() : x;
    }

    // Calls f(value) for every value of a range or array in row order until f returns false.
    template <class F>
    void each(const Val& v, F&& f) {
        if (v.tag == Val::Tag::Array) {
            for (const Variant& x : v.arr)
                if (!f(x)) return;
            return;
        }
        if (v.tag == Val::Tag::Scalar) {
            f(v.v);
            return;
        }
        // Blank cells mean nothing to the callers: only the cells that exist are visited.
        auto thunk = [](void* state, int32_t, int32_t, const Variant& x) { return (*static_cast<F*>(state))(x); };
        ctx_.visit_block(*v.sheet, v.r1, v.c1, v.r2, v.c2, thunk, &f);
    }

    // Turns a range or scalar into an array; false (with #VALUE!) when it is too large.
    bool materialize(Val& v) {
        if (v.tag == Val::Tag::Array) return true;
        if (v.tag == Val::Tag::Scalar) {
            v.arr.assign(1, std::move(v.v));
            v.r2 = v.c2 = 1;
            v.tag = Val::Tag::Array;
            return true;
        }
        int64_t rows = v.rows(), cols = v.cols();
        if (rows * cols > kMaxArrayCells) {
            v = Val(CellError::Value);
            return false;
        }
        ctx_.read_block(*v.sheet, v.r1, v.c1, v.r2, v.c2, v.arr);
        for (Variant& x : v.arr)
            if (x.is_null()) x = Variant();
        v.tag = Val::Tag::Array;
        v.r2 = static_cast<int32_t>(rows);
        v.c2 = static_cast<int32_t>(cols);
        return true;
    }

    // Two operands over arrays: a single row or column is repeated across the other's size, and
    // where one is smaller than the other in both ways the cells past it are #N/A.
    Val elementwise(Kind op, Val a, Val b) {
        if (!materialize(a)) return a;
        if (!materialize(b)) return b;
        const int64_t rows = std::max(a.rows(), b.rows()), cols = std::max(a.cols(), b.cols());
        if (rows * cols > kMaxArrayCells) return Val(CellError::Value);
        Val out = array_of(rows, cols);
        ctx_.spend(out.arr.capacity());
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) out.arr.push_back(binary_scalar(op, cell_of(a, r, c), cell_of(b, r, c)));
        return out;
    }

    // An empty array of that size, its room reserved.
    static Val array_of(int64_t rows, int64_t cols) {
        Val out;
        out.tag = Val::Tag::Array;
        out.r2 = static_cast<int32_t>(rows);
        out.c2 = static_cast<int32_t>(cols);
        out.arr.reserve(static_cast<size_t>(rows * cols));
        return out;
    }
    // Whether a value holds more than one: a block of several cells or an array.
    static bool several(const Val& v) {
        return (v.tag == Val::Tag::Range && (v.r1 != v.r2 || v.c1 != v.c2)) ||
               (v.tag == Val::Tag::Array && v.arr.size() > 1);
    }

    // A function called where arrays are evaluated: the arguments it takes as single values
    // are evaluated first, and when one of them holds several values the function is called
    // for each element (a single row or column repeated, as operators do) and gives the array
    // of its results. Those arguments are pinned while it runs, so that it reads each as one
    // value; the blocks it takes whole it evaluates itself. A function that chooses (IF) whose
    // choosing arguments hold one value each is called once and gives what it chose whole.
    Val lifted(const Node& n) {
        const BlockArgs& kinds = block_args();
        const size_t mark = pinned_.size();
        std::vector<size_t> several_at;  // pins holding several values
        bool choice_several = false;     // a choosing argument among them
        int64_t rows = 1, cols = 1;
        for (int k = 0; k < n.b; ++k) {
            const int ai = arg(n, k);
            if (kinds.block(n.fn, k) || node(ai).kind == Kind::Missing) continue;
            Val v = eval(ai, true);
            if (several(v)) {
                choice_several = choice_several || kinds.chooses(n.fn, k);
                several_at.push_back(pinned_.size());
                rows = std::max(rows, v.rows());
                cols = std::max(cols, v.cols());
            }
            pinned_.emplace_back(ai, std::move(v));
        }
        Val out;
        if (several_at.empty() || (kinds.chooser(n.fn) && !choice_several)) {
            out = call_once(n, true);
        } else if (rows * cols > kMaxArrayCells) {
            out = Val(CellError::Value);
        } else {
            std::vector<Val> whole;
            for (size_t at : several_at) whole.push_back(std::move(pinned_[at].second));
            out = array_of(rows, cols);
            ctx_.spend(static_cast<uint64_t>(rows * cols));
            for (int64_t r = 0; r < rows && !ctx_.exhausted(); ++r)
                for (int64_t c = 0; c < cols; ++c) {
                    for (size_t j = 0; j < whole.size(); ++j)
                        pinned_[several_at[j]].second = Val(cell_of(whole[j], r, c));
                    Val one = call_once(n, true);
                    out.arr.push_back(one.tag == Val::Tag::Scalar ? std::move(one.v) : cell_of(one, r, c));
                }
            if (ctx_.exhausted()) out = Val(CellError::Value);  // past the bound: not used
        }
        pinned_.resize(mark);
        return out;
    }

    Val eval(int i, bool array_ctx) {
        for (auto it = pinned_.rbegin(); it != pinned_.rend(); ++it)
            if (it->first == i) return it->second;
        const Node& n = node(i);
        switch (n.kind) {
            case Kind::Number: return Val(n.num);
            case Kind::String: return Val(f_.strings[static_cast<size_t>(n.str)]);
            case Kind::Bool: return Val(n.num != 0);
            case Kind::Error: return Val(static_cast<CellError>(static_cast<int32_t>(n.num)));
            case Kind::BadRef: return Val(CellError::Ref);
            case Kind::Name: return Val(CellError::Name);
            case Kind::Missing: return Val();
            case Kind::Ref:
            case Kind::Range: {
                const std::string* sheet = &own_;
                if (n.str >= 0) {
                    sheet = &f_.strings[static_cast<size_t>(n.str)];
                    if (!ctx_.sheet_exists(*sheet)) return Val(CellError::Ref);
                }
                Val v;
                v.tag = Val::Tag::Range;
                v.sheet = sheet;
                if (!detail::moved_reference(n, drow_, dcol_, v.r1, v.c1, v.r2, v.c2)) return Val(CellError::Ref);
                return v;
            }
            case Kind::Paren: return eval(n.a, array_ctx);
            case Kind::Neg:
            case Kind::Plus:
            case Kind::Percent: {
                Val a = eval(n.a, array_ctx);
                if (!array_ctx || a.tag == Val::Tag::Scalar) return Val(unary_scalar(n.kind, to_scalar(a)));
                if (!materialize(a)) return a;
                ctx_.spend(a.arr.size());
                for (Variant& x : a.arr) x = unary_scalar(n.kind, x);
                return a;
            }
            case Kind::Func: return call(n, array_ctx);
            default: {
                if (!is_binary(node(n.a).kind))
                    return combine(n.kind, eval(n.a, array_ctx), eval(n.b, array_ctx), array_ctx);
                // Long chains such as A1+A2+...+An nest to the left; walk them without recursion.
                std::vector<int> chain;
                int bottom = i;
                while (is_binary(node(bottom).kind)) {
                    chain.push_back(bottom);
                    bottom = node(bottom).a;
                }
                Val acc = eval(bottom, array_ctx);
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    const Node& m = node(*it);
                    acc = combine(m.kind, std::move(acc), eval(m.b, array_ctx), array_ctx);
                }
                return acc;
            }
        }
    }

    Val combine(Kind op, Val a, Val b, bool array_ctx) {
        if (array_ctx && (a.tag != Val::Tag::Scalar || b.tag != Val::Tag::Scalar))
            return elementwise(op, std::move(a), std::move(b));
        return Val(binary_scalar(op, to_scalar(a), to_scalar(b)));
    }

    // Gathers the numbers of SUM/AVERAGE/MAX/MIN/COUNT arguments: in ranges only numbers
    // count; direct values also count booleans and numeric text. Returns an error to pass on.
    Variant aggregate(const Node& n, bool counting, Aggregate& g, bool array_ctx) {
        for (int k = 0; k < n.b; ++k) {
            int ai = arg(n, k);
            if (node(ai).kind == Kind::Missing) continue;
            Val v = eval(ai, array_ctx);
            // A long one-column block is summed from the workbook's flat view of the column.
            EvalContext::ColumnNumbers col;
            if (v.tag == Val::Tag::Range && v.c1 == v.c2 && v.rows() >= kFlatColumnRows &&
                ctx_.column_numbers(*v.sheet, v.c1, v.r1, v.r2, col)) {
                g.add_column(col.value, col.number, col.n);
                continue;
            }
            if (v.tag != Val::Tag::Scalar) {
                Variant err;
                each(v, [&](const Variant& c) {
                    double x;
                    if (c.is_error()) {
                        if (!counting) return err = c, false;
                    } else if (!c.is_bool() && numeric_value(c, x)) {
                        g.add(x);
                    }
                    return true;
                });
                if (!err.is_empty()) return err;
                continue;
            }
            double x;
            Variant err;
            if (coerce_number(v.v, x, err))
                g.add(x);
            else if (!counting)
                return err;
        }
        return Variant();
    }

    Val count_all(const Node& n, bool array_ctx) {
        double count = 0;
        for (int k = 0; k < n.b; ++k) {
            int ai = arg(n, k);
            if (node(ai).kind == Kind::Missing) continue;
            Val v = eval(ai, array_ctx);
            if (v.tag == Val::Tag::Scalar) {
                ++count;
                continue;
            }
            each(v, [&](const Variant& c) {
                if (!c.is_empty()) ++count;
                return true;
            });
        }
        return Val(count);
    }

    Val logical(const Node& n, bool is_and, bool array_ctx) {
        bool any = false, result = is_and;
        for (int k = 0; k < n.b; ++k) {
            Val v = eval(arg(n, k), array_ctx);
            Variant err;
            if (v.tag != Val::Tag::Scalar) {
                each(v, [&](const Variant& c) {
                    double x;
                    if (c.is_error()) return err = c, false;
                    bool b;
                    if (c.is_bool())
                        b = c.boolean();
                    else if (!c.is_string() && numeric_value(c, x))
                        b = x != 0;
                    else
                        return true;  // blanks and text in ranges are skipped
                    any = true;
                    result = is_and ? (result && b) : (result || b);
                    return true;
                });
                if (!err.is_empty()) return Val(err);
                continue;
            }
            if (v.v.is_empty()) continue;
            if (v.v.is_string()) return Val(CellError::Value);
            bool b;
            if (!coerce_bool(v.v, b, err)) return Val(err);
            any = true;
            result = is_and ? (result && b) : (result || b);
        }
        if (!any) return Val(CellError::Value);
        return Val(result);
    }

    // SUMIF and COUNTIF, through the recalculation's cache where there is one (the same result
    // as a scan).
    Val conditional_sum(const Node& n, bool summing) {
        Val range = eval(arg(n, 0), false);
        if (range.tag == Val::Tag::Scalar && range.v.is_error()) return range;
        if (range.tag != Val::Tag::Range) return Val(CellError::Value);
        Variant crit_value = scalar(arg(n, 1));
        if (crit_value.is_error()) return Val(crit_value);
        Criterion crit(crit_value);
        Val sums = range;
        // Whether every cell read lies within the formula's references (and so is final for
        // the cache); a sum block of another shape is read beyond its reference.
        bool within = true;
        if (summing && n.b == 3) {
            sums = eval(arg(n, 2), false);
            if (sums.tag == Val::Tag::Scalar && sums.v.is_error()) return sums;
            if (sums.tag != Val::Tag::Range) return Val(CellError::Value);
            within = sums.rows() == range.rows() && sums.cols() == range.cols();
            // The summed block has the shape of the criteria range, from its top-left cell.
            sums.r2 = static_cast<int32_t>(std::min<int64_t>(kMaxRows, sums.r1 + range.rows() - 1));
            sums.c2 = static_cast<int32_t>(std::min<int64_t>(kMaxCols, sums.c1 + range.cols() - 1));
        }
        ConditionalSum q{ctx_, range, summing ? &sums : nullptr, crit, {}, {}};
        EvalCache* cache = within ? ctx_.cache() : nullptr;
        return Val(cache ? cache->impl().find(q) : scan(q));
    }

    Val sum_product(const Node& n) {
        if (Val v; sparse_product(n, v)) return v;
        std::vector<Val> arrays;
        arrays.reserve(static_cast<size_t>(n.b));
        for (int k = 0; k < n.b; ++k) {
            Val v = eval(arg(n, k), true);
            if (v.tag == Val::Tag::Scalar && v.v.is_error()) return v;
            if (!materialize(v)) return v;
            if (!arrays.empty() && (v.r2 != arrays[0].r2 || v.c2 != arrays[0].c2)) return Val(CellError::Value);
            arrays.push_back(std::move(v));
        }
        // Summed as SUM sums: products that cancel to within rounding noise give zero.
        Aggregate total;
        ctx_.spend(arrays[0].arr.size() * arrays.size());
        for (size_t i = 0; i < arrays[0].arr.size(); ++i) {
            double prod = 1;
            for (const Val& a : arrays) {
                const Variant& x = a.arr[i];
                if (x.is_error()) return Val(x);
                double d;
                if (x.is_bool() || x.is_string() || !numeric_value(x, d)) d = 0;
                prod *= d;
            }
            total.add(prod);
        }
        if (!std::isfinite(total.sum)) return Val(CellError::Num);
        return Val(clean(total.sum));
    }

    // SUMPRODUCT of plain blocks of one shape: only the cells of the first block that exist can
    // give a product other than zero, so those are visited. False when the arguments are not
    // all plain blocks.
    bool sparse_product(const Node& n, Val& out) {
        std::vector<Val> blocks;
        for (int k = 0; k < n.b; ++k) {
            const Node& a = node(arg(n, k));
            if (a.kind != Kind::Ref && a.kind != Kind::Range) return false;
            Val v = eval(arg(n, k), false);
            if (v.tag != Val::Tag::Range) return out = v, true;
            if (!blocks.empty() && (v.rows() != blocks[0].rows() || v.cols() != blocks[0].cols()))
                return out = Val(CellError::Value), true;
            blocks.push_back(std::move(v));
        }
        struct State {
            Evaluator* self;
            std::vector<Val>* blocks;
            Aggregate total;
            Variant err;
        } st{this, &blocks, {}, {}};
        // An error anywhere in a block is the result, as the dense walk gives it.
        for (size_t k = 1; k < blocks.size(); ++k) {
            const Val& b = blocks[k];
            ctx_.visit_block(
                *b.sheet, b.r1, b.c1, b.r2, b.c2,
                [](void* p, int32_t, int32_t, const Variant& x) {
                    auto& s = *static_cast<State*>(p);
                    return x.is_error() ? (s.err = x, false) : true;
                },
                &st);
            if (!st.err.is_empty()) return out = Val(st.err), true;
        }
        const Val& first = blocks[0];
        ctx_.visit_block(
            *first.sheet, first.r1, first.c1, first.r2, first.c2,
            [](void* p, int32_t r, int32_t c, const Variant& x) {
                auto& s = *static_cast<State*>(p);
                auto factor = [&](const Variant& v, double& d) {
                    if (v.is_error()) return s.err = v, false;
                    if (v.is_bool() || v.is_string() || !numeric_value(v, d)) d = 0;
                    return true;
                };
                double prod;
                if (!factor(x, prod)) return false;
                const Val& f0 = (*s.blocks)[0];
                for (size_t k = 1; k < s.blocks->size() && prod != 0; ++k) {
                    const Val& b = (*s.blocks)[k];
                    Variant y = s.self->ctx_.cell_value(*b.sheet, b.r1 + (r - f0.r1), b.c1 + (c - f0.c1));
                    double d;
                    if (!factor(y, d)) return false;
                    prod *= d;
                }
                s.total.add(prod);
                return true;
            },
            &st);
        if (!st.err.is_empty()) return out = Val(st.err), true;
        out = Val(finite(st.total.sum));
        return true;
    }

    // Reads argument k as a number (Missing gives `fallback`).
    bool number_arg(const Node& n, int k, double& out, Variant& err, double fallback = 0) {
        if (k >= n.b) return out = fallback, true;
        return coerce_number(scalar(arg(n, k)), out, err);
    }
    bool text_arg(const Node& n, int k, std::string& out, Variant& err) {
        return coerce_text(scalar(arg(n, k)), out, err);
    }

    // The arguments of one call, for the functions of the table.
    class CallArgs : public Args {
    public:
        CallArgs(Evaluator& e, const Node& n, bool array_ctx) : e_(e), n_(n), array_(array_ctx) {}
        int count() const override { return n_.b; }
        bool missing(int k) const override { return k >= n_.b || e_.node(e_.arg(n_, k)).kind == Kind::Missing; }
        Val value(int k, bool array) override { return e_.eval(e_.arg(n_, k), array || array_); }
        Variant scalar(int k) override { return k >= n_.b ? Variant() : e_.scalar(e_.arg(n_, k)); }
        Variant to_scalar(const Val& v) override { return e_.to_scalar(v); }
        void each(const Val& v, bool (*f)(void*, const Variant&), void* state) override {
            e_.each(v, [&](const Variant& x) { return f(state, x); });
        }
        bool materialize(Val& v) override { return e_.materialize(v); }
        Variant at(const Val& v, int64_t row, int64_t col) override {
            if (row < 0 || col < 0 || row >= v.rows() || col >= v.cols()) return CellError::Ref;
            if (v.tag == Val::Tag::Scalar) return v.v;
            if (v.tag == Val::Tag::Array) return v.arr[static_cast<size_t>(row * v.cols() + col)];
            Variant x = e_.ctx_.cell_value(*v.sheet, static_cast<int32_t>(v.r1 + row), static_cast<int32_t>(v.c1 + col));
            return x.is_null() ? Variant() : x;
        }
        int32_t row() const override { return e_.row_; }
        int32_t col() const override { return e_.col_; }
        EvalContext& ctx() override { return e_.ctx_; }

    private:
        Evaluator& e_;
        const Node& n_;
        bool array_;
    };

    Val call(const Node& n, bool array_ctx) {
        if (n.num != 0) return Val(CellError::Value);  // a wrong argument count
        if (array_ctx && n.b > 0 && n.fn != Fn::Unknown) return lifted(n);
        return call_once(n, array_ctx);
    }

    Val call_once(const Node& n, bool array_ctx) {
        double x = 0, y = 0;
        std::string s;
        Variant err;
        if (n.fn >= Fn::Table) {
            CallArgs a(*this, n, array_ctx);
            return table_function(n.fn).call(a);
        }
        switch (n.fn) {
            case Fn::Unknown:
            case Fn::Table: return Val(CellError::Name);
            case Fn::True: return Val(true);
            case Fn::False: return Val(false);
            case Fn::Sum:
            case Fn::Average:
            case Fn::Max:
            case Fn::Min:
            case Fn::Count: {
                Aggregate g;
                Variant e = aggregate(n, n.fn == Fn::Count, g, array_ctx);
                if (!e.is_empty()) return Val(e);
                switch (n.fn) {
                    case Fn::Sum: return Val(finite(g.sum));
                    case Fn::Average:
                        if (g.count == 0) return Val(CellError::Div0);
                        if (!std::isfinite(g.sum)) return Val(CellError::Num);
                        return Val(finite(g.sum / g.count));
                    case Fn::Max: return Val(g.count ? g.max : 0.0);
                    case Fn::Min: return Val(g.count ? g.min : 0.0);
                    default: return Val(g.count);
                }
            }
            case Fn::CountA: return count_all(n, array_ctx);
            case Fn::CountIf: return conditional_sum(n, false);
            case Fn::SumIf: return conditional_sum(n, true);
            case Fn::SumProduct: return sum_product(n);
            case Fn::Round:
            case Fn::RoundUp:
            case Fn::RoundDown: {
                if (!number_arg(n, 0, x, err) || !number_arg(n, 1, y, err)) return Val(err);
                y = whole(std::clamp(y, -400.0, 400.0));
                int mode = n.fn == Fn::Round ? 0 : n.fn == Fn::RoundUp ? 1 : -1;
                return Val(clean(round_decimal(x, static_cast<int>(y), mode)));
            }
            case Fn::Abs:
                if (!number_arg(n, 0, x, err)) return Val(err);
                return Val(std::fabs(x));
            case Fn::Int:
                // On the value's 15 significant digits, so that 2.3*100 gives 230.
                if (!number_arg(n, 0, x, err)) return Val(err);
                return Val(clean(std::floor(snap15(x))));
            case Fn::Mod: {
                if (!number_arg(n, 0, x, err) || !number_arg(n, 1, y, err)) return Val(err);
                if (y == 0) return Val(CellError::Div0);
                // The quotient on its 15 significant digits, as INT takes it, so that a number
                // that shows as a multiple of y leaves 0, never a remainder that shows as y; a
                // remainder that cancels to within rounding noise is 0, as a subtraction's is.
                // Where that quotient passes the number itself, the remainder keeps y's sign.
                const double q = std::floor(snap15(x / y));
                double r = x - y * q;
                if (std::fabs(r) <= std::max(std::fabs(x), std::fabs(y * q)) * 1e-15)
                    r = 0;
                else if ((r < 0) != (y < 0))
                    r = x - y * std::floor(x / y);
                if (!std::isfinite(r)) return Val(CellError::Num);
                return Val(clean(r));
            }
            case Fn::If: {
                bool c;
                if (!coerce_bool(scalar(arg(n, 0)), c, err)) return Val(err);
                if (c) return eval(arg(n, 1), array_ctx);
                if (n.b < 3) return Val(false);
                return eval(arg(n, 2), array_ctx);
            }
            case Fn::IfError: {
                Val v = eval(arg(n, 0), array_ctx);
                Variant sv = v.tag == Val::Tag::Scalar ? v.v : to_scalar(v);
                if (v.tag == Val::Tag::Range && !(v.r1 == v.r2 && v.c1 == v.c2)) return v;
                if (sv.is_error()) return eval(arg(n, 1), array_ctx);
                return v;
            }
            case Fn::And: return logical(n, true, array_ctx);
            case Fn::Or: return logical(n, false, array_ctx);
            case Fn::Not: {
                bool c;
                if (!coerce_bool(scalar(arg(n, 0)), c, err)) return Val(err);
                return Val(!c);
            }
            case Fn::IsBlank: {
                Val v = eval(arg(n, 0), false);
                if (v.tag == Val::Tag::Scalar) return Val(v.v.is_empty());  // a blank element of a block
                if (v.tag != Val::Tag::Range) return Val(false);
                Variant c = to_scalar(v);
                return Val(c.is_empty());
            }
            case Fn::IsNumber: {
                Variant c = scalar(arg(n, 0));
                return Val(!c.is_bool() && !c.is_string() && numeric_value(c, x));
            }
            case Fn::IsError: return Val(scalar(arg(n, 0)).is_error());
            case Fn::Len:
                if (!text_arg(n, 0, s, err)) return Val(err);
                return Val(static_cast<double>(utf8_length(s)));
            case Fn::Left:
            case Fn::Right: {
                if (!text_arg(n, 0, s, err) || !number_arg(n, 1, x, err, 1)) return Val(err);
                if (n.b > 1 && node(arg(n, 1)).kind == Kind::Missing) x = 0;
                x = whole(x);
                if (x < 0) return Val(CellError::Value);
                int64_t len = static_cast<int64_t>(utf8_length(s));
                int64_t take = static_cast<int64_t>(std::min<double>(x, static_cast<double>(len)));
                if (n.fn == Fn::Left) return Val(s.substr(0, utf8_offset_clamped(s, take)));
                return Val(s.substr(utf8_offset_clamped(s, len - take)));
            }
            case Fn::Mid: {
                if (!text_arg(n, 0, s, err) || !number_arg(n, 1, x, err) || !number_arg(n, 2, y, err)) return Val(err);
                x = whole(x);
                y = whole(y);
                if (x < 1 || y < 0) return Val(CellError::Value);
                int64_t len = static_cast<int64_t>(utf8_length(s));
                if (x > static_cast<double>(len)) return Val(std::string());
                int64_t start = static_cast<int64_t>(x) - 1;
                int64_t end =
                    static_cast<int64_t>(std::min<double>(static_cast<double>(len), static_cast<double>(start) + y));
                size_t b0 = utf8_offset_clamped(s, start), b1 = utf8_offset_clamped(s, end);
                return Val(s.substr(b0, b1 - b0));
            }
            case Fn::Trim: {
                if (!text_arg(n, 0, s, err)) return Val(err);
                std::string out;
                bool pending = false;
                for (char c : s) {
                    if (c == ' ') {
                        pending = !out.empty();
                        continue;
                    }
                    if (pending) out += ' ';
                    pending = false;
                    out += c;
                }
                return Val(text_result(out));
            }
            case Fn::Upper:
                if (!text_arg(n, 0, s, err)) return Val(err);
                return Val(text_result(upper_utf8(s)));
            case Fn::Value: {
                Variant v = scalar(arg(n, 0));
                if (v.is_error()) return Val(v);
                if (v.is_empty()) return Val(0.0);
                if (v.is_string()) {
                    if (text_to_number(v.str(), x)) return Val(clean(x));
                    return Val(CellError::Value);
                }
                if (!v.is_bool() && numeric_value(v, x)) return Val(x);
                return Val(CellError::Value);
            }
            case Fn::Text: {
                Variant v = scalar(arg(n, 0));
                if (v.is_error()) return Val(v);
                if (!text_arg(n, 1, s, err)) return Val(err);
                if (v.is_empty()) v = 0.0;
                if (v.is_string() && text_to_number(v.str(), x)) v = x;
                if (s.empty()) return Val(v.is_string() ? v : Variant(std::string()));  // no format: no digits
                return Val(text_result(format_value(v, s)));
            }
            case Fn::Concatenate: {
                std::string out;
                for (int k = 0; k < n.b; ++k) {
                    if (!text_arg(n, k, s, err)) return Val(err);
                    out += s;
                    if (!fits_in_cell(out)) return Val(CellError::Value);
                }
                return Val(out);
            }
        }
        return Val(CellError::Name);
    }

    const Formula::Impl& f_;
    const int32_t drow_, dcol_;  // the formula's pending move
    const std::string& own_;
    int32_t row_, col_;
    bool array_;
    int32_t block_row_, block_col_;  // where an array formula's cell lies in its block
    EvalContext& ctx_;
    // Arguments read as given while a function is called for one element (see lifted()).
    std::vector<std::pair<int, Val>> pinned_;
};

}  // namespace

Variant Formula::evaluate(const std::string& own_sheet, EvalContext& ctx) const {
    return evaluate(own_sheet, 0, 0, false, ctx);
}

Variant Formula::evaluate(const std::string& own_sheet, int32_t row, int32_t col, bool array, EvalContext& ctx,
                          int32_t block_row, int32_t block_col) const {
    if (!impl_->valid) return CellError::Name;
    Evaluator e(*impl_, drow_, dcol_, own_sheet, row, col, array, block_row, block_col, ctx);
    return e.run();
}


namespace detail {

int compare_values(const Variant& a, const Variant& b) {
    const Variant r = comparison(Kind::Lt, a, b);
    if (r.is_bool() && r.boolean()) return -1;
    const Variant e = comparison(Kind::Eq, a, b);
    return e.is_bool() && e.boolean() ? 0 : 1;
}

bool wildcard_match(std::string_view pattern, std::string_view text, uint64_t& work) {
    std::vector<uint32_t> scratch;
    work += pattern.size();
    return Pattern(pattern).matches(text, scratch, work);
}

int64_t lookup_position(Args& a, const Val& v, const Variant& key, int match_type) {
    EvalContext& ctx = a.ctx();
    if (key.is_error()) return -1;
    // An exact lookup of a text with wildcards matches them against every text, in order.
    if (match_type == 0 && key.is_string() && key.str().find_first_of("*?~") != std::string::npos) {
        const Pattern pat(key.str());
        struct State {
            const Pattern& pat;
            const Val& block;
            std::vector<uint32_t> scratch;
            uint64_t work = 0;
            int64_t found = -1;
        };
        Val block = v;
        State st{pat, block, {}, 0, -1};
        if (block.tag == Val::Tag::Range) {
            ctx.visit_block(
                *block.sheet, block.r1, block.c1, block.r2, block.c2,
                [](void* p, int32_t r, int32_t c, const Variant& x) {
                    auto& s = *static_cast<State*>(p);
                    if (!x.is_string() || !s.pat.matches(x.str(), s.scratch, s.work)) return true;
                    s.found = s.block.r1 == s.block.r2 ? c - s.block.c1 : r - s.block.r1;
                    return false;
                },
                &st);
        } else {
            if (!a.materialize(block)) return -1;
            for (size_t i = 0; i < block.arr.size(); ++i)
                if (block.arr[i].is_string() && pat.matches(block.arr[i].str(), st.scratch, st.work)) {
                    st.found = static_cast<int64_t>(i);
                    break;
                }
        }
        ctx.spend(st.work / 4);
        return st.found;
    }
    auto query = [&](const LookupIndex& ix) { return match_type == 0 ? ix.exact(key) : ix.sorted(key, match_type); };
    if (v.tag == Val::Tag::Range) {
        // A block asked for again is indexed once for the recalculation; one asked for once is read.
        EvalCache* cache = ctx.cache();
        if (cache) {
            std::string k;
            append_block(k, v);
            LookupIndex& ix = cache->impl().lookups[k];
            if (!ix.built && ++ix.uses >= 2) ix.build(ctx, v);
            if (ix.built) {
                ctx.spend(1);
                return query(ix);
            }
        }
        LookupIndex ix;
        ix.build(ctx, v);
        return query(ix);
    }
    Val block = v;
    if (!a.materialize(block)) return -1;
    LookupIndex ix;
    for (size_t i = 0; i < block.arr.size(); ++i)
        if (!block.arr[i].is_empty()) ix.add(static_cast<int64_t>(i), block.arr[i]);
    std::sort(ix.numbers.begin(), ix.numbers.end());
    return query(ix);
}

Val criteria_function(Args& a, int what, bool single) {
    EvalContext& ctx = a.ctx();
    const bool counting = what == 1;
    Val target;  // the block summed, averaged or searched for its extreme
    std::vector<Val> blocks;
    std::vector<Criterion> crits;
    auto block_arg = [&](int k, Val& out) -> Variant {
        out = a.value(k, false);
        if (out.is_error()) return out.v;
        if (out.tag != Val::Tag::Range) return CellError::Value;
        return Variant();
    };
    auto criterion = [&](int k) -> Variant {
        Variant c = a.scalar(k);
        if (c.is_error()) return c;
        crits.emplace_back(c);
        return Variant();
    };
    if (single) {
        Val range;
        if (Variant e = block_arg(0, range); !e.is_empty()) return e;
        if (Variant e = criterion(1); !e.is_empty()) return e;
        blocks.push_back(range);
        target = range;
        if (!a.missing(2)) {
            if (Variant e = block_arg(2, target); !e.is_empty()) return e;
            // The averaged block has the shape of the criteria range, from its top-left cell.
            target.r2 = static_cast<int32_t>(std::min<int64_t>(kMaxRows, target.r1 + range.rows() - 1));
            target.c2 = static_cast<int32_t>(std::min<int64_t>(kMaxCols, target.c1 + range.cols() - 1));
        }
    } else {
        const int first = counting ? 0 : 1;
        if ((a.count() - first) % 2 != 0) return CellError::Value;
        if (!counting)
            if (Variant e = block_arg(0, target); !e.is_empty()) return e;
        for (int k = first; k + 1 < a.count(); k += 2) {
            Val b;
            if (Variant e = block_arg(k, b); !e.is_empty()) return e;
            if (Variant e = criterion(k + 1); !e.is_empty()) return e;
            blocks.push_back(b);
        }
        const Val& shape = counting ? blocks[0] : target;
        for (const Val& b : blocks)
            if (b.rows() != shape.rows() || b.cols() != shape.cols()) return CellError::Value;
    }
    const Val& shape = blocks[0];
    const int64_t rows = shape.rows(), cols = shape.cols();

    Aggregate g;
    Variant err;
    auto meets = [&](size_t i, const Variant& x) {
        const bool m = crits[i].matches(x.is_null() ? Variant() : x);
        if (crits[i].work) {
            ctx.spend(crits[i].work / 4);
            crits[i].work = 0;
        }
        return m;
    };
    // Position (dr, dc) met the criterion of block `skip`: it counts when it meets the others.
    auto take = [&](int64_t dr, int64_t dc, size_t skip) {
        for (size_t i = 0; i < crits.size(); ++i) {
            if (i == skip) continue;
            const Val& b = blocks[i];
            if (!meets(i, ctx.cell_value(*b.sheet, static_cast<int32_t>(b.r1 + dr), static_cast<int32_t>(b.c1 + dc))))
                return true;
        }
        if (counting) {
            g.add(0);
            return true;
        }
        if (target.r1 + dr > target.r2 || target.c1 + dc > target.c2) return true;
        const Variant x =
            ctx.cell_value(*target.sheet, static_cast<int32_t>(target.r1 + dr), static_cast<int32_t>(target.c1 + dc));
        double d;
        if (x.is_error()) return err = x, false;
        if (!x.is_bool() && !x.is_string() && numeric_value(x, d)) g.add(d);
        return true;
    };

    // The criterion that leads: one the recalculation's index answers, else one that no blank
    // meets (its block's cells that exist are visited), else every position is read.
    size_t lead = crits.size();
    EvalCache* cache = ctx.cache();
    for (size_t i = 0; i < crits.size() && lead == crits.size(); ++i)
        if (cache && CriteriaIndex::answers(crits[i]) && rows * cols >= EvalCache::Impl::kIndexedCells) lead = i;
    if (lead < crits.size()) {
        std::string key;
        append_block(key, blocks[lead]);
        // Indexed when a second formula asks for the block, as for SUMIF: blocks that move with
        // their formulas are read, not kept.
        CriteriaIndex& ix = cache->impl().indexes[key];
        if (!ix.built && ++ix.uses >= 2) ix.build(ctx, blocks[lead]);
        if (ix.built) {
            std::vector<uint32_t> cand;
            ix.candidates(crits[lead], cand);
            for (const uint32_t i : cand) {
                const auto [r, c] = ix.cells[i];
                if (meets(lead, ctx.cell_value(*blocks[lead].sheet, r, c)) &&
                    !take(r - blocks[lead].r1, c - blocks[lead].c1, lead))
                    break;
            }
            lead = SIZE_MAX;  // done
        } else {
            lead = crits.size();
        }
    }
    if (lead != SIZE_MAX) {
        lead = crits.size();
        for (size_t i = 0; i < crits.size() && lead == crits.size(); ++i)
            if (!crits[i].matches(Variant())) lead = i;
        if (lead < crits.size()) {
            struct State {
                decltype(take)& taken;
                decltype(meets)& met;
                const Val& b;
                size_t lead;
            } st{take, meets, blocks[lead], lead};
            ctx.visit_block(
                *st.b.sheet, st.b.r1, st.b.c1, st.b.r2, st.b.c2,
                [](void* p, int32_t r, int32_t c, const Variant& x) {
                    auto& s = *static_cast<State*>(p);
                    return !s.met(s.lead, x) || s.taken(r - s.b.r1, c - s.b.c1, s.lead);
                },
                &st);
        } else {
            // Every criterion meets blanks: the positions where some criteria cell exists are
            // matched one by one; at every other one all criteria cells are blank and meet.
            std::vector<std::pair<int64_t, int64_t>> seen;
            for (const Val& b : blocks)
                a.for_each_cell(b, [&](int32_t r, int32_t c, const Variant&) {
                    seen.emplace_back(r - b.r1, c - b.c1);
                    return true;
                });
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            for (const auto& [dr, dc] : seen)
                if (!take(dr, dc, crits.size())) break;
            if (counting) {
                g.count += static_cast<double>(rows) * static_cast<double>(cols) - static_cast<double>(seen.size());
            } else if (err.is_empty()) {
                a.for_each_cell(target, [&](int32_t r, int32_t c, const Variant& x) {
                    const std::pair<int64_t, int64_t> at{r - target.r1, c - target.c1};
                    if (at.first >= rows || at.second >= cols || std::binary_search(seen.begin(), seen.end(), at))
                        return true;
                    double d;
                    if (x.is_error()) return err = x, false;
                    if (!x.is_bool() && !x.is_string() && numeric_value(x, d)) g.add(d);
                    return true;
                });
            }
        }
    }
    if (!err.is_empty()) return err;
    switch (what) {
        case 0: return finite(g.sum);
        case 1: return g.count;
        case 2:
            if (g.count == 0) return CellError::Div0;
            return finite(g.sum / g.count);
        case 3: return g.count ? g.max : 0.0;
        default: return g.count ? g.min : 0.0;
    }
}

}  // namespace detail

}  // namespace korvel::xl::calc
