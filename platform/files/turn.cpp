#include "platform/files/turn.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/text/cp1252.h"

namespace korvel::files {
namespace fs = std::filesystem;
namespace {

// The turns this program holds, by lock file: the descriptor that holds the lock and how many
// takes share it. A child made by fork finds its parent's here, under its parent's process id.
struct Holding {
    pid_t pid = 0;
    int fd = -1;
    int takes = 0;
    fs::path path;
};
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Holding>& registry() {
    static std::map<std::string, Holding> r;
    return r;
}

std::string key_of(const fs::path& lock_file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(lock_file, ec);
    return (ec ? lock_file : absolute).lexically_normal().string();
}

// Opens the lock file without following a link or blocking on a pipe; -1 for anything but a
// regular file. `writable` tells whether it was opened for writing (another user's lock file
// may be readable only).
int open_lock_file(const fs::path& p, bool& writable) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    writable = true;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        writable = false;
        fd = ::open(p.c_str(), O_RDONLY | kFlags);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Whether the locked descriptor is still the file at `p`: another program may have put a file
// of its own in its place before the lock was had.
bool still_the_file(int fd, const fs::path& p) {
    struct stat held {}, now {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(p.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

void write_text(int fd, std::string_view what) {
    if (::ftruncate(fd, 0) != 0) return;
    what = what.substr(0, kTurnTextMost);
    for (std::size_t done = 0; done < what.size();) {
        const ssize_t n = ::pwrite(fd, what.data() + done, what.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Turn Turn::take(const fs::path& lock_file, std::string_view what) {
    const std::lock_guard<std::mutex> guard(registry_mutex());
    Turn turn;
    turn.key_ = key_of(lock_file);
    auto& held = registry();
    if (auto it = held.find(turn.key_); it != held.end()) {
        if (it->second.pid == ::getpid()) {
            ++it->second.takes;
            turn.taken_ = true;
            return turn;
        }
        // The parent's, in a child made by fork: its lock is the parent's, not this program's.
        ::close(it->second.fd);
        held.erase(it);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool writable = false;
        const int fd = open_lock_file(lock_file, writable);
        if (fd < 0) break;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return Turn();
            break;  // no advisory locks here
        }
        if (!still_the_file(fd, lock_file)) {
            ::close(fd);
            continue;
        }
        // Another user's lock file, readable only: a file of this program's own takes its place
        // (under the lock, so no one holds the old one meanwhile), and is taken in turn.
        if (!writable && ::unlink(lock_file.c_str()) == 0) {
            ::close(fd);
            continue;
        }
        if (writable) write_text(fd, what);
        held[turn.key_] = Holding{::getpid(), fd, 1, lock_file};
        turn.taken_ = true;
        return turn;
    }
    // Nothing can hold the turn here: the work goes on as it did before turns.
    turn.key_.clear();
    turn.taken_ = true;
    return turn;
}

void Turn::release() {
    if (!taken_) return;
    taken_ = false;
    if (key_.empty()) return;
    const std::lock_guard<std::mutex> guard(registry_mutex());
    auto& held = registry();
    const auto it = held.find(key_);
    // A child made by fork lets go of nothing of its parent's.
    if (it == held.end() || it->second.pid != ::getpid()) return;
    if (--it->second.takes > 0) return;
    // The lock file goes with the turn, taken away while it is still held, so that the program
    // folder keeps no trace of the work; a taker that opened it meanwhile finds it gone once it
    // has the lock, and takes a new one.
    if (still_the_file(it->second.fd, it->second.path)) ::unlink(it->second.path.c_str());
    ::close(it->second.fd);
    held.erase(it);
}

Turn::~Turn() { release(); }

Turn::Turn(Turn&& other) noexcept : key_(std::move(other.key_)), taken_(other.taken_) { other.taken_ = false; }

Turn& Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        taken_ = other.taken_;
        other.taken_ = false;
    }
    return *this;
}

Holder this_program() {
    Holder h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        h.user = pw->pw_name;
    else if (const char* u = ::getenv("USER"))
        h.user = u;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    h.host = host;
    h.when = holder_time(std::time(nullptr));
    return h;
}

std::string holder_time(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &tm);
    return when;
}

std::string Turn::holder_text(const fs::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(kTurnTextMost);
        ssize_t n = -1;
        do n = ::pread(fd, text.data(), text.size(), 0);
        while (n < 0 && errno == EINTR);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return text::shown_text(text, 300);
}

}  // namespace korvel::files
