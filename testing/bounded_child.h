#pragma once
// Runs a piece of work in a forked child process and measures what it took: the child's
// address space is limited to its size at the fork plus a budget, it is killed after a time
// limit, and its peak resident memory is read when it ends. Under AddressSanitizer, which
// reserves terabytes of address space, no limit is set on it: the peak alone is measured.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "testing/heaps.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_TESTING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_TESTING_ASAN 1
#endif
#endif

namespace korvel::testing {

struct ChildOutcome {
    bool finished = false;  // the child ended by itself, not by a signal or the time limit
    std::string report;     // what the work returned (or the exception it threw)
    double seconds = 0;
    double peak_mb = 0;  // peak resident memory above the process's size at the fork
};


inline ChildOutcome run_in_bounded_child(const std::function<std::string()>& work, [[maybe_unused]] double budget_mb,
                                         unsigned time_limit_seconds) {
    double address_mb = 0, resident_mb = 0;
    own_size_mb(address_mb, resident_mb);
    int fds[2];
    ChildOutcome out;
    if (::pipe(fds) != 0) return out;
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
#ifndef KORVEL_TESTING_ASAN
        const rlim_t limit = static_cast<rlim_t>((address_mb + budget_mb) * 1024.0 * 1024.0);
        struct rlimit rl {
            limit, limit
        };
        ::setrlimit(RLIMIT_AS, &rl);
#endif
        ::alarm(time_limit_seconds);
        std::string report;
        try {
            report = work();
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        } catch (...) {
            report = "exception";
        }
        size_t at = 0;
        while (at < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0 - resident_mb;
    return out;
}

}  // namespace korvel::testing
