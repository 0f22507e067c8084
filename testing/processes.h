#pragma once
// Shared by tests that need other processes, not threads: the same work run in several child
// processes at once, each child's result collected within a time limit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace korvel::testing {

// Runs `work(k)` for k = 0 .. n-1, each in a child process of its own, all released together
// once every child is there. Gives each child's result: what `work` returned (0 to 255), or -1
// when it threw, died, or was still running after `limit` (it is then killed).
inline std::vector<int> run_in_processes(int n, const std::function<int(int)>& work,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    int gate[2];
    if (::pipe(gate) != 0) return std::vector<int>(static_cast<std::size_t>(n), -1);
    std::vector<pid_t> children;
    for (int k = 0; k < n; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) > 0) {
            }
            int result = -1;
            try {
                result = work(k);
            } catch (...) {
            }
            ::_exit(result < 0 ? 255 : result);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // every child starts now
    std::vector<int> results(static_cast<std::size_t>(n), -1);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t left = children.size();
    std::vector<bool> done(children.size(), false);
    while (left > 0) {
        for (std::size_t k = 0; k < children.size(); ++k) {
            int status = 0;
            if (done[k] || children[k] <= 0) {
                if (!done[k]) done[k] = true, --left;
                continue;
            }
            if (::waitpid(children[k], &status, WNOHANG) != children[k]) continue;
            done[k] = true;
            --left;
            if (WIFEXITED(status) && WEXITSTATUS(status) != 255) results[k] = WEXITSTATUS(status);
        }
        if (left > 0 && std::chrono::steady_clock::now() >= until) {
            for (std::size_t k = 0; k < children.size(); ++k)
                if (!done[k]) {
                    ::kill(children[k], SIGKILL);
                    ::waitpid(children[k], nullptr, 0);
                }
            break;
        }
        if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return results;
}

}  // namespace korvel::testing
