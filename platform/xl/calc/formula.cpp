// Parsing, printing, reference listing and row-insertion shifting of formulas.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include "platform/text/cp1252.h"
#include "platform/xl/calc/calc_internal.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc {

using detail::Fn;
using detail::Kind;
using detail::Node;

namespace {

// Turns spreadsheet formula text into a flat tree of nodes, and prints that tree back as text for
// display or for a file. It also lists the cells a formula reads and shifts its references when
// rows are inserted or when the formula is copied elsewhere. The Parser appends nodes children
// first, so the root is always the last node, and function arguments go in one shared index list.
// When text does not parse, the formula keeps its source text, and a separate text scanner finds
// the references in that text. A pending row/column offset (drow_, dcol_) is applied only by
// moved(), which builds a new tree before printing, listing references or shifting rows.
struct FnInfo {
    const char* name;
    Fn fn;
    int min_args, max_args;
};

// The functions the calculator knows, with the argument counts the spreadsheet accepts.
constexpr FnInfo kFunctions[] = {
    {"SUM", Fn::Sum, 1, 255},          {"ROUND", Fn::Round, 2, 2},
    {"ROUNDUP", Fn::RoundUp, 2, 2},    {"ROUNDDOWN", Fn::RoundDown, 2, 2},
    {"ABS", Fn::Abs, 1, 1},            {"IF", Fn::If, 2, 3},
    {"AND", Fn::And, 1, 255},          {"OR", Fn::Or, 1, 255},
    {"NOT", Fn::Not, 1, 1},            {"MAX", Fn::Max, 1, 255},
    {"MIN", Fn::Min, 1, 255},          {"COUNT", Fn::Count, 1, 255},
    {"COUNTA", Fn::CountA, 1, 255},    {"COUNTIF", Fn::CountIf, 2, 2},
    {"SUMIF", Fn::SumIf, 2, 3},        {"SUMPRODUCT", Fn::SumProduct, 1, 255},
    {"INT", Fn::Int, 1, 1},            {"MOD", Fn::Mod, 2, 2},
    {"LEN", Fn::Len, 1, 1},            {"LEFT", Fn::Left, 1, 2},
    {"RIGHT", Fn::Right, 1, 2},        {"MID", Fn::Mid, 3, 3},
    {"TRIM", Fn::Trim, 1, 1},          {"UPPER", Fn::Upper, 1, 1},
    {"VALUE", Fn::Value, 1, 1},        {"TEXT", Fn::Text, 2, 2},
    {"IFERROR", Fn::IfError, 2, 2},    {"ISBLANK", Fn::IsBlank, 1, 1},
    {"ISNUMBER", Fn::IsNumber, 1, 1},  {"ISERROR", Fn::IsError, 1, 1},
    {"AVERAGE", Fn::Average, 1, 255},  {"CONCATENATE", Fn::Concatenate, 1, 255},
    {"TRUE", Fn::True, 0, 0},          {"FALSE", Fn::False, 0, 0},
};

// The function of that name, in either table; a file spells the later ones "_xlfn.NAME".
std::optional<FnInfo> find_function(std::string_view name) {
    // The "_xlfn." prefix is matched without regard to case and removed before either table is
    // searched, so "_xlfn.X" and "X" resolve to the same entry.
    if (name.size() > 6 && text::same_name(name.substr(0, 6), "_xlfn.")) name.remove_prefix(6);
    for (const auto& f : kFunctions)
        if (text::same_name(name, f.name)) return f;
    // Functions from the detail table get the Fn value Fn::Table plus their index, so
    // function_name and table_function can map back to the same entry.
    const auto table = detail::table_functions();
    for (size_t i = 0; i < table.size(); ++i)
        if (text::same_name(name, table[i].name))
            return FnInfo{table[i].name, static_cast<Fn>(static_cast<size_t>(Fn::Table) + i), table[i].min_args,
                          table[i].max_args};
    // No match: the caller still builds a call node, with Fn::Unknown and the name stored as text.
    return std::nullopt;
}

// Returns the name as listed in the tables. An Fn found in neither table gives "".
const char* function_name(Fn fn) {
    if (fn >= Fn::Table) return detail::table_function(fn).name;
    for (const auto& f : kFunctions)
        if (f.fn == fn) return f.name;
    return "";
}

// The error values error_literal tries, in this order. The first whose text matches at the cursor
// wins.
constexpr std::array<CellError, 7> kErrors = {CellError::Null, CellError::Div0, CellError::Value,
                                              CellError::Ref,  CellError::Name, CellError::Num,
                                              CellError::NA};

// Bytes of 0x80 and above count as word bytes, so sheet and function names written in UTF-8 scan
// as single words.
bool is_word_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c >= 0x80;
}
// ASCII only, so locale settings cannot change how references are read.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only a to z are changed. Every other byte, including UTF-8 bytes, passes through unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Reads "[$]COL[$]ROW" filling the whole of `w`; false when `w` is not a cell reference.
bool read_cell(std::string_view w, int32_t& row, int32_t& col, bool& abs_row, bool& abs_col) {
    // Example: "$B$7" gives abs_col, col 2, abs_row, row 7. "AAAA1" fails at the fourth letter,
    // and "B7x" fails because bytes are left over.
    size_t i = 0;
    abs_col = i < w.size() && w[i] == '$';
    if (abs_col) ++i;
    int64_t c = 0;
    size_t letters = 0;
    // Letters form a bijective base-26 number: A=1, Z=26, AA=27.
    while (i < w.size() && ((w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z'))) {
        c = c * 26 + (ascii_upper(w[i]) - 'A' + 1);
        ++i;
        // The letter and digit limits keep c and r far from overflow before the range check below.
        if (++letters > 3) return false;
    }
    if (letters == 0) return false;
    // A '$' between the letters and the digits fixes the row when the formula is copied.
    abs_row = i < w.size() && w[i] == '$';
    if (abs_row) ++i;
    int64_t r = 0;
    size_t digits = 0;
    while (i < w.size() && is_digit(w[i])) {
        r = r * 10 + (w[i] - '0');
        ++i;
        // More than seven digits is rejected here, before the kMaxRows check, so r cannot
        // overflow.
        if (++digits > 7) return false;
    }
    // The whole word must be used up, so "A1B" is not read as A1.
    if (digits == 0 || i != w.size()) return false;
    // Row 0, column 0 and anything beyond the sheet limits are not cell references. The caller
    // then treats the word as a name or as an error.
    if (r < 1 || r > kMaxRows || c < 1 || c > kMaxCols) return false;
    row = static_cast<int32_t>(r);
    col = static_cast<int32_t>(c);
    return true;
}

// A recursive-descent parser over one formula body with no leading '='. It writes nodes, strings
// and argument lists into the Impl it is given. A node index of -1 means failure and is passed up
// to the caller.
class Parser {
public:
    // The parser appends to f and keeps no copy of the text, so both must outlive it.
    Parser(std::string_view s, Formula::Impl& f) : s_(s), f_(f) {}

    // The parse succeeds only when one expression uses up the whole text, apart from trailing
    // blanks. Leftover text, such as a second reference after a blank, makes it fail.
    bool run() {
        int root = expression();
        if (root < 0) return false;
        // This records why a top-level "A1:A3 B2" failed; the leftover text below is what actually
        // causes the failure.
        note_intersection(root);
        skip_spaces();
        return p_ == s_.size();
    }

    // The form met that the calculator does not compute, when the text failed on one.
    const char* unsupported() const { return unsupported_; }

private:
    // Two references with only blanks between them: the intersection operator.
    void note_intersection(int node) {
        // Only a reference directly followed by blanks and then something that can start a
        // reference (a '$', a quote or a letter) counts as an intersection.
        const Kind k = f_.nodes[static_cast<size_t>(node)].kind;
        if (k != Kind::Ref && k != Kind::Range) return;
        size_t q = p_;
        // skip_spaces inside binary_op may already have moved past the blanks, so the byte before
        // the cursor is checked too. Only ' ' counts here, not tabs or line breaks.
        bool blank = q > 0 && s_[q - 1] == ' ';  // the blanks may have been passed already
        for (; q < s_.size() && s_[q] == ' '; ++q) blank = true;
        if (blank && q < s_.size() &&
            (s_[q] == '$' || s_[q] == '\'' || std::isalpha(static_cast<unsigned char>(s_[q]))))
            unsupported_ = kIntersection;
    }

    // This limit bounds the recursion through parentheses, function arguments and unary signs, as
    // well as chains of '%'. Deeper text fails instead of exhausting the stack.
    static constexpr int kMaxDepth = 256;

    // Returns the new node's index. Children are always pushed before their parent, so a parent's
    // index is larger than its children's.
    int push(Node n) {
        f_.nodes.push_back(n);
        return static_cast<int>(f_.nodes.size()) - 1;
    }
    // Strings hold literal texts, sheet names and unknown names. Nodes refer to them through str.
    int push_string(std::string_view text) {
        f_.strings.emplace_back(text);
        return static_cast<int>(f_.strings.size()) - 1;
    }
    // Builds a one-operand node such as Neg, Plus, Percent or Paren.
    int unary_node(Kind k, int a) {
        Node n;
        n.kind = k;
        n.a = a;
        return push(n);
    }
    // Blanks, tabs and line breaks are all skipped between tokens.
    void skip_spaces() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    // Consumes c only if it is the next byte. No blanks are skipped first.
    bool eat(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // Each nested expression counts toward kMaxDepth. The counter is decremented again on success
    // and on failure.
    int expression() {
        // Fails once the nesting exceeds kMaxDepth.
        if (++depth_ > kMaxDepth) return -1;
        int r = binary(0);
        --depth_;
        return r;
    }

    // Binary levels from loosest to tightest: comparison, "&", "+ -", "* /", "^".
    Kind binary_op(int level) {
        // Returns Missing when the next token is not an operator of this level. The cursor then
        // stays on that token for the caller to read.
        skip_spaces();
        if (p_ >= s_.size()) return Kind::Missing;
        char c = s_[p_];
        // d looks one byte ahead so that two-byte operators such as "<>", "<=" and ">=" are
        // recognised.
        char d = p_ + 1 < s_.size() ? s_[p_ + 1] : '\0';
        // Each level accepts only its own operators.
        switch (level) {
            case 0:
                if (c == '=') return ++p_, Kind::Eq;
                if (c == '<' && d == '>') return p_ += 2, Kind::Ne;
                if (c == '<' && d == '=') return p_ += 2, Kind::Le;
                if (c == '>' && d == '=') return p_ += 2, Kind::Ge;
                if (c == '<') return ++p_, Kind::Lt;
                if (c == '>') return ++p_, Kind::Gt;
                break;
            case 1: if (c == '&') return ++p_, Kind::Concat; break;
            case 2:
                if (c == '+') return ++p_, Kind::Add;
                if (c == '-') return ++p_, Kind::Sub;
                break;
            case 3:
                if (c == '*') return ++p_, Kind::Mul;
                if (c == '/') return ++p_, Kind::Div;
                break;
            case 4: if (c == '^') return ++p_, Kind::Pow; break;
        }
        return Kind::Missing;
    }

    int binary(int level) {
        // Level 5 is the unary level. Because unary is below "^", "-2^2" parses as (-2)^2: Pow(Neg
        // 2, 2).
        int lhs = level == 5 ? unary() : binary(level + 1);
        // A failed left operand, or the unary level itself, returns at once without looking for
        // operators.
        if (lhs < 0 || level == 5) return lhs;
        // The loop makes each level left-associative. "1-2-3" builds Sub(Sub(1,2),3), a chain
        // nested on the left that print walks without recursion.
        for (;;) {
            Kind op = binary_op(level);
            // No operator of this level follows, so lhs is this level's result.
            if (op == Kind::Missing) return lhs;
            int rhs = binary(level + 1);
            if (rhs < 0) return -1;
            Node n;
            n.kind = op;
            n.a = lhs;
            n.b = rhs;
            lhs = push(n);
        }
    }

    int unary() {
        skip_spaces();
        // Signs may repeat, as in "--A1". Each sign adds one nested node and one level of depth.
        if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+')) {
            Kind k = s_[p_] == '-' ? Kind::Neg : Kind::Plus;
            ++p_;
            // Fails once the nesting exceeds kMaxDepth.
            if (++depth_ > kMaxDepth) return -1;
            int a = unary();
            --depth_;
            return a < 0 ? -1 : unary_node(k, a);
        }
        int a = primary();
        if (a < 0) return -1;
        // '%' is postfix and may repeat. "50%%" gives Percent(Percent(50)).
        for (int percents = 0;; ++percents) {
            skip_spaces();
            if (!eat('%')) return a;
            // More than kMaxDepth percent signs fails the parse.
            if (percents >= kMaxDepth) return -1;
            a = unary_node(Kind::Percent, a);
        }
    }

    int primary() {
        skip_spaces();
        if (p_ >= s_.size()) return -1;
        char c = s_[p_];
        // The brackets are kept as a Paren node, so printing gives them back as they were typed.
        if (c == '(') {
            ++p_;
            int a = expression();
            if (a >= 0) note_intersection(a);
            skip_spaces();
            // A comma at this point means a union such as "(A1,B1)". The comma is recorded as
            // unsupported, and the eat(')') check below then fails the parse.
            if (a >= 0 && p_ < s_.size() && s_[p_] == ',') unsupported_ = kUnion;
            // A failed inner expression, or no closing bracket, fails this primary.
            if (a < 0 || !eat(')')) return -1;
            return unary_node(Kind::Paren, a);
        }
        if (c == '"') return string_literal();
        if (c == '#') return error_literal();
        if (c == '\'') {
            int sheet = quoted_sheet();
            // A quoted sheet name containing ':' names a span of sheets. It is recorded as
            // unsupported and fails the parse.
            if (sheet >= 0 && f_.strings[static_cast<size_t>(sheet)].find(':') != std::string::npos) {
                unsupported_ = k3D;  // 'Hoja 1:Hoja 3'!A1: no sheet name holds ":"
                return -1;
            }
            if (sheet < 0 || !eat('!')) return -1;
            return reference(sheet);
        }
        // A '.' starts a number only when a digit follows, so ".5" is a number.
        if (is_digit(c) || (c == '.' && p_ + 1 < s_.size() && is_digit(s_[p_ + 1]))) return number();
        // Letters, '$', '_' and UTF-8 bytes start a word: a reference, a function call, TRUE/FALSE
        // or a name.
        if (is_word_byte(static_cast<unsigned char>(c))) return word();
        return -1;
    }

    // A doubled quote inside the literal stands for one '"'. Example: "a""b" gives a"b. Text with
    // no closing quote fails.
    int string_literal() {
        ++p_;
        std::string text;
        for (;;) {
            if (p_ >= s_.size()) return -1;
            char c = s_[p_++];
            if (c == '"') {
                // A quote that is not doubled closes the literal.
                if (p_ < s_.size() && s_[p_] == '"') {
                    text += '"';
                    ++p_;
                    continue;
                }
                break;
            }
            text += c;
        }
        Node n;
        n.kind = Kind::String;
        n.str = push_string(text);
        return push(n);
    }

    // Matching ignores case, so "#div/0!" is read like its upper-case form. Ref becomes BadRef so
    // that it prints and lists as an invalid reference. The other errors become Error nodes, with
    // the CellError value stored in num.
    int error_literal() {
        for (CellError e : kErrors) {
            const char* t = cell_error_text(e);
            size_t len = std::strlen(t);
            // Skips any error text longer than what is left of the input.
            if (s_.size() - p_ < len) continue;
            bool same = true;
            // Only the input byte is upper-cased before the comparison.
            for (size_t i = 0; i < len && same; ++i) same = ascii_upper(s_[p_ + i]) == t[i];
            if (!same) continue;
            p_ += len;
            Node n;
            // BadRef keeps the #REF! value apart from the other errors.
            n.kind = e == CellError::Ref ? Kind::BadRef : Kind::Error;
            n.num = static_cast<double>(e);
            return push(n);
        }
        return -1;
    }

    // Reads digits, an optional fraction and an optional exponent. An 'e' is taken only when
    // digits follow it, with or without a sign.
    int number() {
        size_t start = p_;
        while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
        }
        // In "1e" or "1e+" the 'e' is left unread. The parse then fails on the leftover text.
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            // Without a digit after the sign the exponent is dropped and the cursor stays before
            // the 'e'.
            if (q < s_.size() && is_digit(s_[q])) {
                p_ = q;
                while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
            }
        }
        Node n;
        n.kind = Kind::Number;
        // std::from_chars reads the exact span that was scanned.
        auto [ptr, ec] = std::from_chars(s_.data() + start, s_.data() + p_, n.num);
        // A value out of range, such as "1e999", or a span that from_chars does not use up, fails
        // the number.
        if (ec != std::errc() || ptr != s_.data() + p_) return -1;
        return push(n);
    }

    // Example: 'It''s'! gives the sheet name It's. Text with no closing quote fails.
    int quoted_sheet() {
        ++p_;
        std::string name;
        for (;;) {
            if (p_ >= s_.size()) return -1;
            char c = s_[p_++];
            if (c == '\'') {
                if (p_ < s_.size() && s_[p_] == '\'') {
                    name += '\'';
                    ++p_;
                    continue;
                }
                break;
            }
            name += c;
        }
        // An empty name such as ''! is not a sheet.
        if (name.empty()) return -1;
        return push_string(name);
    }

    // Reads the longest run of word bytes from the cursor. The run may be empty.
    std::string_view scan_word() {
        size_t start = p_;
        while (p_ < s_.size() && is_word_byte(static_cast<unsigned char>(s_[p_]))) ++p_;
        return s_.substr(start, p_ - start);
    }

    // A cell or range after an optional sheet prefix (sheet < 0: none).
    int reference(int sheet) {
        // The cursor is restored when the word is not a cell, so the caller can read it another
        // way.
        size_t save = p_;
        std::string_view w = scan_word();
        // An empty word after "Sheet!" is tried as an error value.
        if (sheet >= 0 && w.empty() && error_literal() >= 0) {
            // "Sheet!#REF!": a reference made invalid earlier.
            return f_.nodes.back().kind == Kind::BadRef ? static_cast<int>(f_.nodes.size()) - 1 : -1;
        }
        Node n;
        bool ar = false, ac = false;
        // Fails on any word that is not a cell, such as a name.
        if (!read_cell(w, n.r1, n.c1, ar, ac)) {
            p_ = save;
            return -1;
        }
        n.kind = Kind::Ref;
        n.str = sheet;
        n.abs = (ar ? detail::kAbsRow1 : 0) | (ac ? detail::kAbsCol1 : 0);
        n.r2 = n.r1;
        n.c2 = n.c1;
        // A ':' after the first cell makes a block. A single reference keeps r2/c2 equal to r1/c1.
        if (p_ < s_.size() && s_[p_] == ':') {
            ++p_;
            int sheet2 = -1;
            if (p_ < s_.size() && s_[p_] == '\'') {
                sheet2 = quoted_sheet();
                if (sheet2 < 0 || !eat('!')) return -1;
            }
            std::string_view w2 = scan_word();
            // An unquoted sheet prefix on the second corner is read as the word followed by '!'.
            if (sheet2 < 0 && eat('!')) {
                sheet2 = push_string(w2);
                w2 = scan_word();
            }
            // The second corner may repeat the first corner's sheet, compared without regard to
            // case; that is accepted. Naming a different sheet, or naming a sheet when the first
            // corner had none, fails the parse.
            if (sheet2 >= 0 && (sheet < 0 || !text::same_name(f_.strings[sheet], f_.strings[sheet2]))) {
                if (sheet < 0) unsupported_ = k3D;  // H1:H3!A1, sheets H1 to H3
                return -1;
            }
            bool ar2 = false, ac2 = false;
            // The second corner must also be a full cell. Whole rows or columns such as "A:A"
            // fail.
            if (!read_cell(w2, n.r2, n.c2, ar2, ac2)) return -1;
            n.kind = Kind::Range;
            uint8_t a1r = ar, a1c = ac, a2r = ar2, a2c = ac2;
            // The corners are ordered so that r1 <= r2 and c1 <= c2, and each '$' moves with its
            // number. Example: "B$7:A3" is stored as A3:B$7, with kAbsRow2 set.
            if (n.r2 < n.r1) std::swap(n.r1, n.r2), std::swap(a1r, a2r);
            if (n.c2 < n.c1) std::swap(n.c1, n.c2), std::swap(a1c, a2c);
            n.abs = (a1r ? detail::kAbsRow1 : 0) | (a1c ? detail::kAbsCol1 : 0) |
                    (a2r ? detail::kAbsRow2 : 0) | (a2c ? detail::kAbsCol2 : 0);
        }
        return push(n);
    }

    int word() {
        size_t start = p_;
        std::string_view w = scan_word();
        // The ':' check only records a span of sheets as unsupported. Parsing goes on, and fails
        // later on the '!'.
        if (p_ < s_.size() && s_[p_] == ':') {
            // Hoja1:Hoja3!A1, a range of sheets
            size_t q = p_ + 1;
            while (q < s_.size() && is_word_byte(static_cast<unsigned char>(s_[q]))) ++q;
            // The unsupported form is recorded only when at least one word byte lies between the
            // ':' and the '!'.
            if (q > p_ + 1 && q < s_.size() && s_[q] == '!') unsupported_ = k3D;
        }
        // A word followed by '!' is an unquoted sheet prefix.
        if (p_ < s_.size() && s_[p_] == '!') {
            // An unquoted sheet name may not contain '$'.
            if (w.find('$') != std::string_view::npos) return -1;
            ++p_;
            return reference(push_string(w));
        }
        // A word followed by '(' is a function call.
        if (p_ < s_.size() && s_[p_] == '(') {
            ++p_;
            return call(w);
        }
        // The word is read again as a cell or block. A failed attempt puts the cursor back to the
        // start.
        p_ = start;
        int ref = reference(-1);
        if (ref >= 0) return ref;
        // The cursor goes to the end of the word, because reference() failed and left it at the
        // word's start.
        p_ = start + w.size();
        // TRUE and FALSE, matched without regard to case, become Bool nodes with num 1 or 0.
        if (text::same_name(w, "TRUE") || text::same_name(w, "FALSE")) {
            Node n;
            n.kind = Kind::Bool;
            n.num = text::same_name(w, "TRUE") ? 1 : 0;
            return push(n);
        }
        // A word with '$', or one starting with a digit or '.', such as "1A", is rejected instead
        // of becoming a name.
        if (w.find('$') != std::string_view::npos || is_digit(w[0]) || w[0] == '.') return -1;
        Node n;  // an unknown name: kept, and evaluated as #NAME?
        n.kind = Kind::Name;
        n.str = push_string(w);
        return push(n);
    }

    // Each argument's node index is placed on scratch_ above mark. Nested calls inside the
    // arguments use the stack above that and shrink it back, so this call's own indices stay
    // together.
    int call(std::string_view name) {
        const std::optional<FnInfo> info = find_function(name);
        // mark is where this call's arguments begin on the shared scratch_ stack.
        size_t mark = scratch_.size();
        skip_spaces();
        if (!eat(')')) {
            for (;;) {
                skip_spaces();
                int arg;
                // An empty argument, as in "IF(A1,,1)", becomes a Missing node, which prints as
                // nothing.
                if (p_ < s_.size() && (s_[p_] == ',' || s_[p_] == ')')) {
                    Node m;
                    m.kind = Kind::Missing;
                    arg = push(m);
                } else {
                    arg = expression();
                    if (arg < 0) return -1;
                    note_intersection(arg);
                    skip_spaces();
                }
                scratch_.push_back(arg);
                if (eat(',')) continue;
                if (eat(')')) break;
                return -1;
            }
        }
        // "F()" gives 0 arguments. "F(,)" gives 2 Missing arguments.
        int count = static_cast<int>(scratch_.size() - mark);
        Node n;
        // A known function given too few or too many arguments is kept as typed and evaluates
        // to #VALUE!, as the spreadsheet answers it; its name stays known, not #NAME?.
        if (info && (count < info->min_args || count > info->max_args)) n.num = 1;
        n.kind = Kind::Func;
        n.fn = info ? info->fn : Fn::Unknown;
        // Unknown functions keep their name as text, upper-cased.
        if (!info) {
            // A later function of a file keeps its prefix as the file spells it.
            const bool prefixed = name.size() > 6 && text::same_name(name.substr(0, 6), "_xlfn.");
            // The "_xlfn." prefix is written in lower case, and only the rest of the name is
            // upper-cased.
            n.str = push_string(prefixed ? "_xlfn." + detail::upper_utf8(name.substr(6)) : detail::upper_utf8(name));
        }
        // The call node finds its arguments at args[a] to args[a + b - 1].
        n.a = static_cast<int32_t>(f_.args.size());
        n.b = count;
        // The arguments go into args in one block after all nested calls have added theirs, so
        // each call's arguments are contiguous.
        f_.args.insert(f_.args.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(mark), scratch_.end());
        // Shrinks scratch_ back to mark, dropping this call's entries.
        scratch_.resize(mark);
        return push(n);
    }

    // These are the messages unsupported() returns. unevaluable_reason puts them after "usa ".
    static constexpr const char* k3D = "una referencia a varias hojas (3-D)";
    static constexpr const char* kIntersection = "la intersección de rangos (un espacio entre dos rangos)";
    static constexpr const char* kUnion = "la unión de rangos (rangos separados por comas entre paréntesis)";

    // The text being parsed, without its '='.
    std::string_view s_;
    Formula::Impl& f_;
    // Cursor into s_.
    size_t p_ = 0;
    // Current nesting depth, checked against kMaxDepth.
    int depth_ = 0;
    // Set when a known but unsupported form is met. It is never cleared.
    const char* unsupported_ = nullptr;
    // A stack of argument node indices, shared by nested calls.
    std::vector<int32_t> scratch_;
};

// Whether a sheet name can be written without quotes.
bool sheet_needs_quotes(const std::string& name) {
    // Returns true when the name must be quoted: the name is empty, starts with a digit, '.' or
    // '$', has a non-word byte, reads as a cell or as TRUE/FALSE, or looks like an R1C1 reference.
    if (name.empty()) return true;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (is_digit(name[0]) || name[0] == '.' || name[0] == '$') return true;
    (void)first;
    // Any byte that is not a word byte, or any '$', forces quotes. Example: "Hoja 1" contains a
    // blank, so it needs quotes.
    for (unsigned char c : name)
        if (!is_word_byte(c) || c == '$') return true;
    int32_t r, c;
    bool a, b;
    // A name such as "AB12" would read back as the cell AB12.
    if (read_cell(name, r, c, a, b)) return true;
    // A name such as "true" would read back as a Bool value.
    if (text::same_name(name, "TRUE") || text::same_name(name, "FALSE")) return true;
    // R1C1-looking names ("R1C1", "R", "C") would be read as references by other programs.
    std::string u = detail::upper_utf8(name);
    // Quotes are also needed for these R1C1-style names; only the names themselves are tested
    // here.
    if (u == "R" || u == "C") return true;
    // After an initial R or C, only digits, R and C may follow. Example: "R2C3" and "CR" need
    // quotes, but "Ruta" does not.
    if (u[0] == 'R' || u[0] == 'C') {
        size_t i = 1;
        while (i < u.size() && (is_digit(u[i]) || u[i] == 'C' || u[i] == 'R')) ++i;
        // The whole name was R, C and digits.
        if (i == u.size()) return true;
    }
    return false;
}

// Writes the name with its trailing '!'. Quoted names double their apostrophes, so It's becomes
// 'It''s'!.
void append_sheet(std::string& out, const std::string& name) {
    if (!sheet_needs_quotes(name)) {
        out += name;
    } else {
        // Quotes the name.
        out += '\'';
        for (char c : name) {
            if (c == '\'') out += '\'';
            out += c;
        }
        out += '\'';
    }
    out += '!';
}

// Example: row 7, column 28, both fixed, gives "$AB$7".
void append_cell(std::string& out, int32_t row, int32_t col, bool abs_row, bool abs_col) {
    if (abs_col) out += '$';
    out += column_name(col);
    if (abs_row) out += '$';
    out += std::to_string(row);
}

// Returns the symbol for each binary kind, and "" for any other kind.
const char* op_text(Kind k) {
    switch (k) {
        case Kind::Add: return "+";
        case Kind::Sub: return "-";
        case Kind::Mul: return "*";
        case Kind::Div: return "/";
        case Kind::Pow: return "^";
        case Kind::Concat: return "&";
        case Kind::Eq: return "=";
        case Kind::Ne: return "<>";
        case Kind::Lt: return "<";
        case Kind::Le: return "<=";
        case Kind::Gt: return ">";
        case Kind::Ge: return ">=";
        default: return "";
    }
}

// Prints node i and the nodes under it. file=true writes the file form, which adds "_xlfn." before
// prefixed table functions. The text is built from the tree, so blanks in the typed text are not
// kept.
void print(const Formula::Impl& f, int i, std::string& out, bool file = false) {
    const Node& n = f.nodes[static_cast<size_t>(i)];
    switch (n.kind) {
        // The digits that give back the double, so that a saved formula computes what it showed.
        case Kind::Number: out += exact_number_text(n.num); break;
        // The quote characters inside are doubled again, so the text reads back to the same
        // string.
        case Kind::String:
            out += '"';
            for (char c : f.strings[static_cast<size_t>(n.str)]) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
            break;
        // Bool prints as upper-case TRUE or FALSE.
        case Kind::Bool: out += n.num != 0 ? "TRUE" : "FALSE"; break;
        // num holds the CellError value set by error_literal.
        case Kind::Error: out += cell_error_text(static_cast<CellError>(static_cast<int32_t>(n.num))); break;
        case Kind::BadRef: out += "#REF!"; break;
        case Kind::Name: out += f.strings[static_cast<size_t>(n.str)]; break;
        case Kind::Missing: break;
        case Kind::Ref:
        case Kind::Range:
            // A negative str means no sheet prefix.
            if (n.str >= 0) append_sheet(out, f.strings[static_cast<size_t>(n.str)]);
            // The corners are printed in their stored order, smaller row and column first, so
            // "B7:A3" prints as "A3:B7".
            append_cell(out, n.r1, n.c1, n.abs & detail::kAbsRow1, n.abs & detail::kAbsCol1);
            if (n.kind == Kind::Range) {
                out += ':';
                append_cell(out, n.r2, n.c2, n.abs & detail::kAbsRow2, n.abs & detail::kAbsCol2);
            }
            break;
        case Kind::Paren:
            out += '(';
            print(f, n.a, out, file);
            out += ')';
            break;
        case Kind::Neg: out += '-'; print(f, n.a, out, file); break;
        case Kind::Plus: out += '+'; print(f, n.a, out, file); break;
        case Kind::Percent: print(f, n.a, out, file); out += '%'; break;
        case Kind::Func:
            // Only table functions marked prefix get "_xlfn." in the file form. On screen the bare
            // name is shown.
            if (file && n.fn >= Fn::Table && detail::table_function(n.fn).prefix) out += "_xlfn.";
            // An unknown function prints the name it was stored under, with its prefix if it had
            // one.
            out += n.fn == Fn::Unknown ? f.strings[static_cast<size_t>(n.str)].c_str() : function_name(n.fn);
            out += '(';
            // Arguments are separated by ',' with no blanks. Missing arguments print as nothing,
            // so "IF(A1,,1)" comes back unchanged.
            for (int k = 0; k < n.b; ++k) {
                if (k) out += ',';
                print(f, f.args[static_cast<size_t>(n.a + k)], out, file);
            }
            out += ')';
            break;
        default: {
            // A binary node whose left operand is not binary prints as left, operator, right.
            if (!detail::is_binary(f.nodes[static_cast<size_t>(n.a)].kind)) {
                print(f, n.a, out, file);
                out += op_text(n.kind);
                print(f, n.b, out, file);
                break;
            }
            // Left-nested chains (A1+A2+...+An) are printed without recursion.
            std::vector<int> chain;
            // Follows the left operands down to the first one that is not binary. chain lists the
            // operators from the top down.
            int bottom = i;
            // The chain may mix levels. "1*2+3" walks Add, then Mul, and prints 1, *2, +3.
            while (detail::is_binary(f.nodes[static_cast<size_t>(bottom)].kind)) {
                chain.push_back(bottom);
                bottom = f.nodes[static_cast<size_t>(bottom)].a;
            }
            // The innermost left operand prints first. The operators and their right operands then
            // follow from the bottom up.
            print(f, bottom, out, file);
            // Right operands are still printed recursively. Their depth is bounded by the parser's
            // limits on parentheses and levels.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const Node& m = f.nodes[static_cast<size_t>(*it)];
                out += op_text(m.kind);
                print(f, m.b, out, file);
            }
            break;
        }
    }
}

// One end of a reference found in the text of a formula the parser does not take: a cell
// ("$B$7") or, where `col` is 0, a whole row ("7" of "7:9"). The row's digits lie at
// [digits, end) of the text.
struct TextCell {
    // begin is where the reference starts in the text, digits is where its row number starts, and
    // end is just past it.
    size_t begin = 0, digits = 0, end = 0;
    // A row-only end has col 0.
    int32_t row = 0, col = 0;
};
// A reference in such a text: one cell or a block, with the sheet it names ("" for none).
struct TextReference {
    // The name of the sheet prefix, with its quote doubling removed.
    std::string sheet;
    // For one cell, last equals first.
    TextCell first, last;  // the same for one cell
};

// Like is_word_byte, but '\\' also counts, so such words are scanned whole rather than split.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Reads `w`, starting at `at` of the text, as a cell ("$?col$?row") or, with `row_only`, as a
// row number ("$?row").
bool text_cell(std::string_view w, size_t at, bool row_only, TextCell& out) {
    // Example: w = "$B$7" at 10 gives begin 10, digits 13, end 14, row 7, col 2.
    size_t i = 0;
    int64_t col = 0;
    // A row-only word such as "7" or "$7" skips the letters entirely.
    if (!row_only) {
        if (i < w.size() && w[i] == '$') ++i;
        const size_t letters = i;
        // The loop reads at most four letters, and more than three fails, so col stays small.
        while (i < w.size() && std::isalpha(static_cast<unsigned char>(w[i])) && i - letters < 4)
            col = col * 26 + (std::toupper(static_cast<unsigned char>(w[i++])) - 'A' + 1);
        // A cell needs at least one letter and no more than three, and a column within kMaxCols.
        if (i == letters || i - letters > 3 || col > kMaxCols) return false;
    }
    // This '$' is the one that fixes the row.
    if (i < w.size() && w[i] == '$') ++i;
    const size_t digits = i;
    int64_t row = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])) && row <= kMaxRows) row = row * 10 + (w[i++] - '0');
    // The row loop stops once the value passes kMaxRows. The remaining digits then fail the
    // full-length check, which also rejects row 0 and anything left after the digits.
    if (i == digits || i != w.size() || row < 1 || row > kMaxRows) return false;
    // The positions are offsets into the whole formula text: at plus the offsets within w.
    out = {at, at + digits, at + w.size(), static_cast<int32_t>(row), static_cast<int32_t>(col)};
    return true;
}

// The references to cells and whole rows in the text of a formula the parser does not take
// (an intersection "A1:A3 A2:A5", a union, a form of another program), skipping its texts,
// error values and bracketed parts; whole columns ("A:A") are left out.
std::vector<TextReference> text_references(std::string_view t) {
    // References are found in text order.
    std::vector<TextReference> out;
    // A sheet prefix applies only to the word that comes right after it. Any other token clears
    // it.
    std::string sheet;  // named by the prefix just read
    size_t i = 0;
    // Returns the end of the word that starts at from.
    const auto word_at = [&](size_t from) {
        size_t j = from;
        while (j < t.size() && word_char(t[j])) ++j;
        return j;
    };
    // Each branch moves i past one token.
    while (i < t.size()) {
        const char c = t[i];
        // String literal: a doubled quote stays inside the string. The loop stops at the closing
        // quote, or at the end of the text when no closing quote comes.
        if (c == '"') {
            // Scans for the closing quote, stepping over doubled quotes.
            for (++i; i < t.size(); ++i)
                if (t[i] == '"' && !(i + 1 < t.size() && t[i + 1] == '"')) break;
                else if (t[i] == '"') ++i;
            // Steps past the closing quote.
            ++i;
            sheet.clear();
        } else if (c == '\'') {
            // A quoted name becomes the sheet only if '!' follows. Otherwise the quoted text is
            // skipped.
            std::string name;
            for (++i; i < t.size(); ++i) {
                if (t[i] == '\'' && i + 1 < t.size() && t[i + 1] == '\'') {
                    name += '\'';
                    ++i;
                } else if (t[i] == '\'') {
                    break;
                } else {
                    name += t[i];
                }
            }
            ++i;
            // A quoted name counts as a sheet only when '!' follows.
            if (i < t.size() && t[i] == '!') {
                sheet = std::move(name);
                ++i;
            }
        } else if (c == '[') {
            int depth = 0;
            for (; i < t.size(); ++i) {
                if (t[i] == '[') ++depth;
                // The matching ']' ends the bracketed part.
                if (t[i] == ']' && --depth == 0) break;
            }
            ++i;
            sheet.clear();
        } else if (c == '#') {
            // Word bytes, '/', '!' and '?' all belong to an error value.
            for (++i; i < t.size() && (word_char(t[i]) || t[i] == '/' || t[i] == '!' || t[i] == '?'); ++i) {
            }
            sheet.clear();
        } else if (word_char(c)) {
            // Reads a whole word. What follows it decides whether the word is a sheet prefix, the
            // first end of a block, or a single cell.
            const size_t end = word_at(i);
            const std::string_view w = t.substr(i, end - i);
            // A word followed by '!' is an unquoted sheet prefix.
            if (end < t.size() && t[end] == '!') {
                sheet = std::string(w);
                i = end + 1;
                continue;
            }
            TextReference ref;
            size_t next = end;
            bool found = false;
            // Both ends are read first as cells, then as whole rows. Example: "A1:B3" is a block
            // of cells, and "7:9" is a block of rows with col 0. "A:A" matches neither and is left
            // out.
            if (end < t.size() && t[end] == ':') {
                // A block of cells, or of whole rows.
                const size_t end2 = word_at(end + 1);
                const std::string_view w2 = t.substr(end + 1, end2 - end - 1);
                for (bool rows : {false, true})
                    if (!found && text_cell(w, i, rows, ref.first) && text_cell(w2, end + 1, rows, ref.last)) {
                        found = true;
                        next = end2;
                    }
            }
            // A word followed by '(' is a function name, even when it reads as a cell.
            if (!found && !(end < t.size() && t[end] == '(') && text_cell(w, i, false, ref.first)) {
                ref.last = ref.first;
                found = true;
            }
            // The sheet prefix read just before is attached to this reference.
            if (found) {
                ref.sheet = std::move(sheet);
                out.push_back(std::move(ref));
            }
            // Whether or not the word was a reference, the sheet prefix is used up.
            sheet.clear();
            i = next;
        } else {
            sheet.clear();
            ++i;
        }
    }
    return out;
}

}  // namespace

// Fills out row by row: row1 first, each row from col1 to col2. An inverted block gives an empty
// out.
void EvalContext::read_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2,
                             int32_t col2, std::vector<Variant>& out) {
    out.clear();
    // An inverted block gives an empty out.
    if (row2 < row1 || col2 < col1) return;
    // The product is taken in size_t so a large block does not overflow int.
    out.reserve(static_cast<size_t>(row2 - row1 + 1) * static_cast<size_t>(col2 - col1 + 1));
    for (int32_t r = row1; r <= row2; ++r)
        for (int32_t c = col1; c <= col2; ++c) out.push_back(cell_value(sheet, r, c));
}

// Reads the block in bands of rows so that each buffer holds about 65,536 cells. Empty and null
// cells are skipped, and visiting stops as soon as visit returns false.
void EvalContext::visit_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2,
                              int32_t col2, CellVisitor visit, void* state) {
    // An inverted block visits nothing.
    if (row2 < row1 || col2 < col1) return;
    // Example: 10 columns gives bands of 6,553 rows. A block wider than 65,536 columns gets bands
    // of one row.
    int32_t step = std::max(1, 65'536 / (col2 - col1 + 1));
    std::vector<Variant> buf;
    // r is 64-bit so that adding step near the row limit cannot overflow.
    for (int64_t r = row1; r <= row2; r += step) {
        // The last band ends at row2.
        int32_t last = static_cast<int32_t>(std::min<int64_t>(row2, r + step - 1));
        read_block(sheet, static_cast<int32_t>(r), col1, last, col2, buf);
        size_t k = 0;
        for (int32_t rr = static_cast<int32_t>(r); rr <= last; ++rr)
            for (int32_t c = col1; c <= col2; ++c, ++k)
                if (!buf[k].is_empty() && !buf[k].is_null() && !visit(state, rr, c, buf[k])) return;
    }
}

// This version always returns false.
bool EvalContext::column_numbers(const std::string&, int32_t, int32_t, int32_t, ColumnNumbers&) { return false; }

// Each default-constructed Formula shares one empty Impl. Nothing writes to it, because changes
// always go to a new copy.
Formula::Formula() {
    // The empty Impl is created once and shared.
    static const std::shared_ptr<const Impl> empty = std::make_shared<const Impl>();
    impl_ = empty;
}
// drow and dcol are a pending offset. They are applied only when moved() builds a new tree.
Formula::Formula(std::shared_ptr<const Impl> impl, int32_t drow, int32_t dcol)
    : impl_(std::move(impl)), drow_(drow), dcol_(dcol) {}

// Parses the text after an optional '='. On success the tree is kept. On failure the text is kept,
// with the '=' it needs.
Formula Formula::parse(std::string_view text) {
    auto f = std::make_shared<Impl>();
    std::string_view body = text;
    // A leading '=' is optional.
    if (!body.empty() && body[0] == '=') body.remove_prefix(1);
    // Reserves a first guess of one node for every three bytes, plus four.
    f->nodes.reserve(body.size() / 3 + 4);
    Parser parser(body, *f);
    // Empty text is never valid.
    if (!body.empty() && parser.run()) {
        f->valid = true;
        // Kept for as long as its cell holds it: no room beyond what it holds.
        f->nodes.shrink_to_fit();
        // Frees the spare capacity of args and strings too.
        f->args.shrink_to_fit();
        f->strings.shrink_to_fit();
    } else {
        // Nothing of a partial parse is kept.
        f->valid = false;
        f->nodes.clear();
        f->args.clear();
        f->strings.clear();
        // Kept as it was given, with its "=" (a file gives the text without it).
        f->source = text.empty() || text[0] == '=' ? std::string(text) : "=" + std::string(text);
    }
    // Wraps the result in a Formula.
    return Formula(std::move(f));
}

// Returns the name of the unsupported form that stopped a parse. The result is empty when the text
// parses, does not start with '=', or failed for any other reason.
std::string unsupported_form(std::string_view text) {
    // Only text that starts with '=' is checked.
    if (text.empty() || text[0] != '=') return {};
    Formula::Impl f;
    Parser parser(text.substr(1), f);
    // A successful parse has no unsupported form, even if one was recorded along the way.
    if (parser.run()) return {};
    // The parser's message, if it recorded one, else "".
    return parser.unsupported() ? parser.unsupported() : "";
}

// Example: "= sum( a1 ,2)" prints back as "=SUM(A1,2)", and "=foo(1)" as "=FOO(1)". The root is
// the last node.
std::string Formula::to_text() const {
    if (!impl_->valid) return impl_->source;
    // With a pending offset, the tree is first rebuilt with its references moved. A reference
    // moved off the sheet prints as #REF!.
    if (drow_ != 0 || dcol_ != 0) return moved().to_text();
    std::string out = "=";
    // The root is the last node.
    print(*impl_, static_cast<int>(impl_->nodes.size()) - 1, out);
    return out;
}

// Like to_text, but functions get the prefixes a file needs.
std::string Formula::file_text() const {
    if (!impl_->valid) return impl_->source;
    if (drow_ != 0 || dcol_ != 0) return moved().file_text();
    std::string out = "=";
    print(*impl_, static_cast<int>(impl_->nodes.size()) - 1, out, true);
    return out;
}

// True when the text parsed.
bool Formula::is_valid() const { return impl_->valid; }

// A formula is evaluable when it parsed and has no unknown names and no unknown functions.
bool Formula::evaluable() const {
    return impl_->valid && std::none_of(impl_->nodes.begin(), impl_->nodes.end(), [](const Node& n) {
               return n.kind == Kind::Name || (n.kind == Kind::Func && n.fn == Fn::Unknown);
           });
}

// Gives a Spanish message for the first cause found, or "" when the formula can be evaluated.
// Nodes are in children-first order, so an inner cause is reported before an outer one.
std::string Formula::unevaluable_reason() const {
    if (!impl_->valid) {
        // For text that did not parse, the reason is the parser's unsupported form when there is
        // one.
        const std::string form = unsupported_form(impl_->source);
        return form.empty() ? "su texto usa una forma que este programa no lee" : "usa " + form;
    }
    // The nodes are checked in children-first order.
    for (const Node& n : impl_->nodes) {
        if (n.kind == Kind::Func && n.fn == Fn::Unknown)
            return "usa la función " + impl_->strings[static_cast<size_t>(n.str)] + ", que este programa no calcula";
        if (n.kind == Kind::Name)
            return "usa el nombre " + impl_->strings[static_cast<size_t>(n.str)] + ", que este programa no calcula";
    }
    return {};
}

// True when the formula calls a table function marked volatile_.
bool Formula::is_volatile() const {
    return std::any_of(impl_->nodes.begin(), impl_->nodes.end(), [](const Node& n) {
        return n.kind == Kind::Func && n.fn >= Fn::Table && detail::table_function(n.fn).volatile_;
    });
}

// Counts distinct references. Two references match when sheet index, corners and '$' flags are all
// equal. The pending offset is not applied. Each single cell adds to cells. Each block adds to
// blocks, plus one entry for each of its columns when it spans fewer than wide columns, or a
// single entry otherwise.
Formula::References Formula::distinct_references(int32_t wide) const {
    // Each tuple holds the sheet string index, the four corners and the '$' flags.
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t>> seen;
    for (const Node& n : impl_->nodes)
        if (n.kind == Kind::Ref || n.kind == Kind::Range) seen.emplace_back(n.str, n.r1, n.c1, n.r2, n.c2, n.abs);
    // Sorting brings equal references together, so unique removes the duplicates.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    References out;
    // Each distinct reference is counted once.
    for (const auto& [sheet, r1, c1, r2, c2, abs] : seen) {
        if (r1 == r2 && c1 == c2) {
            ++out.cells;
            continue;
        }
        ++out.blocks;
        // Example with wide 8: A1:C9 spans 2 columns and adds 3 entries. A1:Z9 spans 25 and adds
        // 1.
        const int32_t across = std::abs(c2 - c1);
        // A block narrower than wide counts one entry per column, else one.
        out.block_entries += across < wide ? static_cast<size_t>(across) + 1 : 1;
    }
    return out;
}

// Estimates the heap bytes the tree holds. Texts of up to 15 bytes are counted as held inside the
// string, and longer ones by their capacity plus the terminator.
size_t Formula::tree_bytes() const {
    // Each block the allocator hands out takes 16 bytes of its own besides; the tree is one
    // block with its count of uses, and one for each list and long text it holds.
    constexpr size_t kBlock = 16;
    // Counts nothing for an empty request.
    const auto block = [](size_t bytes) { return bytes == 0 ? 0 : bytes + kBlock; };
    // The make_shared block holds the Impl and its use counts. Vectors are counted by capacity,
    // not size, so shrink_to_fit in parse reduces this figure.
    size_t bytes = block(sizeof(Impl) + kBlock) + block(impl_->source.size() > 15 ? impl_->source.capacity() + 1 : 0) +
                   block(impl_->nodes.capacity() * sizeof(Node)) + block(impl_->args.capacity() * sizeof(int32_t)) +
                   block(impl_->strings.capacity() * sizeof(std::string));
    // Adds each long string's own heap block.
    for (const std::string& s : impl_->strings) bytes += block(s.size() > 15 ? s.capacity() + 1 : 0);
    return bytes;
}

// False when the text did not parse, or when the pending offset would push any reference off the
// sheet.
bool Formula::moves_whole() const {
    if (!impl_->valid) return false;
    int32_t r1, c1, r2, c2;
    for (const Node& n : impl_->nodes)
        if ((n.kind == Kind::Ref || n.kind == Kind::Range) && !detail::moved_reference(n, drow_, dcol_, r1, c1, r2, c2))
            return false;
    return true;
}

// Lists each reference with its corners ordered. For a parsed formula, the pending offset is
// applied.
std::vector<RangeRef> Formula::references() const {
    std::vector<RangeRef> refs;
    // For text that did not parse, the references are found by scanning the text.
    if (!impl_->valid) {
        // The references its text names, so that it moves with the cells as the others do.
        for (const TextReference& t : text_references(impl_->source)) {
            RangeRef r;
            r.sheet = t.sheet;
            // The corners are ordered here, because the scanner keeps them as written.
            r.row1 = std::min(t.first.row, t.last.row);
            r.row2 = std::max(t.first.row, t.last.row);
            // A block of whole rows (col 0) spans every column, 1 to kMaxCols.
            r.col1 = t.first.col == 0 ? 1 : std::min(t.first.col, t.last.col);
            r.col2 = t.first.col == 0 ? kMaxCols : std::max(t.first.col, t.last.col);
            refs.push_back(std::move(r));
        }
        return refs;
    }
    // Each Ref or Range node gives one RangeRef.
    for (const Node& n : impl_->nodes) {
        if (n.kind != Kind::Ref && n.kind != Kind::Range) continue;
        RangeRef r;
        // Leaves out references the pending offset pushes off the sheet.
        if (!detail::moved_reference(n, drow_, dcol_, r.row1, r.col1, r.row2, r.col2)) continue;  // #REF!
        if (n.str >= 0) r.sheet = impl_->strings[static_cast<size_t>(n.str)];
        refs.push_back(std::move(r));
    }
    return refs;
}

// Shifts references on sheet so they follow count rows inserted at at_row. own_sheet stands in for
// references that have no sheet prefix. A count of zero or less changes nothing.
Formula Formula::with_rows_inserted(const std::string& own_sheet, const std::string& sheet,
                                    int32_t at_row, int32_t count) const {
    // Inserting no rows changes nothing.
    if (count <= 0) return *this;
    // For text that did not parse, row numbers are rewritten in the text itself.
    if (!impl_->valid) {
        // Its text is rewritten: each row number at or below the insertion moves down, and a
        // reference pushed off the sheet becomes #REF!, as in a parsed formula.
        std::string text = impl_->source;
        // The scanner finds the references and their positions in the text.
        const std::vector<TextReference> refs = text_references(text);
        // References are rewritten from last to first, so edits later in the text do not shift the
        // positions of earlier ones.
        for (auto t = refs.rbegin(); t != refs.rend(); ++t) {
            // Only references on the sheet that received the rows are changed. Sheet names are
            // compared without regard to case.
            if (!text::same_name(t->sheet.empty() ? own_sheet : t->sheet, sheet)) continue;
            // Example: with 2 rows inserted at row 5, a bottom row at kMaxRows - 1 would go past
            // the last row, so the whole reference becomes "#REF!".
            if (std::max<int64_t>(t->first.row, t->last.row) >= at_row &&
                std::max<int64_t>(t->first.row, t->last.row) + count > kMaxRows) {
                // Replaces the reference from its first byte through its last byte.
                text.replace(t->first.begin, t->last.end - t->first.begin, "#REF!");
                continue;
            }
            // The block's last end first, so that the first's place in the text holds.
            if (t->last.begin != t->first.begin && t->last.row >= at_row)
                text.replace(t->last.digits, t->last.end - t->last.digits, std::to_string(t->last.row + count));
            // A row above at_row is left alone. So "A3:A8" with 2 rows at row 5 becomes "A3:A10",
            // and the block grows.
            if (t->first.row >= at_row)
                text.replace(t->first.digits, t->first.end - t->first.digits, std::to_string(t->first.row + count));
        }
        // Unchanged text keeps this Formula. Changed text is parsed again.
        return text == impl_->source ? *this : parse(text);
    }
    // Any pending offset is applied first, so the rows are shifted in real positions.
    if (drow_ != 0 || dcol_ != 0) return moved().with_rows_inserted(own_sheet, sheet, at_row, count);
    const Impl& f = *impl_;
    // References without a sheet prefix belong to own_sheet.
    auto on_sheet = [&](const Node& n) {
        const std::string& s = n.str >= 0 ? f.strings[static_cast<size_t>(n.str)] : own_sheet;
        return text::same_name(s, sheet);
    };
    // A reference moves when its bottom row is at or below at_row. A block that straddles at_row
    // therefore stretches.
    auto moves = [&](const Node& n) {
        return (n.kind == Kind::Ref || n.kind == Kind::Range) && n.r2 >= at_row && on_sheet(n);
    };
    bool any = false;
    // Checks for any reference that moves, so nothing is copied when none does.
    for (const Node& n : f.nodes) any = any || moves(n);
    // No reference is affected, so this Formula is returned as it is.
    if (!any) return *this;
    // The shared tree is never changed. The shift is made on a copy.
    auto copy = std::make_shared<Impl>(f);
    for (Node& n : copy->nodes) {
        if (!moves(n)) continue;
        // The '$' flags are ignored. An inserted row moves fixed references too.
        int64_t r1 = n.r1 >= at_row ? int64_t{n.r1} + count : n.r1;
        // r2 is known to be at or after at_row here.
        int64_t r2 = int64_t{n.r2} + count;
        // A reference pushed past the last row becomes #REF!. Only the bottom row can pass first.
        if (r2 > kMaxRows) {
            n.kind = Kind::BadRef;
            continue;
        }
        n.r1 = static_cast<int32_t>(r1);
        n.r2 = static_cast<int32_t>(r2);
    }
    return Formula(std::move(copy));
}

namespace detail {

// Works out the four corners of reference n after moving it drow rows and dcol columns. Corners
// with '$' stay fixed. Returns false when any corner would leave the sheet.
bool moved_reference(const Node& n, int32_t drow, int32_t dcol, int32_t& r1, int32_t& c1, int32_t& r2, int32_t& c2) {
    // With no offset the stored corners are copied unchanged.
    if (drow == 0 && dcol == 0) {
        r1 = n.r1, c1 = n.c1, r2 = n.r2, c2 = n.c2;
        return true;
    }
    // bad records that a corner went off the sheet.
    bool bad = false;
    // Each corner is moved in 64 bits and checked against 1 to limit. Any corner outside that
    // range sets bad.
    auto move = [&bad](int32_t v, bool fixed, int32_t by, int32_t limit) {
        int64_t r = fixed ? v : int64_t{v} + by;
        if (r < 1 || r > limit) bad = true;
        return static_cast<int32_t>(r);
    };
    // The parser sets only the corner-1 flags for one cell.
    const bool single = n.kind == Kind::Ref;  // one cell: its one corner's flags hold for both
    const int32_t a = move(n.r1, n.abs & kAbsRow1, drow, kMaxRows);
    const int32_t b = move(n.c1, n.abs & kAbsCol1, dcol, kMaxCols);
    const int32_t c = move(n.r2, n.abs & (single ? kAbsRow1 : kAbsRow2), drow, kMaxRows);
    const int32_t d = move(n.c2, n.abs & (single ? kAbsCol1 : kAbsCol2), dcol, kMaxCols);
    if (bad) return false;
    // A fixed corner and a moved corner can cross, so the corners are ordered again. Example:
    // A3:A$5 moved down 4 rows gives A7 and A5, stored as A5:A7.
    r1 = std::min(a, c), r2 = std::max(a, c);
    c1 = std::min(b, d), c2 = std::max(b, d);
    return true;
}

}  // namespace detail

// Builds a tree with the pending offset applied, turning references pushed off the sheet into
// BadRef. For text that did not parse, or with no offset, the tree is shared as it is.
Formula Formula::moved() const {
    // Shares the tree when there is nothing to apply.
    if (!impl_->valid || (drow_ == 0 && dcol_ == 0)) return Formula(impl_);
    auto copy = std::make_shared<Impl>(*impl_);
    for (Node& n : copy->nodes) {
        if (n.kind != Kind::Ref && n.kind != Kind::Range) continue;
        int32_t r1, c1, r2, c2;
        if (!detail::moved_reference(n, drow_, dcol_, r1, c1, r2, c2)) {
            n.kind = Kind::BadRef;
            continue;
        }
        n.r1 = r1, n.c1 = c1, n.r2 = r2, n.c2 = c2;
    }
    return Formula(std::move(copy));
}

// Returns this formula with drow and dcol pending. When an offset is already pending, it is
// applied first and the new offset is then set.
Formula Formula::translated(int32_t drow, int32_t dcol) const {
    // Text that did not parse, or a zero move, gives the same formula.
    if (!impl_->valid || (drow == 0 && dcol == 0)) return *this;
    // A reference moved off the sheet stays #REF! however far it is moved back: a moved
    // formula's tree is built before it moves again.
    if (drow_ != 0 || dcol_ != 0) return moved().translated(drow, dcol);
    // The tree is shared, and only the offset is recorded.
    return Formula(impl_, drow, dcol);
}

// Writes a column's letters and returns the end of what it wrote. Out-of-range columns write
// nothing. Example: 28 gives "AB", 26 gives "Z", 27 gives "AA".
char* write_column_name(char* out, int32_t col) {
    // Out of range: nothing is written.
    if (col < 1 || col > kMaxCols) return out;
    char buf[4];
    int n = 0;
    // Bijective base 26: col - 1 makes Z come out as 25 rather than as a carry. The letters come
    // out last-first, and are written in reverse below.
    while (col > 0) {
        int32_t rem = (col - 1) % 26;
        buf[n++] = static_cast<char>('A' + rem);
        col = (col - 1) / 26;
    }
    while (n > 0) *out++ = buf[--n];
    return out;
}

// Writes x as the shortest decimal text that reads back as the same double. Whole numbers and
// amounts in cents below 10^13 take a quick path. Every other value, negative zero included, goes
// to std::to_chars. out needs room for at least 24 characters.
char* write_number(char* out, double x) {
    // Below 10^13 a whole number or an amount of cents is n / 100 for an integer n of at most 15
    // digits. When n / 100 gives x back, that decimal is the one text of its length or shorter
    // reading back as x (two decimals of up to 15 digits never read back as one double), so it
    // is the shortest text; only its layout is chosen here.
    if (x > -1e13 && x < 1e13 && !(x == 0 && std::signbit(x))) {
        // Rounded to the nearest integer (halves away from zero); a wrong guess fails the check below.
        const auto n = static_cast<int64_t>(x * 100 + (x < 0 ? -0.5 : 0.5));
        // Example: 12.5 gives n = 1250, and 1250 / 100 == 12.5, so the quick path applies.
        if (static_cast<double>(n) / 100 == x) {
            // Works on the magnitude, with the sign written separately.
            uint64_t m = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
            if (n < 0) *out++ = '-';
            // Example: 12.5 gives whole 12 and frac 50, written "12.5". 0.07 gives "0.07".
            const uint64_t whole = m / 100, frac = m % 100;
            // With cents, the fixed form is written.
            if (frac != 0) {
                // Fixed is always shorter here than the exponent form ("d.dde+XX").
                out = std::to_chars(out, out + 20, whole).ptr;
                *out++ = '.';
                *out++ = static_cast<char>('0' + frac / 10);
                if (frac % 10 != 0) *out++ = static_cast<char>('0' + frac % 10);
                return out;
            }
            // digits holds the whole number, of up to 13 digits.
            char digits[20];
            // d is the count of digits.
            const auto d = static_cast<int>(std::to_chars(digits, digits + sizeof digits, whole).ptr - digits);
            // Example: 120000 gives d 6 and k 2, and 6 <= 7, so it is written plainly. 10^12 gives
            // d 13 and k 1, and 13 > 5, so it is written "1e+12".
            int k = d;  // significant digits, without the trailing zeros
            while (k > 1 && digits[k - 1] == '0') --k;
            // "d.ddde+XX" against the plain digits; a tie goes to the plain digits.
            if (d <= k + (k > 1 ? 1 : 0) + 4) return std::copy_n(digits, d, out);
            *out++ = digits[0];
            // A mantissa of one digit has no decimal point.
            if (k > 1) {
                *out++ = '.';
                out = std::copy_n(digits + 1, k - 1, out);
            }
            *out++ = 'e';
            *out++ = '+';
            *out++ = static_cast<char>('0' + (d - 1) / 10);
            *out++ = static_cast<char>('0' + (d - 1) % 10);
            // The exponent d - 1 is at most 12, so two digits always suffice.
            return out;
        }
    }
    // std::to_chars with no format gives the shortest text that reads back to x.
    return std::to_chars(out, out + 24, x).ptr;
}

// Returns "" for a column outside 1 to kMaxCols.
std::string column_name(int32_t col) {
    // Three letters at most.
    char buf[4];
    return std::string(buf, write_column_name(buf, col));
}

// Reads text as one cell or block, such as "Hoja1!$A$1:B3". The text has no leading '='. Anything
// more than one reference, such as "A1+1", gives nullopt. The corners come out ordered, and the
// '$' flags are dropped.
std::optional<RangeRef> parse_address(std::string_view text) {
    Formula::Impl f;
    Parser parser(text, f);
    // Empty text, or text that does not parse, gives nullopt.
    if (text.empty() || !parser.run()) return std::nullopt;
    // The root, which is the last node pushed, must itself be the reference.
    const Node& n = f.nodes.back();
    // Any root that is not a single reference gives nullopt.
    if (n.kind != Kind::Ref && n.kind != Kind::Range) return std::nullopt;
    RangeRef r;
    if (n.str >= 0) r.sheet = f.strings[static_cast<size_t>(n.str)];
    r.row1 = n.r1;
    r.col1 = n.c1;
    r.row2 = n.r2;
    r.col2 = n.c2;
    return r;
}

}  // namespace korvel::xl::calc
