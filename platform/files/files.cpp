#include "platform/files/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel::files {
namespace fs = std::filesystem;
namespace {

// VB's 75 for every failing step, with the errno that tells why (read where it is called).
[[noreturn]] void access_error(const fs::path& p, int cause = errno) { throw vb_error(75, p.string(), cause); }

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the whole of `from` into the temporary `tmp`; false when reading or writing fails.
bool copy_into(const fs::path& from, const TempFile& tmp) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) access_error(from);
    // The kernel copies between the two descriptors without the bytes passing through here;
    // where it cannot (another file system on an old kernel, a special file), a plain loop does.
    bool ok = true;
    bool kernel = true;
    while (kernel) {
        const ssize_t n = ::copy_file_range(in, nullptr, tmp.fd(), nullptr, std::size_t{1} << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            kernel = false;
            ok = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        }
    }
    char buffer[1 << 16];
    while (ok && !kernel) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(tmp.fd(), std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(in);
    return ok;
}

}  // namespace

std::string temporary_prefix(const fs::path& target) {
    // FNV-1a of the file's name: its temporaries are found again without a name as long as it.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : target.filename().string()) h = (h ^ c) * 16777619u;
    char out[16];
    std::snprintf(out, sizeof out, ".~%08x.", h);
    return out;
}

namespace {
// Whether `name` has the form of a temporary's folder: ".~", 8 hex digits, ".", 6 letters or
// digits.
bool is_temporary_name(const std::string& name) {
    if (name.size() != 17 || name.compare(0, 2, ".~") != 0 || name[10] != '.') return false;
    for (std::size_t i = 2; i < 10; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    for (std::size_t i = 11; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The temporary's own name in its folder: short, so that a writer's name for a file beside it
// (an archive library's ".XXXXXX") fits whatever the target's name.
constexpr const char* kTemporaryName = "nuevo";
}  // namespace

void remove_stale_temporaries(const fs::path& target) {
    const std::string prefix = temporary_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec))
        if (const std::string name = it->path().filename().string();
            name.compare(0, prefix.size(), prefix) == 0 && is_temporary_name(name))
            remove_stale_scratch(it->path());
}

void remove_stale_temporaries_in(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> names, earlier;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (!is_temporary_name(name))
            names.push_back(it->path());
        else if (it->is_directory(e2) && !it->is_symlink(e2))
            remove_stale_scratch(it->path());
        else if (it->is_regular_file(e2) && !it->is_symlink(e2))
            earlier.push_back(it->path());
    }
    // The earlier release wrote a workbook's save as a file of that form beside it: one that a
    // file of the folder names by its prefix, holding the start of a workbook's package or nothing
    // yet, and that no live writer holds, is a killed save's. A user's file of that name stays.
    for (const fs::path& t : earlier) {
        const std::string name = t.filename().string();
        if (std::none_of(names.begin(), names.end(),
                         [&](const fs::path& n) { return name.compare(0, 11, temporary_prefix(n)) == 0; }))
            continue;
        std::string head(4, '\0');
        std::ifstream in(t, std::ios::binary);
        in.read(head.data(), 4);
        if (in.gcount() == 0 || head == std::string("PK\x03\x04", 4)) remove_unless_held(t);
    }
}

TempFile::TempFile(const fs::path& target) : target_(target) {
    const fs::path folder = folder_of(target);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw vb_error(76, target.string(), ENOENT);
    remove_stale_temporaries(target);
    try {
        std::tie(folder_, hold_) = make_held_folder(folder, temporary_prefix(target));
    } catch (const VbError& e) {
        access_error(target, e.cause());
    }
    path_ = folder_ / kTemporaryName;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int cause = errno;
        remove_scratch(folder_);
        access_error(target, cause);
    }
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!folder_.empty()) remove_scratch(folder_);
}

namespace {

// Gives the file open on `fd` the extended attributes of the file at `from`, each as far as
// this user may set it. Never throws.
void copy_attributes(const fs::path& from, int fd) {
    const ssize_t want = ::listxattr(from.c_str(), nullptr, 0);
    if (want <= 0) return;
    std::string names(static_cast<std::size_t>(want), '\0');
    const ssize_t n = ::listxattr(from.c_str(), names.data(), names.size());
    std::string value;
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        const ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) (void)::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
    }
}

}  // namespace

bool is_read_only(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A disk mounted read-only is not the file's own: a save there says what the disk is.
    return (st.st_mode & 0222) == 0 ||
           (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM));
}

void TempFile::commit(std::optional<mode_t> mode, Flush flush) {
    // A file written in place of another keeps what the system keeps of it: its mode and its
    // extended attributes.
    const bool in_place = !mode;
    if (!mode) {
        struct stat st {};
        mode = ::stat(target_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
    }
    // The writer may have replaced the file by path: flush what is there now.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && in_place) copy_attributes(target_, fd);
    bool ok = fd >= 0 && ::fchmod(fd, *mode) == 0 && (flush == Flush::No || ::fsync(fd) == 0);
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(path_.c_str(), target_.c_str()) != 0) access_error(target_);
    path_.clear();
    // Its folder goes before the target's folder is flushed, which takes both changes at once.
    remove_scratch(folder_);
    folder_.clear();
    hold_.release();
    if (flush_folder_ && flush == Flush::Yes) sync_folder(folder_of(target_));
}

void write_file(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
    TempFile tmp(target);
    if (!write_all(tmp.fd(), bytes)) access_error(target);
    tmp.commit(mode);
}

void copy_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) throw vb_error(53, from.string());
    TempFile tmp(to);
    // Written through the temporary's own descriptor: nothing planted at its name is followed.
    if (!copy_into(from, tmp)) access_error(to);
    const auto perms = fs::status(from, ec).permissions();
    if (ec) access_error(to, ec.value());
    tmp.commit(static_cast<mode_t>(perms));
}

void copy_files(const std::vector<std::pair<fs::path, fs::path>>& copies) {
    struct Copia {
        std::unique_ptr<TempFile> tmp;
        mode_t mode;
    };
    std::vector<Copia> hechas;
    const auto pon_en_su_sitio = [&] {
        std::vector<fs::path> carpetas;
        const auto flush_folders = [&] {
            for (const fs::path& carpeta : carpetas) sync_folder(carpeta);
        };
        for (Copia& c : hechas) {
            c.tmp->flush_folder_ = false;
            try {
                c.tmp->commit(c.mode);
            } catch (...) {
                // The copies already renamed stay, and their renames reach the disk too.
                flush_folders();
                throw;
            }
            const fs::path carpeta = folder_of(c.tmp->target_);
            if (std::find(carpetas.begin(), carpetas.end(), carpeta) == carpetas.end()) carpetas.push_back(carpeta);
        }
        flush_folders();
    };
    try {
        for (const auto& [from, to] : copies) {
            std::error_code ec;
            if (!fs::is_regular_file(from, ec)) throw vb_error(53, from.string());
            auto tmp = std::make_unique<TempFile>(to);
            if (!copy_into(from, *tmp)) access_error(to);
            const auto perms = fs::status(from, ec).permissions();
            if (ec) access_error(to, ec.value());
            // Started to disk now, so that the flushes below find the bytes mostly written.
            ::sync_file_range(tmp->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
            hechas.push_back({std::move(tmp), static_cast<mode_t>(perms)});
        }
    } catch (...) {
        pon_en_su_sitio();
        throw;
    }
    pon_en_su_sitio();
}

std::FILE* open_private(const fs::path& file, const char* mode) {
    const std::string_view m(mode);
    const bool both = m.find('+') != std::string_view::npos;
    int flags = O_CLOEXEC | (both ? O_RDWR : m.starts_with('r') ? O_RDONLY : O_WRONLY);
    if (m.starts_with('w')) flags |= O_CREAT | O_TRUNC;
    if (m.starts_with('a')) flags |= O_CREAT | O_APPEND;
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

std::string read_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw vb_error(53, file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in) access_error(file);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) access_error(file);
    return bytes;
}

fs::path open_file_path(int fd) {
    char end[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), end, sizeof end);
    struct stat opened {
    }, found{};
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof end || end[0] != '/' || ::fstat(fd, &opened) != 0) return {};
    fs::path there(std::string(end, static_cast<std::size_t>(n)));
    // A file no name leads to any more is named "... (deleted)"; one renamed meanwhile, by its new name.
    if (::stat(there.c_str(), &found) != 0 || found.st_dev != opened.st_dev || found.st_ino != opened.st_ino) return {};
    return there;
}

fs::path followed_link(const fs::path& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    // The system follows the chain, with its own checks (a link another user planted in a
    // shared folder is not followed), and says where it ends.
    const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) throw vb_error(75, name.string(), errno);
    fs::path there = open_file_path(fd);
    ::close(fd);
    if (!there.empty()) return there;
    // Without /proc: the same chain resolved here.
    std::error_code ec;
    there = fs::canonical(name, ec);
    if (ec) throw vb_error(75, name.string(), ec.value());
    return there;
}

std::string not_a_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec || !fs::exists(own)) return "";
    const fs::file_status end = fs::status(path, ec);
    if (fs::is_symlink(own) && !fs::exists(end)) {
        if (ec.value() == ELOOP) return "es un enlace simbólico que forma un ciclo, no lleva a ningún archivo";
        if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
            return "";  // cannot be looked at: said by who opens it
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        const std::string shown =
            n > 0 ? text::shown_text(std::string_view(target, static_cast<std::size_t>(n)), 256) : "";
        return "es un enlace a " + shown + ", que no existe";
    }
    if (fs::is_directory(end)) return "es una carpeta, no un archivo";
    if (fs::is_fifo(end)) return "es una tubería con nombre (FIFO), no un archivo";
    if (fs::exists(end) && !fs::is_regular_file(end)) return "es un dispositivo, no un archivo";
    return "";
}

std::string write_failure(int cause, const std::string& path) {
    switch (cause) {
        case EROFS:
        case EACCES:
        case EPERM:
            return "no se puede escribir en " + path +
                   ": la carpeta o el disco es de solo lectura, o no tiene permiso para escribir en él";
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "no se pudo escribir " + path + ": el disco está lleno, no queda espacio para el archivo";
        case ENAMETOOLONG: return "no se puede escribir " + path + ": su nombre es más largo de lo que admite el disco";
        case ENOENT:
        case ENOTDIR:
        case ELOOP: {
            if (const std::string what = not_a_file(path); !what.empty())
                return "no se puede escribir " + path + ": " + what;
            std::error_code ec;
            const fs::path folder = folder_of(path);
            if (cause != ELOOP && !fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(folder, ec))
                return "no se puede escribir " + path + ": la carpeta " + folder.string() + " no existe";
            return {};
        }
        default: return {};
    }
}

std::string write_failure(const VbError& error) {
    if (error.cause() == 0 || error.item().empty()) return {};
    return write_failure(error.cause(), error.item());
}

namespace {
// When the folder's entries last changed (a holder that writes in it makes, renames or
// removes a name there), in nanoseconds of its change and status times; zeros when it cannot
// be read.
std::pair<int64_t, int64_t> folder_change(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {0, 0};
    return {int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}
}  // namespace

FolderLock::FolderLock(const fs::path& folder) {
    if (!create_private_folders(folder)) access_error(folder);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) access_error(folder);
    // Writers hold the lock for one rewrite, and every rewrite changes the folder: while the
    // folder keeps changing the wait goes on (up to the overall bound), but a holder that lets
    // the folder stand still for kFolderLockQuiet is stuck or hostile and is given up on.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last_change = start;
    auto seen = folder_change(fd_);
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const auto now = Clock::now();
        if (const auto change = folder_change(fd_); change != seen) {
            seen = change;
            last_change = now;
        }
        if ((err != EWOULDBLOCK && err != EINTR) || now - last_change >= kFolderLockQuiet ||
            now - start >= kFolderLockLongest) {
            ::close(fd_);
            access_error(folder);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

FolderLock::~FolderLock() { ::close(fd_); }

namespace {
// Whether the descriptor `fd`, locked, is still the file or folder at `path`: a sweep may have
// taken the name away (or another file may stand there now) before the lock was had.
bool still_at(int fd, const fs::path& path) {
    struct stat held {}, now {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &now) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}
}  // namespace

FolderUse::FolderUse(const fs::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        create_private_folders(folder);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
        }
        if (still_at(fd_, folder)) return;
        ::close(fd_);
        fd_ = -1;
    }
}

FolderUse::~FolderUse() {
    if (fd_ >= 0) ::close(fd_);  // the hold ends with the descriptor
}

bool empty_unused_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool libre = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (libre) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            const auto status = it->symlink_status(kind);
            if (!kind && (fs::is_regular_file(status) || fs::is_symlink(status))) ::unlink(it->path().c_str());
        }
    }
    ::close(fd);
    return libre;
}

Hold::~Hold() { release(); }

Hold::Hold(Hold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Hold& Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Hold::release() {
    if (fd_ >= 0) ::close(fd_);  // the lock ends with the descriptor
    fd_ = -1;
}

Hold Hold::take(const fs::path& path) {
    // Not blocking: a pipe planted at the name is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    // A file system that keeps no such locks (flock fails for another reason than a holder)
    // can tell no live holder from a dead one: there the hold holds nothing, as before holds.
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
        (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) && still_at(fd, path))
        return Hold(fd);
    ::close(fd);
    return {};
}

namespace {
// Makes a new file or folder under `parent` by `make` (given the name's pattern, it makes the
// name and gives it back in place of the pattern) and holds it; a name a sweep took before the
// hold was had is left to that sweep and another is drawn.
std::pair<fs::path, Hold> make_held(const fs::path& parent, const std::function<bool(std::string&)>& make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        create_private_folders(parent);
        std::string name;
        if (!make(name)) access_error(parent);
        if (Hold hold = Hold::take(name)) return {fs::path(name), std::move(hold)};
    }
    access_error(parent, EAGAIN);
}
}  // namespace

std::string random_name_part() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6];
    ssize_t n;
    while ((n = ::getrandom(r, sizeof r, 0)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof r)) return "";
    std::string part;
    for (unsigned char c : r) part += kLetters[c % (sizeof kLetters - 1)];
    return part;
}

namespace {
// The mark a program leaves in every scratch folder it makes: a file of this name and text.
constexpr const char* kMarkName = ".korvel-temporal";
constexpr std::string_view kMarkText = "Carpeta de trabajo de Korvel: el programa la quita cuando termina con ella.\n";
// A scratch folder is made with the sticky bit beside its owner's rights, in the one step that
// makes it: between its making and its mark, and between its mark's removal and its own, it is
// known by that bit while it stands empty (or with its mark cut short).
constexpr mode_t kScratchMode = S_ISVTX | 0700;
}  // namespace

std::pair<fs::path, Hold> make_held_folder(const fs::path& parent, std::string_view prefix) {
    auto made = make_held(parent, [&](std::string& name) {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::string part = random_name_part();
            if (part.empty()) return false;
            name = (parent / (std::string(prefix) + part)).string();
            if (::mkdir(name.c_str(), kScratchMode) == 0) return true;
            if (errno != EEXIST) return false;
        }
        return false;
    });
    // Marked once held: a sweep finds the mark only on a folder whose holder it can tell alive.
    const int fd =
        ::open((made.first / kMarkName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool marked = fd >= 0 && write_all(fd, kMarkText);
    const int cause = errno;
    if (fd >= 0) ::close(fd);
    if (!marked) {
        remove_scratch(made.first);
        access_error(parent, cause);
    }
    return made;
}

std::pair<fs::path, Hold> make_held_file(const fs::path& parent, std::string_view prefix, std::string_view suffix) {
    return make_held(parent, [&](std::string& name) {
        name = (parent / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
        const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

bool is_held(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool remove_unless_held(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return true;
    if (fs::is_symlink(status)) return false;
    Hold hold = Hold::take(path);
    if (!hold) return !fs::exists(fs::symlink_status(path, ec));
    fs::remove_all(path, ec);  // links inside go as links
    return !fs::exists(fs::symlink_status(path, ec));
}

bool is_scratch(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::optional<std::string> mark;
    if (const int fd = ::open((folder / kMarkName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); fd >= 0) {
        char text[kMarkText.size() + 1];
        std::size_t done = 0;
        for (ssize_t n; done < sizeof text && (n = ::read(fd, text + done, sizeof text - done)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        mark.emplace(text, done);
    }
    if (mark == kMarkText) return true;
    // Made or being removed when its program was killed: the bit it is made with, nothing in it
    // but what there is of its mark.
    if ((st.st_mode & S_ISVTX) == 0 || (mark && !kMarkText.starts_with(*mark))) return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kMarkName) return false;
    return !ec;
}

bool remove_scratch(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return false;
    std::vector<fs::path> inside;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kMarkName) inside.push_back(it->path());
    bool whole = true;
    for (const fs::path& p : inside) {
        std::error_code rm;
        fs::remove_all(p, rm);  // links inside go as links
        whole = whole && !fs::exists(fs::symlink_status(p, rm));
    }
    if (whole) {
        ::unlink((folder / kMarkName).c_str());
        ::rmdir(folder.c_str());
    }
    return !fs::exists(fs::symlink_status(folder, ec));
}

bool remove_stale_scratch(const fs::path& path) {
    // Held first, then looked at: a maker marks its folder only once it holds it.
    const Hold hold = Hold::take(path);
    return hold && is_scratch(path) && remove_scratch(path);
}

bool create_private_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return !folder.empty();
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !create_private_folders(parent)) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(folder, ec));
}

void sync_folder(const fs::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

TempFolder::TempFolder(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    // The parent is the caller's: it is not made here.
    if (!fs::is_directory(parent, ec)) access_error(parent, ENOENT);
    std::tie(path_, hold_) = make_held_folder(parent, prefix);
}

TempFolder::~TempFolder() { remove(); }

bool TempFolder::remove() {
    if (path_.empty()) return true;
    if (!remove_scratch(path_)) return false;
    path_.clear();
    hold_.release();
    return true;
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)), hold_(std::move(other.hold_)) {
    other.path_.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) remove_scratch(path_);
        path_ = std::move(other.path_);
        hold_ = std::move(other.hold_);
        other.path_.clear();
    }
    return *this;
}

namespace {
std::function<void(std::string_view)>& checkpoint_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}
}  // namespace

void set_checkpoint_hook(std::function<void(std::string_view point)> hook) { checkpoint_hook() = std::move(hook); }

void checkpoint(std::string_view point) {
    if (const auto& hook = checkpoint_hook()) hook(point);
}

bool checkpoints_watched() { return static_cast<bool>(checkpoint_hook()); }

}  // namespace korvel::files
