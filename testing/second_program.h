#pragma once
// Another program at work beside the test: the running test binary started again as a new
// process (never a fork, which would carry this program's open databases and locks into the
// other), running only the current test. That test finds it is the second program by
// second_program_argument(), does the second program's part, and ends through
// end_second_program, whose text the first program reads back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvel::testing {

inline constexpr const char* kSecondProgram = "KORVEL_SECOND_PROGRAM";
inline constexpr const char* kSecondProgramReport = "KORVEL_SECOND_PROGRAM_REPORT";

// The argument this process was started with as the second program; nothing in the first.
inline std::optional<std::string> second_program_argument() {
    const char* a = std::getenv(kSecondProgram);
    if (!a) return std::nullopt;
    return std::string(a);
}

// In the second program: leaves `report` for the first program and ends the process at once.
[[noreturn]] inline void end_second_program(const std::string& report) {
    if (const char* f = std::getenv(kSecondProgramReport)) std::ofstream(f, std::ios::binary) << report;
    std::fflush(nullptr);
    ::_exit(0);
}

class SecondProgram {
public:
    // Starts this test binary again, running only the current test, as the second program with
    // `argument`; its report and output go into `folder`.
    SecondProgram(const std::string& argument, const std::filesystem::path& folder)
        : report_(folder / "second-program.report"), output_(folder / "second-program.out") {
        std::filesystem::remove(report_);
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind(kSecondProgram, 0) != 0) env.emplace_back(*e);
        env.push_back(std::string(kSecondProgram) + "=" + argument);
        env.push_back(std::string(kSecondProgramReport) + "=" + report_.string());
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_addopen(&acciones, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&acciones, 1, 2);
        if (posix_spawn(&pid_, self.c_str(), &acciones, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&acciones);
    }
    ~SecondProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SecondProgram(const SecondProgram&) = delete;
    SecondProgram& operator=(const SecondProgram&) = delete;

    // Waits for the second program to end (killed after `limit`) and gives its report; nothing
    // when it ended without one (a crash, a failed test there, the limit).
    std::optional<std::string> wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        if (pid_ <= 0) return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        std::ifstream in(report_, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What the second program printed (for a failure's message).
    std::string output() const {
        std::ifstream in(output_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path report_, output_;
    pid_t pid_ = -1;
};

}  // namespace korvel::testing
