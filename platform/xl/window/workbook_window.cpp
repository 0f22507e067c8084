#include "platform/xl/window/workbook_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/xl/detail.h"
#include "platform/xl/window_hook.h"

namespace korvel::xl::window {

namespace {

// Column width in characters to pixels, as spreadsheets size a column: characters are the
// width of a digit in the grid's font, plus a margin; an unsized column is 8.43 of them.
int column_pixels(double chars, const QFontMetrics& fm) {
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    return static_cast<int>((chars > 0 ? chars : 8.43) * digit + 5 + 0.5);
}
// Control sizes are in points.
int points_to_pixels(double pt) { return static_cast<int>(pt * 4 / 3 + 0.5); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Ctrl+PgDn and Ctrl+PgUp go to the next and the previous sheet, as in other spreadsheets,
// and stop at either end.
void step_sheet(QTabBar* tabs, bool forward) {
    const int tab = tabs->currentIndex() + (forward ? 1 : -1);
    if (tab >= 0 && tab < tabs->count()) tabs->setCurrentIndex(tab);
}
bool is_sheet_step(const QKeyEvent* key) {
    return (key->modifiers() & Qt::ControlModifier) &&
           (key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp);
}

// The frame around the box that has the keyboard: a box takes keys only while the user can
// see that it has them. Clicks go through it to the box and the cells.
class FocusFrame : public QWidget {
public:
    static constexpr int kWidth = 2;
    explicit FocusFrame(QWidget* parent) : QWidget(parent) {
        setObjectName("focusFrame");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.drawRect(QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
    }
};

// A list item padded with blanks to push a trailing "|code" out of sight (the lists of
// offices) shows without the blanks and the code; choosing it still chooses the whole item.
QString shown_item(const std::string& item) {
    const auto bar = item.rfind('|');
    if (bar == std::string::npos || bar == 0 || item[bar - 1] != ' ') return qs(item);
    auto end = bar;
    while (end > 0 && item[end - 1] == ' ') --end;
    return qs(item.substr(0, end));
}

// Paints a cell as a spreadsheet does: the text of the cells formatted to wrap wraps (the
// others stay on one line), a left-aligned text too long for its cell runs on over the empty
// cells to its right instead of being cut, the light grid line is left out where such a text
// crosses it, and the cell's thin border edges are drawn over its background. Every cell
// paints only its own rectangle (an empty cell paints the part of its neighbour's text that
// reaches into it), so a partial repaint draws the same as a full one. Enter in a cell's
// editor ends the entry at once, as Tab does.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Qt's own delegate ends an entry at Enter only after the keys already waiting behind it,
    // which then run on into the same cell: a quick typist's next values, or what was typed
    // while the last entry was being stored, would join this one. Ended at once, they go to
    // the next cell. The entry may raise a message box, in whose wait the editor can go.
    bool eventFilter(QObject* object, QEvent* event) override {
        const bool enter = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
        auto* editor = qobject_cast<QWidget*>(object);
        if (!enter || !editor) return QStyledItemDelegate::eventFilter(object, event);
        const QPointer<QWidget> still(editor);
        emit commitData(editor);
        emit closeEditor(still.data(), QAbstractItemDelegate::SubmitModelCache);
        return true;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const auto* view = qobject_cast<const QTableView*>(option.widget);
        const QRect r = option.rect;
        bool continues = false;  // the text painted here goes on into the next cell
        if (view) {
            const bool empty = index.data(Qt::DisplayRole).toString().isEmpty();
            const QModelIndex source = empty ? overflow_source(*view, index) : index;
            if (source.isValid() && runs_on(source)) {
                const QRect from = view->visualRect(source);
                const int end = from.left() + text_width(option, source);
                if (source != index && end > r.left()) {
                    QStyleOptionViewItem o = option;
                    initStyleOption(&o, source);
                    o.rect = QRect(from.left(), r.top(), r.right() - from.left() + 1, r.height());
                    o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
                    o.backgroundBrush = Qt::NoBrush;
                    painter->save();
                    painter->setClipRect(r);
                    const QStyle* style = option.widget->style();
                    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, option.widget);
                    painter->restore();
                }
                continues = end > r.right() && next_is_empty(*view, index);
            }
            painter->save();
            painter->setPen(QPen(grid_colour(option), 0));
            if (!continues) painter->drawLine(r.topRight(), r.bottomRight());
            painter->drawLine(r.bottomLeft(), r.bottomRight());
            painter->restore();
        }
        draw_borders(painter, r, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(SheetModel::WrapRole).toBool()) option->features |= QStyleOptionViewItem::WrapText;
        // A text that runs on is cut by the next filled cell, as in a spreadsheet; anything
        // else (a number, say) shows that it does not fit rather than lose digits unseen.
        if (runs_on(index)) option->textElideMode = Qt::ElideNone;
    }

private:
    // How many columns to the left an empty cell looks for a text reaching into it.
    static constexpr int kOverflowReach = 64;

    static bool runs_on(const QModelIndex& index) {
        if (index.data(SheetModel::WrapRole).toBool()) return false;
        const auto align = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        return (align & Qt::AlignHorizontal_Mask) == Qt::AlignLeft;
    }
    // The nearest filled cell left of an empty one in its row, skipping hidden columns; an
    // invalid index when there is none within reach or a merged block stands between.
    static QModelIndex overflow_source(const QTableView& view, const QModelIndex& index) {
        if (view.columnSpan(index.row(), index.column()) > 1 || view.rowSpan(index.row(), index.column()) > 1)
            return {};
        for (int c = index.column() - 1, n = 0; c >= 0 && n < kOverflowReach; --c, ++n) {
            if (view.isColumnHidden(c)) continue;
            if (view.columnSpan(index.row(), c) > 1 || view.rowSpan(index.row(), c) > 1) return {};
            const QModelIndex left = index.siblingAtColumn(c);
            if (!left.data(Qt::DisplayRole).toString().isEmpty()) return left;
        }
        return {};
    }
    static bool next_is_empty(const QTableView& view, const QModelIndex& index) {
        for (int c = index.column() + 1; c < index.model()->columnCount(); ++c) {
            if (view.isColumnHidden(c)) continue;
            if (view.columnSpan(index.row(), c) > 1 || view.rowSpan(index.row(), c) > 1) return false;
            return index.siblingAtColumn(c).data(Qt::DisplayRole).toString().isEmpty();
        }
        return false;
    }
    // The width a cell's text takes from the cell's left edge, margins included.
    int text_width(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QStyle* style = option.widget->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        return o.fontMetrics.horizontalAdvance(o.text) + 2 * margin;
    }
    static QColor grid_colour(const QStyleOptionViewItem& option) {
        const QStyle* style = option.widget->style();
        return QColor::fromRgba(
            static_cast<QRgb>(style->styleHint(QStyle::SH_Table_GridLineColor, &option, option.widget)));
    }
    static void draw_borders(QPainter* painter, const QRect& r, const QModelIndex& index) {
        int edges = index.data(SheetModel::BordersRole).toInt();
        if (edges == 0) return;
        // A line two neighbours share is drawn once, by the cell left of it or above it.
        if ((edges & kBorderLeft) && index.column() > 0 &&
            (index.siblingAtColumn(index.column() - 1).data(SheetModel::BordersRole).toInt() & kBorderRight))
            edges &= ~kBorderLeft;
        if ((edges & kBorderTop) && index.row() > 0 &&
            (index.siblingAtRow(index.row() - 1).data(SheetModel::BordersRole).toInt() & kBorderBottom))
            edges &= ~kBorderTop;
        painter->save();
        painter->setPen(QPen(Qt::black, 0));
        if (edges & kBorderLeft) painter->drawLine(r.topLeft(), r.bottomLeft());
        if (edges & kBorderRight) painter->drawLine(r.topRight(), r.bottomRight());
        if (edges & kBorderTop) painter->drawLine(r.topLeft(), r.topRight());
        if (edges & kBorderBottom) painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

}  // namespace

// ---- GridView ----------------------------------------------------------------------------

GridView::GridView(WorkbookController& controller, QWidget* parent) : QTableView(parent), ctrl_(&controller) {
    setWordWrap(false);
    setShowGrid(false);  // the delegate draws the grid lines, leaving out those a text runs over
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    setSelectionMode(ContiguousSelection);
    horizontalHeader()->setDefaultSectionSize(64);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void GridView::selected_block(int& row1, int& col1, int& row2, int& col2) const {
    QModelIndex cur = currentIndex();
    row1 = row2 = cur.isValid() ? cur.row() + 1 : 1;
    col1 = col2 = cur.isValid() ? cur.column() + 1 : 1;
    if (!selectionModel()) return;
    const QItemSelection sel = selectionModel()->selection();
    if (sel.isEmpty()) return;
    row1 = col1 = INT32_MAX;
    row2 = col2 = 0;
    for (const QItemSelectionRange& r : sel) {
        row1 = std::min(row1, r.top() + 1);
        col1 = std::min(col1, r.left() + 1);
        row2 = std::max(row2, r.bottom() + 1);
        col2 = std::max(col2, r.right() + 1);
    }
}

bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    bool by_user = trigger == DoubleClicked || trigger == EditKeyPressed;
    if (trigger == AnyKeyPressed && event && event->type() == QEvent::KeyPress) {
        QString text = static_cast<QKeyEvent*>(event)->text();
        by_user = !text.isEmpty() && text.at(0).isPrint();
    }
    if (!ctrl_->interactive()) return false;
    if (by_user && index.isValid() && model() && !(model()->flags(index) & Qt::ItemIsEditable)) {
        ctrl_->refuse_locked();
        if (auto* w = dynamic_cast<WorkbookWindow*>(window())) w->statusBar()->showMessage(qs(ctrl_->status()));
        return false;
    }
    return QTableView::edit(index, trigger, event);
}

void GridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    switch (hint) {
        case QAbstractItemDelegate::SubmitModelCache:  // Enter
            step(1, 0);
            break;
        case QAbstractItemDelegate::EditNextItem:  // Tab
            step(0, 1);
            break;
        case QAbstractItemDelegate::EditPreviousItem: step(0, -1); break;
        default: break;
    }
}

void GridView::commitData(QWidget* editor) {
    // A message box shown by the cell's change takes the keyboard from the editor, and the
    // editor is gone when the box closes: without a focus of its own to go back to, the
    // window would give the keyboard to its first field, the formula bar, where the next
    // typing would run into the old text.
    // The editor losing the keyboard to that box commits again: once is enough.
    if (editor && editor == committing_) return;
    const bool from_editor = editor && editor->hasFocus();
    QTableView::commitData(editor);
    if (from_editor) keep_keyboard();
}

void GridView::keep_keyboard() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == this || (focus && isAncestorOf(focus))) return;
    setFocus(Qt::OtherFocusReason);
}

bool GridView::commit_open_editor() {
    if (state() != EditingState || !model()) return true;
    const QModelIndex at = currentIndex();
    // A message box shown by the cell's change takes the keyboard from the editor, which
    // closes then: it may be gone once the text is in.
    QPointer<QWidget> editor = at.isValid() ? indexWidget(at) : nullptr;
    if (!editor) return true;
    const bool from_editor = editor->hasFocus();
    bool ok = true;
    committing_ = editor;
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // An editor opened and left as it was changes nothing, so closing asks nothing.
        if (line->text() != model()->data(at, Qt::EditRole).toString())
            ok = model()->setData(at, line->text(), Qt::EditRole);
    } else {
        QTableView::commitData(editor);
    }
    committing_ = nullptr;
    if (editor) QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (from_editor) keep_keyboard();
    return ok;
}

void GridView::step(int rows, int cols) {
    QModelIndex cur = currentIndex();
    if (!cur.isValid() || !model()) return;
    int r = std::clamp(cur.row() + rows, 0, model()->rowCount() - 1);
    int c = std::clamp(cur.column() + cols, 0, model()->columnCount() - 1);
    QModelIndex next = model()->index(r, c);
    // A step down or up keeps the columns where the user has them: making the whole cell
    // visible would push the labels of column A out of sight when the cell is wide.
    const int lado = horizontalScrollBar()->value();
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    scrollTo(next);
    if (cols == 0) horizontalScrollBar()->setValue(lado);
}

bool GridView::keyboard_in_a_box() const {
    // Besides the cell editor, what takes the keyboard inside the grid is a box standing on it.
    QWidget* focused = QApplication::focusWidget();
    return focused && focused != this && state() != EditingState && isAncestorOf(focused);
}

bool GridView::focusNextPrevChild(bool next) {
    // A box on the grid asking to pass the keyboard on (Tab, or being hidden or disabled while
    // it has it): the window moves it, the current cell stays.
    if (keyboard_in_a_box())
        if (auto* w = dynamic_cast<WorkbookWindow*>(window()); w && w->leave_box(next)) return true;
    return QTableView::focusNextPrevChild(next);
}

void GridView::keyPressEvent(QKeyEvent* event) {
    // A key that a box with the keyboard did not use comes up to the grid: it is not the
    // grid's, so neither the current cell nor the sheet moves under the box.
    if (keyboard_in_a_box()) {
        event->ignore();
        return;
    }
    auto* w = dynamic_cast<WorkbookWindow*>(window());
    if (state() != EditingState && w) {
        const bool opens_list = event->key() == Qt::Key_F4 ||
                                (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier));
        if (opens_list && w->open_box_at_current_cell()) return;
        if (event->matches(QKeySequence::Copy)) return w->copy();
        if (event->matches(QKeySequence::Paste)) return w->paste();
        if (event->matches(QKeySequence::Undo)) return w->undo();
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: step((event->modifiers() & Qt::ShiftModifier) ? -1 : 1, 0); return;
            case Qt::Key_Delete: w->clear_selection(); return;
            default: break;
        }
    }
    if (w && is_sheet_step(event)) return step_sheet(w->tabs(), event->key() == Qt::Key_PageDown);
    QTableView::keyPressEvent(event);
}

// ---- WorkbookWindow ----------------------------------------------------------------------

WorkbookWindow::WorkbookWindow(Application& app, QWidget* parent) : QMainWindow(parent), ctrl_(app) {
    setObjectName("frmLibro");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    reference_ = new QLineEdit(central);
    reference_->setObjectName("txtCelda");
    reference_->setReadOnly(true);
    reference_->setFocusPolicy(Qt::NoFocus);
    reference_->setFixedWidth(reference_->fontMetrics().horizontalAdvance(QString(9, '0')));
    formula_ = new QLineEdit(central);
    formula_->setObjectName("txtContenido");
    formula_->installEventFilter(this);
    bar->addWidget(reference_);
    bar->addWidget(formula_, 1);
    layout->addLayout(bar);
    grid_ = new GridView(ctrl_, central);
    grid_->setObjectName("grdHoja");
    tabs_ = new QTabBar(central);
    tabs_->setObjectName("tabHojas");
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setExpanding(false);
    layout->addWidget(grid_, 1);
    layout->addWidget(tabs_);
    setCentralWidget(central);
    focus_frame_ = new FocusFrame(grid_->viewport());
    // The keyboard starts in the grid, on the current cell, as in any spreadsheet.
    grid_->setFocus();
    statusBar()->setObjectName("stbEstado");

    QMenu* file = menuBar()->addMenu("&Archivo");
    file->addAction("&Abrir...", QKeySequence::Open, [this] {
        if (!commit_typing()) return;
        if (ctrl_.open_other()) return;  // the window follows the layer's notice
        refresh();
    });
    file->addAction("&Guardar", QKeySequence::Save, [this] { save(); });
    file->addSeparator();
    QAction* close_action = file->addAction("&Cerrar", [this] { close(); });
    // Ctrl+W and Ctrl+F4 on every platform (a platform's own binding of closing may lack
    // either: X11 knows only Ctrl+W), and whatever else the platform binds to it.
    QList<QKeySequence> closing{QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)};
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closing.contains(k)) closing << k;
    close_action->setShortcuts(closing);
    QMenu* edit = menuBar()->addMenu("&Edición");
    // Window-wide shortcuts would take the keys from a cell being edited; the grid handles
    // them itself, so these actions carry no shortcut.
    edit->addAction("&Deshacer", [this] { undo(); });
    edit->addAction("&Copiar", [this] { copy(); });
    edit->addAction("&Pegar", [this] { paste(); });
    edit->addAction("&Borrar", [this] { clear_selection(); });
    window_menu_ = menuBar()->addMenu("&Ventana");
    connect(window_menu_, &QMenu::aboutToShow, this, [this] { fill_window_menu(); });

    connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) {
        if (loading_ || tab < 0) return;
        commit_typing();  // what was typed belongs to the sheet it was typed on
        ctrl_.select_tab(tab);
        show_sheet(tab);
    });
    auto follow = [this] { place_controls(); };
    connect(grid_->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, follow);
    connect(grid_->verticalHeader(), &QHeaderView::sectionResized, this, follow);
    connect(grid_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { refresh(); });
    connect(formula_, &QLineEdit::textEdited, this, [this] { bar_typed_ = true; });
    // Enter commits and moves down as in the grid; leaving the line commits too.
    connect(formula_, &QLineEdit::returnPressed, this, [this] {
        const bool typed = bar_typed_;
        commit_formula_bar();
        grid_->setFocus();
        if (typed) grid_->step(1, 0);
    });
    connect(formula_, &QLineEdit::editingFinished, this, [this] { commit_formula_bar(); });

    fit_to_screen();
    rebuild();
}

WorkbookWindow::~WorkbookWindow() {
    // The base class deletes the children after this object's members are gone; the editor
    // line or a box losing its focus on the way must not reach them.
    formula_->removeEventFilter(this);
    for (auto& [c, w] : controls_)
        if (w) w->removeEventFilter(this);
    disconnect(formula_, nullptr, this, nullptr);
    grid_->setModel(nullptr);
}

QWidget* WorkbookWindow::control_widget(const std::string& name) const {
    for (auto& [c, w] : controls_)
        if (text::name_key(c->name()) == text::name_key(name)) return w;
    return nullptr;
}

bool WorkbookWindow::sync() {
    if (!ctrl_.sync()) {
        detach();
        return false;
    }
    refresh();
    return true;
}

void WorkbookWindow::detach() {
    take_keyboard_from_boxes();
    ctrl_.detach();
    bar_typed_ = false;
    formula_->setReadOnly(true);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (auto& [c, w] : controls_)
        if (w) w->setEnabled(false);
}

void WorkbookWindow::rebuild() {
    loading_ = true;
    shown_ = ctrl_.workbook();
    grid_->setModel(nullptr);
    model_ = nullptr;
    models_.clear();
    while (tabs_->count() > 0) tabs_->removeTab(0);
    shown_sheets_ = ctrl_.sheets();
    for (Worksheet* ws : shown_sheets_) {
        int tab = tabs_->addTab(qs(ws->name()));
        if (int colour = ws->tab_color_index(); colour >= 1 && colour <= 56) {
            QPixmap swatch(12, 12);
            swatch.fill(QColor::fromRgb(detail::palette_rgb(colour)));
            tabs_->setTabIcon(tab, QIcon(swatch));
        }
        models_.push_back(std::make_unique<SheetModel>(ctrl_, *ws));
    }
    tabs_->setCurrentIndex(ctrl_.current_tab());
    loading_ = false;
    show_sheet(ctrl_.current_tab());
}

void WorkbookWindow::show_sheet(int tab) {
    if (tab < 0 || tab >= static_cast<int>(models_.size())) return;
    model_ = models_[static_cast<size_t>(tab)].get();
    model_->refresh();
    QItemSelectionModel* old = grid_->selectionModel();
    grid_->setModel(model_);
    delete old;
    layout_sheet();
    build_controls();
    Range active = model_->sheet().active_cell();
    QModelIndex at = model_->index(active.row() - 1, active.column() - 1);
    // A sheet opens at its first column, where its captions stand: the active cell brings its
    // row into sight, never the columns to its right in place of column A.
    grid_->setAutoScroll(false);
    grid_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    grid_->setAutoScroll(true);
    grid_->horizontalScrollBar()->setValue(0);
    if (at.isValid()) grid_->scrollTo(model_->index(at.row(), 0));
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        int r1, c1, r2, c2;
        grid_->selected_block(r1, c1, r2, c2);
        ctrl_.select(r1, c1, r2, c2);
    });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        commit_formula_bar();
        load_formula_bar();
    });
    refresh();
}

void WorkbookWindow::layout_sheet() {
    if (!model_) return;
    Worksheet& ws = model_->sheet();
    grid_->clearSpans();
    for (const auto& a : ws.data().merged)
        if (a.row2 > a.row1 || a.col2 > a.col1)
            grid_->setSpan(a.row1 - 1, a.col1 - 1, a.row2 - a.row1 + 1, a.col2 - a.col1 + 1);
    for (int c = 0; c < model_->columnCount(); ++c) {
        grid_->setColumnWidth(c, column_pixels(ws.column_width(c + 1), grid_->fontMetrics()));
        grid_->setColumnHidden(c, ws.column_hidden(c + 1));
    }
}

void WorkbookWindow::build_controls() {
    take_keyboard_from_boxes();
    for (auto& [c, w] : controls_) delete w.data();
    controls_.clear();
    if (!model_) return;
    QWidget* host = grid_->viewport();
    for (Control* c : model_->sheet().controls()) {
        QWidget* w = nullptr;
        switch (c->kind()) {
            case ControlKind::ComboBox: {
                auto* box = new QComboBox(host);
                connect(box, &QComboBox::activated, this, [this, c](int i) {
                    if (loading_) return;
                    ctrl_.choose(*c, i);
                    refresh();
                });
                w = box;
                break;
            }
            case ControlKind::ListBox: {
                auto* list = new QListWidget(host);
                connect(list, &QListWidget::currentRowChanged, this, [this, c](int i) {
                    if (loading_) return;
                    ctrl_.choose(*c, i);
                    refresh();
                });
                w = list;
                break;
            }
            case ControlKind::TextBox:
                if (c->multi_line()) {
                    auto* edit = new QPlainTextEdit(host);
                    connect(edit, &QPlainTextEdit::textChanged, this, [this, c, edit] {
                        if (loading_) return;
                        if (!ctrl_.set_control_text(*c, edit->toPlainText().toStdString())) load_controls();
                        statusBar()->showMessage(qs(ctrl_.status()));
                    });
                    w = edit;
                } else {
                    auto* edit = new QLineEdit(host);
                    connect(edit, &QLineEdit::textEdited, this, [this, c](const QString& t) {
                        if (loading_) return;
                        if (!ctrl_.set_control_text(*c, t.toStdString())) load_controls();
                        statusBar()->showMessage(qs(ctrl_.status()));
                    });
                    w = edit;
                }
                break;
        }
        w->setObjectName(qs(c->name()));
        w->installEventFilter(this);  // the keys that leave a box, and its focus frame
        controls_.emplace_back(c, w);
    }
    load_controls();
    place_controls();
}

void WorkbookWindow::load_controls() {
    loading_ = true;
    bool live = ctrl_.attached();
    for (auto& [c, w] : controls_) {
        if (!w) continue;
        // A box that goes out of reach gives the keyboard back to the grid, not to the next
        // box nor to a step of the current cell.
        if (w->hasFocus() && !(c->visible() && live && c->enabled())) grid_->setFocus();
        w->setVisible(c->visible());
        w->setEnabled(live && c->enabled());
        QStringList items;
        for (const auto& item : c->list()) items << shown_item(item);
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            QStringList now;
            for (int i = 0; i < box->count(); ++i) now << box->itemText(i);
            if (now != items) {
                box->clear();
                box->addItems(items);
            }
            box->setCurrentIndex(c->list_index());
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            QStringList now;
            for (int i = 0; i < list->count(); ++i) now << list->item(i)->text();
            if (now != items) {
                list->clear();
                list->addItems(items);
            }
            list->setCurrentRow(c->list_index());
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            if (edit->toPlainText() != qs(c->text())) edit->setPlainText(qs(c->text()));
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            if (line->text() != qs(c->text())) line->setText(qs(c->text()));
        }
    }
    loading_ = false;
}

void WorkbookWindow::place_controls() {
    if (!model_) return;
    for (auto& [c, w] : controls_) {
        if (!w) continue;
        QRect cell = grid_->visualRect(model_->index(c->row() - 1, c->column() - 1));
        w->setGeometry(cell.left(), cell.top(), points_to_pixels(c->width()), points_to_pixels(c->height()));
    }
    frame_focused_box();
}

std::vector<QWidget*> WorkbookWindow::box_order() const {
    std::vector<std::pair<Control*, QWidget*>> boxes;
    for (const auto& [c, w] : controls_)
        if (w && w->isVisibleTo(this) && w->isEnabled()) boxes.emplace_back(c, w.data());
    std::stable_sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->row(), a.first->column()) < std::pair(b.first->row(), b.first->column());
    });
    std::vector<QWidget*> order;
    for (const auto& [c, w] : boxes) order.push_back(w);
    return order;
}

QWidget* WorkbookWindow::focused_box() const {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return nullptr;
    for (const auto& [c, w] : controls_)
        if (w && (w == focused || w->isAncestorOf(focused))) return w;
    return nullptr;
}

bool WorkbookWindow::is_box(const QObject* object) const {
    for (const auto& [c, w] : controls_)
        if (w && w.data() == object) return true;
    return false;
}

bool WorkbookWindow::leave_box(bool next) {
    QWidget* box = focused_box();
    if (!box) return false;
    const auto order = box_order();
    const auto at = std::find(order.begin(), order.end(), box);
    QWidget* to = grid_;
    if (at != order.end()) {
        if (next && at + 1 != order.end()) to = *(at + 1);
        if (!next && at != order.begin()) to = *(at - 1);
    }
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void WorkbookWindow::take_keyboard_from_boxes() {
    if (focused_box()) grid_->setFocus();
}

void WorkbookWindow::frame_focused_box() {
    if (!focus_frame_) return;
    QWidget* box = focused_box();
    if (!box || !box->isVisible()) {
        focus_frame_->hide();
        return;
    }
    const int m = FocusFrame::kWidth + 1;
    focus_frame_->setGeometry(box->geometry().adjusted(-m, -m, m, m));
    focus_frame_->raise();
    focus_frame_->show();
}

bool WorkbookWindow::open_box_at_current_cell() {
    const QModelIndex at = grid_->currentIndex();
    if (!model_ || !at.isValid()) return false;
    const QPoint middle = grid_->visualRect(at).center();
    QWidget* box = nullptr;
    for (const auto& [c, w] : controls_) {
        if (!w || !w->isVisibleTo(this) || !w->isEnabled()) continue;
        if (c->row() == at.row() + 1 && c->column() == at.column() + 1) {
            box = w;  // anchored here: this one, whatever else covers the cell
            break;
        }
        if (!box && w->geometry().contains(middle)) box = w;
    }
    if (!box) return false;
    if (auto* combo = qobject_cast<QComboBox*>(box)) {
        // The list opens over the grid, which keeps the keyboard once the list closes.
        combo->showPopup();
    } else {
        box->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void WorkbookWindow::refresh() {
    if (shown_ != ctrl_.workbook() || shown_sheets_ != ctrl_.sheets()) {
        rebuild();
        return;
    }
    if (model_) {
        model_->refresh();
        layout_sheet();
    }
    load_controls();
    place_controls();
    if (!bar_typed_) load_formula_bar();
    statusBar()->showMessage(qs(ctrl_.status()));
    setWindowTitle(qs(ctrl_.title()));
}

void WorkbookWindow::load_formula_bar() {
    const QModelIndex at = grid_->currentIndex();
    bar_typed_ = false;
    if (!model_ || !at.isValid()) {
        bar_row_ = bar_col_ = 0;
        reference_->clear();
        formula_->clear();
        formula_->setReadOnly(true);
        return;
    }
    bar_row_ = at.row() + 1;
    bar_col_ = at.column() + 1;
    reference_->setText(SheetModel::column_name(bar_col_) + QString::number(bar_row_));
    formula_->setText(model_->data(at, Qt::EditRole).toString());
    formula_->setCursorPosition(0);
    // Editable exactly where the grid lets the user type.
    formula_->setReadOnly(!(model_->flags(at) & Qt::ItemIsEditable));
}

void WorkbookWindow::commit_formula_bar() {
    if (!bar_typed_) return;
    bar_typed_ = false;
    if (!model_ || bar_row_ < 1 || bar_col_ < 1) return;
    // The grid's own path: the model hands the text to the controller as a typed cell.
    model_->setData(model_->index(bar_row_ - 1, bar_col_ - 1), formula_->text(), Qt::EditRole);
    refresh();
}

bool WorkbookWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && is_box(watched))
        frame_focused_box();
    if (event->type() == QEvent::KeyPress && is_box(watched)) {
        // Keys that leave a box: Tab and Shift+Tab (with Ctrl too) pass the keyboard on in
        // reading order, Esc gives it back to the grid, Ctrl+PgUp/PgDn change the sheet.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) return QMainWindow::eventFilter(watched, event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            leave_box(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            grid_->setFocus();
            return true;
        }
        if (is_sheet_step(key)) {
            grid_->setFocus();
            step_sheet(tabs_, key->key() == Qt::Key_PageDown);
            return true;
        }
    }
    if (watched == formula_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            load_formula_bar();
            grid_->setFocus();
            return true;
        }
        // Tab and Shift+Tab leave the line for the grid (leaving commits what was typed).
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            grid_->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        const QString text = key->text();
        const bool typing = !text.isEmpty() && text.at(0).isPrint();
        if (formula_->isReadOnly() && typing && ctrl_.interactive() && model_ && ctrl_.attached()) {
            ctrl_.refuse_locked();
            statusBar()->showMessage(qs(ctrl_.status()));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void WorkbookWindow::fit_to_screen() {
    // About 120 characters by 40 lines of the window's font, never more than the available
    // screen area holds with the window's frame, and centred there.
    const QFontMetrics fm = fontMetrics();
    QSize size(fm.averageCharWidth() * 120, fm.lineSpacing() * 40);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return resize(size);
    // The frame as the window manager drew it; before the first show, room for a title bar
    // and borders.
    const QRect outer = frameGeometry(), inner = geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    if (!framed_ && frame.isNull())
        frame = QMargins(fm.height() / 2, fm.height() * 2, fm.height() / 2, fm.height() / 2);
    const QRect area = screen->availableGeometry();
    size = size.boundedTo(area.marginsRemoved(frame).size());
    resize(size);
    QRect placed(QPoint(), size.grownBy(frame));
    placed.moveCenter(area.center());
    move(placed.topLeft());  // a window's position is its frame's
}

void WorkbookWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (framed_) return;
    framed_ = true;
    QTimer::singleShot(0, this, [this] {
        const QScreen* s = screen();
        if (s && !s->availableGeometry().contains(frameGeometry())) fit_to_screen();
    });
}

void WorkbookWindow::fill_window_menu() {
    window_menu_->clear();
    auto names = ctrl_.workbook_names();
    for (size_t i = 0; i < names.size(); ++i) {
        QAction* a = window_menu_->addAction(QString("&%1 %2").arg(i + 1).arg(qs(names[i])));
        a->setCheckable(true);
        a->setChecked(ctrl_.workbook() && names[i] == ctrl_.workbook()->name());
        int index = static_cast<int>(i) + 1;
        connect(a, &QAction::triggered, this, [this, index] {
            if (!commit_typing()) return;
            ctrl_.activate_workbook(index);
            refresh();
        });
    }
}

bool WorkbookWindow::commit_typing() {
    if (!ctrl_.attached()) return true;
    const bool ok = grid_->commit_open_editor();
    commit_formula_bar();
    refresh();
    return ok;
}

void WorkbookWindow::save() {
    if (!commit_typing()) return;  // what the user typed belongs in the saved file
    if (!ctrl_.save() && !ctrl_.status().empty()) MsgBox(ctrl_.status(), vbCritical);
    refresh();
}

void WorkbookWindow::undo() {
    ctrl_.undo();
    refresh();
}

void WorkbookWindow::copy() {
    int r1, c1, r2, c2;
    grid_->selected_block(r1, c1, r2, c2);
    QGuiApplication::clipboard()->setText(qs(ctrl_.copy(r1, c1, r2, c2)));
}

void WorkbookWindow::paste() {
    QModelIndex at = grid_->currentIndex();
    if (!at.isValid()) return;
    ctrl_.paste(at.row() + 1, at.column() + 1, QGuiApplication::clipboard()->text().toStdString());
    refresh();
}

void WorkbookWindow::clear_selection() {
    int r1, c1, r2, c2;
    grid_->selected_block(r1, c1, r2, c2);
    ctrl_.clear(r1, c1, r2, c2);
    refresh();
}

void WorkbookWindow::closeEvent(QCloseEvent* event) {
    if (!ctrl_.attached()) {
        event->accept();
        return;
    }
    if (!commit_typing()) {
        event->ignore();
        return;
    }
    bool closed = ctrl_.request_close();
    // Closed: the layer's notice has moved the window to the next workbook, if any.
    if (closed && !ctrl_.attached()) {
        event->accept();
        return;
    }
    event->ignore();
    refresh();
}

bool WorkbookWindow::close_before_exit() {
    if (!ctrl_.attached()) return true;
    if (!commit_typing()) return false;
    if (ctrl_.workbook()->saved()) return true;  // nothing to ask: it goes with the program
    const Workbook* shown = ctrl_.workbook();
    // The question names this workbook: it is asked over this window, brought to the front
    // and made the active one (boxes open over the active window), not over the main window
    // the exit was chosen in.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    QApplication::setActiveWindow(this);
    close();
    if (!ctrl_.attached() || ctrl_.workbook() != shown) return true;
    raise();  // kept: the user sees what stays open
    activateWindow();
    return false;
}

void WorkbookWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && ctrl_.attached()) refresh();
}

// ---- WorkbookWindows ---------------------------------------------------------------------

WorkbookWindows::WorkbookWindows() {
    set_window_observer([this](Application& app) { notice(app); });
}

WorkbookWindows::~WorkbookWindows() {
    set_window_observer({});
    for (auto& [app, w] : windows_) delete w.data();
}

WorkbookWindow* WorkbookWindows::window_of(const Application& app) const {
    auto it = windows_.find(&app);
    return it == windows_.end() ? nullptr : it->second.data();
}

bool WorkbookWindows::close_before_exit() {
    // Closing a window changes the map (the layer's notice): walk a copy.
    std::vector<QPointer<WorkbookWindow>> shown;
    for (auto& [app, w] : windows_)
        if (w) shown.push_back(w);
    for (auto& w : shown)
        if (w && !w->close_before_exit()) return false;
    return true;
}

void WorkbookWindows::notice(Application& app) {
    auto it = windows_.find(&app);
    bool show = !app.has_quit() && app.visible() && app.active_workbook();
    if (!show) {
        if (it == windows_.end()) return;
        if (WorkbookWindow* w = it->second) {
            // Quitting drops unsaved changes; as when a spreadsheet quits, the user is asked
            // first, once the layer's call has returned (the workbook outlives the quit).
            if (app.has_quit() && app.display_alerts() && w->controller().left_unsaved()) {
                auto book = w->controller().shared_workbook();
                QTimer::singleShot(0, [book] { WorkbookController::offer_to_save(book); });
            }
            w->detach();
            w->hide();
            w->deleteLater();  // it may be inside one of its own calls
        }
        windows_.erase(it);
        return;
    }
    if (it != windows_.end() && it->second) {
        WorkbookWindow* w = it->second;
        w->sync();
        if (app.take_front_request()) {
            if (w->isMinimized()) w->showNormal();
            w->raise();
            w->activateWindow();
        }
        return;
    }
    auto* w = new WorkbookWindow(app);
    windows_[&app] = w;
    w->show();
}

}  // namespace korvel::xl::window
