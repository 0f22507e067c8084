#include "platform/xl/window/sheet_model.h"

#include <QBrush>
#include <algorithm>

#include "platform/xl/calc/calc.h"
#include "platform/xl/detail.h"
#include "platform/xl/range.h"

namespace korvel::xl::window {

namespace {
// Room beyond the content, as a spreadsheet offers empty rows and columns to type into.
constexpr int kSpareRows = 200, kMinRows = 1000, kSpareCols = 10, kMinCols = 30;
}  // namespace

SheetModel::SheetModel(WorkbookController& controller, Worksheet& sheet, QObject* parent)
    : QAbstractTableModel(parent), ctrl_(&controller), sheet_(&sheet) {
    measure(rows_, cols_);
}

QString SheetModel::column_name(int col) { return QString::fromStdString(calc::column_name(col)); }

void SheetModel::measure(int& rows, int& cols) const {
    Range used = sheet_->used_range();
    int32_t last_row = used.last_row(), last_col = used.last_column();
    const auto& columns = sheet_->data().columns;  // widths and hidden states count too
    if (!columns.empty()) last_col = std::max(last_col, columns.rbegin()->first);
    for (Control* c : sheet_->controls()) {
        last_row = std::max(last_row, c->row());
        last_col = std::max(last_col, c->column());
    }
    rows = std::min<int>(1048576, std::max<int>(kMinRows, last_row + kSpareRows));
    cols = std::min<int>(16384, std::max<int>(kMinCols, last_col + kSpareCols));
}

void SheetModel::refresh() {
    cache_.clear();
    int rows = 0, cols = 0;
    measure(rows, cols);
    if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
    if (cols > cols_) {
        beginInsertColumns({}, cols_, cols - 1);
        cols_ = cols;
        endInsertColumns();
    }
    emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1));
}

int SheetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int SheetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

const SheetModel::CellView& SheetModel::view(int row, int col) const {
    uint64_t key = (static_cast<uint64_t>(row) << 32) | static_cast<uint32_t>(col);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    CellView v;
    v.align = Qt::AlignLeft | Qt::AlignBottom;
    v.editable = !sheet_->protect_contents();  // cells are locked unless formatted otherwise
    if (sheet_->data().find(row, col)) {
        Range cell = sheet_->cells(row, col);
        v.text = QString::fromStdString(cell.text());
        switch (cell.value().type()) {
            case VarType::String:
            case VarType::Empty:
            case VarType::Null: break;
            case VarType::Boolean:
            case VarType::Error: v.align = Qt::AlignHCenter; break;
            default: v.align = Qt::AlignRight;
        }
        switch (cell.vertical_alignment()) {
            case kXlTop: v.align |= Qt::AlignTop; break;
            case kXlCenter:
            case kXlJustify:
            case kXlDistributed: v.align |= Qt::AlignVCenter; break;
            default: v.align |= Qt::AlignBottom;
        }
        v.wrap = cell.wrap_text();
        v.fill = cell.interior_color_index();
        v.borders = cell.borders();
        v.editable = !(sheet_->protect_contents() && cell.locked());
    }
    return cache_.emplace(key, std::move(v)).first->second;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    int row = index.row() + 1, col = index.column() + 1;
    switch (role) {
        case Qt::DisplayRole: return view(row, col).text;
        case Qt::TextAlignmentRole: return QVariant::fromValue(view(row, col).align);
        case WrapRole: return view(row, col).wrap;
        case BordersRole: return view(row, col).borders;
        case Qt::BackgroundRole: {
            int fill = view(row, col).fill;
            if (fill == kXlColorIndexNone) return {};
            return QBrush(QColor::fromRgb(detail::palette_rgb(fill)));
        }
        case Qt::EditRole: return QString::fromStdString(ctrl_->edit_text(row, col));
        default: return {};
    }
}

bool SheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    return ctrl_->edit(index.row() + 1, index.column() + 1, value.toString().toStdString());
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (ctrl_->attached() && ctrl_->interactive() && view(index.row() + 1, index.column() + 1).editable)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return column_name(section + 1);
    return section + 1;
}

}  // namespace korvel::xl::window
