// The application: its registry, workbook events raised inside Close and activation, macros
// run by name and the international values.
#include "platform/xl/application.h"

#include <gtest/gtest.h>

#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "platform/xl/international.h"
#include "platform/xl/macros.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

bool listed(const std::shared_ptr<Application>& app) {
    for (auto& a : Application::instances())
        if (a == app) return true;
    return false;
}

TEST(ApplicationTest, registry_lists_live_applications_until_they_quit) {
    auto a = Application::create();
    auto b = Application::create();
    EXPECT_TRUE(listed(a));
    EXPECT_TRUE(listed(b));
    a->quit();
    EXPECT_FALSE(listed(a));
    EXPECT_TRUE(listed(b));
    a->quit();  // a second quit is harmless
    Application* raw = b.get();
    b.reset();
    for (auto& x : Application::instances()) EXPECT_NE(x.get(), raw);
}

// The engine's pattern: its handlers quit the application and drop their only reference.
struct Engine {
    std::shared_ptr<Application> app = Application::create();
    int before_close = 0, deactivate = 0;
    void attach() {
        app->on_workbook_before_close([this](Workbook&, bool&) {
            ++before_close;
            end();
        });
        app->on_workbook_deactivate([this](Workbook&) {
            ++deactivate;
            end();
        });
    }
    void end() {
        if (!app) return;
        app->quit();
        app.reset();
    }
};

TEST(ApplicationTest, a_visible_application_shows_its_workbooks_by_file_name) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->save_as(dir / "Empresa.xls");
    EXPECT_FALSE(Application::showing_file("Empresa.xls"));  // hidden
    app->set_visible(true);
    EXPECT_TRUE(Application::showing_file("EMPRESA.XLS"));
    EXPECT_TRUE(Application::showing_file("Empresa"));
    EXPECT_FALSE(Application::showing_file("Otra.xls"));
    wb->close();
    EXPECT_FALSE(Application::showing_file("Empresa.xls"));
}

TEST(ApplicationTest, closing_raises_before_close_inside_the_call_and_handlers_may_quit) {
    Engine e;
    e.attach();
    std::weak_ptr<Application> weak = e.app;
    auto wb = e.app->workbooks().add();
    wb->sheet(1).range("A1").set_value(1);
    EXPECT_TRUE(wb->close(false));
    EXPECT_EQ(e.before_close, 1);
    EXPECT_EQ(e.deactivate, 0);  // the application was gone before it could be raised
    EXPECT_FALSE(e.app);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(wb->is_open());
    EXPECT_TRUE(wb->close());  // closing again does nothing
    EXPECT_EQ(wb->sheet(1).range("A1").value(), Variant(1.0));
}

TEST(ApplicationTest, close_with_save_still_saves_when_the_handler_quits) {
    test::ScratchDir dir;
    Engine e;
    auto wb = e.app->workbooks().add();
    wb->save_as(dir / "libro.xls");
    wb->sheet(1).range("A1").set_value(7);
    e.attach();
    EXPECT_TRUE(wb->close(true));
    auto other = Application::create();
    auto back = other->workbooks().open(dir / "libro.xls");
    EXPECT_EQ(back->sheet(1).range("A1").value(), Variant(7.0));
}

TEST(ApplicationTest, a_cancelled_close_leaves_the_workbook_open) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    int calls = 0;
    app->on_workbook_before_close([&](Workbook& w, bool& cancel) {
        ++calls;
        EXPECT_EQ(&w, wb.get());
        cancel = calls == 1;
    });
    EXPECT_FALSE(wb->close());
    EXPECT_TRUE(wb->is_open());
    EXPECT_EQ(app->workbooks().count(), 1);
    EXPECT_TRUE(wb->close());
    EXPECT_EQ(app->workbooks().count(), 0);
    EXPECT_FALSE(app->active_workbook());
}

TEST(ApplicationTest, a_handler_closing_the_same_workbook_again_is_safe) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    int calls = 0;
    app->on_workbook_before_close([&](Workbook& w, bool&) {
        ++calls;
        w.close();  // re-entrant: ignored
    });
    EXPECT_TRUE(wb->close());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(app->workbooks().count(), 0);
}

TEST(ApplicationTest, activating_another_workbook_deactivates_the_active_one) {
    auto app = Application::create();
    auto first = app->workbooks().add();
    std::vector<std::string> log;
    app->on_workbook_deactivate([&](Workbook& w) { log.push_back(w.name()); });
    auto second = app->workbooks().add();  // a new workbook becomes active
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], first->name());
    EXPECT_EQ(app->active_workbook(), second);
    second->activate();  // already active: nothing
    EXPECT_EQ(log.size(), 1u);
    first->sheet(1).activate();
    EXPECT_EQ(log.back(), second->name());
    EXPECT_EQ(app->active_workbook(), first);
    app->set_enable_events(false);
    second->activate();
    EXPECT_EQ(log.size(), 2u);
}

TEST(ApplicationTest, deactivate_handler_that_quits_ends_the_application) {
    Engine e;
    auto first = e.app->workbooks().add();
    e.attach();
    auto second = e.app->workbooks().add();
    EXPECT_EQ(e.deactivate, 1);
    EXPECT_FALSE(e.app);
    EXPECT_FALSE(first->is_open());
    EXPECT_FALSE(second->is_open());
}

TEST(ApplicationTest, run_calls_the_module_macro_of_the_workbook) {
    register_macro_module("Plantilla2008", {[](Application&, Workbook& wb, std::string_view name,
                                               std::span<const Variant> args) -> std::optional<Variant> {
                                                if (name == "Mensaje")
                                                    return Variant(static_cast<int32_t>(args.size()));
                                                if (name == "Inicializacion") {
                                                    wb.sheet(1).range("H1").set_value(args[0]);
                                                    return Variant();
                                                }
                                                return std::nullopt;
                                            },
                                            nullptr});
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->set_macro_module("plantilla2008");
    EXPECT_EQ(app->run("Mensaje", {"texto", 64, "titulo"}), Variant(int32_t{3}));
    app->run(wb->name() + "!Inicializacion", {true});
    EXPECT_EQ(wb->sheet(1).range("H1").value(), Variant(true));
    try {
        app->run("NoExiste");
        FAIL();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
        EXPECT_NE(e.description().find("NoExiste"), std::string::npos);
    }
    EXPECT_THROW(app->run("Mensaje", {1, 2, 3, 4}), VbError);
    unregister_macro_module("Plantilla2008");
    EXPECT_THROW(app->run("Mensaje"), VbError);
}

TEST(ApplicationTest, international_values_come_from_the_settings_store_or_a_source) {
    test::ScratchDir dir;
    set_settings_folder(dir.path());
    auto app = Application::create();
    EXPECT_EQ(app->international(3), Variant("."));
    EXPECT_EQ(app->international(4), Variant(","));
    EXPECT_EQ(app->international(32), Variant(int32_t{1}));
    EXPECT_EQ(app->international(43), Variant(true));
    struct Changed : InternationalSource {
        International read() const override {
            International i;
            i.decimal_separator = ",";
            i.date_order = 0;
            return i;
        }
    };
    set_international_source(std::make_shared<Changed>());
    EXPECT_EQ(app->international(3), Variant(","));
    EXPECT_EQ(app->international(32), Variant(int32_t{0}));
    set_international_source(nullptr);
    EXPECT_EQ(app->international(3), Variant("."));
    SaveSetting("xl", "International", "ThousandsSeparator", ".");
    SaveSetting("xl", "International", "FourDigitYears", "False");
    EXPECT_EQ(app->international(4), Variant("."));
    EXPECT_EQ(app->international(43), Variant(false));
    EXPECT_EQ(app->international(3), Variant("."));
    set_settings_folder({});
}

TEST(ApplicationTest, active_cell_follows_the_selection_of_the_active_sheet) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& s2 = wb->add_sheet("Generales");
    s2.range("B7:C9").select();
    EXPECT_EQ(app->active_cell().row(), 7);
    EXPECT_EQ(app->selection().address(), "$B$7:$C$9");
    EXPECT_EQ(&app->worksheets("generales"), &s2);
    EXPECT_THROW(app->worksheets("nada"), VbError);
    EXPECT_EQ(&app->sheets(2), &s2);
    EXPECT_THROW(app->sheets(3), VbError);
}

}  // namespace
}  // namespace korvel::xl
