#include "common/excel_checks.h"

#include <sys/stat.h>

#include <filesystem>

#include <string>

#include "common/log.h"
#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"

namespace korvel::common {
namespace {

// One application of the program's spreadsheet layer. Holding it keeps it alive; the layer's
// registry forgets an application nobody holds, as a released hidden instance ends.
class XlApplication final : public SpreadsheetApplication {
public:
    explicit XlApplication(std::shared_ptr<xl::Application> app) : app_(std::move(app)) {}
    Variant international(int index) override { return app_->international(index); }
    bool visible() override { return app_->visible(); }
    void set_display_alerts(bool on) override { app_->set_display_alerts(on); }
    void quit() override { app_->quit(); }
    void protect_worksheet(const std::string& name, const std::string& password) override {
        app_->worksheets(name).protect(password, true, true, true);
    }
    void protect_first_workbook(const std::string& password) override { app_->workbooks().item(1)->protect(password); }

private:
    std::shared_ptr<xl::Application> app_;
};

class XlApplications final : public SpreadsheetApplications {
public:
    std::unique_ptr<SpreadsheetApplication> create() override {
        return std::make_unique<XlApplication>(xl::Application::create());
    }
    std::unique_ptr<SpreadsheetApplication> running() override {
        const auto live = xl::Application::instances();
        if (live.empty()) return nullptr;
        return std::make_unique<XlApplication>(live.front());
    }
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
constexpr const char* kSettingsApplication = "KorvelExcel";

}  // namespace

SpreadsheetApplications& spreadsheet_applications() {
    static XlApplications apps;
    return apps;
}

int16_t RegionSet() { return RegionSet(spreadsheet_applications()); }

int16_t RegionSet(SpreadsheetApplications& apps) {
    try {
        std::unique_ptr<SpreadsheetApplication> app = apps.create();
        bool all = true;
        for (const auto& r : kRequired)
            if (!r.check(app->international(r.index))) all = false;
        return all ? 1 : 0;
    } catch (const std::exception& e) {
        log_error("ModCompara:RegionSet", e);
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

Variant pfProtegeHoja(xl::Application& app, const std::vector<std::string>& hojas) {
    XlApplication wrapped(app.shared_from_this());
    return pfProtegeHoja(wrapped, hojas);
}

std::string worksheet_password() {
    // Asked for at every protect and unprotect of a build or a package: the settings file is
    // read again only when it is another file or has changed since the last reading.
    struct Reading {
        std::filesystem::path file;
        struct stat identity {};
        bool known = false;
        std::string value;
    };
    static Reading last;
    const std::filesystem::path file = settings_folder() / (std::string(kSettingsApplication) + ".ini");
    struct stat now {};
    const bool exists = ::stat(file.c_str(), &now) == 0;
    const auto same = [&](const struct stat& a) {
        return exists && a.st_dev == now.st_dev && a.st_ino == now.st_ino && a.st_size == now.st_size &&
               a.st_mtim.tv_sec == now.st_mtim.tv_sec && a.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == now.st_ctim.tv_sec && a.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
    };
    if (last.known && last.file == file && same(last.identity)) return last.value;
    last.value = GetSetting(kSettingsApplication, "Config", "ClaveHoja", kDefaultWorksheetPassword);
    last.file = file;
    last.identity = now;
    last.known = exists;  // a missing file is asked again: it may appear at any moment
    return last.value;
}

}  // namespace korvel::common
