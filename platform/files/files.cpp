#include "platform/files/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/text/vb_error.h"

namespace korvel::files {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void access_error(const fs::path& p) { throw vb_error(75, p.string()); }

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

}  // namespace

std::string temporary_prefix(const fs::path& target) {
    // FNV-1a of the file's name: its temporaries are found again without a name as long as it.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : target.filename().string()) h = (h ^ c) * 16777619u;
    char out[16];
    std::snprintf(out, sizeof out, ".~%08x.", h);
    return out;
}

void remove_stale_temporaries(const fs::path& target) {
    const std::string prefix = temporary_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            std::error_code rm;
            if (it->is_symlink(rm)) fs::remove(it->path(), rm);
            continue;
        }
        // A writer holds its temporary locked for as long as it lives.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
        ::close(fd);
    }
}

TempFile::TempFile(const fs::path& target) : target_(target) {
    const fs::path folder = folder_of(target);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw vb_error(76, folder.string());
    remove_stale_temporaries(target);
    std::string name = (folder / (temporary_prefix(target) + "XXXXXX")).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) access_error(target);
    path_ = name;
    // The lock goes on a descriptor of its own: a writer may replace the file by path.
    lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX | LOCK_NB);
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void TempFile::commit(std::optional<mode_t> mode) {
    if (!mode) {
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }
    // The writer may have replaced the file by path: flush what is there now.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fchmod(fd, *mode) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(path_.c_str(), target_.c_str()) != 0) access_error(target_);
    path_.clear();
    const int dfd = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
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
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) access_error(from);
    char buffer[1 << 16];
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(tmp.fd(), std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(in);
    if (!ok) access_error(to);
    const auto perms = fs::status(from, ec).permissions();
    if (ec) access_error(to);
    tmp.commit(static_cast<mode_t>(perms));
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

TempFolder::TempFolder(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) access_error(parent);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

}  // namespace korvel::files
