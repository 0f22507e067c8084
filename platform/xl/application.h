#pragma once
// The spreadsheet application: one per engine object (several may live in one process),
// holding its open workbooks, its flags and its two workbook events. Every live application
// is listed in a process-wide registry until it quits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/variant.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/range.h"
#include "platform/xl/window_hook.h"
#include "platform/xl/workbook.h"

namespace korvel::xl {

class Application;

// Bounds on what a workbook file may ask of us (see Workbooks::open). Each stands well above
// what the largest report needs: the largest template of 2008 with 20,000 rows added to every
// annex holds 5.5 million cells (600,000 in its largest sheet), 3 MB of shared strings (400,000
// elements) and 229 MB of parts, the largest 25 MB.
inline constexpr size_t kMaxCellsPerSheet = size_t{1} << 22;  // 4,194,304
inline constexpr size_t kMaxCellsPerBook = size_t{1} << 24;   // 16,777,216
inline constexpr size_t kMaxTextBytes = size_t{1} << 28;      // 256 MiB of text in cells and shared strings
inline constexpr size_t kMaxFormulaBytes = size_t{1} << 26;   // 64 MiB of formula text, a fill-down counted per cell
inline constexpr size_t kMaxTreeElements = size_t{1} << 23;   // 8,388,608 elements in a part read whole as a tree
// 256 MiB for what the formulas read build: each formula cell, its parsed tree (one for a whole
// fill-down) and the index entry of each reference it holds. That largest report holds 313
// formulas, which build 225 KB; 20,000 rows of ten lookup and criteria formulas, each with its
// own text as other programs write them, are charged 156 MiB, and a process that opens,
// calculates and saves them peaks at 186 MiB (bench/xl/xl_formula_sets_bench).
inline constexpr size_t kMaxFormulaBuiltBytes = size_t{1} << 28;
inline constexpr uint64_t kMaxPartBytes = uint64_t{1} << 28;  // 256 MiB: a sheet or the shared strings, unpacked
inline constexpr uint64_t kMaxOtherPartBytes = uint64_t{1} << 25;  // 32 MiB: any other part
inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 31;    // 2 GiB: all parts together
inline constexpr uint64_t kMaxSpinCount = 10'000'000;
// Sheets of a workbook, and parts its package lists (a sheet, its relationships and what hangs
// from it take a few each); the largest report has under a hundred sheets.
inline constexpr size_t kMaxSheets = 4'096;
inline constexpr uint64_t kMaxParts = 65'536;
// The most characters (UTF-16 units) a cell's text or formula may hold in this file format.
using calc::kMaxCellChars;

// The caps in force when a file is opened, and which a save keeps to: the constants above
// unless a CellLimitsForTest is alive. A file passing one is refused as damaged as soon as it
// does, before the memory is taken; a workbook whose file would pass one is not saved (see
// Workbook::save), so that what is saved opens again; a formula typed that would carry the
// workbook's formulas past `formula_built` is refused as it is typed (Range::set_value). A shared string counts once however many
// cells use it, since they share it; texts count in the bytes a cell holds.
struct CellLimits {
    size_t per_sheet = kMaxCellsPerSheet;
    size_t per_book = kMaxCellsPerBook;
    size_t text = kMaxTextBytes;
    size_t formula_text = kMaxFormulaBytes;
    size_t tree_elements = kMaxTreeElements;
    size_t formula_built = kMaxFormulaBuiltBytes;
    uint64_t part = kMaxPartBytes;
    uint64_t other_part = kMaxOtherPartBytes;
    uint64_t package = kMaxPackageBytes;
};
const CellLimits& cell_limits();

// For tests only: replaces the cell caps while it lives, so the refusal of an over-large file
// can be shown with a small one; the caps before it come back when it is destroyed. Not for
// use while another thread opens files.
class CellLimitsForTest {
public:
    CellLimitsForTest(size_t per_sheet, size_t per_book);
    explicit CellLimitsForTest(const CellLimits& limits);
    ~CellLimitsForTest();
    CellLimitsForTest(const CellLimitsForTest&) = delete;
    CellLimitsForTest& operator=(const CellLimitsForTest&) = delete;

private:
    CellLimits saved_;
};

// Reads the workbook file at `file` as Workbooks::open reads it, by the same caps, without
// taking its lock or keeping anything, so that a road about to put a workbook in place can
// check that it opens again. Throws what open throws for the file itself (VbError 1004).
void check_workbook_opens(const std::filesystem::path& file);

// The open workbooks of one application, in the order they were opened.
class Workbooks {
public:
    explicit Workbooks(Application& app) : app_(&app) {}
    Workbooks(const Workbooks&) = delete;
    Workbooks& operator=(const Workbooks&) = delete;

    // Opens the workbook file at `file` and makes it the active workbook (the one active before
    // receives WorkbookDeactivate). A workbook of that file already open is activated instead.
    // Throws VbError 1004 when the file does not exist, is a folder, a device or a pipe (said so),
    // or is not a spreadsheet package or is damaged; nothing changes then. Work on a file is bounded: a file is refused when a sheet
    // holds more than kMaxCellsPerSheet cells, the workbook more than kMaxCellsPerBook (a part
    // that several sheets name counted for each of them; see cell_limits), more than kMaxSheets
    // sheets or its package more than kMaxParts parts (counted from its directory before any is
    // read), a cell's text or
    // formula more than kMaxCellChars characters, a row
    // or cell lies outside the sheet, or a protection asks for more than kMaxSpinCount hash
    // rounds (the most the file format allows). A file whose formulas would build more than
    // kMaxFormulaBuiltBytes is refused in Spanish, naming the cap and the cell, and not as damaged.
    std::shared_ptr<Workbook> open(const std::filesystem::path& file);
    // A new, unsaved workbook with one sheet "Sheet1", made active.
    std::shared_ptr<Workbook> add();

    int count() const { return static_cast<int>(books_.size()); }
    // 1-based, or by file name without regard to case. Throws VbError 9 when there is none.
    std::shared_ptr<Workbook> item(int index) const;
    std::shared_ptr<Workbook> item(std::string_view name) const;

    auto begin() const { return books_.begin(); }
    auto end() const { return books_.end(); }

private:
    friend class Application;
    friend class Workbook;
    Application* app_;
    std::vector<std::shared_ptr<Workbook>> books_;
};

class Application : public std::enable_shared_from_this<Application> {
public:
    using BeforeCloseHandler = std::function<void(Workbook& wb, bool& cancel)>;
    using DeactivateHandler = std::function<void(Workbook& wb)>;

    // A new application, hidden, with no workbook, entered in the process registry.
    static std::shared_ptr<Application> create();
    // The live applications of this process (created and not yet quit), oldest first.
    static std::vector<std::shared_ptr<Application>> instances();
    // True when a visible application of this process shows a workbook whose file name equals
    // `file_name` without regard to case, with or without its extension (the workbook window's
    // title). Other processes are seen through the lock file (lock_file.h).
    static bool showing_file(std::string_view file_name);
    // Asks the workbook window of the visible application that shows `file_name` (matched as
    // showing_file matches it) to come to the front. False when none shows it.
    static bool bring_to_front(std::string_view file_name);
    // Whether the window was asked to come to the front since the last call (the window
    // layer takes the request).
    bool take_front_request() { return std::exchange(front_request_, false); }

    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Flags. Visible makes the workbooks show in the workbook window (when the program has
    // one); EnableEvents off silences the workbook events and change handlers.
    bool visible() const { return visible_; }
    void set_visible(bool on) {
        visible_ = on;
        notify_window(*this);
    }
    bool display_alerts() const { return display_alerts_; }
    void set_display_alerts(bool on) { display_alerts_ = on; }
    bool screen_updating() const { return screen_updating_; }
    void set_screen_updating(bool on) { screen_updating_ = on; }
    bool interactive() const { return interactive_; }
    void set_interactive(bool on) { interactive_ = on; }
    bool enable_events() const { return enable_events_; }
    void set_enable_events(bool on) { enable_events_ = on; }

    // Closes every workbook without saving and without events and leaves the registry.
    // Safe inside an event handler and when called twice; the object stays usable for
    // reading its flags only.
    void quit();
    bool has_quit() const { return quit_; }

    Workbooks& workbooks() { return workbooks_; }
    // nullptr when no workbook is open.
    std::shared_ptr<Workbook> active_workbook() const;
    // A sheet of the active workbook by name (Worksheets/Sheets). Throws VbError 9 when it
    // does not exist, 1004 when no workbook is open.
    Worksheet& worksheets(std::string_view name);
    Worksheet& sheets(std::string_view name) { return worksheets(name); }
    // By 1-based position in the active workbook; VbError 9 outside, 1004 with no workbook.
    Worksheet& worksheets(int index);
    Worksheet& sheets(int index) { return worksheets(index); }
    // The active cell and selection of the active sheet. Throws VbError 1004 with no workbook.
    Range active_cell();
    Range selection();

    // International(index): 3 decimal separator, 4 thousands separator, 32 date order,
    // 43 four-digit years; Empty for other indexes.
    Variant international(int index) const;

    // Runs a macro of an open workbook's module: "Name", or "Book.xls!Name" for a given
    // workbook (otherwise the active workbook, then the others in order). Returns its result.
    // Throws VbError 1004 ("The macro '<name>' cannot be found.") when no open workbook's module
    // has it, VbError 450 for more than three arguments.
    Variant run(std::string_view macro, const std::vector<Variant>& args = {});

    // Event handlers (one of each; an empty function removes it). They run synchronously
    // inside Workbook::close and Workbook::activate / Workbooks::open.
    void on_workbook_before_close(BeforeCloseHandler handler) { before_close_ = std::move(handler); }
    void on_workbook_deactivate(DeactivateHandler handler) { deactivate_ = std::move(handler); }

private:
    friend class Workbook;
    friend class Workbooks;
    Application();
    void raise_before_close(Workbook& wb, bool& cancel);
    void raise_deactivate(Workbook& wb);
    void set_active(const std::shared_ptr<Workbook>& wb);  // raises WorkbookDeactivate
    void detach(Workbook& wb);
    // Whether a workbook of this application has the file name whose name_key is `key`.
    bool shows(const std::string& key) const;
    // The visible application showing a workbook of that file name, or nullptr.
    static std::shared_ptr<Application> showing(std::string_view file_name);

    Workbooks workbooks_;
    std::weak_ptr<Workbook> active_;
    bool visible_ = false, display_alerts_ = true, screen_updating_ = true, interactive_ = true, enable_events_ = true,
         quit_ = false, front_request_ = false;
    BeforeCloseHandler before_close_;
    DeactivateHandler deactivate_;
};

}  // namespace korvel::xl
