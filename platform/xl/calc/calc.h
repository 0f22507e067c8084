#pragma once
// The spreadsheet's calculator: parsing, printing and evaluating one formula, shifting its
// references when rows are inserted, rendering a value through a number format and reading
// typed text as the spreadsheet does. Recalculation order and cycles belong to the model.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::xl::calc {

// Sheet limits; a reference shifted past them becomes #REF!.
inline constexpr int32_t kMaxRows = 1048576;
inline constexpr int32_t kMaxCols = 16384;
// The most characters a cell's text or formula may hold in the file format, counted as it
// counts them (UTF-16 units: a character outside the basic plane counts two).
inline constexpr size_t kMaxCellChars = 32'767;
// Whether UTF-8 `text` fits in a cell (kMaxCellChars). Reads at most a few bytes past the
// limit's worth, so a long text costs no more than a short one.
bool fits_in_cell(std::string_view text);

// One cell reference; rows and columns 1-based; sheet empty = the sheet that holds the formula.
struct CellRef {
    std::string sheet;
    int32_t row = 0, col = 0;
    bool abs_row = false, abs_col = false;
    bool operator==(const CellRef&) const = default;
};
// A rectangular reference (a single cell has first == last).
struct RangeRef {
    std::string sheet;
    int32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
    bool operator==(const RangeRef&) const = default;
};

// What one recalculation keeps between the formulas it evaluates, so that many conditional sums
// (SUMIF, COUNTIF) over one block cost about one pass over it rather than one each: the cells
// of each criteria block indexed by value, and the results found for a block, sum block and
// criterion. The results are those each formula would find alone. It holds only while no value
// of a block that a formula read changes: its owner makes one for a recalculation, in which
// every formula reads its precedents' final values, and drops it at the end.
class EvalCache {
public:
    EvalCache();
    ~EvalCache();
    EvalCache(const EvalCache&) = delete;
    EvalCache& operator=(const EvalCache&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// What the evaluator asks of the workbook. Sheet names arrive as the formula spells them
// (or the formula's own sheet); the workbook matches them without regard to case.
//
// Work is counted in steps, each about the cost of reading one cell (long texts and the
// matching of patterns count more): the evaluator and the context count what they do through
// spend(). A context may set a limit; once the work passes it, the evaluation stops where it
// can and its result is not to be used (exhausted()).
class EvalContext {
public:
    virtual ~EvalContext() = default;
    // The cache of the recalculation this context serves, or null (each formula then reads its
    // blocks afresh, with the same results).
    virtual EvalCache* cache() { return nullptr; }
    // Counts `steps` of work; false once the work has passed the limit.
    bool spend(uint64_t steps) { return (spent_ += steps) <= limit_ || over_limit(); }
    // Whether the work passed the limit: the last evaluation's result is not to be used.
    bool exhausted() const { return spent_ > limit_; }
    uint64_t spent() const { return spent_; }
    // The current value of one cell; Empty when blank.
    virtual Variant cell_value(const std::string& sheet, int32_t row, int32_t col) = 0;
    // Whether the workbook has a sheet of that name (case-insensitive).
    virtual bool sheet_exists(const std::string& sheet) const = 0;
    // The values of a block row by row into `out` (resized to rows x cols). The default asks
    // cell_value cell by cell; a workbook may override it with a faster read.
    virtual void read_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2,
                            std::vector<Variant>& out);
    // Calls `visit(state, row, col, value)` for every cell of the block that is not blank, row
    // by row, until it returns false. Time follows the cells that exist, not the block's size:
    // a workbook overrides the default (which reads the block piece by piece).
    using CellVisitor = bool (*)(void* state, int32_t row, int32_t col, const Variant& value);
    virtual void visit_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2,
                             CellVisitor visit, void* state);
    // The numbers of one column between two rows as flat arrays: `number[i]` tells whether
    // row first_row + i holds a number (then `value[i]` is it); rows outside [first_row,
    // first_row + n) are blank. False when the workbook has no such view or the block holds
    // an error (the caller then visits the cells). The view lasts until the next write.
    struct ColumnNumbers {
        const double* value = nullptr;
        const uint8_t* number = nullptr;
        int32_t first_row = 0;
        size_t n = 0;
    };
    virtual bool column_numbers(const std::string& sheet, int32_t col, int32_t row1, int32_t row2, ColumnNumbers& out);

protected:
    // Called each time the work is found past limit_: the context may raise limit_ and answer
    // whether the work goes on. By default it does not.
    virtual bool over_limit() { return false; }
    uint64_t limit_ = UINT64_MAX;  // no limit unless the context sets one
    uint64_t spent_ = 0;
};

// A parsed formula; immutable and cheap to copy (the parsed form is shared).
// The language: numbers, "text", TRUE/FALSE, error literals, A1 references and ranges with
// "$" and sheet prefixes (Sheet!A1, 'Quoted name'!A1:B5), unary - + and postfix %, ^, * /,
// + -, &, comparisons, and the functions SUM ROUND ROUNDUP ROUNDDOWN ABS IF AND OR NOT MAX MIN
// COUNT COUNTA COUNTIF SUMIF SUMPRODUCT INT MOD LEN LEFT RIGHT MID TRIM UPPER VALUE TEXT
// IFERROR ISBLANK ISNUMBER ISERROR AVERAGE CONCATENATE and those of the function table
// (functions.cpp: math, statistics, information, text, dates, lookups, finance), arguments
// separated by ","; "_xlfn." before a name is the same name. Other names parse and evaluate
// to #NAME?. Text is UTF-8; text functions count characters.
class Formula {
public:
    // An empty formula: not valid, evaluates to #NAME?, prints as "".
    Formula();

    // Parses "=..." (the leading '=' optional). Text that does not parse gives a formula whose
    // value is #NAME? and whose to_text() is the original text, so nothing typed is lost.
    // Never throws.
    static Formula parse(std::string_view text);

    // "=" + canonical text (upper-case function names and references, sheet names quoted
    // where needed); references made invalid print as #REF!.
    std::string to_text() const;
    // Every valid cell and range it reads, for the dependency graph (sheet empty = own sheet).
    std::vector<RangeRef> references() const;
    // The text a file holds: to_text() with the functions later than the format's first
    // edition spelt "_xlfn.NAME", as other programs read them.
    std::string file_text() const;
    // False when the text did not parse.
    bool is_valid() const;
    // Whether the calculator can evaluate it: it parsed, and calls no function and names no
    // name it does not know (those give #NAME?). A result computed elsewhere for a formula it
    // cannot evaluate is to be kept rather than replaced by that.
    bool evaluable() const;
    // Why it is not evaluable, for the user ("usa la función GCD, que este programa no
    // calcula", ...); "" when it is.
    std::string unevaluable_reason() const;
    // Whether it calls a function whose value changes with no change of a cell (TODAY, NOW).
    bool is_volatile() const;
    // The distinct references its tree holds (references() gives at most as many, each named
    // once once its cell is indexed), as a dependency index keeps them: single cells, and
    // blocks, each of those less than `wide` columns across kept once for each of its columns
    // (`block_entries`); and the bytes the allocator hands out for the tree itself, which every
    // copy and every moved copy shares: what a reader budgets.
    struct References {
        size_t cells = 0, blocks = 0, block_entries = 0;
    };
    References distinct_references(int32_t wide) const;
    size_t tree_bytes() const;

    // The parsed tree this formula shares with its copies, and the move it applies to it (see
    // translated): formulas of one tree whose cells lie at one offset from their moves are one
    // formula filled from one cell. `shared` tells whether another copy holds the tree now.
    struct TreeUse {
        const void* tree;
        int32_t rows, cols;
        bool shared;
    };
    TreeUse tree_use() const { return {impl_.get(), drow_, dcol_, impl_.use_count() > 1}; }
    // Whether it parsed and every reference of its tree stays on the sheet under its move (none
    // turned #REF! by it), so that its text, moved again, gives what its tree moved gives.
    bool moves_whole() const;

    // The formula after `count` rows were inserted before row `at_row` of sheet `sheet`;
    // `own_sheet` is the sheet holding the formula (unqualified refs belong to it). References
    // at or below `at_row` move down; a range spanning the insertion grows; a reference pushed
    // past the last row becomes #REF!. Sheet names compare without regard to case.
    Formula with_rows_inserted(const std::string& own_sheet, const std::string& sheet, int32_t at_row,
                               int32_t count) const;

    // The formula copied `drow` rows down and `dcol` columns right: relative references move,
    // absolute ones stay; a reference moved off the sheet becomes #REF!.
    Formula translated(int32_t drow, int32_t dcol) const;

    // The formula's value on `own_sheet`: a Double, text, Boolean, Date (a date cell passed
    // on as it is) or error value. Errors are values (#REF! for a sheet that does not exist,
    // #DIV/0!, #NAME? for an unknown function or a formula that did not parse, ...), never
    // exceptions. A blank cell reads as 0; a block of several cells where one value is
    // wanted gives #VALUE!.
    Variant evaluate(const std::string& own_sheet, EvalContext& ctx) const;
    // The same for a formula held at (row, col): a block where one value is wanted gives the
    // cell of the block in that row (a one-column block) or column (a one-row block), #VALUE!
    // when there is none. An array formula (`array`), like SUMPRODUCT's arguments anywhere,
    // computes over blocks element by element: operators, and functions given a block where they
    // take one value, give arrays (operands of unequal sizes repeat a single row or column, else
    // fill with #N/A); it gives the value of its result for the cell `block_row` rows down and
    // `block_col` columns right of its block's first (a one-row or one-column result repeats
    // across the block; past the result's size, #N/A). Results that overflow are #NUM!.
    Variant evaluate(const std::string& own_sheet, int32_t row, int32_t col, bool array, EvalContext& ctx,
                     int32_t block_row = 0, int32_t block_col = 0) const;

    struct Impl;

private:
    explicit Formula(std::shared_ptr<const Impl> impl, int32_t drow = 0, int32_t dcol = 0);
    // The parsed tree with the pending move applied, built afresh.
    Formula moved() const;
    // The parsed tree, shared by every copy of a formula and by the cells of a fill-down:
    // those hold only the move (drow_, dcol_) of their relative references, applied wherever a
    // reference is read, so a million filled-down cells keep one tree.
    std::shared_ptr<const Impl> impl_;
    int32_t drow_ = 0, dcol_ = 0;
};

// Displayed text of a value through a number format ("General", "#,##0", "#,##0.00",
// "#,##0.0...", "0", "0.00", "0%", "0.00E+00", sections split by ';' (positive;negative;
// zero;text), "dd/mm/yyyy", "d/m/yy", "hh:mm", "@", quoted or escaped literal text; colours and
// conditions in brackets are ignored); never "####". General shows what a standard-width
// column shows: up to 11 characters of digits and point, "1.23457E+11" beyond; a date value
// under General shows as "dd/mm/yyyy". A negative number that rounds to zero shows no "-".
// Month and day names ("mmm", "dddd") are Spanish. Text values pass through (or into the
// text section); booleans show "TRUE"/"FALSE"; error values as "#DIV/0!"...; Empty gives "".
// A text section repeating "@" stops once its text surely no longer fits in a cell.
std::string format_value(const Variant& v, std::string_view number_format);

// Typed text parsed as the spreadsheet does: numbers with "." decimal and "," grouping,
// percentages, dates day-month-year only when the text is a full date and ISO dates
// ("2008-02-29"), times ("12:30", "1:05:10 PM"), a date and a time, amounts with "$"
// ("$1,234.50", "-$5"), fractions after a whole number ("3 1/2"), "TRUE"/"FALSE" (any case),
// error literals; anything else (e.g. "1-2", "1/2") stays text. A leading "'" forces text (the
// quote is dropped). Surrounding spaces are ignored for numbers. "" gives Empty.
Variant parse_typed_text(std::string_view text);
// The same reading with the number format the typing implies, for a cell still in General:
// "$#,##0.00" or "$#,##0" for an amount, "hh:mm", "hh:mm:ss" or "h:mm AM/PM" for a time,
// "dd/mm/yyyy hh:mm" for a date and a time, "# ?/?" or "# ??/??" for a fraction; "" for the
// rest (a date alone takes the workbook's date format).
struct TypedValue {
    Variant value;
    const char* format = "";
};
TypedValue read_typed_text(std::string_view text);
// A quick test, from the first character that is no space or tab, that parse_typed_text gives
// `text` back as it is (a letter other than T or F, a character outside ASCII, ...). False
// only means that the full reading is needed; "=" (a formula to callers) is never plain.
bool typed_text_is_plain(std::string_view text);

// Column letters of a 1-based column ("A", "Z", "AA", ...); "" outside 1..kMaxCols.
std::string column_name(int32_t col);
// The same letters written at `out` (room for 3), for writers that build text in bulk;
// returns the end of what was written.
char* write_column_name(char* out, int32_t col);
// The shortest text that reads back as the number `x`, exactly as std::to_chars(out,
// end, x) writes it, at `out` (room for 24); returns the end. Whole numbers and amounts of at
// most two decimals, the bulk of a workbook, are written by a quicker road than the general one.
char* write_number(char* out, double x);
// For a formula text that does not parse because it uses a form the calculator does not
// compute, that form named in Spanish ("una referencia a varias hojas (3-D)", the intersection
// or the union of ranges); "" for any other text.
std::string unsupported_form(std::string_view text);
// Parses an A1-style address ("B7", "$B$7", "A1:C5", "'13.1'!C5"); nullopt when it is not one.
// A single cell gives row1 == row2 and col1 == col2; the corners come back ordered.
std::optional<RangeRef> parse_address(std::string_view text);

}  // namespace korvel::xl::calc
