#pragma once
// The workbook window: a visible workbook of the spreadsheet layer in a Qt main window, with
// a cell editor line above the grid (the current cell's reference and its formula or value as
// typed), a grid per sheet (a table view over SheetModel), sheet tabs below it, the embedded
// controls at their cells and a status bar. It binds widgets to a WorkbookController and does nothing
// else. The keyboard starts in the grid; a box takes it only by a click, F4 or Alt+Down on its
// cell, or Tab from another box, and shows a focus frame while it has it. WorkbookWindows installs the layer's window observer and keeps one window per
// visible application.
#include <QMainWindow>
#include <QPointer>
#include <QTableView>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/xl/window/sheet_model.h"
#include "platform/xl/window/workbook_controller.h"

class QLineEdit;
class QTabBar;
class QMenu;

namespace korvel::xl::window {

// The grid: a spreadsheet's keys (Enter moves down, Tab right, Delete empties the
// selection, typing starts an edit, F4 or Alt+Down on a cell under a box opens the box's
// list) and a status message instead of a silent refusal when the user tries to edit a
// read-only cell. A key that a box standing on the grid leaves unhandled is not the grid's.
class GridView : public QTableView {
public:
    GridView(WorkbookController& controller, QWidget* parent = nullptr);
    // The selected block (1-based, inclusive); the current cell when nothing is selected.
    void selected_block(int& row1, int& col1, int& row2, int& col2) const;
    // Moves the current cell by rows and columns, kept inside the grid.
    void step(int rows, int cols);
    // Ends the cell editor left open, if any, as Enter would (without moving): what it holds
    // goes into its cell unless it is what the cell already held. False when the cell refused
    // the text (the controller's status says why); the editor is closed either way.
    bool commit_open_editor();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Tab and Shift+Tab from a box are the window's (they leave the box), not a step of the
    // current cell.
    bool focusNextPrevChild(bool next) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    // Commits the editor's text. An entry ended from the editor (Enter, Tab) leaves the
    // keyboard in the grid even when the cell's change raised a message box meanwhile.
    void commitData(QWidget* editor) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Gives the grid the keyboard unless the grid or its editor holds it; in an inactive
    // window the grid gets it when the window is active again.
    void keep_keyboard();
    bool keyboard_in_a_box() const;  // a box standing on the grid has the keyboard

    WorkbookController* ctrl_;
    QWidget* committing_ = nullptr;  // the editor commit_open_editor is committing
};

class WorkbookWindow : public QMainWindow {
public:
    explicit WorkbookWindow(Application& app, QWidget* parent = nullptr);
    ~WorkbookWindow() override;

    WorkbookController& controller() { return ctrl_; }
    GridView* grid() const { return grid_; }
    QTabBar* tabs() const { return tabs_; }
    // The cell editor line: the current cell's reference, and its formula or value as typed
    // (editable where the grid lets the user type; Enter commits as typing into the grid does).
    QLineEdit* reference_box() const { return reference_; }
    QLineEdit* formula_bar() const { return formula_; }
    SheetModel* model() const { return model_; }
    // The widget showing an embedded control of the current sheet, nullptr when none.
    QWidget* control_widget(const std::string& name) const;
    // The frame drawn around the box that has the keyboard; hidden while none has it.
    QWidget* focus_frame() const { return focus_frame_; }
    // The box standing on the grid's current cell (anchored there or covering it): a combo
    // box opens its list, any other box takes the keyboard. False when no box stands there.
    bool open_box_at_current_cell();
    // The keyboard leaves the box that has it: to the next (or previous) box in reading order
    // (by anchor row, then column), and to the grid past the last (or before the first).
    // False when no box has the keyboard.
    bool leave_box(bool next);

    // Takes up the layer's notice (a workbook opened, activated or closed). False when there
    // is nothing left to show.
    bool sync();
    // The application quit: the window lets go of it and shows nothing editable.
    void detach();
    // The program is ending: what the user left typed goes into its cell, and a workbook
    // holding changes is closed as the user closes it (asked once: Yes saves, No discards,
    // Cancel keeps the window and the text). True when nothing the user typed is left to
    // lose; false when the user cancelled or a cell refused the typing (the status says why).
    bool close_before_exit();

    // Actions of the menus, also reachable from tests.
    void save();
    void undo();
    void copy();
    void paste();
    void clear_selection();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Coming back to the window shows what the program wrote meanwhile.
    void changeEvent(QEvent* event) override;
    // Once the window manager has framed the window, the frame is brought onto the screen.
    void showEvent(QShowEvent* event) override;
    // The cell editor line's keys: Escape gives up the typing, Tab and Shift+Tab go back to
    // the grid, a key on a read-only cell is refused with the grid's status message. A box's
    // keys: Tab and Shift+Tab (with Ctrl too) leave it in reading order, Escape gives the
    // keyboard back to the grid, Ctrl+PgUp/PgDn change the sheet; its focus frame follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();            // workbook changed: tabs and models anew
    void show_sheet(int tab);  // binds the grid to one sheet's model
    void layout_sheet();       // spans, widths, hidden columns
    void build_controls();
    void place_controls();
    // The boxes of the sheet that can take the keyboard, in reading order (by anchor row,
    // then column).
    std::vector<QWidget*> box_order() const;
    bool is_box(const QObject* object) const;
    QWidget* focused_box() const;  // the box that has the keyboard, nullptr when none
    // Gives the keyboard back to the grid when a box holds it (before the box goes away).
    void take_keyboard_from_boxes();
    void frame_focused_box();  // the focus frame follows the box that has the keyboard
    void load_controls();  // control widgets from the layer's controls
    void refresh();        // after any change: cells, controls, status, title
    void fill_window_menu();
    void load_formula_bar();    // the current cell into the editor line
    void commit_formula_bar();  // what was typed there into its cell
    // What the user left typed, in the grid's cell editor or the editor line, into its cell
    // before the window saves, closes or leaves the sheet or workbook. False, with the status
    // shown, when the cell refused it: the caller then stops, so nothing is lost unseen.
    bool commit_typing();
    void fit_to_screen();       // a size from the font, inside the available screen area

    WorkbookController ctrl_;
    GridView* grid_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QLineEdit* reference_ = nullptr;
    QLineEdit* formula_ = nullptr;
    QWidget* focus_frame_ = nullptr;
    int bar_row_ = 0, bar_col_ = 0;  // the cell the editor line shows (1-based)
    bool bar_typed_ = false;         // the user typed into the editor line since it was loaded
    bool framed_ = false;            // the frame was fitted to the screen after the first show
    QMenu* window_menu_ = nullptr;
    SheetModel* model_ = nullptr;
    std::vector<std::unique_ptr<SheetModel>> models_;
    std::vector<Worksheet*> shown_sheets_;
    std::vector<std::pair<Control*, QPointer<QWidget>>> controls_;
    Workbook* shown_ = nullptr;
    bool loading_ = false;
};

// Installs the layer's window observer for its lifetime (the program makes one at start-up,
// after its QApplication): an application made visible with a workbook gets a window
// showing its active workbook; when it is hidden, quits or has no workbook left, the window
// goes. Without it the layer works windowless.
class WorkbookWindows {
public:
    WorkbookWindows();
    ~WorkbookWindows();
    WorkbookWindows(const WorkbookWindows&) = delete;
    WorkbookWindows& operator=(const WorkbookWindows&) = delete;

    // The window of an application, nullptr when it has none.
    WorkbookWindow* window_of(const Application& app) const;
    // Before the program ends: each window's close_before_exit, in turn. False as soon as one
    // keeps its workbook (the user cancelled); the program then goes on and the windows not
    // yet reached are left as they are.
    bool close_before_exit();

private:
    void notice(Application& app);
    std::map<const Application*, QPointer<WorkbookWindow>> windows_;
};

}  // namespace korvel::xl::window
