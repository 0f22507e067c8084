// The window observer: told about every change of what a workbook window would show.
#include "platform/xl/window_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xl/application.h"

namespace korvel::xl {
namespace {

struct Recorder {
    std::vector<std::string> calls;
    Recorder() {
        set_window_observer([this](Application& app) {
            auto wb = app.has_quit() ? nullptr : app.active_workbook();
            calls.push_back(std::string(app.visible() ? "visible" : "hidden") + "/" +
                            (app.has_quit() ? "quit"
                             : wb           ? wb->name()
                                            : "none"));
        });
    }
    ~Recorder() { set_window_observer({}); }
};

TEST(WindowHookTest, observer_hears_visibility_activation_close_and_quit) {
    Recorder rec;
    auto app = Application::create();
    app->set_visible(true);
    auto a = app->workbooks().add();
    auto b = app->workbooks().add();
    a->activate();
    b->close();
    app->set_visible(false);
    app->quit();
    std::vector<std::string> want = {
        "visible/none",         "visible/" + a->name(), "visible/" + b->name(), "visible/" + a->name(),
        "visible/" + a->name(),  // b closed; a stays active
        "hidden/" + a->name(),
        "hidden/quit",  // a detached by quit
        "hidden/quit",  // quit itself
    };
    EXPECT_EQ(rec.calls, want);
}

TEST(WindowHookTest, destroying_the_last_reference_tells_the_observer_it_quit) {
    Recorder rec;
    auto app = Application::create();
    app->workbooks().add();
    rec.calls.clear();
    app.reset();
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), "hidden/quit");
}

TEST(WindowHookTest, without_an_observer_the_layer_works_windowless) {
    set_window_observer({});
    auto app = Application::create();
    app->set_visible(true);
    auto wb = app->workbooks().add();
    EXPECT_TRUE(wb->close());
}

}  // namespace
}  // namespace korvel::xl
