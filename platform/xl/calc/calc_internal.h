#pragma once
// Internals shared by the calculator's units: the parsed form of a formula and small
// numeric and text helpers. Not part of the layer's surface.
#include <cstdint>
#include <string>
#include <string_view>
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
    IfError, IsBlank, IsNumber, IsError, Average, Concatenate, True, False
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

}  // namespace korvel::xl::calc::detail
