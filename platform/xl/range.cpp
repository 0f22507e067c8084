#include "platform/xl/range.h"

#include <algorithm>
#include <unordered_map>

#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"
#include "platform/xl/worksheet.h"

namespace korvel::xl {

using detail::Cell;
using detail::Style;

namespace {

void check_area(int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    if (r1 < 1 || c1 < 1 || r2 > calc::kMaxRows || c2 > calc::kMaxCols || r1 > r2 || c1 > c2)
        throw VbError(1004, "Application-defined or object-defined error");
}

const Style& style_at(const Worksheet& ws, int32_t row, int32_t col) {
    const Cell* c = ws.data().find(row, col);
    return ws.workbook().data().styles.get(c ? c->style : 0);
}

}  // namespace

Range::Range(Worksheet& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2)
    : sheet_(&sheet), row1_(row1), col1_(col1), row2_(row2), col2_(col2) {
    check_area(row1, col1, row2, col2);
}

std::string Range::address() const {
    // Appended piece by piece: GCC 12 warns wrongly of an overlap in "$" + text.
    std::string a;
    const auto corner = [&a](int32_t row, int32_t col) {
        a += '$';
        a += calc::column_name(col);
        a += '$';
        a += std::to_string(row);
    };
    corner(row1_, col1_);
    if (row1_ != row2_ || col1_ != col2_) {
        a += ':';
        corner(row2_, col2_);
    }
    return a;
}

Range Range::cells(int32_t row, int32_t col) const {
    int32_t r = row1_ + row - 1, c = col1_ + col - 1;
    return Range(*sheet_, r, c, r, c);
}

Range Range::resize(int32_t rows, int32_t cols) const {
    if (rows < 1 || cols < 1) throw VbError(1004, "Application-defined or object-defined error");
    return Range(*sheet_, row1_, col1_, row1_ + rows - 1, col1_ + cols - 1);
}

Variant Range::value() const { return detail::read_cell(*sheet_, row1_, col1_); }

void Range::set_value(const Variant& v) {
    if (row1_ != row2_ || col1_ != col2_) detail::check_formula_room(*sheet_, {row1_, col1_, row2_, col2_}, v);
    detail::write_over_arrays(sheet_->workbook().data(), *sheet_, {row1_, col1_, row2_, col2_});
    detail::CellWriter w(*sheet_);
    for (int32_t r = row1_; r <= row2_; ++r)
        for (int32_t c = col1_; c <= col2_; ++c) w.write(r, c, v);
}

namespace {

// Calls `visit(cell)` for every stored cell of row `row` from col1 to col2, in column order,
// the row looked up once.
template <class F>
void each_cell_of_row(Worksheet& ws, int32_t row, int32_t col1, int32_t col2, F visit) {
    const detail::Row* r = ws.data().rows.row(row);
    if (!r) return;
    auto it = std::lower_bound(r->cells.begin(), r->cells.end(), col1,
                               [](const Cell& c, int32_t col) { return c.col < col; });
    for (; it != r->cells.end() && it->col <= col2; ++it) visit(*it);
}

// Whether a view reads the cell as a date: a number in a date format.
bool read_as_date(const Cell& c, const detail::StyleTable& styles) { return c.if_double() && styles.is_date(c.style); }

}  // namespace

Block Range::values() const {
    Block out(rows_count(), columns_count());
    // Brought up to date first, the formulas' results are read where they lie.
    detail::recalculate(sheet_->workbook());
    const detail::BookData& b = sheet_->workbook().data();
    for (int32_t r = row1_; r <= row2_; ++r)
        each_cell_of_row(*sheet_, r, col1_, col2_,
                         [&](const Cell& c) { out.at(r - row1_, c.col - col1_) = detail::cell_value(b, c); });
    return out;
}

void Range::row_view(std::vector<CellView>& out) const {
    out.assign(static_cast<size_t>(columns_count()), CellView());
    detail::recalculate(sheet_->workbook());
    const detail::StyleTable& styles = sheet_->workbook().data().styles;
    each_cell_of_row(*sheet_, row1_, col1_, col2_, [&](const Cell& c) {
        out[static_cast<size_t>(c.col - col1_)] = CellView(&c, read_as_date(c, styles));
    });
}

void Range::column_view(std::vector<CellView>& out) const {
    out.assign(static_cast<size_t>(rows_count()), CellView());
    detail::recalculate(sheet_->workbook());
    const detail::StyleTable& styles = sheet_->workbook().data().styles;
    for (int32_t r = row1_; r <= row2_; ++r)
        each_cell_of_row(*sheet_, r, col1_, col1_, [&](const Cell& c) {
            out[static_cast<size_t>(r - row1_)] = CellView(&c, read_as_date(c, styles));
        });
}

Variant CellView::value() const {
    if (!cell_) return Variant();
    if (date_) return OleDate{*cell_->if_double()};
    return cell_->value();
}

bool CellView::has_formula() const { return cell_ && cell_->formula != nullptr; }

void CellView::append_text(std::string& out) const {
    if (!cell_) return;
    // The two kinds nearly every cell holds are written where they lie; the rest go through
    // the Variant, as rare as they are.
    if (const double* d = cell_->if_double(); d && !date_) {
        append_vb_number(out, *d);
        return;
    }
    if (cell_->type() == VarType::String) {
        out += cell_->text_view();
        return;
    }
    out += value().text_or_empty();
}

namespace {

// Whether writing `block` at (r, c) of the area leaves a value in the cell; beyond the block the
// area takes #N/A.
bool leaves_value(const Block& block, int32_t r, int32_t c) {
    if (r >= block.rows || c >= block.cols) return true;
    const Variant& x = block.at(r, c);
    return !x.is_empty() && !x.is_null() && !(x.is_string() && x.str().empty());
}

// About how much memory writing `block` into `cols` columns of rows row1.. of `d` takes afresh:
// the nodes of rows it makes, the cells of each row without room for what it receives (moved to
// a larger block), and the texts too long to be held in a cell. Rows made beforehand with room,
// as inserted rows are, take only their texts.
size_t fresh_bytes(const detail::SheetData& d, int32_t row1, int32_t rows, int32_t cols, const Block& block) {
    constexpr size_t kNode = sizeof(detail::RowMap::value_type) + 32;  // a row's node and its tree links
    size_t bytes = 0;
    auto it = d.rows.lower_bound(row1);
    for (int32_t r = 0; r < rows; ++r) {
        size_t values = 0;
        for (int32_t c = 0; c < cols; ++c) {
            if (!leaves_value(block, r, c)) continue;
            ++values;
            if (r < block.rows && c < block.cols && block.at(r, c).is_string())
                bytes += block.at(r, c).str().size() + 16;  // at most; a short text takes nothing
        }
        while (it != d.rows.end() && it->first < row1 + r) ++it;
        if (it == d.rows.end() || it->first != row1 + r) {
            bytes += kNode + values * sizeof(Cell);
        } else {
            const auto& cells = it->second.cells;
            if (cells.capacity() < cells.size() + values) bytes += (cells.size() + values) * sizeof(Cell);
        }
    }
    return bytes;
}

}  // namespace

void Range::set_values(const Block& block) {
    // Room for what the block's cells take afresh, faulted in ahead of the writes.
    detail::write_over_arrays(sheet_->workbook().data(), *sheet_, {row1_, col1_, row2_, col2_});
    detail::ready_heap(fresh_bytes(sheet_->data(), row1_, rows_count(), columns_count(), block));
    detail::CellWriter w(*sheet_);
    const Variant na(CellError::NA);
    std::vector<uint8_t> content(static_cast<size_t>(columns_count()));
    for (int32_t r = 0; r < rows_count(); ++r) {
        // Room first for the cells the row is about to receive, then the cells.
        for (int32_t c = 0; c < columns_count(); ++c) content[static_cast<size_t>(c)] = leaves_value(block, r, c);
        w.make_room(row1_ + r, col1_, content);
        for (int32_t c = 0; c < columns_count(); ++c)
            w.write(row1_ + r, col1_ + c, r < block.rows && c < block.cols ? block.at(r, c) : na);
    }
}

std::string Range::formula() const {
    const Cell* c = sheet_->data().find(row1_, col1_);
    if (!c) return "";
    if (c->formula) return c->formula->formula.to_text();
    Variant v = detail::read_cell(*sheet_, row1_, col1_);
    switch (v.type()) {
        case VarType::Empty: return "";
        case VarType::String: return v.str();
        case VarType::Boolean: return v.boolean() ? "TRUE" : "FALSE";
        case VarType::Date: return calc::format_value(v, "dd/mm/yyyy");
        case VarType::Error: return cell_error_text(v.error());
        default: return format_vb_number(v.to_double());
    }
}

void Range::set_formula(std::string_view text) { set_value(Variant(std::string(text))); }

bool Range::has_formula() const {
    for (int32_t r = row1_; r <= row2_; ++r)
        for (int32_t c = col1_; c <= col2_; ++c) {
            const Cell* cell = sheet_->data().find(r, c);
            if (!cell || !cell->formula) return false;
        }
    return true;
}

std::string Range::text() const { return calc::format_value(value(), style_at(*sheet_, row1_, col1_).number_format); }

void Range::clear_contents() { set_value(Variant()); }

namespace {

// Applies `change` to the format of every cell of the area, creating cells as needed. Each row
// is walked once in column order; neighbours mostly share a format, so the last one changed is
// kept at hand.
template <class F>
void restyle(Worksheet& ws, int32_t r1, int32_t c1, int32_t r2, int32_t c2, F change) {
    auto& b = ws.workbook().data();
    std::unordered_map<uint32_t, uint32_t> seen;  // old format -> new format
    bool any = false;
    uint32_t last_old = 0, last_new = 0;
    for (int32_t r = r1; r <= r2; ++r) {
        ws.data().get(r, c1);  // the row and its first cell, made when missing
        std::vector<Cell>& cells = ws.data().rows.row(r)->cells;
        auto at = static_cast<size_t>(
            std::lower_bound(cells.begin(), cells.end(), c1, [](const Cell& x, int32_t col) { return x.col < col; }) -
            cells.begin());
        for (int32_t c = c1; c <= c2; ++c, ++at) {
            if (at == cells.size() || cells[at].col != c) {
                cells.emplace(cells.begin() + static_cast<std::ptrdiff_t>(at));
                cells[at].col = static_cast<uint16_t>(c);
            }
            Cell& cell = cells[at];
            if (!any || cell.style != last_old) {
                auto it = seen.find(cell.style);
                if (it == seen.end()) {
                    Style s = b.styles.get(cell.style);
                    change(s);
                    it = seen.emplace(cell.style, b.styles.intern(s)).first;
                }
                any = true;
                last_old = it->first;
                last_new = it->second;
            }
            cell.style = last_new;
        }
    }
    b.saved = false;
}

}  // namespace

std::string Range::number_format() const { return style_at(*sheet_, row1_, col1_).number_format; }
void Range::set_number_format(std::string_view f) {
    std::string fmt(f.empty() ? "General" : f);
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.number_format = fmt; });
}
bool Range::locked() const { return style_at(*sheet_, row1_, col1_).locked; }
void Range::set_locked(bool on) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.locked = on; });
}
bool Range::formula_hidden() const { return style_at(*sheet_, row1_, col1_).hidden; }
void Range::set_formula_hidden(bool on) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.hidden = on; });
}
void Range::set_protection(bool locked, bool formula_hidden) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) {
        s.locked = locked;
        s.hidden = formula_hidden;
    });
}
int Range::vertical_alignment() const { return style_at(*sheet_, row1_, col1_).vertical; }
void Range::set_vertical_alignment(int v) {
    static const int allowed[] = {kXlTop, kXlCenter, kXlBottom, kXlJustify, kXlDistributed};
    if (std::find(std::begin(allowed), std::end(allowed), v) == std::end(allowed))
        throw VbError(1004, "Unable to set the VerticalAlignment property of the Range class");
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.vertical = static_cast<int16_t>(v); });
}
bool Range::wrap_text() const { return style_at(*sheet_, row1_, col1_).wrap; }
void Range::set_wrap_text(bool on) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.wrap = on; });
}
int Range::orientation() const { return style_at(*sheet_, row1_, col1_).orientation; }
void Range::set_orientation(int v) {
    bool named = v == kXlHorizontal || v == kXlVertical || v == kXlUpward || v == kXlDownward;
    if (!named && (v < -90 || v > 90)) throw VbError(1004, "Unable to set the Orientation property of the Range class");
    if (v == 0) v = kXlHorizontal;
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.orientation = static_cast<int16_t>(v); });
}
bool Range::add_indent() const { return style_at(*sheet_, row1_, col1_).add_indent; }
void Range::set_add_indent(bool on) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.add_indent = on; });
}
int Range::interior_color_index() const { return style_at(*sheet_, row1_, col1_).fill; }
void Range::set_interior_color_index(int index) {
    if (index != kXlColorIndexNone && (index < 1 || index > 56))
        throw VbError(1004, "Unable to set the ColorIndex property of the Interior class");
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.fill = static_cast<int16_t>(index); });
}
int Range::borders() const { return style_at(*sheet_, row1_, col1_).borders; }
void Range::set_borders(int edges) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) {
        s.borders = static_cast<uint8_t>(edges & kBorderAll);
        s.border = 0;  // thin lines on those edges
    });
}
bool Range::shrink_to_fit() const { return style_at(*sheet_, row1_, col1_).shrink; }
void Range::set_shrink_to_fit(bool on) {
    restyle(*sheet_, row1_, col1_, row2_, col2_, [&](Style& s) { s.shrink = on; });
}

bool Range::merge_cells() const {
    for (const auto& m : sheet_->data().merged)
        if (row1_ >= m.row1 && row1_ <= m.row2 && col1_ >= m.col1 && col1_ <= m.col2) return true;
    return false;
}

void Range::set_merge_cells(bool on) {
    auto& merged = sheet_->data().merged;
    std::erase_if(merged, [&](const detail::Area& m) {
        return m.row1 <= row2_ && m.row2 >= row1_ && m.col1 <= col2_ && m.col2 >= col1_;
    });
    if (on && (row1_ != row2_ || col1_ != col2_)) merged.push_back({row1_, col1_, row2_, col2_});
    sheet_->workbook().data().saved = false;
}

bool Range::entire_column_hidden() const { return sheet_->column_hidden(col1_); }
void Range::set_entire_column_hidden(bool on) {
    for (int32_t c = col1_; c <= col2_; ++c) sheet_->set_column_hidden(c, on);
}

void Range::insert_entire_rows() { sheet_->insert_rows(row1_, rows_count()); }

void Range::select() {
    sheet_->data().selection = {row1_, col1_, row2_, col2_};
    sheet_->data().active_row = row1_;
    sheet_->data().active_col = col1_;
    sheet_->activate();
}

void Range::activate() { select(); }

}  // namespace korvel::xl
