#pragma once
// What the workbook window does, without the window: which workbook and sheet it shows, the
// user's edits (refused in locked cells of a protected sheet, each one running the workbook's
// change handler), paste and copy of tab-separated blocks, undo, the embedded controls, save,
// and closing or leaving the workbook, which raises the layer's workbook events. It talks to
// the user only through the interaction interfaces (platform/interaction/interaction.h), so tests drive it
// without a window. Everything runs on the user-interface thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::xl::window {

class WorkbookController {
public:
    // Shows the active workbook of `app` (none yet is fine: see sync). The controller keeps
    // the shown workbook alive, never the application.
    explicit WorkbookController(Application& app);
    WorkbookController(const WorkbookController&) = delete;
    WorkbookController& operator=(const WorkbookController&) = delete;

    // Takes up the application's active workbook again after the layer's window notice.
    // Returns false when there is nothing to show any more (the application quit, was hidden
    // or holds no workbook); the controller is then detached for good.
    bool sync();
    // Lets go of the application (it quit); workbook() stays readable until destruction.
    void detach();
    bool attached() const;
    // The shown workbook, nullptr before the first one.
    Workbook* workbook() const { return book_.get(); }
    // The window title: the workbook's file name, marked "[Solo lectura]" for a read-only one
    // (the status line then says why its changes cannot be saved in it).
    std::string title() const;

    // The visible sheets in workbook order (one tab each), and the one shown.
    std::vector<Worksheet*> sheets() const;
    int current_tab() const { return tab_; }
    Worksheet* current_sheet() const;
    // Shows the sheet of tab `tab` and makes it the workbook's active sheet.
    void select_tab(int tab);

    // The user moved in the grid: the block becomes the sheet's selection and its top-left
    // cell the active cell, which macros read (ActiveCell).
    void select(int32_t row1, int32_t col1, int32_t row2, int32_t col2);

    // Whether the user may change a cell of the current sheet: false for a locked cell while
    // the sheet protects its contents.
    bool editable(int32_t row, int32_t col) const;
    // False while the program has switched user input off (the application's Interactive
    // flag): edits, pastes, undo and controls are then ignored.
    bool interactive() const;
    // Tells the user (status) that a cell is read-only; the window calls it when an edit is
    // attempted on such a cell.
    void refuse_locked();
    // The text an editor starts with: the formula, or the constant as typed (a text that
    // would read back as a number keeps its leading apostrophe, so that committing it
    // unchanged changes nothing).
    std::string edit_text(int32_t row, int32_t col) const;

    // Types `text` into a cell of the current sheet as the user does: parsed as the layer
    // parses typed text, formulas brought up to date and the workbook's change handler run
    // inside the call. A locked cell of a protected sheet is refused (false, status says
    // why), and so is a formula of a form the calculator does not compute (a message names
    // the form). An error raised by the change handler is shown in the status; the value
    // stays. A circular reference the edit makes is named in a message, once.
    bool edit(int32_t row, int32_t col, const std::string& text);
    // Pastes tab-separated rows (LF or CR LF line ends; one final line end is ignored) with
    // the top-left value at (row, col), each cell as if typed. Refused whole when any target
    // cell is read-only. One undo step.
    bool paste(int32_t row, int32_t col, const std::string& text);
    // Empties a block (the Delete key). Refused whole when any cell is read-only.
    bool clear(int32_t row1, int32_t col1, int32_t row2, int32_t col2);
    // The displayed texts of a block, tab-separated, rows ended by "\n".
    std::string copy(int32_t row1, int32_t col1, int32_t row2, int32_t col2) const;

    // Undoes the last edit, paste or clear (up to kUndoDepth steps), cell by cell as edits
    // that run the change handler. False when there is nothing to undo or a cell became
    // read-only meanwhile (status says why).
    bool can_undo() const { return !undo_.empty(); }
    bool undo();
    static constexpr size_t kUndoDepth = 100;

    // Embedded controls of the current sheet. choose selects entry `index` of a combo or
    // list box (-1 none) and runs the template's control handler, as the sheet's user_choose;
    // set_control_text sets a text box's text. Both mark the workbook changed; a bad index is
    // shown in the status. A text with characters that the Windows-1252 text files cannot hold
    // is refused (false) with a message naming them, and the box keeps what it held.
    void choose(Control& control, int32_t index);
    bool set_control_text(Control& control, const std::string& text);

    // Saves the workbook through the layer's safe write (a never-saved one asks for a file
    // name; a read-only one is told so, and on Aceptar asks for another name, "Guardar como");
    // the status then tells where it was saved. False, with the reason in the status,
    // when it fails or the user cancels.
    bool save();
    // The user closes the window. With unsaved changes and the application's DisplayAlerts
    // on, asks first: Yes saves, No discards, Cancel keeps it open. Then closes the
    // workbook, which raises WorkbookBeforeClose (a handler may cancel, or quit the
    // application inside it) and WorkbookDeactivate. True when the workbook was closed.
    bool request_close();
    // After the application quit (its event handlers quit it when the workbook is left or
    // closed), whether the shown workbook holds changes that the user was not asked about.
    bool left_unsaved() const;
    std::shared_ptr<Workbook> shared_workbook() const { return book_; }
    // Asks whether to save the changes of a workbook whose application has quit, and saves it
    // (the workbook outlives its application) on Yes. A failed save is told in a message.
    static void offer_to_save(const std::shared_ptr<Workbook>& book);

    // The application's open workbooks (the window menu), and activating one of them, which
    // raises WorkbookDeactivate on the shown workbook.
    std::vector<std::string> workbook_names() const;
    void activate_workbook(int index);
    // Opens another workbook file chosen in the open dialog into the same application; the
    // shown workbook is deactivated. False when cancelled or refused (status says why).
    bool open_other();

    // The last message for the status bar (Spanish; "" after a successful edit).
    const std::string& status() const { return status_; }
    // Grows with every change the window must redraw (edits, undo, sheet or book switch).
    uint64_t revision() const { return revision_; }

private:
    struct CellState {
        int32_t row, col;
        std::string text, number_format;
    };
    struct Step {
        Worksheet* sheet;
        std::vector<CellState> cells;
    };
    std::shared_ptr<Application> app() const { return app_.lock(); }
    bool block_editable(int32_t row1, int32_t col1, int32_t row2, int32_t col2);
    CellState capture(Worksheet& ws, int32_t row, int32_t col) const;
    // Writes one cell as the user; the status keeps the first error.
    void type(Worksheet& ws, int32_t row, int32_t col, const std::string& text);
    void push(Step step);
    void changed() { ++revision_; }
    // Tells the user of a circular reference the last edit made, naming its cells, once.
    void name_circular_reference();
    // Refuses (true, after telling the user and the status) a formula that uses a form the
    // calculator does not compute (a 3-D reference, an intersection or union of ranges).
    bool refuse_unsupported_form(const std::string& text);

    std::weak_ptr<Application> app_;
    std::shared_ptr<Workbook> book_;
    int tab_ = 0;
    bool close_answered_ = false;  // the user chose what becomes of the changes on closing
    // Workbooks whose kept results (Workbook::kept_results) the user was told of.
    std::vector<std::weak_ptr<Workbook>> told_;
    void tell_kept_results();
    std::deque<Step> undo_;
    std::string status_;
    uint64_t revision_ = 0;
};

}  // namespace korvel::xl::window
