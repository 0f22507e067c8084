#pragma once
// Internals shared by the calculator's units: the parsed form of a formula and small
// numeric and text helpers. Not part of the layer's surface.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/xl/calc/calc.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::xl::calc::detail {

enum class Kind : uint8_t {
    Number, String, Bool, Error, Name, Missing,  // leaves
    Ref, Range, BadRef,                          // references (BadRef prints #REF!)
    Paren, Neg, Plus, Percent,                   // one operand (a)
    Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge,  // two operands (a, b)
    Func                                         // args[a .. a+b)
};

enum class Fn : uint8_t {
    Unknown, Sum, Round, RoundUp, RoundDown, Abs, If, And, Or, Not, Max, Min, Count, CountA,
    CountIf, SumIf, SumProduct, Int, Mod, Len, Left, Right, Mid, Trim, Upper, Value, Text,
    IfError, IsBlank, IsNumber, IsError, Average, Concatenate, True, False,
    Table  // the first of the functions of table_functions(): Table + its index there
};

inline bool is_binary(Kind k) { return k >= Kind::Add && k <= Kind::Ge; }

// Absolute flags of a reference's two corners.
enum : uint8_t { kAbsRow1 = 1, kAbsCol1 = 2, kAbsRow2 = 4, kAbsCol2 = 8 };

struct Node {
    Kind kind = Kind::Missing;
    Fn fn = Fn::Unknown;
    uint8_t abs = 0;
    int32_t a = -1, b = -1;  // operands, or first argument slot and argument count
    int32_t str = -1;        // text of a String, Name or unknown function; sheet of a reference
    int32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    double num = 0;          // Number value; Bool 0/1; Error code; Func: 1 when its argument count is wrong
};

// The corners of reference node `n` after a move of `drow` rows and `dcol` columns (its
// absolute parts stay), ordered; false when a corner leaves the sheet (the reference is then
// #REF!).
bool moved_reference(const Node& n, int32_t drow, int32_t dcol, int32_t& r1, int32_t& c1, int32_t& r2, int32_t& c2);

}  // namespace korvel::xl::calc::detail

namespace korvel::xl::calc {

struct Formula::Impl {
    std::string source;                 // the text as given when it did not parse
    bool valid = false;
    std::vector<detail::Node> nodes;    // children before parents; the root is last
    std::vector<int32_t> args;          // argument node indexes of function calls
    std::vector<std::string> strings;   // literals, names, sheet names
};

}  // namespace korvel::xl::calc

namespace korvel::xl::calc::detail {

// Rounds to `digits` decimals (negative: tens, hundreds, ...) as the spreadsheet does: on the
// value's 15 significant decimal digits when the places lie within them (2.675 -> 2.68), on the
// digits that give back the double when finer (1000000000000.456 -> 1000000000000.46), so that
// no magnitude is left unrounded. mode 0 half away from zero, 1 away from zero, -1 toward zero.
double round_decimal(double x, int digits, int mode);
// The text of v >= 0 with `decimals` places ("%.*f" without its binary noise): rounded half up on
// its 15 significant digits, places beyond those shown as zeros (1E+300 -> "1000...000.00").
std::string fixed_decimals(double v, int decimals);
// The value rounded to 15 significant decimal digits (229.99999999999997 -> 230).
double snap15(double x);
// The whole number a count, a place or an index stands for: the value's 15 significant digits
// truncated toward zero, so that 0.3/0.1 (2.9999999999999996) counts as 3, as it shows.
double whole(double x);

// Upper-case of UTF-8 text over ASCII and the Windows-1252 letters (á -> Á, ñ -> Ñ, œ -> Œ).
std::string upper_utf8(std::string_view s);
// Spreadsheet ordering of two texts: by letters without regard to case or accents first
// (symbols < digits < letters; "ñ" between "n" and "o"), then accents; negative, 0 or positive.
int compare_text(std::string_view a, std::string_view b);
// Number of characters (code points) of UTF-8 text, and the byte offset of character `n`.
size_t utf8_length(std::string_view s);
size_t utf8_offset(std::string_view s, size_t n);

// Reads a whole text as a number the way arithmetic coerces text ("1,234.5", " 5 ", "10%",
// "31/12/2008", "2008-12-31", "12:30", "$5"); false when it is not one.
bool text_to_number(std::string_view s, double& out);
// The text a number gives in "&" and text functions: up to 15 significant digits, no grouping.
std::string number_text(double d);
// Whether the value counts as a number (numeric subtypes and dates), and its value.
bool numeric_value(const Variant& v, double& out);
// Serial date <-> calendar day (serial 1 = 31/12/1899 +1, OLE epoch 30/12/1899).
bool serial_to_ymd(double serial, int& y, int& m, int& d);
double ymd_to_serial(int y, int m, int d);

// Values as operators and functions take them. A number: blanks 0, booleans 1 and 0, text
// read as a number (else #VALUE!); text: numbers as "&" writes them, booleans "TRUE"/"FALSE";
// a boolean: numbers other than 0, "TRUE"/"FALSE". An error value goes to `err`; false then.
bool coerce_number(const Variant& v, double& out, Variant& err);
bool coerce_text(const Variant& v, std::string& out, Variant& err);
bool coerce_bool(const Variant& v, bool& out, Variant& err);
// Numbers equal to 15 significant digits, as comparisons find them.
bool close_enough(double a, double b);
// A result without negative zero; a non-finite one (an overflow) is #NUM!.
double clean(double r);
Variant finite(double r);
// Text built by a formula: #VALUE! past what a cell holds.
Variant text_result(std::string text);

// An intermediate result of evaluation: a single value, a reference to a block of cells, or an
// array (its rows in r2, its columns in c2).
struct Val {
    enum class Tag : uint8_t { Scalar, Range, Array } tag = Tag::Scalar;
    Variant v;
    const std::string* sheet = nullptr;
    int32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    std::vector<Variant> arr;

    Val() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    Val(T&& value) : v(std::forward<T>(value)) {}
    int64_t rows() const { return tag == Tag::Array ? r2 : int64_t{r2} - r1 + 1; }
    int64_t cols() const { return tag == Tag::Array ? c2 : int64_t{c2} - c1 + 1; }
    bool is_error() const { return tag == Tag::Scalar && v.is_error(); }
};

// What a function of table_functions() sees of its call. Arguments are evaluated when asked
// for, so that IFS, CHOOSE and IFNA evaluate only the branch they take.
class Args {
public:
    virtual ~Args() = default;
    virtual int count() const = 0;
    // Whether argument k is left out (past the end, or empty as in "F(1,,2)").
    virtual bool missing(int k) const = 0;
    // Argument k evaluated: a block stays a Range (array: operators over blocks cell by cell).
    virtual Val value(int k, bool array = false) = 0;
    // Argument k as one value (a block meets the formula's row or column, as for operators).
    virtual Variant scalar(int k) = 0;
    // A Range or Array value as one value, the same way.
    virtual Variant to_scalar(const Val& v) = 0;
    // Calls f(value) for every value of a Range (only the cells that exist), Array or Scalar,
    // row by row, until f returns false.
    virtual void each(const Val& v, bool (*f)(void* state, const Variant& x), void* state) = 0;
    // A Range or Scalar made an Array; false, with v an error, when the block is too large.
    virtual bool materialize(Val& v) = 0;
    // Cell (row, col) of a Range or Array, 0-based within it; Empty when blank.
    virtual Variant at(const Val& v, int64_t row, int64_t col) = 0;
    // The formula's own cell (0 when evaluated away from a cell).
    virtual int32_t row() const = 0;
    virtual int32_t col() const = 0;
    virtual EvalContext& ctx() = 0;

    // Helpers over the above.
    template <class F>
    void for_each(const Val& v, F&& f) {
        each(v, [](void* s, const Variant& x) { return (*static_cast<F*>(s))(x); }, &f);
    }
    // Calls f(row, col, value) for every cell of a Range that exists, row by row, until f
    // returns false.
    template <class F>
    void for_each_cell(const Val& v, F&& f) {
        ctx().visit_block(*v.sheet, v.r1, v.c1, v.r2, v.c2,
                          [](void* s, int32_t r, int32_t c, const Variant& x) { return (*static_cast<F*>(s))(r, c, x); },
                          &f);
    }
};

// A function the calculator knows beyond the core set: its name, the argument counts the
// spreadsheet accepts, and what computes it. `prefix` names the functions a file spells with
// "_xlfn." (those later than the format's first edition). `volatile_` functions (TODAY, NOW)
// are calculated again on opening and on every change.
struct TableFunction {
    const char* name;
    uint8_t min_args, max_args;
    Val (*call)(Args&);
    bool prefix = false;
    bool volatile_ = false;
};
std::span<const TableFunction> table_functions();
inline const TableFunction& table_function(Fn fn) {
    return table_functions()[static_cast<size_t>(fn) - static_cast<size_t>(Fn::Table)];
}

// Functions of the table that read the workbook through the criteria matcher or the lookup
// cache of a recalculation (evaluate.cpp): SUMIFS, COUNTIFS, AVERAGEIF(S), MAXIFS, MINIFS
// (`what`: 0 sum, 1 count, 2 average, 3 max, 4 min; `single`: the AVERAGEIF form, range first,
// criterion, then the block averaged), and the exact and sorted lookups of VLOOKUP, HLOOKUP,
// MATCH and LOOKUP.
Val criteria_function(Args& a, int what, bool single);
// Position (0-based) of `key` in the one-row or one-column block `v`: match_type 0 exact (text
// with wildcards), 1 the last value <= key in an ascending block, -1 the last >= key in a
// descending one. -1 when not found.
int64_t lookup_position(Args& a, const Val& v, const Variant& key, int match_type);
// The spreadsheet's wildcard match ("*", "?", "~") of a whole text, without regard to case;
// `work` grows by the steps taken.
bool wildcard_match(std::string_view pattern, std::string_view text, uint64_t& work);
// Order of two values as lookups and comparisons see them (numbers < text < booleans); text
// without regard to case.
int compare_values(const Variant& a, const Variant& b);

}  // namespace korvel::xl::calc::detail
