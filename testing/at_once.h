#pragma once
// Two programs at work at the same moment: each piece of work runs in a forked child of its
// own, and all of them are let go together once every child is ready.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

namespace korvel::testing {

// Runs every work in a child process, all let go at once; answers each child's exit code (the
// work's result, 0..255), or -1 for a child that did not end by itself (killed, or past
// `time_limit_seconds`).
inline std::vector<int> run_at_once(const std::vector<std::function<int()>>& works, unsigned time_limit_seconds) {
    int go[2];
    if (::pipe(go) != 0) return std::vector<int>(works.size(), -1);
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (const auto& work : works) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            ::alarm(time_limit_seconds);
            // Waits until the parent lets go: the pipe's writing end closes in every process.
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(work() & 0xFF);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<int> codes;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        codes.push_back(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

}  // namespace korvel::testing
