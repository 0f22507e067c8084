#pragma once
// A rectangular block of cells on one worksheet, and the constants that callers pass to it.
// A Range is a small value (sheet and corners); it stays usable while its workbook lives.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::xl {

class Worksheet;

// Vertical alignment.
inline constexpr int kXlTop = -4160;
inline constexpr int kXlCenter = -4108;
inline constexpr int kXlBottom = -4107;  // the default
inline constexpr int kXlJustify = -4130;
inline constexpr int kXlDistributed = -4117;
// Orientation: degrees -90..90, or one of these.
inline constexpr int kXlHorizontal = -4128;  // the default; 0 degrees reads back as this
inline constexpr int kXlVertical = -4166;
inline constexpr int kXlUpward = -4171;
inline constexpr int kXlDownward = -4170;
// Tab or fill colour "none".
inline constexpr int kXlColorIndexNone = -4142;
// Cell edges that carry a thin border line, combined as a mask.
inline constexpr int kBorderLeft = 1;
inline constexpr int kBorderTop = 2;
inline constexpr int kBorderBottom = 4;
inline constexpr int kBorderRight = 8;
inline constexpr int kBorderAll = kBorderLeft | kBorderTop | kBorderBottom | kBorderRight;
// File format code of a normal workbook (SaveAs).
inline constexpr int kXlWorkbookNormal = -4143;

// A block of values row by row; at(r, c) is 0-based.
struct Block {
    int32_t rows = 0, cols = 0;
    std::vector<Variant> values;

    Block() = default;
    Block(int32_t r, int32_t c) : rows(r), cols(c), values(static_cast<size_t>(r) * c) {}
    Variant& at(int32_t r, int32_t c) { return values[static_cast<size_t>(r) * cols + c]; }
    const Variant& at(int32_t r, int32_t c) const { return values[static_cast<size_t>(r) * cols + c]; }
};

namespace detail {
class Cell;
}

// One cell of a row as a pass over the row sees it, read where the sheet keeps it: nothing is
// copied, so a row of texts is read without an allocation. A view is valid only until its
// workbook next changes (a write, an insertion or deletion, a recalculation, its close); it is
// meant to be used at once, never kept.
class CellView {
public:
    CellView() = default;  // no stored cell
    // What Range::value gives for the cell (Empty for a column without a stored cell).
    Variant value() const;
    // Whether the cell holds a formula (as Range::has_formula tells).
    bool has_formula() const;
    // Appends value().text_or_empty() to `out` without making the Variant: a text's bytes as
    // they are, a number's VB text (format_vb_number), nothing for a blank.
    void append_text(std::string& out) const;

private:
    friend class Range;
    CellView(const detail::Cell* cell, bool date) : cell_(cell), date_(date) {}
    const detail::Cell* cell_ = nullptr;  // null: no stored cell
    bool date_ = false;                   // a number in a date format, read as a date
};

class Range {
public:
    // Corners are 1-based and ordered (row1 <= row2, col1 <= col2); callers normally get
    // ranges from Worksheet::cells / Worksheet::range instead.
    Range(Worksheet& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2);

    Worksheet& worksheet() const { return *sheet_; }
    int32_t row() const { return row1_; }     // first row
    int32_t column() const { return col1_; }  // first column
    int32_t last_row() const { return row2_; }
    int32_t last_column() const { return col2_; }
    int32_t rows_count() const { return row2_ - row1_ + 1; }
    int32_t columns_count() const { return col2_ - col1_ + 1; }
    // "$B$3" or "$B$3:$D$9".
    std::string address() const;

    // The cell at (row, col) counted from this range's top-left cell (1-based; may lie outside).
    // Throws VbError 1004 when it falls off the sheet.
    Range cells(int32_t row, int32_t col) const;
    // The same top-left cell with another size. Throws VbError 1004 for a size below 1.
    Range resize(int32_t rows, int32_t cols) const;

    // Value of the top-left cell: Empty, Double, String, Boolean, Date (a number in a date
    // format) or an error value; a formula cell gives its current computed value.
    Variant value() const;
    // Writes the value into every cell. Text is read as typed ("=..." becomes a formula,
    // "12" a number, "'12" the text 12) unless the cell's format is "@"; "" and Null empty
    // the cell. Numbers are stored as Double; a date written into a "General" cell gives it the
    // format "dd/mm/yyyy". Dependent formulas are brought up to date. Throws VbError 13 for
    // binary data, and VbError 1004, naming the cap and the first cell past it, for a formula
    // that would carry what the workbook's formulas build past cell_limits().formula_built;
    // nothing is written then.
    void set_value(const Variant& v);
    // All values, row by row. set_values writes the block from the top-left cell, like
    // set_value cell by cell; a block larger than the range is cut, cells beyond a smaller
    // block get #N/A.
    Block values() const;
    void set_values(const Block& block);
    // The cells of the first row, one view for each column of the range, in one pass: what
    // value() and has_formula() give cell by cell, without looking each cell up or copying its
    // value. Formulas are brought up to date first. `out` is reused; its views are valid until
    // the workbook next changes (see CellView).
    void row_view(std::vector<CellView>& out) const;
    // The same down the first column: one view for each row of the range, in order.
    void column_view(std::vector<CellView>& out) const;

    // The formula of the top-left cell ("=SUM(C5:C9)"), or its constant as typed text
    // ("12.5", "TRUE", "dd/mm/yyyy" for dates), "" when blank.
    std::string formula() const;
    // Same as set_value with the text.
    void set_formula(std::string_view text);
    // True when every cell of the range holds a formula.
    bool has_formula() const;
    // The displayed text of the top-left cell through its number format (never "####").
    std::string text() const;
    // Empties values and formulas; formats stay.
    void clear_contents();

    // Formats. Getters read the top-left cell; setters apply to every cell.
    std::string number_format() const;
    void set_number_format(std::string_view format);
    bool locked() const;
    void set_locked(bool on);
    bool formula_hidden() const;
    void set_formula_hidden(bool on);
    // Both at once, in one pass over the cells: what set_locked then set_formula_hidden leave.
    void set_protection(bool locked, bool formula_hidden);
    int vertical_alignment() const;
    void set_vertical_alignment(int v);
    bool wrap_text() const;
    void set_wrap_text(bool on);
    int orientation() const;
    void set_orientation(int v);
    bool add_indent() const;
    void set_add_indent(bool on);
    bool shrink_to_fit() const;
    void set_shrink_to_fit(bool on);
    // Interior.ColorIndex: a solid background from the 56-colour palette (1..56), or
    // kXlColorIndexNone. Throws VbError 1004 for any other index.
    int interior_color_index() const;
    void set_interior_color_index(int index);
    // The kBorder* edges of the top-left cell that carry a thin line. set_borders gives every
    // cell of the range those edges (kBorderAll draws a grid; 0 removes the lines).
    int borders() const;
    void set_borders(int edges);
    // True when the top-left cell lies in a merged area. Merging replaces any merged area
    // that overlaps the range; unmerging removes them.
    bool merge_cells() const;
    void set_merge_cells(bool on);

    // EntireColumn.Hidden: the first column's state; setting applies to every column.
    bool entire_column_hidden() const;
    void set_entire_column_hidden(bool on);
    // EntireRow.Insert: inserts rows_count() rows before row() (see Worksheet::insert_rows).
    void insert_entire_rows();

    // Makes the sheet active and this range its selection; the top-left cell becomes the
    // active cell. activate() does the same.
    void select();
    void activate();

    bool operator==(const Range& o) const = default;

private:
    Worksheet* sheet_;
    int32_t row1_, col1_, row2_, col2_;
};

}  // namespace korvel::xl
