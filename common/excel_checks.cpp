#include "common/excel_checks.h"

#include <string>

#include "common/log.h"
#include "platform/text/vb_error.h"

namespace korvel {
namespace {

// Until the spreadsheet layer offers its applications, there is none to create or find.
class NoSpreadsheet final : public SpreadsheetApplications {
public:
    std::unique_ptr<SpreadsheetApplication> create() override {
        throw VbError(429, "ActiveX component can't create object");
    }
    std::unique_ptr<SpreadsheetApplication> running() override { return nullptr; }
};

// VB's comparison of a value with a text: text compares as text, anything else by its CStr.
bool equals_text(const Variant& v, const std::string& expected) {
    if (v.is_string()) return v.str() == expected;
    return v.to_string() == expected;
}

bool equals_number(const Variant& v, double expected) { return v.to_double() == expected; }

// VB's `= True`: a Boolean true, or a number equal to -1.
bool equals_true(const Variant& v) { return v.is_bool() ? v.boolean() : v.to_double() == -1; }

// The conventions the program needs, by International index.
struct Requirement {
    int index;
    bool (*check)(const Variant&);
};
const Requirement kRequired[] = {
    {3, [](const Variant& v) { return equals_text(v, "."); }},
    {4, [](const Variant& v) { return equals_text(v, ","); }},
    {32, [](const Variant& v) { return equals_number(v, 1); }},
    {43, [](const Variant& v) { return equals_true(v); }},
};

constexpr int kMaxCleanupTries = 11;
constexpr const char* kDefaultWorksheetPassword = "Xk9pVe5N";

}  // namespace

SpreadsheetApplications& spreadsheet_applications() {
    static NoSpreadsheet none;
    return none;
}

int16_t RegionSet() { return RegionSet(spreadsheet_applications()); }

int16_t RegionSet(SpreadsheetApplications& apps) {
    try {
        std::unique_ptr<SpreadsheetApplication> app = apps.create();
        bool all = true;
        for (const auto& r : kRequired)
            if (!r.check(app->international(r.index))) all = false;
        return all ? 1 : 0;
    } catch (const VbError& e) {
        pfEscribeArchivoLog("ModCompara:RegionSet", std::to_string(e.number()), e.description());
    } catch (const std::exception& e) {
        pfEscribeArchivoLog("ModCompara:RegionSet", "440", e.what());
    }
    return 0;
}

bool fnCierraExcelOculto() { return fnCierraExcelOculto(spreadsheet_applications()); }

bool fnCierraExcelOculto(SpreadsheetApplications& apps) {
    try {
        std::unique_ptr<SpreadsheetApplication> app = apps.running();
        if (!app) return false;
        if (!app->visible()) {
            app->set_display_alerts(false);
            app->quit();
            app->set_display_alerts(true);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void pfCierraExcelOcultos() { pfCierraExcelOcultos(spreadsheet_applications()); }

void pfCierraExcelOcultos(SpreadsheetApplications& apps) {
    pfEscribeLog(".", true);
    for (int i = 0; i < kMaxCleanupTries; ++i)
        if (!fnCierraExcelOculto(apps)) break;
}

Variant pfProtegeHoja(SpreadsheetApplication& app, const std::vector<std::string>& hojas) {
    try {
        const std::string password = worksheet_password();
        for (const auto& hoja : hojas) app.protect_worksheet(hoja, password);
        app.protect_first_workbook(password);
        return Variant(int16_t{0});
    } catch (const std::exception&) {
        return Variant(int16_t{1});
    }
}

std::string worksheet_password() { return kDefaultWorksheetPassword; }

}  // namespace korvel
