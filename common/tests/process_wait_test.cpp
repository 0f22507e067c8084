/*
 * Tests EsperaShell, which starts a program from an argument list, yields to the event loop until
 * the program ends, and shows the hourglass meanwhile. YieldCounter swaps the process layer's
 * yield hook for a counter and restores the earlier hook on destruction, so each test counts only
 * its own turns.
 */
#include "common/process_wait.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/interaction/scripted_interaction.h"
#include "platform/process/process.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using korvel::MousePointer;
using korvel::testing::TempDir;

namespace {

// Counts the turns given to the event loop while installed.
struct YieldCounter {
    int count = 0;
    std::function<void()> previous;
    YieldCounter() {
        // set_yield_hook returns the hook it replaces, which the destructor puts back. The lambda
        // captures this, so the counter must stay where it was built while it is installed.
        previous = korvel::process::set_yield_hook([this] { ++count; });
    }
    ~YieldCounter() { korvel::process::set_yield_hook(previous); }
};

}  // namespace

TEST(EsperaShell, returns_once_a_quick_program_has_ended) {
    korvel::test_support::ScriptedInteraction user;
    YieldCounter yields;
    TempDir dir;
    korvel::common::EsperaShell({"touch", (dir.path() / "hecho").string()}, korvel::common::vbHide);
    EXPECT_TRUE(fs::exists(dir.path() / "hecho"));
    EXPECT_GE(yields.count, 1) << "the loop runs at least once";
    // The pointer goes to the hourglass once and back to the default once.
    EXPECT_EQ(user.pointer_changes, (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
}

TEST(EsperaShell, waits_for_a_program_that_takes_a_while_yielding_meanwhile) {
    korvel::test_support::ScriptedInteraction user;
    YieldCounter yields;
    TempDir dir;
    // The marker is written only at the very end, so it exists only if the wait was real.
    korvel::common::EsperaShell({"sh", "-c", "sleep 0.35; touch \"$1\"", "sh", (dir.path() / "fin").string()},
                                korvel::common::vbMaximizedFocus);
    EXPECT_TRUE(fs::exists(dir.path() / "fin"));
    // A wait of 0.35 seconds is expected to give the loop at least two turns.
    EXPECT_GE(yields.count, 2);
    EXPECT_EQ(user.pointer, MousePointer::Default);
}

TEST(EsperaShell, a_program_that_cannot_start_raises_and_leaves_the_pointer) {
    korvel::test_support::ScriptedInteraction user;
    try {
        korvel::common::EsperaShell({"korvel-no-such-program"}, korvel::common::vbNormalFocus);
        FAIL() << "no error raised";
    } catch (const korvel::VbError& e) {
        EXPECT_EQ(e.number(), 53);
    }
    // An empty list of changes shows the hourglass is set only after the program has started.
    EXPECT_TRUE(user.pointer_changes.empty());
}
