// Formulas over arrays against LibreOffice: a seeded generator writes formulas whose blocks are
// taken element by element (inside SUMPRODUCT, in one-cell and block array formulas) and plain
// ones where a block meets the formula's row, each in a row where the block's cell of that row
// would give another value. The plain ones are typed here, the array formulas come in the file
// as another program writes them; the workbook is calculated, saved and opened again, and
// LibreOffice, recalculating the same file, must show the same values.
//
// KORVEL_ARRAYS_SEED sets the seed (1 unless set; "random" draws one) and KORVEL_ARRAYS_COUNT the
// number of formulas (320); KORVEL_ARRAYS_KEEP names a file to keep the workbook in, for a look
// at a disagreement. The suite's seed is fixed so that a run fails only on a change of the
// code; seeds not yet agreed with LibreOffice are found by runs with "random".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/xl/application.h"
#include "scratch.h"
#include "testing/libreoffice_files.h"
#include "testing/run_quiet.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

constexpr int kTableRows = 20;  // the blocks lookups and criteria search: rows 1 to 20

using korvel::testing::on_path;
using korvel::testing::read_csv;
using korvel::testing::xml_escaped;

// Formulas over the rows first..last of the data columns, which hold data in every row a
// formula reads (a blank read as a date or a number differs between the format's 1900 calendar
// and LibreOffice's, and VALUE("") between their errors): A small whole numbers, B amounts,
// C short texts ending in a digit, D numbers, texts and blanks, E dates.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Whether the formulas made are plain ones, where a block meets the formula's row: the
    // functions LibreOffice computes on one value even over arrays (QUOTIENT, EDATE, EOMONTH)
    // are made only there, and SMALL with a block of ranks only elsewhere (see kDisagreements).
    bool plain = false;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    std::string number(int first, int last, int depth) {
        auto col = [&](const char* c) {
            return std::string(c) + std::to_string(first) + ":" + c + std::to_string(last);
        };
        const int len = last - first + 1;
        if (depth <= 0) return pick(2) ? col("A") : col("B");
        const int d = depth - 1;
        const std::string table = "$" + std::to_string(kTableRows);
        switch (pick(50)) {
            case 0: return col("A");
            case 1: return col("B");
            case 2: return "(" + number(first, last, d) + "+-*"[pick(3)] + number(first, last, d) + ")";
            case 3: return "(" + number(first, last, d) + "/" + std::to_string(2 + pick(5)) + ")";
            case 4: return "ABS(" + number(first, last, d) + ")";
            case 5: return "ROUND(" + on_cents(number(first, last, d)) + "," + std::to_string(pick(3)) + ")";
            case 6: return "INT(" + number(first, last, d) + ")";
            case 7: return "MOD(" + on_cents(number(first, last, d)) + "," + std::to_string(2 + pick(4)) + ")";
            case 8: return "LEN(" + text(first, last, d) + ")";
            case 9: return "N(" + col("A") + ")";
            case 10: {  // deciding element by element, or by one value for the whole block
                const std::string c = pick(3) ? condition(first, last, d)
                                              : "(MAX(" + col("A") + ")>" + std::to_string(3 + pick(7)) + ")";
                return "IF(" + c + "," + number(first, last, d) + "," +
                       (pick(2) ? number(first, last, d) : std::to_string(pick(9))) + ")";
            }
            case 11: return "--(" + condition(first, last, d) + ")";
            case 12: return std::string(pick(2) ? "MONTH(" : "DAY(") + col("E") + ")";
            case 13: return "ROW(" + col("A") + ")";
            case 14: return "COUNTIF($C$1:$C$" + std::to_string(kTableRows) + "," + col("C") + ")";
            case 15:
                return "SUMIF($A$1:$A$" + std::to_string(kTableRows) + "," + col("A") + ",$B$1:$B$" +
                       std::to_string(kTableRows) + ")";
            case 16:
                return "IFERROR(1/(" + col("A") + "-" + std::to_string(1 + pick(5)) + ")," + std::to_string(pick(9)) +
                       ")";
            case 17: return "VLOOKUP(" + col("A") + ",$A$1:$B$" + std::to_string(kTableRows) + ",2,0)";
            case 18: return "MATCH(" + col("A") + ",$A$1:$A$" + std::to_string(kTableRows) + ",0)";
            case 19:
                return "LARGE($B$1:$B$" + std::to_string(kTableRows) + ",ROW($A$1:$A$" + std::to_string(len) + "))";
            case 20: return "VALUE(RIGHT(" + col("C") + ",1))";
            case 21: return "SIGN(" + number(first, last, d) + ")";
            case 22: return "SQRT(ABS(" + number(first, last, d) + "))";
            case 23:
                return "CHOOSE(" + std::to_string(1 + pick(2)) + "," + number(first, last, d) + "," +
                       number(first, last, d) + ")";
            case 24:
                return "INDEX($B$1:$B$" + std::to_string(kTableRows) + ",ROW($A$1:$A$" + std::to_string(len) + "))";
            case 25:  // one value, never an error: that would meet another argument's size (kDisagreements)
                return "MAX(IFERROR(" + number(first, last, d) + ",0)," + std::to_string(pick(5)) + ")";
            case 26:
                return std::string(pick(2) ? "ROUNDUP(" : "ROUNDDOWN(") + on_cents(number(first, last, d)) + "," +
                       std::to_string(pick(2)) + ")";
            case 27: return std::string(pick(2) ? "CEILING(" : "FLOOR(") + "ABS(" + number(first, last, d) + "),0.5)";
            case 28: return "TRUNC(" + on_cents(number(first, last, d)) + ",1)";
            case 29: return std::string(pick(2) ? "EVEN(" : "ODD(") + number(first, last, d) + ")";
            case 30:
                if (!plain) return col("A");
                return "QUOTIENT(" + number(first, last, d) + "," + std::to_string(2 + pick(3)) + ")";
            case 31: return "POWER(" + col("A") + "," + std::to_string(pick(3)) + ")";
            case 32:
                return "SUMIFS($B$1:$B" + table + ",$A$1:$A" + table + ",\">\"&" + col("A") + ",$C$1:$C" + table +
                       ",\"<>\"&" + col("C") + ")";
            case 33: return "COUNTIFS($A$1:$A" + table + "," + col("A") + ",$B$1:$B" + table + ",\">0\")";
            case 34: return "IFERROR(AVERAGEIF($A$1:$A" + table + "," + col("A") + ",$B$1:$B" + table + "),0)";
            case 35:
                return std::string(pick(2) ? "MAXIFS(" : "MINIFS(") + "$B$1:$B" + table + ",$A$1:$A" + table +
                       ",\"<=\"&" + col("A") + ")";
            case 36:
                if (plain) return col("B");
                return "SMALL($B$1:$B" + table + "," + col("A") + ")";
            case 37: return "RANK(" + col("A") + ",$A$1:$A$400)";  // every number of A is there
            case 38: return std::string(pick(2) ? "YEAR(" : "WEEKDAY(") + col("E") + ")";
            case 39:
                if (!plain) return col("E") + "-1";
                return "MONTH(EOMONTH(" + col("E") + "," + std::to_string(pick(5)) + "))";
            case 40:
                if (!plain) return "DAY(" + col("E") + ")";
                return "DAY(EDATE(" + col("E") + ",1))";
            case 41: return "DAY(DATE(2009," + col("A") + ",1)+" + col("A") + ")";
            case 42: return "CODE(MID(" + col("C") + "," + std::to_string(1 + pick(3)) + ",1))";  // never empty
            case 43:
                return std::string(pick(2) ? "FIND(" : "SEARCH(") + "\"" + "xyz"[pick(3)] + "\"," +
                       text(first, last, d) + "&\"xyz\")";
            case 44: return "IFNA(MATCH(" + col("C") + ",$C$1:$C" + table + ",0),0)";
            case 45:  // the last row past k, or the first: always found, so never an error (kDisagreements)
                return "LOOKUP(2,1/((" + col("A") + ">" + std::to_string(pick(9)) + ")+(ROW(" + col("A") + ")=" +
                       std::to_string(first) + ")>0)," + col("B") + ")";
            case 46:
                return std::string(pick(2) ? "INDEX(" : "LARGE(") + "$B$1:$B" + table + "," + noisy(col("A")) + ")";
            case 47: return "DAY(DATE(2009," + noisy(col("A")) + "," + noisy(col("A")) + "))";
            case 48: {  // the rounding functions of a whole number with noise (a remainder keeps the noise,
                        // which sums would add otherwise than LibreOffice: held to 9 places)
                static const char* rounding[] = {"ROUND(MOD(%,4),9)", "INT(%)",     "TRUNC(%)",     "ROUNDDOWN(%,0)",
                                                 "ROUNDUP(%,0)",      "EVEN(%)",    "ODD(%)",       "FLOOR(%,1)",
                                                 "CEILING(%,1)",      "ROUND(MOD(%,3),9)"};
                std::string f = rounding[pick(10)];
                return f.replace(f.find('%'), 1, noisy(col("A")));
            }
            default:
                return "IFS(" + condition(first, last, d) + "," + number(first, last, d) + ",TRUE," +
                       std::to_string(pick(9)) + ")";
        }
    }

    std::string text(int first, int last, int depth) {
        auto col = [&](const char* c) {
            return std::string(c) + std::to_string(first) + ":" + c + std::to_string(last);
        };
        if (depth <= 0) return col("C");
        const int d = depth - 1;
        switch (pick(20)) {
            case 0: return col("C");
            case 1: return "LEFT(" + text(first, last, d) + ",1)";
            case 2: return "RIGHT(" + text(first, last, d) + ",1)";
            case 3: return "MID(" + text(first, last, d) + ",2,1)";
            case 4: return "UPPER(" + text(first, last, d) + ")";
            case 5: return "TRIM(" + text(first, last, d) + ")";
            case 6: return "(" + text(first, last, d) + "&\"z\")";
            case 7: return "TEXT(" + on_cents(number(first, last, d)) + ",\"0.00\")";
            case 8: return "SUBSTITUTE(" + text(first, last, d) + ",\"x\",\"w\")";
            case 9: return "CONCATENATE(" + text(first, last, d) + ",\"-\")";
            case 10: return "IF(" + condition(first, last, d) + "," + text(first, last, d) + ",\"n\")";
            case 11: return "(" + col("D") + "&\"\")";
            case 12: return std::string(pick(2) ? "LOWER(" : "PROPER(") + text(first, last, d) + ")";
            case 13: return "REPLACE(" + text(first, last, d) + ",1,1,\"q\")";
            case 14: return "FIXED(" + on_cents(number(first, last, d)) + ",2)";
            case 15: return "CHAR(64+" + col("A") + ")";
            case 16: return "T(" + text(first, last, d) + ")";
            case 17: return "REPT(" + text(first, last, d) + ",2)";
            case 18:
                return pick(2) ? "LEFT(" + text(first, last, d) + "," + noisy(col("A")) + ")"
                               : "MID(" + text(first, last, d) + "," + noisy(col("A")) + ",2)";
            default: return "CONCATENATE(" + text(first, last, d) + "," + col("A") + ")";
        }
    }

    std::string condition(int first, int last, int depth) {
        auto col = [&](const char* c) {
            return std::string(c) + std::to_string(first) + ":" + c + std::to_string(last);
        };
        const int d = std::max(depth - 1, 0);
        switch (pick(14)) {
            case 9: return std::string(pick(2) ? "ISODD(" : "ISEVEN(") + col("A") + ")";
            case 10: return "EXACT(" + text(first, last, d) + ",\"x1\")";
            case 11: return "ISNA(MATCH(" + col("A") + ",$A$1:$A$5,0))";
            case 12: return "(" + number(first, last, d) + "<>" + col("B") + ")";
            case 13: return "ISERR(" + number(first, last, d) + ")";
            case 0: return "(" + number(first, last, d) + ">" + std::to_string(pick(6)) + ")";
            case 1: return "(" + number(first, last, d) + "<=" + number(first, last, d) + ")";
            case 2: return "(" + text(first, last, d) + "=\"x1\")";
            case 3: return "(LEFT(" + text(first, last, d) + ",1)=\"x\")";
            case 4: return "ISNUMBER(" + col("D") + ")";
            case 5: return "ISTEXT(" + col("D") + ")";
            case 6: return "ISBLANK(" + col("D") + ")";
            case 7: return "NOT(" + condition(first, last, d) + ")";
            default: return "ISERROR(1/(" + col("A") + "-3))";
        }
    }

private:
    // The number held to its cents before ROUND, MOD, TRUNC, ROUNDDOWN and ROUNDUP, TEXT and FIXED
    // (which show it with its two places): where an operation leaves noise past the 12th digit,
    // LibreOffice decides otherwise there (it rounds the number of TRUNC, ROUNDDOWN and ROUNDUP to
    // 12 significant digits first, that of ROUND to a whole number and a text on the binary
    // value, and a sum compensates its rounding; see kDisagreements).
    static std::string on_cents(const std::string& x) { return "ROUND(" + x + ",2)"; }

    // A whole number 1 to 9 as a formula computes it, with binary noise just below or above it
    // (3*0.3/0.1/3 is 2.9999999999999996, 3*0.1*10 is 3.0000000000000004): a count or an index
    // takes the number it shows as.
    std::string noisy(const std::string& x) { return pick(2) ? "(" + x + "*0.3/0.1/3)" : "(" + x + "*0.1*10)"; }

    std::mt19937 rng_;
};

// Where one generated formula lies and what it is.
struct Case {
    std::string formula;  // without "="
    int row, col;         // its cell, or the first of its block
    int rows = 1;         // the rows of its block (array formulas)
    bool array = false;
};

// One value as we read it against LibreOffice's CSV field (contents, not as shown): numbers
// within their 15 significant digits, booleans also as 1 and 0 (as LibreOffice writes those of
// array formulas), its error Err:502 as #NUM!, and another of its own errors (Err:5xx) for
// any error.
bool agrees(const Variant& ours, const std::string& theirs) {
    if (ours.is_bool()) return theirs == (ours.boolean() ? "TRUE" : "FALSE") || theirs == (ours.boolean() ? "1" : "0");
    if (ours.is_error()) {
        const std::string t = theirs == "Err:502" ? "#NUM!" : theirs;
        return t == ours.to_string() || (t.rfind("Err:", 0) == 0);
    }
    if (ours.is_string()) return ours.str() == theirs;
    // LibreOffice gives a number made of a comparison ("--(A1>2)") the format of a boolean,
    // which its CSV writes as TRUE or FALSE: the value is 1 or 0 all the same.
    if (ours.is_number() && (theirs == "TRUE" || theirs == "FALSE")) return ours.to_double() == (theirs == "TRUE");
    double x = ours.is_empty() ? 0 : ours.to_double(), y;
    char* end = nullptr;
    y = std::strtod(theirs.c_str(), &end);
    if (theirs.empty() || *end) return false;
    return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y)) + 1e-300;
}

// Where LibreOffice computes otherwise than the file format, over fixed data in M1:N5 (M 1 to
// 5, N 10 to 50): each formula in column K, row by row, what we give and what LibreOffice gives.
struct Disagreement {
    int row;
    const char* formula;
    bool array;
    Variant ours;
    const char* theirs;
    const char* reason;
};
const Disagreement kDisagreements[] = {
    {1, "SUM(M1:M5*N1:N2)", true, CellError::NA, "50",
     "operands of unequal sizes: the format fills the cells past the smaller with #N/A, LibreOffice cuts both "
     "to the smaller"},
    {2, "SUMPRODUCT(M1:M5*N1:N3)", false, CellError::NA, "140", "the same, inside SUMPRODUCT"},
    {3, "MATCH(1,(M1:M5>2)*1,0)", false, 1.0, "3",
     "outside array formulas the format meets a block with the formula's row (row 3: one value, 1, found first); "
     "LibreOffice evaluates MATCH's searched block as an array (found third)"},
    {4, "SUMPRODUCT(QUOTIENT(M1:M5,2))", false, 6.0, "2",
     "LibreOffice computes QUOTIENT, EDATE and EOMONTH on one value even inside arrays: the cell of the formula's "
     "row"},
    {5, "SUMPRODUCT(MONTH(EOMONTH(DATE(2009,M1:M5,1),0)))", false, 15.0, "5", "the same, for EOMONTH"},
    {6, "SUMPRODUCT(DAY(EDATE(DATE(2009,M1:M5,M1:M5),1)))", false, 15.0, "#VALUE!",
     "the same, for EDATE: row 6 lies outside the block"},
    {7, "CODE(T(M1))", false, CellError::Value, "0",
     "the code of an empty text: the format has none (#VALUE!), LibreOffice gives 0"},
    {8, "SUMPRODUCT(RANK(M1:M5+1,M1:M5))", false, CellError::NA, "#VALUE!",
     "a number not in RANK's block: the format's #N/A, LibreOffice's #VALUE! inside arrays"},
    {2, "SMALL(N1:N5,M1:M5)", false, 20.0, "10",
     "outside array formulas the format meets the block of ranks with the formula's row (rank 2 in row 2); "
     "LibreOffice takes its first"},
    {3, "TRUNC(MOD(149.6,2),1)", false, 1.5, "1.6",
     "TRUNC, ROUNDDOWN and ROUNDUP read the number on its 15 significant digits (1.59999999999999 here); "
     "LibreOffice rounds it to 12 first"},
    {4, "ROUNDDOWN(99999999999.95,0)", false, 99999999999.0, "100000000000",
     "the same: LibreOffice's 12 digits round the number down to more than itself"},
    {5, "SUMPRODUCT(NA(),IFERROR(M1:M5,1))", false, CellError::NA, "#VALUE!",
     "an argument that is an error stops SUMPRODUCT with that error; LibreOffice gives #VALUE! for the sizes or "
     "the error by how the other argument is made and by their order (#VALUE! against IFERROR or an IS "
     "function after it, the error against arithmetic)"},
    {1, "FIXED(AVERAGE(141.45,114.14,75.1,-29.27),2)", false, "75.36", "75.35",
     "a number that shows as 75.355 is rounded half up on its 15 significant digits; LibreOffice's text rounds "
     "its binary value, a hair below the half"},
    {2, "MOD(SUM(129.8,97.42,49.74,115.82,143.62,-41.08,77.96,67.31,143.76,43.32,50.28,10.07),2)", false,
     0.020000000000209184, "0.0199999999999818",
     "a sum is added in its order, each step rounded; LibreOffice compensates the rounding, so that the two "
     "sums differ past their 15th digit, which a remainder shows"},
    {3, "SUMPRODUCT(IF(M1:M5>0,IFNA(NA(),0),1))", false, 0.0, "#N/A",
     "IFNA (or IFERROR) in a branch of IF taken element by element gives its value; LibreOffice lets the error "
     "through for some blocks"},
    {4, "1<=MOD(9*0.3/0.1/3,4)", false, false, "TRUE",
     "numbers compare equal within their 15 significant digits (1 against 0.999999999999998 here); LibreOffice "
     "takes them as equal within about 14.5"},
    {5, "ROUND(79.49-27.21-22.78,0)", false, 30.0, "29",
     "a number that shows as 29.5 rounds half up on its 15 significant digits; LibreOffice rounds to a whole "
     "number on the binary value (29.499999999999993), though to places on 15 digits"},
};

// The column of disagreement k (0 for A): six to a column, in K, L, then O on (M and N hold
// their data).
size_t disagreement_col(size_t k) { return k / 6 < 2 ? 10 + k / 6 : 12 + k / 6; }
std::string disagreement_cell(size_t k) {
    return std::string(1, static_cast<char>('A' + disagreement_col(k))) + std::to_string(kDisagreements[k].row);
}

TEST(LibreOfficeArrays, generated_formulas_over_arrays_compute_as_in_libreoffice) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    const char* seed_text = getenv("KORVEL_ARRAYS_SEED");
    const char* count_text = getenv("KORVEL_ARRAYS_COUNT");
    const uint32_t seed = !seed_text                        ? 1u
                          : std::string(seed_text) == "random" ? static_cast<uint32_t>(std::random_device{}())
                                                               : static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10));
    const int count = count_text ? std::atoi(count_text) : 320;
    SCOPED_TRACE("KORVEL_ARRAYS_SEED=" + std::to_string(seed));
    Generator gen(seed);
    const int kDataRows = std::max(450, count + 10);  // A:E hold data in every row read

    // The data, and the formulas: plain ones and one-cell array formulas in column G, one a
    // row; blocks of array formulas in column I, one under another.
    std::map<int, std::string> cells;  // row -> its cells' XML
    auto put = [&](int row, const std::string& xml) { cells[row] += xml; };
    for (int r = 1; r <= kDataRows; ++r) {
        const std::string n = std::to_string(r);
        put(r, "<c r=\"A" + n + "\"><v>" + std::to_string(1 + gen.pick(9)) + "</v></c>");
        put(r, "<c r=\"B" + n + "\"><v>" + std::to_string(gen.pick(20001) - 5000) + "e-2</v></c>");
        put(r, "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>" + std::string(1, "xyzw"[gen.pick(4)]) +
                   (gen.pick(3) ? "" : " ") + std::string(1, "abx"[gen.pick(3)]) + std::to_string(gen.pick(10)) +
                   "</t></is></c>");
        switch (gen.pick(3)) {
            case 0: put(r, "<c r=\"D" + n + "\"><v>" + std::to_string(gen.pick(7)) + ".5</v></c>"); break;
            case 1: put(r, "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>t" + n + "</t></is></c>"); break;
            default: break;  // blank
        }
        put(r, "<c r=\"E" + n + "\" s=\"0\"><v>" + std::to_string(39814 + gen.pick(400)) + "</v></c>");
    }
    for (int r = 1; r <= 5; ++r)
        put(r, "<c r=\"M" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c><c r=\"N" + std::to_string(r) +
                   "\"><v>" + std::to_string(10 * r) + "</v></c>");
    for (size_t k = 0; k < std::size(kDisagreements); ++k)
        if (kDisagreements[k].array)
            put(kDisagreements[k].row, "<c r=\"" + disagreement_cell(k) + "\"><f t=\"array\" ref=\"" +
                                           disagreement_cell(k) + "\">" + xml_escaped(kDisagreements[k].formula) +
                                           "</f><v>0</v></c>");
    std::vector<Case> cases;
    int block_row = 1;
    for (int k = 0; k < count; ++k) {
        const int row = k + 1;
        const int len = 3 + gen.pick(4);
        const int kind = gen.pick(10);
        if (kind >= 8 && block_row + len <= kDataRows) {
            // A block array formula over `len` rows of its own.
            const int first = 1 + gen.pick(kDataRows - len);
            const int last = first + len - 1;
            std::string f = gen.pick(3) == 0   ? gen.text(first, last, 2)
                            : gen.pick(4) == 0 ? gen.condition(first, last, 2)
                                               : gen.number(first, last, 2);
            cases.push_back({f, block_row, 9, len, true});
            block_row += len + 1;
            continue;
        }
        // A block over rows that hold this row, not starting at it, so that its cell of this
        // row differs from its first.
        const int first = std::max(1, row - 1 - gen.pick(len - 1));
        const int last = first + len - 1;
        std::string f;
        bool array = false;
        switch (kind) {
            case 0:
            case 1: f = "SUMPRODUCT(" + gen.number(first, last, 3) + ")"; break;
            case 2: f = "SUMPRODUCT(" + gen.number(first, last, 2) + "," + gen.number(first, last, 2) + ")"; break;
            case 3: {
                // Blocks of two columns, and a column against a row, repeated across each other.
                const std::string f1 = std::to_string(first), l1 = std::to_string(last),
                                  k = std::to_string(gen.pick(9));
                const std::string ab = "A" + f1 + ":B" + l1, a = "A" + f1 + ":A" + l1, row = "A" + f1 + ":B" + f1;
                switch (gen.pick(5)) {
                    case 0: f = "SUMPRODUCT(ABS(" + ab + "-" + k + "))"; break;
                    case 1: f = "SUMPRODUCT((" + ab + ">" + k + ")*" + a + ")"; break;
                    case 2: f = "SUMPRODUCT(ROUND(" + a + "*" + row + ",1))"; break;
                    case 3: f = "SUMPRODUCT(IF(" + ab + ">" + k + "," + ab + ",0)," + ab + ")"; break;
                    default: f = "SUMPRODUCT(--(" + gen.condition(first, last, 2) + "))"; break;
                }
                break;
            }
            case 4:
            case 5: {
                static const char* aggregates[] = {"SUM", "MAX", "MIN", "AVERAGE", "COUNT", "PRODUCT", "MEDIAN"};
                const int a = gen.pick(11);
                if (a < 7)
                    f = std::string(aggregates[a]) + "(" + gen.number(first, last, 2) + ")";
                else if (a == 7)
                    f = "SUM(IF(" + gen.condition(first, last, 2) + "," + gen.number(first, last, 2) + "))";
                else if (a == 8)
                    f = "TEXTJOIN(\",\",TRUE," + gen.text(first, last, 2) + ")";
                else if (a == 9)
                    f = std::string(gen.pick(2) ? "AND(" : "OR(") + gen.condition(first, last, 2) + ")";
                else
                    f = "COUNTA(" + gen.text(first, last, 2) + ")";
                array = true;
                break;
            }
            case 6:
                gen.plain = true;
                f = gen.number(first, last, 2);
                break;
            default:
                gen.plain = true;
                f = gen.text(first, last, 2);
                break;
        }
        gen.plain = false;
        cases.push_back({f, row, 7, 1, array});
    }
    for (const Case& c : cases)
        for (int k = 0; k < c.rows && c.array; ++k) {
            const std::string at = std::string(c.col == 7 ? "G" : "I") + std::to_string(c.row + k);
            const std::string ref = std::string(c.col == 7 ? "G" : "I") + std::to_string(c.row) + ":" +
                                    (c.col == 7 ? "G" : "I") + std::to_string(c.row + c.rows - 1);
            put(c.row + k, "<c r=\"" + at + "\">" +
                               (k == 0 ? "<f t=\"array\" ref=\"" + ref + "\">" + xml_escaped(c.formula) + "</f>" : "") +
                               "<v>0</v></c>");
        }
    std::string rows;
    for (const auto& [r, xml] : cells) rows += "<row r=\"" + std::to_string(r) + "\">" + xml + "</row>";

    test::ScratchDir dir;
    const fs::path file = dir / "Matrices.xlsx";
    {
        auto app = Application::create();
        app->workbooks().add()->save_as(file);
        app->quit();
    }
    test::put_part(file, "xl/worksheets/sheet1.xml",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
                       "</sheetData></worksheet>");
    std::string book = test::get_part(file, "xl/workbook.xml");
    const size_t calc = book.find("<calcPr");
    if (calc != std::string::npos) book.erase(calc, book.find("/>", calc) + 2 - calc);
    book.replace(book.rfind("</workbook>"), 11, "<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/></workbook>");
    test::put_part(file, "xl/workbook.xml", book);

    // Typed here, calculated, saved; then read again from the file.
    auto cells_of = [&](Worksheet& ws) {
        std::vector<Variant> out;
        for (const Case& c : cases)
            for (int k = 0; k < c.rows; ++k) out.push_back(ws.cells(c.row + k, c.col).value());
        return out;
    };
    std::vector<Variant> typed, reopened;
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        for (const Case& c : cases)
            if (!c.array) ws.cells(c.row, c.col).set_formula("=" + c.formula);
        for (size_t k = 0; k < std::size(kDisagreements); ++k)
            if (!kDisagreements[k].array)
                ws.range(disagreement_cell(k)).set_formula(std::string("=") + kDisagreements[k].formula);
        typed = cells_of(ws);
        wb->save();
        app->quit();
    }
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        reopened = cells_of(wb->sheet(1));
        for (size_t k = 0; k < std::size(kDisagreements); ++k)
            EXPECT_EQ(wb->sheet(1).range(disagreement_cell(k)).value(), kDisagreements[k].ours)
                << kDisagreements[k].formula;
        app->quit();
    }
    ASSERT_EQ(typed.size(), reopened.size());
    for (size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(typed[i], reopened[i]) << i;

    ASSERT_EQ(korvel::testing::libreoffice_convert(
                  file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false", dir / "profile"),
              0);
    if (const char* keep = getenv("KORVEL_ARRAYS_KEEP")) fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
    const auto csv = read_csv(dir / "Matrices.csv");
    size_t at = 0, differ = 0;
    for (const Case& c : cases)
        for (int k = 0; k < c.rows; ++k, ++at) {
            const size_t r = static_cast<size_t>(c.row + k - 1), col = static_cast<size_t>(c.col - 1);
            const std::string theirs = r < csv.size() && col < csv[r].size() ? csv[r][col] : "";
            if (agrees(reopened[at], theirs)) continue;
            if (++differ <= 30)
                ADD_FAILURE() << (c.array ? "{=" : "=") << c.formula << (c.array ? "}" : "") << " in "
                              << (c.col == 7 ? "G" : "I") << c.row + k << ": ours " << reopened[at].to_string()
                              << ", LibreOffice " << theirs;
        }
    EXPECT_EQ(differ, 0u) << "KORVEL_ARRAYS_SEED=" << seed;
    for (size_t k = 0; k < std::size(kDisagreements); ++k) {
        const size_t r = static_cast<size_t>(kDisagreements[k].row) - 1, c = disagreement_col(k);
        const std::string theirs = r < csv.size() && csv[r].size() > c ? csv[r][c] : "";
        EXPECT_EQ(theirs, kDisagreements[k].theirs) << kDisagreements[k].formula << ": " << kDisagreements[k].reason;
    }
}

}  // namespace
}  // namespace korvel::xl
