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

#include "platform/files/path_resolver.h"

namespace korvel::xl {

namespace fs = std::filesystem;

fs::path lock_file_path(const fs::path& workbook) {
    // The name as it stands on disk: two programs that spell the workbook in different cases
    // meet at one lock file.
    const fs::path real = files::resolve_path(workbook);
    return real.parent_path() / (".~lock." + real.filename().string() + "#");
}

namespace {

// Our lock files name this profile folder in their last field; other programs' do not.
constexpr const char* kProfileMark = "/.config/korvel;";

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

// A lock file of ours whose writer no longer holds its advisory lock: the program that wrote
// it ended without removing it. Another program's lock file is never stale to us, nor is
// anything under that name that is not a regular file.
bool is_stale_lock(const fs::path& p) {
    int fd = open_regular(p);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    bool ours = text.size() >= std::char_traits<char>::length(kProfileMark) && text.ends_with(kProfileMark);
    bool stale = false;
    if (ours && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        stale = true;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return stale;
}

}  // namespace

bool lock_file_present(const fs::path& workbook) {
    std::error_code ec;
    fs::path p = lock_file_path(workbook);
    return fs::exists(p, ec) && !is_stale_lock(p);
}

std::optional<LockHolder> lock_file_holder(const fs::path& workbook) {
    if (!lock_file_present(workbook)) return std::nullopt;
    const int fd = open_regular(lock_file_path(workbook));
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    // Fields: name, user, host, time, profile; another program's may have fewer.
    std::vector<std::string> fields(1);
    for (char c : std::string_view(buf, static_cast<std::size_t>(n))) {
        if (c == ',')
            fields.emplace_back();
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ';' &&
                 (fields.back().size() < 64 || (c & 0xC0) == 0x80))  // a character is never cut
            fields.back() += c;
    }
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    LockHolder holder{fields[0].empty() ? fields[1] : fields[0], fields[2], fields[3]};
    if (holder.user.empty() && holder.host.empty()) return std::nullopt;
    return holder;
}

namespace {

std::string user_name() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* u = getenv("USER")) return u;
    return "";
}

std::string lock_text() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &tm);
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    // Fields: a display name (left empty), the user, the host, the time, the profile URL.
    return "," + user_name() + "," + host + "," + when + ",file://" + home + kProfileMark;
}

}  // namespace

LockFile::LockFile(const fs::path& workbook) {
    fs::path p = lock_file_path(workbook);
    // Another program's (or another workbook object's) live lock is left alone: we neither
    // take it over nor remove it later. A stale lock of ours is replaced.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && is_stale_lock(p)) {
        ::unlink(p.c_str());
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return;
    // Take the advisory lock before writing, so that nobody sees our text without it.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    std::string text = lock_text();
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok) {
        path_ = p;
        fd_ = fd;
    } else {
        ::unlink(p.c_str());
        ::close(fd);
    }
}

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    o.path_.clear();
    o.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        o.path_.clear();
        o.fd_ = -1;
    }
    return *this;
}

void LockFile::release() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace korvel::xl
