/*
 * Exercises Process against real system programs (true, false, sh, sleep, touch). It covers exit
 * and signal codes, polling, arguments passed without a shell, the working folder, and the VB
 * error number for each start failure. It also checks that the yield hook can be installed and
 * restored. Core-dump disabling is checked in a forked child so that the test process keeps its
 * own settings.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using korvel::VbError;
using korvel::process::kStillActive;
using korvel::process::Process;
using korvel::testing::TempDir;

namespace {

// Returns the VbError number thrown by f, or 0 when f completes; other exception types propagate.
long error_number_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(Process, reports_the_exit_status_of_a_finished_program) {
    struct Case {
        std::vector<std::string> argv;
        uint32_t code;
    };
    // "kill -9 $$" makes the shell kill itself, so the expected code is 128 + 9.
    const Case cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9},
    };
    for (const auto& c : cases) {
        auto p = Process::start(c.argv);
        EXPECT_EQ(p.wait(), c.code) << c.argv.back();
        // Once the child has been reaped, the second call returns the cached code.
        EXPECT_EQ(p.exit_code(), c.code) << "the code stays once the child is reaped";
    }
}

TEST(Process, polls_still_active_while_the_program_runs) {
    auto p = Process::start({"sleep", "30"});
    // Polled twice to show that a poll neither blocks nor changes the state of a running child.
    EXPECT_EQ(p.exit_code(), kStillActive);
    EXPECT_EQ(p.exit_code(), kStillActive);
    ::kill(p.pid(), SIGTERM);
    // SIGTERM ends sleep, so the code is 128 + 15.
    EXPECT_EQ(p.wait(), 128u + SIGTERM);
}

TEST(Process, passes_arguments_verbatim_without_a_shell) {
    TempDir dir;
    // Blanks, quotes and shell syntax must reach the program as one argument, unexpanded.
    const std::string name = "a b; touch pwned $(id) 'q' \"d\" `x` *";
    // The whole name is a single argument; a shell would have run "touch pwned" and created a
    // second file.
    auto p = Process::start({"touch", (dir.path() / name).string()});
    ASSERT_EQ(p.wait(), 0u);
    EXPECT_TRUE(fs::exists(dir.path() / name));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    // Exactly one entry: only the file with the odd name exists.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Process, runs_in_the_given_working_folder) {
    TempDir dir;
    // The relative name resolves against the given folder, not the test's own.
    auto p = Process::start({"touch", "here.txt"}, dir.path());
    ASSERT_EQ(p.wait(), 0u);
    EXPECT_TRUE(fs::exists(dir.path() / "here.txt"));
}

TEST(Process, start_failures_raise_their_vb_errors) {
    TempDir dir;
    const fs::path not_executable = dir.path() / "data.txt";
    {
        // Created empty with fopen's default mode, which carries no execute bit.
        std::FILE* f = std::fopen(not_executable.c_str(), "w");
        std::fclose(f);
    }
    EXPECT_EQ(error_number_of([] { Process::start({}); }), 5);
    EXPECT_EQ(error_number_of([] { Process::start({""}); }), 5);
    // A name without "/" is looked up in PATH; not found there gives 53.
    EXPECT_EQ(error_number_of([] { Process::start({"korvel-no-such-program-x"}); }), 53);
    EXPECT_EQ(error_number_of([&] { Process::start({(dir.path() / "missing").string()}); }), 53);
    // Exec is refused for lack of permission (EACCES), which maps to 70.
    EXPECT_EQ(error_number_of([&] { Process::start({not_executable.string()}); }), 70);
    // The missing folder is caught before spawning, giving 76.
    EXPECT_EQ(error_number_of([&] { Process::start({"true"}, dir.path() / "nowhere"); }), 76);
}

TEST(Process, yield_runs_the_installed_hook_and_restores_the_previous_one) {
    int calls = 0;
    // The hook in place before the test, possibly empty, is kept so it can be restored.
    auto previous = korvel::process::set_yield_hook([&] { ++calls; });
    korvel::process::yield_to_events();
    korvel::process::yield_to_events();
    EXPECT_EQ(calls, 2);
    // With the previous hook back, the counter stops counting.
    korvel::process::set_yield_hook(previous);
    korvel::process::yield_to_events();
    EXPECT_EQ(calls, 2);
}

TEST(Process, a_process_that_disables_core_dumps_leaves_none_and_passes_the_limit_on) {
    // In a child of its own, so that the test process stays as it was.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child branch exits with a distinct code for each failed check (1 to 4), so the parent's
    // assertion shows which one failed.
    if (pid == 0) {
        if (!korvel::process::disable_core_dumps()) ::_exit(1);
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(2);
        // PR_GET_DUMPABLE returns the flag itself, which must now be 0.
        if (::prctl(PR_GET_DUMPABLE) != 0) ::_exit(3);
        // A program it starts inherits the zero core size.
        auto p = Process::start({"sh", "-c", "test \"$(ulimit -c)\" = 0"});
        ::_exit(p.wait() == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means every check in the child passed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
