#pragma once
// A control embedded in a worksheet: a combo box, a list box or a text box, anchored at a
// cell. The workbook file keeps its list, selection and text.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::xl {

enum class ControlKind { ComboBox, ListBox, TextBox };

class Control {
public:
    Control(ControlKind kind, std::string name, int32_t row, int32_t col);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    ControlKind kind() const { return kind_; }
    const std::string& name() const { return name_; }

    // Top-left anchor cell (moves down with inserted rows) and size in points.
    int32_t row() const { return row_; }
    int32_t column() const { return col_; }
    void set_anchor(int32_t row, int32_t col) {
        row_ = row;
        col_ = col;
    }
    double width() const { return width_; }
    double height() const { return height_; }
    void set_size(double width, double height) {
        width_ = width;
        height_ = height;
    }

    bool enabled() const { return enabled_; }
    void set_enabled(bool on) { enabled_ = on; }
    bool visible() const { return visible_; }
    void set_visible(bool on) { visible_ = on; }
    // Text boxes: whether the text may hold line breaks.
    bool multi_line() const { return multi_line_; }
    void set_multi_line(bool on) { multi_line_ = on; }

    // The entries of a combo or list box ("code - text" or any text).
    const std::vector<std::string>& list() const { return list_; }
    int32_t list_count() const { return static_cast<int32_t>(list_.size()); }
    // Replaces the entries; the selection is cleared (a combo box keeps its text).
    void set_list(std::vector<std::string> items);
    void add_item(std::string item);
    void clear();

    // Index of the selected entry, -1 when none. Setting an index selects that entry and
    // makes its text the control's text; -1 clears the selection.
    // Throws VbError 380 ("Invalid property value") for an index outside -1..list_count()-1.
    int32_t list_index() const { return list_index_; }
    void set_list_index(int32_t index);

    // Combo and text boxes: the text shown. List boxes: the selected entry, "" when none.
    const std::string& text() const { return text_; }
    // Sets the text; in a combo or list box the first entry equal to it becomes selected
    // (-1 when none). A list box refuses text that is not an entry (VbError 380).
    void set_text(std::string text);
    // Value: the text; a list box without a selection gives Null.
    Variant value() const;
    // Sets the text through set_text (numbers in VB's CStr form); Null or Empty clears it.
    void set_value(const Variant& v);

private:
    ControlKind kind_;
    std::string name_;
    int32_t row_, col_;
    double width_ = 96, height_ = 18;
    bool enabled_ = true, visible_ = true, multi_line_ = false;
    std::vector<std::string> list_;
    int32_t list_index_ = -1;
    std::string text_;
};

}  // namespace korvel::xl
