#pragma once
// The start-up check of the spreadsheet's regional conventions, the clean-up of spreadsheet
// applications left running without a window, and the protection of a workbook's sheets.
// They work on the spreadsheet layer through the small interface below, so that they can be
// checked against a scripted spreadsheet as well as the real one.
#include <memory>
#include <string>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::xl {
class Application;
}

namespace korvel::common {

// What these procedures need of one spreadsheet application.
class SpreadsheetApplication {
public:
    virtual ~SpreadsheetApplication() = default;
    // International(index): 3 decimal separator, 4 thousands separator, 32 date order
    // (1 = day, month, year), 43 four-digit years. Throws VbError on failure.
    virtual Variant international(int index) = 0;
    virtual bool visible() = 0;
    virtual void set_display_alerts(bool on) = 0;
    // Ends the application (its workbooks close without saving).
    virtual void quit() = 0;
    // Protects the worksheet `name` of the active workbook with `password` (contents,
    // drawing objects and scenarios). Throws VbError 9 when there is no such sheet.
    virtual void protect_worksheet(const std::string& name, const std::string& password) = 0;
    // Protects the first open workbook with `password`. Throws VbError 9 when none is open.
    virtual void protect_first_workbook(const std::string& password) = 0;
};

// Where applications come from.
class SpreadsheetApplications {
public:
    virtual ~SpreadsheetApplications() = default;
    // A new application without a window; released (and so ended) when the pointer goes.
    virtual std::unique_ptr<SpreadsheetApplication> create() = 0;
    // The oldest application already running, or nullptr when none runs.
    virtual std::unique_ptr<SpreadsheetApplication> running() = 0;
};

// The spreadsheet layer of this program (platform/xl), as a source of applications: create()
// makes a hidden application, running() gives the oldest live one.
SpreadsheetApplications& spreadsheet_applications();

// 1 when the spreadsheet's conventions are decimal ".", grouping ",", day-month-year and
// four-digit years; 0 when any differs, or on failure (logged as "ModCompara:RegionSet").
int16_t RegionSet();
int16_t RegionSet(SpreadsheetApplications& apps);

// Takes the running application and, when it has no visible window, quits it (with alerts
// off). True when one was running; false when none was, or on any failure (nothing logged).
bool fnCierraExcelOculto();
bool fnCierraExcelOculto(SpreadsheetApplications& apps);

// Writes "." to the progress window, then calls fnCierraExcelOculto until it returns false,
// at most 11 times.
void pfCierraExcelOcultos();
void pfCierraExcelOcultos(SpreadsheetApplications& apps);

// Protects each worksheet named in `hojas`, then the first open workbook, with the worksheet
// password. Returns the Integer 0 when done, 1 when a step failed (the later steps are not
// made); never throws.
Variant pfProtegeHoja(SpreadsheetApplication& app, const std::vector<std::string>& hojas);
// The same on an application of the spreadsheet layer (the engine's ExcApp).
Variant pfProtegeHoja(xl::Application& app, const std::vector<std::string>& hojas);

// The password with which every sheet and workbook of every report is protected: the
// setting KorvelExcel / Config / ClaveHoja, whose default is the default password.
// Never logged or shown.
std::string worksheet_password();

}  // namespace korvel::common
