#pragma once
// A workbook: its sheets in order, defined names, protection, the template's macro module
// name and its file. Formulas are recalculated in dependency order after every change, so a
// formula cell's value is always current.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"

namespace korvel::xl {

namespace calc {
class Formula;
}

class Application;
namespace detail {
struct BookData;
}

// A workbook-level defined name and the block it refers to.
struct DefinedName {
    std::string name;
    std::string sheet;
    int32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
};

class Workbook : public std::enable_shared_from_this<Workbook> {
public:
    // Use Workbooks::open / Workbooks::add.
    explicit Workbook(Application* app);
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // The application holding it; nullptr once the workbook was closed or the application quit.
    Application* application() const { return app_; }
    bool is_open() const { return app_ != nullptr; }

    // File name ("Dictamen.xls"; "Book1" before the first save), folder without the trailing
    // "/" ("" before the first save), and both joined.
    std::string name() const;
    std::string path() const;
    std::string full_name() const;
    // False after a change that was not saved yet.
    bool saved() const;
    // True when the workbook was opened from a file this user may not write, or whose mode
    // lets no one write it (the read-only attribute of other systems): save() then refuses,
    // and save_as under another name is the way to keep the changes.
    bool read_only() const;

    // Closes the workbook: raises WorkbookBeforeClose (a handler may cancel: result false),
    // then WorkbookDeactivate when it was the active one, saves when asked, removes it from the
    // application and releases its lock file. Handlers may quit the application and drop
    // every reference to it inside the events. Closing a closed workbook does nothing.
    // Throws VbError 1004 when the save fails (the workbook then stays open).
    bool close(bool save_changes = false);
    // Writes the file safely (temporary name, flush, rename): the file the workbook's lock holds,
    // also where its name leads to another file now (LockFile::save_target); a file with other
    // names (hard links) gets a new file under the name saved, the others keeping what they held.
    // Throws VbError 1004 on failure, in Spanish, leaving the old file as it was; a failure of the
    // system names its cause (a full disk, a folder or disk that cannot be written, a folder that
    // does not exist) and keeps its errno and the file (VbError::cause). A workbook never saved
    // needs save_as; a read-only one (read_only()) is refused (VbError 1004, in Spanish, naming
    // "Guardar como"), nothing written. The file keeps its mode and extended attributes. What the open would refuse is not written (VbError 1004, in Spanish, naming
    // the sheet or cell): more cells, sheets, text, formula text or formula memory or part bytes
    // than cell_limits() allow, a cell's text or formula of more than kMaxCellChars characters,
    // or text that is not UTF-8. Characters that XML forbids (controls, U+FFFE, U+FFFF) are
    // written in the format's own escape, "_x0001_"; a fill-down read in the format's shared form
    // is written in it again, and the comments of a sheet another program made as they were.
    void save();
    // Saves under a new path (".xls" or any name: the content is always an Office Open XML
    // spreadsheet) and makes it the workbook's file; the lock file moves with it. The file of a
    // read-only workbook is refused as save() refuses it.
    void save_as(const std::filesystem::path& file, int file_format = kXlWorkbookNormal);
    // The file the last save or save_as of this workbook wrote (where its name was pointed at
    // another file since it was opened, the file it held, not the one the name leads to now);
    // empty before one.
    const std::filesystem::path& last_written() const;

    // Protects the structure (no sheets added or renamed) with a password kept as a salted
    // hash. unprotect throws VbError 1004 when the password does not match.
    void protect(const std::string& password);
    void unprotect(const std::string& password = "");
    bool protect_structure() const;

    // Sheets in order.
    int sheet_count() const;
    // 1-based. Throws VbError 9 (subscript out of range) outside 1..sheet_count().
    Worksheet& sheet(int index);
    // By name, without regard to case. Throws VbError 9 when there is none.
    Worksheet& sheet(std::string_view name);
    // nullptr when there is no such sheet.
    Worksheet* find_sheet(std::string_view name);
    // Appends a sheet. Throws VbError 1004 for an invalid or duplicate name or a protected
    // structure.
    Worksheet& add_sheet(const std::string& name);
    // The active sheet (the first one until another is activated).
    Worksheet& active_sheet();

    // Defines (or redefines) a workbook-level name, matched without regard to case.
    // Throws VbError 1004 for an empty name or one that reads as a cell address.
    void define_name(const std::string& name, const std::string& sheet, int32_t row1, int32_t col1, int32_t row2,
                     int32_t col2);
    // The range a name refers to. Throws VbError 1004 when the name is not defined or its
    // sheet is gone.
    Range name_range(std::string_view name);
    // nullptr when not defined.
    const DefinedName* find_name(std::string_view name) const;
    std::vector<DefinedName> names() const;

    // The template's macro module name ("" when none).
    const std::string& macro_module() const;
    void set_macro_module(const std::string& name);

    // Makes this the application's active workbook; the workbook that was active receives
    // WorkbookDeactivate first.
    void activate();

    // Brings every formula up to date now (reads do this on their own).
    void calculate();
    // The cells that keep results another program calculated, which this calculator does not:
    // formulas calling a function or naming a name it does not know, or written in a form it
    // does not read. Addresses as "Hoja1!B5" (an array formula's block as "Hoja1!C2:C9"), in
    // sheet and row order.
    std::vector<std::string> kept_results() const;
    // The same cells, each with why its formula is not calculated here ("Hoja1!B5: usa la
    // función GCD, que este programa no calcula").
    std::vector<std::string> kept_results_explained() const;
    // What the file it was read from held that a save cannot keep (a sheet that is no sheet of
    // cells, macros, ...), each in the user's words; empty for most files.
    const std::vector<std::string>& dropped_on_save() const;
    // Brings the formulas up to date and gives the cells of each circular reference found that
    // was not named before ("Hoja1!A1, Hoja1!B1; Hoja1!C1"), once; "" when there is none new.
    // A few cycles are told, each by its first few cells and how many more it has ("... y 39992
    // celdas más"), then how many more cycles there are.
    std::string take_circular_reference();

    // Internal state shared with sheets, ranges and the file code.
    detail::BookData& data() { return *d_; }
    const detail::BookData& data() const { return *d_; }

private:
    friend class Application;
    friend class Workbooks;
    // The kept results' cells, each with the formula it keeps.
    std::vector<std::pair<std::string, const calc::Formula*>> kept() const;
    Application* app_;
    std::unique_ptr<detail::BookData> d_;
};

}  // namespace korvel::xl
