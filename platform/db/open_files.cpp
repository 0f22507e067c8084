// The files this process holds open, so that a header lock never changes bytes under an open
// connection, and the actions deferred until a file's last connection closes. Also the marks
// that other processes see: the holders' shared lock and the header step's exclusive lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"

namespace korvel::db {
namespace fs = std::filesystem;

namespace detail {
namespace {

// The bytes of the file that carry the advisory locks: the step's and the holders'.
constexpr off_t kStepByte = 0;
constexpr off_t kHolderByte = 1;

struct OpenEntry {
    int count = 0;
    int exclusive = 0;  // connections among `count` that opened the file exclusively
    std::function<void()> pending;
    bool marked = false;  // the holders' lock is taken on the file's lock descriptor
};

std::map<FileId, OpenEntry>& open_files() {
    static std::map<FileId, OpenEntry> files;
    return files;
}

// One descriptor per file for this process's advisory locks, kept while the file is open here
// or a step is under way: closing a descriptor of a file drops the engine's own (per-process)
// locks on it, so none is closed while a connection of this process may hold them.
struct LockDescriptor {
    int fd = -1;
    int users = 0;
    int steps = 0;  // steps of this process under way (a step inside a step takes nothing more)
};

std::map<FileId, LockDescriptor>& lock_descriptors() {
    static std::map<FileId, LockDescriptor> fds;
    return fds;
}

// The file's lock descriptor, opened on first use; -1 when the file cannot be opened (or the
// path names another file by now).
int take_descriptor(const FileId& id, const fs::path& path) {
    auto& d = lock_descriptors()[id];
    if (d.fd < 0) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino)) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            lock_descriptors().erase(id);
            return -1;
        }
        d.fd = fd;
    }
    ++d.users;
    return d.fd;
}

void give_descriptor(const FileId& id) {
    auto it = lock_descriptors().find(id);
    if (it == lock_descriptors().end() || --it->second.users > 0) return;
    ::close(it->second.fd);
    lock_descriptors().erase(it);
}

int descriptor_of(const FileId& id) {
    auto it = lock_descriptors().find(id);
    return it == lock_descriptors().end() ? -1 : it->second.fd;
}

struct flock byte_lock(short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

bool set_lock(int fd, short type, off_t byte) {
    struct flock fl = byte_lock(type, byte);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description (another process's) holds the holders' byte.
bool others_hold(int fd) {
    struct flock fl = byte_lock(F_WRLCK, kHolderByte);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

}  // namespace

// What taking a step's lock came to: held, nothing to hold (a file that cannot take the lock,
// where no header changes either), or another process's step still under way at the deadline.
enum class Step { held, none, busy };

// Takes the step's lock on `fd`, the lock descriptor of `id`, waiting up to kStepWaitMs for
// another process's step; a step inside a step of this process only counts. Never throws.
Step enter_step(const FileId& id, int fd) {
    auto& d = lock_descriptors()[id];
    if (d.steps > 0) {  // a step inside a step of this process
        ++d.steps;
        return Step::held;
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(kStepWaitMs);
    std::optional<BusyPointer> busy;
    for (;;) {
        if (set_lock(fd, F_WRLCK, kStepByte)) {
            ++d.steps;
            return Step::held;
        }
        // Another process's step: wait for it. Anything else (a descriptor opened read-only
        // on a file that is not writable) means no header is changed here: hold nothing.
        const bool busy_elsewhere = errno == EAGAIN || errno == EACCES;
        if (!busy_elsewhere) return Step::none;
        if (Clock::now() >= until) return Step::busy;
        if (!busy) busy.emplace();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Ends a step that enter_step held.
void leave_step(const FileId& id) {
    if (--lock_descriptors()[id].steps == 0) set_lock(descriptor_of(id), F_UNLCK, kStepByte);
}

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void register_open(const FileId& id, const fs::path& path, bool exclusive) {
    auto& entry = open_files()[id];
    if (++entry.count == 1) {
        const int fd = take_descriptor(id, path);
        entry.marked = fd >= 0;
        if (fd >= 0) set_lock(fd, F_RDLCK, kHolderByte);
    }
    if (exclusive) ++entry.exclusive;
}

// True when a connection of this process holds the file in a way that an open with
// `exclusive` must not share: any holder for an exclusive open, an exclusive holder otherwise.
bool held_against(const std::optional<FileId>& id, bool exclusive) {
    if (!id) return false;
    auto it = open_files().find(*id);
    if (it == open_files().end()) return false;
    return exclusive ? it->second.count > 0 : it->second.exclusive > 0;
}

void unregister_open(const FileId& id, bool exclusive) {
    auto& files = open_files();
    auto it = files.find(id);
    if (it == files.end()) return;
    if (exclusive && it->second.exclusive > 0) --it->second.exclusive;
    if (--it->second.count > 0) return;
    auto action = std::move(it->second.pending);
    const bool marked = it->second.marked;
    files.erase(it);
    // The deferred action runs while this process still holds its mark, so that its check for
    // other holders never finds the file free between the two; and the mark goes inside the
    // same step, so that another process closing at once finds either this mark with this
    // step over, or neither: one of the two always sees itself as the last holder.
    Step step = Step::none;
    if (marked) {
        try {
            step = enter_step(id, descriptor_of(id));
        } catch (...) {
        }
    }
    if (action) {
        try {
            action();
        } catch (...) {
        }
    }
    if (marked) {
        set_lock(descriptor_of(id), F_UNLCK, kHolderByte);
        if (step == Step::held) leave_step(id);
        give_descriptor(id);
    }
}

}  // namespace detail

using detail::file_id;
using detail::open_files;

bool is_open_in_process(const fs::path& path) {
    auto id = file_id(path);
    return id && open_files().count(*id) > 0;
}

void when_closed(const fs::path& path, std::function<void()> action) {
    auto id = file_id(path);
    if (id) {
        auto it = open_files().find(*id);
        if (it != open_files().end()) {
            it->second.pending = std::move(action);
            return;
        }
    }
    action();
}

void cancel_when_closed(const fs::path& path) {
    auto id = file_id(path);
    if (!id) return;
    auto it = open_files().find(*id);
    if (it != open_files().end()) it->second.pending = nullptr;
}

FileStep::FileStep(const fs::path& path) {
    const auto id = file_id(path);
    if (!id) return;
    const int fd = detail::take_descriptor(*id, path);
    if (fd < 0) return;
    switch (detail::enter_step(*id, fd)) {
        case detail::Step::held:
            dev_ = id->dev;
            ino_ = id->ino;
            held_ = true;
            return;
        case detail::Step::none:
            detail::give_descriptor(*id);
            return;
        case detail::Step::busy:
            detail::give_descriptor(*id);
            throw jet_error(kErrFileInUse, path.string());
    }
}

FileStep::~FileStep() {
    if (!held_) return;
    const detail::FileId id{dev_, ino_};
    detail::leave_step(id);
    detail::give_descriptor(id);
}

bool open_in_other_process(const fs::path& path) {
    const auto id = file_id(path);
    if (!id) return false;
    const int fd = detail::take_descriptor(*id, path);
    if (fd < 0) return false;
    const bool others = detail::others_hold(fd);
    detail::give_descriptor(*id);
    return others;
}

FileHold::FileHold(const fs::path& path) {
    const auto id = file_id(path);
    if (!id) return;
    detail::register_open(*id, path);
    dev_ = id->dev;
    ino_ = id->ino;
    held_ = true;
}

FileHold::~FileHold() {
    if (held_) detail::unregister_open(detail::FileId{dev_, ino_});
}

}  // namespace korvel::db
