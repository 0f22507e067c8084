#include "platform/files/turn.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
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
    bool shared = false;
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

// Every lock file this program makes begins with this mark; a file without it is not ours.
constexpr std::string_view kMark = "Korvel: turno\n";

// Whether the descriptor is still the file at `p`, under that one name: another program may have
// put a file of its own in its place before the lock was had.
bool still_the_file(int fd, const fs::path& p) {
    struct stat held {}, now {};
    return ::fstat(fd, &held) == 0 && held.st_nlink == 1 && ::lstat(p.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

bool write_all_at(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The lock file's contents: the mark, then what its holder does.
std::string contents(std::string_view what) { return std::string(kMark) + std::string(what.substr(0, kTurnTextMost)); }

// The text of an open lock file, read up to the mark and kTurnTextMost bytes past it.
std::string read_text(int fd) {
    std::string text(kMark.size() + kTurnTextMost, '\0');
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

// Opens what stands at `p` for reading without following a link or blocking on a pipe.
int open_existing(const fs::path& p) {
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// What stands at a lock file's name that the turn cannot own, as a refusal says it: "hay ...".
std::string what_stands(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "hay una carpeta";
    if (S_ISLNK(st.st_mode)) return "hay un enlace simbólico";
    if (S_ISFIFO(st.st_mode)) return "hay una tubería con nombre (FIFO)";
    if (!S_ISREG(st.st_mode)) return "hay un dispositivo o un socket";
    if (st.st_nlink > 1) return "hay un archivo que tiene otros nombres (un enlace físico a otro archivo)";
    return "hay un archivo que no es de este programa";
}

std::string unowned(const fs::path& p, const std::string& what) {
    return "en " + p.string() + " " + what +
           ", no el archivo de turno de este programa. Quítelo de ahí (muévalo a otra carpeta o cámbiele el "
           "nombre) y vuelva a intentarlo.";
}

std::string no_locks(const fs::path& p) {
    return "el sistema de archivos de la carpeta " + p.parent_path().string() +
           " no admite bloqueos de archivos, sin los cuales el trabajo de dos programas en la misma carpeta se "
           "mezclaría. Use una carpeta del programa en un disco de este equipo.";
}

// What a take found at the lock file's name.
struct Found {
    enum Kind { Placed, Busy, Again, Nothing, Refused };
    Found(Kind k, int f = -1, std::string r = {}) : kind(k), fd(f), refusal(std::move(r)) {}
    Kind kind;
    int fd;
    std::string refusal;
};

// Puts a whole lock file holding `text` at `p`, locked, in one step that fails when anything
// stands there: written unnamed in the folder and then linked to its name. Where the file system
// makes no unnamed files (or there is no /proc to name one by), it is created exclusively under
// its name, locked and then written.
Found place(const fs::path& p, const std::string& text, int lock, bool unnamed_ok = true) {
    const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    int fd = unnamed_ok ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644) : -1;
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        if (unnamed_ok && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Found(Found::Nothing);
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) return Found(errno == EEXIST ? Found::Again : Found::Nothing);
    }
    if (::flock(fd, lock | LOCK_NB) != 0) {
        const int err = errno;
        if (!unnamed && still_the_file(fd, p)) ::unlink(p.c_str());
        ::close(fd);
        if (err == EWOULDBLOCK) return Found(Found::Again);
        return Found(Found::Refused, -1, no_locks(p));
    }
    // A full disk leaves the file empty: still held, and shown as naming nobody.
    (void)write_all_at(fd, text);
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EEXIST) return Found(Found::Again);
            if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return place(p, text, lock, false);
            return Found(Found::Nothing);
        }
    }
    if (!still_the_file(fd, p)) {
        ::close(fd);
        return Found(Found::Again);
    }
    return Found(Found::Placed, fd);
}

// Looks at what stands at `p`: a lock file of ours that a live program holds (Busy, or joined
// when both takes are shared: Placed), one that a killed holder left (removed: Again), one being
// made (Again), or a name the turn cannot own.
Found look_at(const fs::path& p, int lock) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Found(errno == ENOENT ? Found::Again : Found::Nothing);
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return Found(Found::Refused, -1, unowned(p, what_stands(st)));
    const int fd = open_existing(p);
    if (fd < 0) {
        if (errno == ENOENT) return Found(Found::Again);
        return Found(Found::Refused, -1, unowned(p, "hay un archivo que este usuario no puede leer"));
    }
    const std::string text = read_text(fd);
    // A file that is not ours stays as it is, whoever holds it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
        (!text.empty() && !text.starts_with(kMark))) {
        ::close(fd);
        return Found(Found::Refused, -1, unowned(p, what_stands(st)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // Held: a shared take joins the shared holders, and holds the file while it is theirs.
        if (err == EWOULDBLOCK && lock == LOCK_SH && !text.empty() && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (still_the_file(fd, p)) return Found(Found::Placed, fd);
            ::close(fd);
            return Found(Found::Again);
        }
        ::close(fd);
        if (err == EWOULDBLOCK) return Found(Found::Busy);
        return Found(Found::Refused, -1, no_locks(p));
    }
    // An empty file no one holds may be a taker's about to be locked (where files are made under
    // their name): looked at again, and refused if it stays so.
    if (text.empty()) {
        ::close(fd);
        return Found(Found::Again);
    }
    // A killed holder's, taken away under its lock, so that no taker holds it meanwhile.
    Found f{Found::Again};
    if (still_the_file(fd, p) && ::unlink(p.c_str()) != 0 && errno != ENOENT)
        f = Found(Found::Refused, -1,
                  unowned(p, "queda el archivo de turno de un programa que terminó, y este usuario no puede quitarlo"));
    ::close(fd);
    return f;
}

}  // namespace

Turn Turn::take(const fs::path& lock_file, std::string_view what) { return take_as(lock_file, what, false); }

Turn Turn::take_shared(const fs::path& lock_file, std::string_view what) { return take_as(lock_file, what, true); }

Turn Turn::take_as(const fs::path& lock_file, std::string_view what, bool shared) {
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
    const std::string text = contents(what);
    Found last{Found::Again};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int lock = shared ? LOCK_SH : LOCK_EX;
        Found f = place(lock_file, text, lock);
        if (f.kind == Found::Again) f = look_at(lock_file, lock);
        last = f;
        if (f.kind == Found::Again) {
            ::sched_yield();
            continue;
        }
        if (f.kind == Found::Busy) return Turn();
        if (f.kind == Found::Refused) {
            Turn refused;
            refused.refusal_ = f.refusal;
            return refused;
        }
        if (f.kind == Found::Placed) {
            held[turn.key_] = Holding{::getpid(), f.fd, 1, lock_file, shared};
            turn.taken_ = true;
            return turn;
        }
        break;  // Nothing
    }
    if (last.kind == Found::Again) {
        // The name kept changing hands, or an empty file stayed there unheld: not a turn file.
        Turn refused;
        refused.refusal_ = unowned(lock_file, "hay un archivo vacío que no es de este programa");
        return refused;
    }
    // No file can be made in the folder: the step's own writes there fail and say why.
    turn.key_.clear();
    turn.taken_ = true;
    return turn;
}

void Turn::remove_stale(const fs::path& lock_file) {
    const int fd = open_existing(lock_file);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_text(fd).starts_with(kMark) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_the_file(fd, lock_file))
        ::unlink(lock_file.c_str());
    ::close(fd);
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
    // has the lock, and takes a new one. A shared holder takes it away only as its last holder.
    if ((!it->second.shared || ::flock(it->second.fd, LOCK_EX | LOCK_NB) == 0) &&
        still_the_file(it->second.fd, it->second.path))
        ::unlink(it->second.path.c_str());
    ::close(it->second.fd);
    held.erase(it);
}

Turn::~Turn() { release(); }

Turn::Turn(Turn&& other) noexcept
    : key_(std::move(other.key_)), refusal_(std::move(other.refusal_)), taken_(other.taken_) {
    other.taken_ = false;
}

Turn& Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        refusal_ = std::move(other.refusal_);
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
    const int fd = open_existing(lock_file);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text = read_text(fd);
    ::close(fd);
    if (!text.starts_with(kMark)) return {};
    return text::shown_text(std::string_view(text).substr(kMark.size()), 300);
}

}  // namespace korvel::files
