/*
 * Starts outside programs with posix_spawnp from an argument vector and follows them through a
 * move-only Process that polls or blocks with waitpid. Once the child is reaped, the exit code is
 * cached in the Process. Spawn errors become VB errors. A process-wide yield hook and the
 * core-dump controls (core limit and dumpable flag) live here too, and SecretHeld restores the
 * dumpable flag it found.
 */
#include "platform/process/process.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text/vb_error.h"

// The spawned child is given this process's own environment.
extern char** environ;

namespace korvel::process {
namespace {

// A function-local static is built on first use, so the hook exists whenever set_yield_hook or
// yield_to_events is first called.
std::function<void()>& yield_hook() {
    static std::function<void()> hook;
    return hook;
}

// Exit code of a wait status, in the form exit_code() reports it.
uint32_t code_of(int status) {
    // For example, "exit 3" gives 3 and death by signal 9 gives 128 + 9 = 137; any other status
    // counts as 1.
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

[[noreturn]] void throw_start_error(int err, const std::string& program) {
    // Permission errors map to 70; every other errno, a missing program or ENOEXEC included, maps
    // to 53.
    switch (err) {
        case EACCES:
        case EPERM: throw vb_error(70, program);
        default: throw vb_error(53, program);
    }
}

}  // namespace

Process Process::start(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
    if (argv.empty() || argv[0].empty()) throw vb_error(5);
    // Checked before spawning: a failed chdir in the child would come back as a spawn error and be
    // reported as 53, not 76.
    if (!working_dir.empty() && !std::filesystem::is_directory(working_dir)) throw vb_error(76, working_dir.string());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // const_cast only because the spawn API takes char*; the strings belong to argv and outlive
    // the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change happens only in the child, so this process keeps its own current folder.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    pid_t pid = -1;
    // posix_spawnp reports a failed exec (missing program, no permission) as its own result.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Destroyed before any throw, so the actions never leak.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw_start_error(rc, argv[0]);
    return Process(pid);
}

// The source gets pid -1, so its destructor, exit_code and wait all leave the child alone.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_), code_(other.code_) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The destructor runs first so that the child this object held is reaped if it has ended,
        // before the other's child is taken over.
        this->~Process();
        pid_ = std::exchange(other.pid_, -1);
        ended_ = other.ended_;
        code_ = other.code_;
    }
    return *this;
}

Process::~Process() {
    if (pid_ > 0 && !ended_) {
        int status = 0;
        // WNOHANG reaps an ended child so that no zombie remains, and never blocks on one that is
        // still running.
        waitpid(pid_, &status, WNOHANG);
    }
}

uint32_t Process::exit_code() {
    if (ended_ || pid_ <= 0) return code_;
    int status = 0;
    pid_t r;
    do {
        // Retried on EINTR; a result of 0 means still running, and code_ stays kStillActive.
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        ended_ = true;
        code_ = code_of(status);
    } else if (r < 0) {
        // Reaped elsewhere or not our child: nothing more can be learnt about it.
        ended_ = true;
        code_ = 1;
    }
    return code_;
}

uint32_t Process::wait() {
    if (ended_ || pid_ <= 0) return code_;
    int status = 0;
    pid_t r;
    do {
        // Blocks until the child ends; any error other than EINTR still marks it ended, with code
        // 1.
        r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    ended_ = true;
    code_ = r == pid_ ? code_of(status) : 1;
    return code_;
}

void yield_to_events() {
    auto& hook = yield_hook();
    if (hook) hook();
}

std::function<void()> set_yield_hook(std::function<void()> hook) {
    // std::exchange hands back the previous hook, so a caller can put it back.
    return std::exchange(yield_hook(), std::move(hook));
}

bool disable_core_dumps() {
    // Soft and hard limits are both 0: an unprivileged process cannot raise them again, and
    // children inherit them.
    const rlimit none{0, 0};
    const bool no_core = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool private_memory = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    // Both settings are tried even when the first fails; true only if both took effect.
    return no_core && private_memory;
}

// The flag is read before it is cleared, so the destructor knows what to put back.
SecretHeld::SecretHeld() : dumpable_before_(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

SecretHeld::~SecretHeld() {
    // The flag is set again only when it was 1; any other value found is left cleared.
    if (dumpable_before_ == 1) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace korvel::process
