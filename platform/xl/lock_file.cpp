#include "platform/xl/lock_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/path_resolver.h"
#include "platform/files/turn.h"
#include "platform/text/cp1252.h"

namespace korvel::xl {

namespace fs = std::filesystem;

fs::path lock_file_path(const fs::path& workbook) {
    // The name as it stands on disk, and through its links the file itself: two programs that
    // reach one workbook by two names (in two letter cases, through a link to it or to its
    // folder) meet at one lock file.
    fs::path real = files::resolve_path(workbook);
    try {
        real = files::followed_link(real);
    } catch (const VbError&) {
        // A link that leads nowhere keeps its lock beside it; the open or the save says why.
    }
    return real.parent_path() / (".~lock." + real.filename().string() + "#");
}

namespace {

// Our lock files name this profile folder in their last field; other programs' do not.
constexpr std::string_view kProfileMark = "/.config/korvel;";

// Opens an existing lock file for reading, or -1 when it is missing or anything but a regular
// file: a FIFO or a device under that name must never block or be read from.
int open_regular(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The most a lock file holds that is read: well past what any lock file's fields take (a user
// and a host name, a time, a profile folder of up to PATH_MAX bytes), so a lock file is read
// whole; ours are kept within it (lock_text), and a longer file is never one of ours.
constexpr std::size_t kLockTextMost = 16 * 1024;

// The lock file's text, read whole up to kLockTextMost bytes and one more, so that a longer file
// shows as such.
std::string read_text(int fd) {
    std::string text(kLockTextMost + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

bool is_ours(std::string_view text) { return text.size() <= kLockTextMost && text.ends_with(kProfileMark); }

std::optional<LockHolder> parse_holder(std::string_view text) {
    // Fields: name, user, host, time, profile; another program's may have fewer. Each is shown
    // as valid text without control characters or ";", cut to 64 characters.
    std::vector<std::string> fields;
    for (std::size_t from = 0; fields.size() < 4;) {
        const std::size_t comma = text.find(',', from);
        fields.push_back(text::shown_text(text.substr(from, comma - from), 64, ";"));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    fields.resize(4);
    LockHolder holder{fields[0].empty() ? fields[1] : fields[0], fields[2], fields[3]};
    if (holder.user.empty() && holder.host.empty()) return std::nullopt;
    return holder;
}

// Who the lock file open on `fd`, holding `text`, names. A file with other names on disk is no
// lock file of any program (a lock is put in place under one name), but a user's file linked at
// the lock's name: what it holds names nobody.
std::optional<LockHolder> holder_named(int fd, std::string_view text) {
    struct stat st {};
    if (!is_ours(text) && (::fstat(fd, &st) != 0 || st.st_nlink > 1)) return std::nullopt;
    return parse_holder(text);
}

std::string owner_name(uid_t uid) {
    if (const passwd* pw = getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

LockSite site_at(const fs::path& p) {
    LockSite s;
    s.path = p;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        // A name too long for the lock file: nothing can stand there (taking it says why).
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) s.kind = LockSite::Kind::Other;
        return s;
    }
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n > 0) s.target = text::shown_text(std::string_view(buf, static_cast<std::size_t>(n)), 256);
        struct stat t {};
        if (::stat(p.c_str(), &t) == 0)
            s.kind = LockSite::Kind::Link;
        else
            s.kind = errno == ELOOP ? LockSite::Kind::LinkLoop : LockSite::Kind::DanglingLink;
        return s;
    }
    if (S_ISFIFO(st.st_mode)) {
        s.kind = LockSite::Kind::Fifo;
        return s;
    }
    if (S_ISDIR(st.st_mode)) {
        s.kind = LockSite::Kind::Folder;
        return s;
    }
    if (!S_ISREG(st.st_mode)) {
        s.kind = LockSite::Kind::Other;
        return s;
    }
    const int fd = open_regular(p);
    if (fd < 0 && errno == ENOENT) return s;  // gone meanwhile
    if (fd < 0) {
        // Unread, it cannot be shown to be a stale lock of ours: it stays, named by its owner.
        s.kind = LockSite::Kind::Unreadable;
        s.owner = owner_name(st.st_uid);
        s.since = files::holder_time(st.st_mtime);
        return s;
    }
    const std::string text = read_text(fd);
    // A lock of ours whose writer no longer holds its advisory lock: the program that wrote it
    // ended without removing it. Another program's lock file is never stale to us.
    if (is_ours(text) && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return s;
    }
    s.kind = LockSite::Kind::LockFile;
    s.holder = holder_named(fd, text);
    ::close(fd);
    return s;
}

// What taking over the lock at a name found there.
enum class Stale {
    No,       // no stale lock of ours
    Removed,  // a stale lock of ours, gone now (removed by this taker or by another)
    Stuck,    // a stale lock of ours that this user cannot remove (another user's, in a sticky folder)
};

// Removes a stale lock of ours at `p`. The advisory lock taken on it first and the check that
// the name still leads to that file make two takers never remove each other's new lock. For a
// lock that stays (Stuck), `stuck` gets who it names and why it stays.
Stale take_over_stale(const fs::path& p, LockSite* stuck = nullptr) {
    const int fd = open_regular(p);
    if (fd < 0) return Stale::No;
    Stale found = Stale::No;
    const std::string text = read_text(fd);
    if (is_ours(text) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        found = Stale::Removed;
        struct stat a {
        }, b{};
        if (::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
            ::unlink(p.c_str()) != 0 && errno != ENOENT) {
            const int why = errno;
            found = Stale::Stuck;
            if (stuck) {
                stuck->kind = LockSite::Kind::Abandoned;
                stuck->path = p;
                stuck->holder = parse_holder(text);
                stuck->error = why;
            }
        }
    }
    ::close(fd);
    return found;
}

// Removes a taker's scratch file at `p` that no live taker holds: one holding a lock text of
// ours, or nothing (a taker killed before it wrote its text leaves it empty). A user's file that
// merely has such a name holds something else and stays. A taker whose scratch goes before it
// is locked draws another (`place`).
void remove_unheld_scratch(const fs::path& p) {
    const int fd = open_regular(p);
    if (fd < 0) return;
    struct stat a {
    }, b{};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        const std::string text = read_text(fd);
        if (text.empty() || is_ours(text)) ::unlink(p.c_str());
    }
    ::close(fd);
}

std::string lock_text() {
    const files::Holder me = files::this_program();
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    // Fields: a display name (left empty), the user, the host, the time, the profile URL.
    const std::string head = "," + me.user + "," + me.host + "," + me.when + ",file://";
    // A profile folder too long for what a lock file is read to is left out: the text stays one
    // that every reader takes whole, and so knows for ours.
    const std::string text = head + home + std::string(kProfileMark);
    return text.size() <= kLockTextMost ? text : head + std::string(kProfileMark);
}

// What `fill` and `place` give when a start's sweep took the fresh file before it was locked.
constexpr int kScratchGone = -1;

// Takes the advisory lock of a fresh file and writes the lock text into it: 0, kScratchGone when
// a sweep holds or has taken the file, else the errno of the failure (ENOSPC on a full disk).
int fill(int fd, const std::string& text) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? kScratchGone : errno;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A lock file is readable by every user of the folder (0644 less the umask), as other
// programs' lock files are: a second user must read who holds the workbook. A read-only
// descriptor is enough for the advisory lock that tells a live lock from a stale one.
constexpr mode_t kLockMode = 0644;

// The longest file name a folder takes, in bytes.
constexpr std::size_t kNameMax = 255;

// The scratch name's stem for lock file `p`: its own name, cut at a character so that the stem
// plus "." and six letters still fits in a file name. Cut or not, it keeps the form the sweep
// knows (".~lock." ... "#").
std::string scratch_stem(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.size() + 7 > kNameMax) {
        std::size_t keep = kNameMax - 7 - 1;  // room for the "#" put back
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name = name.substr(0, keep) + "#";
    }
    return (p.parent_path() / name).string();
}

// Creates a fresh file named `base` + "." + six random letters or digits. Its descriptor with
// `name` set, or -1 with errno set.
int create_scratch(const std::string& base, std::string& name) {
    for (int intento = 0; intento < 64; ++intento) {
        const std::string letras = files::random_name_part();
        if (letras.empty()) return -1;
        name = base + "." + letras;
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EBUSY;  // never EEXIST: that would say the lock's own name is taken
    return -1;
}

// Puts a lock file holding `text` at `p` in one step that fails when anything stands there:
// the whole file, written and advisory-locked under a scratch name, is linked to `p`. Where the
// file system has no hard links, the file is created exclusively under `p` and then written.
// 0 with `out` the held descriptor, kScratchGone, else the errno (EEXIST when something stands
// there).
int place(const fs::path& p, const std::string& text, int& out) {
    std::string scratch;
    int fd = create_scratch(scratch_stem(p), scratch);
    if (fd < 0) return errno;
    if (const int filled = fill(fd, text); filled != 0) {
        // A sweep that took the file removes it itself.
        if (filled != kScratchGone) ::unlink(scratch.c_str());
        ::close(fd);
        return filled;
    }
    int err = ::link(scratch.c_str(), p.c_str()) == 0 ? 0 : errno;
    ::unlink(scratch.c_str());
    if (err == ENOENT) {
        // A start's sweep took the scratch name before it was locked: draw another.
        ::close(fd);
        return kScratchGone;
    }
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        ::close(fd);
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockMode);
        if (fd < 0) return errno;
        err = fill(fd, text);
        if (err != 0) ::unlink(p.c_str());
    }
    if (err != 0) {
        ::close(fd);
        return err;
    }
    out = fd;
    return 0;
}

}  // namespace

LockSite lock_site(const fs::path& workbook) { return site_at(lock_file_path(workbook)); }

bool lock_file_present(const fs::path& workbook) { return lock_site(workbook).kind != LockSite::Kind::None; }

std::optional<LockHolder> lock_file_holder(const fs::path& workbook) {
    LockSite s = lock_site(workbook);
    if (s.kind != LockSite::Kind::LockFile) return std::nullopt;
    return s.holder;
}

void remove_stale_locks_in(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".~lock.") || it->symlink_status(ec).type() != fs::file_type::regular) continue;
        if (name.ends_with("#"))
            (void)take_over_stale(it->path());
        else if (name.size() > 8 && name.compare(name.size() - 8, 2, "#.") == 0)
            remove_unheld_scratch(it->path());
    }
}

namespace {
long refusal_number(const LockSite& s) {
    return s.kind == LockSite::Kind::Unplaceable ? vb_error_for_errno(s.error) : kErrPermissionDenied;
}

// The refusal in the user's words where no caller words it better: why the lock could not be
// placed, or that the workbook is taken (by another program, under another of its names) or its
// lock's name is occupied.
std::string refusal_text(const LockSite& s) {
    const std::string lock = s.path.string();
    switch (s.kind) {
        case LockSite::Kind::Unplaceable: {
            const std::string why = files::write_failure(s.error, lock);
            return "No se puede abrir el libro: " +
                   (why.empty() ? "no se pudo poner su archivo de bloqueo " + lock : why);
        }
        case LockSite::Kind::LockFile:
            return "No se puede abrir el libro: otro programa lo tiene abierto (su archivo de bloqueo es " + lock + ")";
        case LockSite::Kind::Abandoned:
            return "No se puede abrir el libro: su archivo de bloqueo " + lock +
                   " lo dejó un programa que ya no está en ejecución, y no se puede retirar";
        case LockSite::Kind::OtherName:
            return "No se puede abrir el libro: otro programa lo tiene abierto con otro de sus nombres";
        default: return "No se puede abrir el libro: el nombre de su archivo de bloqueo " + lock + " está ocupado";
    }
}
}  // namespace

LockRefused::LockRefused(LockSite site) : VbError(refusal_number(site), refusal_text(site)), site_(std::move(site)) {}

LockFile::LockFile(const fs::path& workbook) {
    const fs::path p = lock_file_path(workbook);
    const std::string text = lock_text();
    // A stale lock of ours, or one that goes while we look, leaves room for another try; a few
    // tries settle any race between takers. A scratch file that a sweep took draws another
    // name, which a sweep can take only before it is locked.
    LockSite site;
    int perdidas = 0;
    for (int intento = 0; intento < 8 && perdidas < 100;) {
        int fd = -1;
        const int err = place(p, text, fd);
        if (err == 0) {
            path_ = p;
            fd_ = fd;
            if (hold_file(workbook)) return;
            // Another program holds the file under another of its names (a hard link), with its
            // lock file beside that name.
            release();
            site = LockSite{};
            site.path = p;
            site.kind = LockSite::Kind::OtherName;
            throw LockRefused(site);
        }
        if (err == kScratchGone) {
            ++perdidas;
            continue;
        }
        ++intento;
        // A folder the user cannot write, or one that is not there: not held, and the open or
        // the save itself says what the folder lacks.
        if (err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == ENOTDIR) return;
        if (err != EEXIST) {
            site.path = p;
            site.kind = LockSite::Kind::Unplaceable;
            site.error = err;
            throw LockRefused(site);
        }
        LockSite stuck;
        const Stale stale = take_over_stale(p, &stuck);
        if (stale == Stale::Stuck) throw LockRefused(stuck);
        if (stale == Stale::Removed) continue;
        const LockSite here = site_at(p);
        if (here.kind != LockSite::Kind::None) throw LockRefused(here);
    }
    // Tries ran out while the name kept changing hands: refused with whom it names now.
    site.path = p;
    site.kind = LockSite::Kind::LockFile;
    if (const int fd = open_regular(p); fd >= 0) {
        site.holder = holder_named(fd, read_text(fd));
        ::close(fd);
    }
    if (perdidas >= 100) {
        // Another program's sweep took every name drawn.
        site.kind = LockSite::Kind::Unplaceable;
        site.error = EBUSY;
    }
    throw LockRefused(site);
}

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(o.fd_), file_fd_(o.file_fd_), file_path_(std::move(o.file_path_)) {
    o.path_.clear();
    o.fd_ = -1;
    o.file_fd_ = -1;
    o.file_path_.clear();
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        file_fd_ = o.file_fd_;
        file_path_ = std::move(o.file_path_);
        o.path_.clear();
        o.fd_ = -1;
        o.file_fd_ = -1;
        o.file_path_.clear();
    }
    return *this;
}

bool LockFile::hold_file(const fs::path& workbook) {
    if (!held()) return true;
    // Opened without waiting and never read: whatever stands at the name cannot block it.
    const int fd = ::open(files::resolve_path(workbook).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;  // not written yet (a save under a new name), or unreadable: the lock file holds it
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return !taken;
    }
    if (file_fd_ >= 0) ::close(file_fd_);
    file_fd_ = fd;
    file_path_ = files::open_file_path(fd);
    if (file_path_.empty()) {
        // Without /proc: the name resolved here, while it is still the file held.
        std::error_code ec;
        const fs::path there = fs::canonical(files::resolve_path(workbook), ec);
        struct stat found {};
        if (!ec && ::stat(there.c_str(), &found) == 0 && found.st_dev == st.st_dev && found.st_ino == st.st_ino)
            file_path_ = there;
    }
    return true;
}

fs::path LockFile::save_target(const fs::path& workbook) const {
    struct stat held {};
    const bool holds = file_fd_ >= 0 && ::fstat(file_fd_, &held) == 0;
    const auto is_held = [&](const fs::path& p) {
        struct stat st {};
        return holds && ::stat(p.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    };
    fs::path target;
    try {
        target = files::followed_link(workbook);
    } catch (const VbError&) {
        // A link pointed since to nothing, or into a loop: the file opened, still where it was.
        if (!file_path_.empty() && is_held(file_path_)) return file_path_;
        throw;
    }
    if (!holds) return target;
    if (is_held(target)) return target;
    if (!file_path_.empty() && is_held(file_path_)) return file_path_;
    // Nothing stands at the name (the file was removed): a new one takes nothing from anyone.
    if (struct stat st{}; ::stat(target.c_str(), &st) != 0 && errno == ENOENT) return target;
    throw VbError(1004, "No se puede guardar el libro: " + workbook.string() + " lleva ahora a otro archivo (" +
                            target.string() + "), no al que se abrió, y el que se abrió ya no está en " +
                            (file_path_.empty() ? std::string("su lugar") : file_path_.string()) +
                            ". No se escribió nada; guárdelo con otro nombre.");
}

void LockFile::release() {
    if (path_.empty()) return;
    // Only the file this lock holds: one that took its name meanwhile (the user removed ours and
    // another program placed its own) stays.
    struct stat mine {
    }, there{};
    if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    if (file_fd_ >= 0) ::close(file_fd_);
    file_fd_ = -1;
    file_path_.clear();
    path_.clear();
}

}  // namespace korvel::xl
