/*
 * Checks three spreadsheet helpers: RegionSet, which accepts or refuses the decimal, grouping,
 * date-order and year conventions; pfCierraExcelOcultos, which quits hidden applications; and
 * pfProtegeHoja, which protects sheets and the workbook with the configured password. Each is
 * driven two ways. One is the FakeApps and FakeApp pair, which read and write a FakeState and
 * record every action in its log. The other is the xl layer's own applications. ProgramFolder
 * captures the error log, and settings folders are set per test and reset at the end.
 */
#include "common/excel_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/globals.h"
#include "common/testing/program_folder.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/international.h"
#include "platform/xl/worksheet.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using korvel::Variant;

namespace {

// A small spreadsheet platform: applications with their conventions, windows and sheets.
struct FakeState {
    // The defaults pass RegionSet. By the cases below, 3 is the decimal separator, 4 the grouping
    // one, 32 the date order and 43 the four-digit-year flag.
    std::map<int, Variant> international{{3, "."}, {4, ","}, {32, int16_t{1}}, {43, true}};
    bool international_fails = false;
    struct App {
        bool visible = false;
        bool quit = false;
        std::vector<std::string> sheets;
        bool has_workbook = true;
    };
    // running() hands back the first of these not yet quit, so the order decides which one a call
    // sees.
    std::vector<App> apps;  // oldest first
    int running_calls = 0;
    std::vector<std::string> log;  // what was done, in order
};

class FakeApp final : public korvel::common::SpreadsheetApplication {
public:
    FakeApp(FakeState& s, FakeState::App* app) : s_(s), app_(app) {}
    Variant international(int index) override {
        if (s_.international_fails) throw korvel::VbError(1004, "Method 'International' failed");
        auto it = s_.international.find(index);
        return it == s_.international.end() ? Variant() : it->second;
    }
    bool visible() override { return app_->visible; }
    void set_display_alerts(bool on) override { s_.log.push_back(on ? "alerts on" : "alerts off"); }
    void quit() override {
        app_->quit = true;
        s_.log.push_back("quit");
    }
    void protect_worksheet(const std::string& name, const std::string& password) override {
        if (std::find(app_->sheets.begin(), app_->sheets.end(), name) == app_->sheets.end())
            throw korvel::VbError(9, "Subscript out of range");
        s_.log.push_back("protect " + name + " " + password);
    }
    void protect_first_workbook(const std::string& password) override {
        if (!app_->has_workbook) throw korvel::VbError(9, "Subscript out of range");
        s_.log.push_back("protect workbook " + password);
    }

private:
    FakeState& s_;
    FakeState::App* app_;
};

class FakeApps final : public korvel::common::SpreadsheetApplications {
public:
    explicit FakeApps(FakeState& s) : s_(s) {}
    std::unique_ptr<korvel::common::SpreadsheetApplication> create() override {
        // Every created application shares this one static App, so its state outlives each call
        // and each test.
        static FakeState::App fresh;
        return std::make_unique<FakeApp>(s_, &fresh);
    }
    // Counts its calls so tests can tell how many lookups a run made. It returns nullptr once
    // every app has quit.
    std::unique_ptr<korvel::common::SpreadsheetApplication> running() override {
        ++s_.running_calls;
        for (auto& a : s_.apps)
            if (!a.quit) return std::make_unique<FakeApp>(s_, &a);
        return nullptr;
    }

private:
    FakeState& s_;
};

using korvel::testing::ProgramFolder;

}  // namespace

// Each case changes one convention from the passing defaults. The date order is accepted as a
// 32-bit value too, and a refusal is never written to the log.
TEST(RegionSet, accepts_only_the_four_required_conventions) {
    struct Case {
        const char* why;
        int index;
        Variant value;
        int16_t expected;
    };
    const Case cases[] = {
        {"all as required", 0, Variant(), 1},
        {"comma as decimal separator", 3, ",", 0},
        {"dot as grouping", 4, ".", 0},
        {"month-day-year", 32, int16_t{0}, 0},
        {"year-month-day", 32, int16_t{2}, 0},
        {"two-digit years", 43, false, 0},
        {"date order as a Long", 32, int32_t{1}, 1},
    };
    for (const auto& c : cases) {
        ProgramFolder folder;
        FakeState s;
        if (c.index) s.international[c.index] = c.value;
        FakeApps apps(s);
        EXPECT_EQ(korvel::common::RegionSet(apps), c.expected) << c.why;
        EXPECT_EQ(folder.log(), "") << c.why;
    }
}

// A thrown error yields 0 and one log line with the module:procedure name, the error number and
// its text, tab-separated and ending in CRLF.
TEST(RegionSet, a_failure_is_logged_and_gives_zero) {
    ProgramFolder folder;
    FakeState s;
    s.international_fails = true;
    FakeApps apps(s);
    EXPECT_EQ(korvel::common::RegionSet(apps), 0);
    EXPECT_NE(folder.log().find(" ModCompara:RegionSet\t1004\tMethod 'International' failed\r\n"), std::string::npos)
        << folder.log();
}

// Conventions that a test sets for the spreadsheet layer.
struct FixedInternational final : korvel::xl::InternationalSource {
    korvel::xl::International values;
    korvel::xl::International read() const override { return values; }
};

// Without a fake, RegionSet reads the layer's current source. Setting nullptr goes back to the
// defaults, and the test expects no application to remain once the check ends.
TEST(RegionSet, reads_the_conventions_of_the_spreadsheet_layer) {
    ProgramFolder folder;
    EXPECT_EQ(korvel::common::RegionSet(), 1) << "the layer's defaults are the required ones";
    auto comma = std::make_shared<FixedInternational>();
    comma->values.decimal_separator = ",";
    comma->values.thousands_separator = ".";
    korvel::xl::set_international_source(comma);
    EXPECT_EQ(korvel::common::RegionSet(), 0);
    auto mdy = std::make_shared<FixedInternational>();
    mdy->values.date_order = 0;
    korvel::xl::set_international_source(mdy);
    EXPECT_EQ(korvel::common::RegionSet(), 0);
    korvel::xl::set_international_source(nullptr);
    EXPECT_TRUE(korvel::xl::Application::instances().empty()) << "the checking application is released";
}

// Leftover instances from earlier tests are quit first so that only the ones made here are found.
TEST(CierraExcelOcultos, quits_the_layers_hidden_applications) {
    korvel::test_support::ScriptedInteraction user;
    for (auto& a : korvel::xl::Application::instances()) a->quit();
    auto hidden1 = korvel::xl::Application::create();
    auto hidden2 = korvel::xl::Application::create();
    hidden2->workbooks().add();
    korvel::common::pfCierraExcelOcultos();
    EXPECT_TRUE(hidden1->has_quit());
    EXPECT_TRUE(hidden2->has_quit());
    EXPECT_TRUE(hidden2->display_alerts()) << "alerts are switched on again";

    // The visible application is created before hidden3, so it is found first and the run stops
    // without quitting hidden3.
    auto visible = korvel::xl::Application::create();
    visible->set_visible(true);
    auto hidden3 = korvel::xl::Application::create();
    korvel::common::pfCierraExcelOcultos();
    EXPECT_FALSE(visible->has_quit());
    EXPECT_FALSE(hidden3->has_quit()) << "a visible application found first hides the later ones";
    visible->quit();
    hidden3->quit();
}

// Each value is read back twice, so a cached result must still notice the next change. After the
// setting is deleted, the value with no settings file returns.
TEST(ProtegeHoja, the_worksheet_password_follows_every_change_of_its_setting) {
    korvel::testing::TempDir dir;
    korvel::set_settings_folder(dir.path());
    const std::string original = korvel::common::worksheet_password();  // no settings file yet
    // Same length each time, so that only the file's identity and times tell the changes apart.
    for (const char* clave : {"clave-uno", "clave-dos", "clave-tre"}) {
        korvel::SaveSetting("KorvelExcel", "Config", "ClaveHoja", clave);
        EXPECT_EQ(korvel::common::worksheet_password(), clave);
        EXPECT_EQ(korvel::common::worksheet_password(), clave);
    }
    korvel::DeleteSetting("KorvelExcel", "Config", "ClaveHoja");
    EXPECT_EQ(korvel::common::worksheet_password(), original);
    korvel::set_settings_folder({});
}

TEST(ProtegeHoja, protects_sheets_and_workbook_of_a_layer_application) {
    // The destructor resets the settings folder even when an expectation fails.
    struct Settings {
        korvel::testing::TempDir dir;
        Settings() { korvel::set_settings_folder(dir.path()); }
        ~Settings() { korvel::set_settings_folder({}); }
    } settings;
    korvel::SaveSetting("KorvelExcel", "Config", "ClaveHoja", "otra-clave");
    EXPECT_EQ(korvel::common::worksheet_password(), "otra-clave");

    auto app = korvel::xl::Application::create();
    auto book = app->workbooks().add();
    book->add_sheet("Generales");
    // A return of 0 means success. Only the named sheet gets content protection, and the workbook
    // structure is protected with the configured password, so a different password fails to
    // unprotect it.
    EXPECT_EQ(korvel::common::pfProtegeHoja(*app, {"Generales"}), Variant(int16_t{0}));
    EXPECT_TRUE(book->sheet("Generales").protect_contents());
    EXPECT_FALSE(book->sheet("Sheet1").protect_contents());
    EXPECT_TRUE(book->protect_structure());
    EXPECT_THROW(book->unprotect("Xk9pVe5N"), korvel::VbError) << "protected with the configured password";
    book->unprotect("otra-clave");

    // The workbook was unprotected above, so an unprotected structure here shows the run stopped
    // at the missing sheet.
    EXPECT_EQ(korvel::common::pfProtegeHoja(*app, {"NoExiste"}), Variant(int16_t{1}));
    EXPECT_FALSE(book->protect_structure()) << "the steps after a failure are not made";
    app->quit();
}

// The call counts show how the loop ends. With none running, one call finds nothing. Two hidden
// take two quits plus one empty call, so 3. A visible app is returned on every call until the run
// gives up after 11. A hidden one ahead of it is quit and still counts toward those 11.
TEST(CierraExcelOcultos, quits_hidden_applications_and_leaves_visible_ones) {
    korvel::test_support::ScriptedInteraction user;
    user.progress_visible = true;
    struct Case {
        const char* why;
        std::vector<bool> visible;
        int calls;
        std::vector<bool> quit;
    };
    const Case cases[] = {
        {"none running: one call", {}, 1, {}},
        {"two hidden: both quit, then none found", {false, false}, 3, {true, true}},
        {"a visible one is found on every call", {true}, 11, {false}},
        {"hidden before visible", {false, true}, 11, {true, false}},
    };
    for (const auto& c : cases) {
        FakeState s;
        for (bool v : c.visible) s.apps.push_back({v, false, {}, true});
        FakeApps apps(s);
        korvel::common::pfCierraExcelOcultos(apps);
        EXPECT_EQ(s.running_calls, c.calls) << c.why;
        std::vector<bool> quit;
        for (const auto& a : s.apps) quit.push_back(a.quit);
        EXPECT_EQ(quit, c.quit) << c.why;
    }
    // Alerts are switched off around every quit.
    FakeState s;
    s.apps.push_back({false, false, {}, true});
    FakeApps apps(s);
    // A single call returns true after quitting one hidden app, with alerts turned off before the
    // quit and back on after it. It returns false once none is left.
    EXPECT_TRUE(korvel::common::fnCierraExcelOculto(apps));
    EXPECT_EQ(s.log, (std::vector<std::string>{"alerts off", "quit", "alerts on"}));
    EXPECT_FALSE(korvel::common::fnCierraExcelOculto(apps));
    // Every run writes one turning step to the progress window first.
    EXPECT_EQ(user.progress_calls.size(), std::size(cases));
    EXPECT_EQ(user.progress_calls.front(), (korvel::test_support::ScriptedInteraction::ProgressCall{".", true}));
}

TEST(ProtegeHoja, protects_the_named_sheets_then_the_workbook_and_stops_at_a_failure) {
    // Points settings at a folder expected to hold no file, so the password used in the expected
    // logs is the one returned with no setting.
    korvel::set_settings_folder(fs::temp_directory_path() / "korvel-no-settings-here");
    struct Case {
        const char* why;
        std::vector<std::string> hojas;
        bool workbook;
        int16_t result;
        std::vector<std::string> log;
    };
    const std::string pw = korvel::common::worksheet_password();
    const Case cases[] = {
        {"all present",
         {"Contribuyente", "Generales"},
         true,
         0,
         {"protect Contribuyente " + pw, "protect Generales " + pw, "protect workbook " + pw}},
        {"a missing sheet stops the run", {"Nope", "Generales"}, true, 1, {}},
        {"no workbook", {}, false, 1, {}},
    };
    for (const auto& c : cases) {
        FakeState s;
        // The app holds both sheets, and the workbook is present only when the case says so. A
        // missing first sheet leaves the log empty, so Generales is never reached.
        FakeState::App app{true, false, {"Contribuyente", "Generales"}, c.workbook};
        FakeApp fake(s, &app);
        const Variant r = korvel::common::pfProtegeHoja(fake, c.hojas);
        EXPECT_EQ(r, Variant(c.result)) << c.why;
        EXPECT_EQ(s.log, c.log) << c.why;
    }
    korvel::set_settings_folder({});
}
