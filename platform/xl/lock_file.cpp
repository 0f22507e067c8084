#include "platform/xl/lock_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace korvel::xl {

namespace fs = std::filesystem;

fs::path lock_file_path(const fs::path& workbook) {
    return workbook.parent_path() / (".~lock." + workbook.filename().string() + "#");
}

bool lock_file_present(const fs::path& workbook) {
    std::error_code ec;
    return fs::exists(lock_file_path(workbook), ec);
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
    return "," + user_name() + "," + host + "," + when + ",file://" + home + "/.config/korvel;";
}

}  // namespace

LockFile::LockFile(const fs::path& workbook) {
    fs::path p = lock_file_path(workbook);
    // Another program's (or another workbook object's) lock is left alone: we neither take it
    // over nor remove it later.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = lock_text();
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (ok)
        path_ = p;
    else
        ::unlink(p.c_str());
}

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

LockFile& LockFile::operator=(LockFile&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

void LockFile::release() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace korvel::xl
