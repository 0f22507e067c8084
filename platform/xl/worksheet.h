#pragma once
// One worksheet of a workbook: cells stored sparsely, column states, merged areas, embedded
// controls, protection and tab colour. Owned by its Workbook; references stay valid while
// the workbook lives (sheets are never removed).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/variant.h"
#include "platform/xl/control.h"
#include "platform/xl/range.h"

namespace korvel::xl {

class Workbook;
namespace detail {
struct SheetData;
}

// How Worksheet::find searches. It compares the displayed text of each cell with `what`.
struct FindOptions {
    bool whole_cell = true;  // LookAt whole; false = part of the text
    bool by_columns = true;  // SearchOrder by columns; false = by rows
    bool match_case = false;
    // The search starts after this cell and wraps around; none = after the top-left cell
    // of the sheet (so A1 itself is looked at last).
    std::optional<std::pair<int32_t, int32_t>> after;
};

class Worksheet {
public:
    Worksheet(Workbook& book, std::string name);
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

    Workbook& workbook() const { return *book_; }
    const std::string& name() const { return name_; }
    // Renames the sheet; defined names follow it, formulas that spell the old name do not (they
    // read #REF! until a sheet of that name exists again). Throws VbError 1004 for an empty
    // name, a name longer than 31 characters or holding : \ / ? * [ ], a name another sheet
    // has, or a protected workbook.
    void set_name(const std::string& name);
    // 1-based position in the workbook.
    int index() const;

    bool visible() const;
    void set_visible(bool on);
    // Tab colour as a palette index (46 = orange FF6600), kXlColorIndexNone when none.
    int tab_color_index() const;
    void set_tab_color_index(int index);

    // Protects the sheet with `password` (stored only as a salted hash). `contents` makes
    // locked cells read-only for the user's window.
    void protect(const std::string& password, bool drawing_objects = true, bool contents = true, bool scenarios = true);
    // Removes protection. Throws VbError 1004 when the password does not match; a sheet that
    // is not protected is left as it is.
    void unprotect(const std::string& password = "");
    bool protect_contents() const;
    bool protect_drawing_objects() const;
    bool protect_scenarios() const;

    // Makes this the active sheet of its workbook (and activates the workbook: see
    // Workbook::activate). select() does the same.
    void activate();
    void select();
    // The active cell and the selection (A1 until something is selected).
    Range active_cell() const;
    Range selection() const;

    // One cell. Throws VbError 1004 outside 1..1048576 x 1..16384.
    Range cells(int32_t row, int32_t col);
    // A range by A1 address ("B7", "$B$7:$D$9") or by a workbook defined name that refers to
    // this sheet. Throws VbError 1004 when it is neither.
    Range range(std::string_view address_or_name);
    // The block spanned by two ranges of this sheet.
    Range range(const Range& first, const Range& last);
    // The smallest block holding every cell with a value, formula or format; A1 when empty.
    Range used_range() const;

    // Finds the next cell whose displayed text matches `what`; nullopt when none.
    std::optional<Range> find(std::string_view what, const FindOptions& options = {});

    // Inserts `count` empty rows before row `at_row`: cells, formats, lock flags, merged
    // areas and control anchors at or below it move down; the new rows take the formats of
    // the row above. Formula references on every sheet and defined names follow the moved
    // cells, and so do what the workbook keeps of its file without reading it (validations,
    // conditional formats, filters, links, page breaks, print areas, drawings and charts).
    // Throws VbError 1004 when cells would be pushed off the sheet.
    void insert_rows(int32_t at_row, int32_t count = 1);

    bool column_hidden(int32_t col) const;
    void set_column_hidden(int32_t col, bool on);
    // Column width in characters; 0 when the default applies.
    double column_width(int32_t col) const;
    void set_column_width(int32_t col, double width);

    // The embedded control of that name (case-insensitive), nullptr when none.
    Control* control(std::string_view name);
    // All embedded controls in the order they were added.
    std::vector<Control*> controls();
    // Adds a control. Throws VbError 1004 when the sheet has one of that name already.
    Control& add_control(ControlKind kind, const std::string& name, int32_t row, int32_t col);

    // An edit typed by the user into the workbook window: refused with VbError 1004 when the
    // sheet protects its contents and the cell is locked; otherwise written like
    // Range::set_formula, after which the template module's change handler runs (when the
    // application's events are enabled).
    void user_edit(int32_t row, int32_t col, std::string_view text);
    // A choice made by the user in the workbook window: selects entry `index` of `control` (a
    // control of this sheet; -1 clears the selection), after which the template module's
    // control handler runs (when the application's events are enabled). Throws VbError 380
    // for an index outside the list, with the selection unchanged and no handler run.
    void user_choose(Control& control, int32_t index);

    // Calls `visit` for every stored cell (value, formula or format), row by row.
    void for_each_cell(const std::function<void(int32_t row, int32_t col)>& visit) const;

    // Internal state shared with the workbook and the file code.
    detail::SheetData& data() { return *d_; }
    const detail::SheetData& data() const { return *d_; }

private:
    friend class Workbook;
    Workbook* book_;
    std::string name_;
    std::unique_ptr<detail::SheetData> d_;
};

}  // namespace korvel::xl
