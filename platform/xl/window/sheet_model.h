#pragma once
// The grid of one worksheet as a Qt table model: each cell's displayed text (through its
// number format), alignment, wrap, fill and border edges, read on demand for the cells the
// view paints and cached until the next change, so scrolling does no other work. Edits go to
// the controller.
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <unordered_map>

#include "platform/xl/range.h"
#include "platform/xl/window/workbook_controller.h"

namespace korvel::xl::window {

class SheetModel : public QAbstractTableModel {
public:
    // Whether the cell wraps its text (a bool).
    static constexpr int WrapRole = Qt::UserRole + 1;
    // The cell's thin border edges (an int of kBorder* bits); the fill is Qt::BackgroundRole.
    static constexpr int BordersRole = Qt::UserRole + 2;

    SheetModel(WorkbookController& controller, Worksheet& sheet, QObject* parent = nullptr);
    Worksheet& sheet() const { return *sheet_; }

    // After any change of the workbook: grows the grid to the sheet's content, forgets the
    // cached cells and tells the views to repaint.
    void refresh();

    // "A", "Z", "AA", ... for a 1-based column.
    static QString column_name(int col);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct CellView {
        QString text;
        Qt::Alignment align;
        bool wrap = false;
        bool editable = false;
        int fill = kXlColorIndexNone;
        int borders = 0;
    };
    const CellView& view(int row, int col) const;
    void measure(int& rows, int& cols) const;

    WorkbookController* ctrl_;
    Worksheet* sheet_;
    int rows_ = 0, cols_ = 0;
    mutable std::unordered_map<uint64_t, CellView> cache_;
};

}  // namespace korvel::xl::window
