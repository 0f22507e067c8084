#include "platform/files/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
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

void sync_folder(const fs::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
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

mode_t TempFile::mode_for(std::optional<mode_t> mode) const {
    if (mode) return *mode;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool TempFile::flush(mode_t mode) {
    // The writer may have replaced the file by path: flush what is there now.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

void TempFile::put_in_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) access_error(target_);
    path_.clear();
}

void TempFile::commit(std::optional<mode_t> mode) {
    if (!flush(mode_for(mode))) access_error(target_);
    put_in_place();
    sync_folder(folder_of(target_));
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
    if (ec) access_error(to);
    tmp.commit(static_cast<mode_t>(perms));
}

void copy_files(const std::vector<std::pair<fs::path, fs::path>>& copies) {
    // The temporaries are made here, in order (each removes its target's stale temporaries,
    // which must not race with the making of another); the copying and flushing, which wait on
    // the disk, run on a few threads at once; the renames follow here, in order, once every
    // copy before them is on disk; each folder is flushed once after its renames.
    struct Copia {
        std::unique_ptr<TempFile> tmp;
        mode_t mode = 0;
        std::exception_ptr error;
    };
    std::vector<Copia> hechas(copies.size());
    std::size_t hasta = copies.size();  // the copies after a failure are not made
    for (std::size_t i = 0; i < copies.size(); ++i) {
        try {
            const auto& [from, to] = copies[i];
            std::error_code ec;
            if (!fs::is_regular_file(from, ec)) throw vb_error(53, from.string());
            hechas[i].tmp = std::make_unique<TempFile>(to);
        } catch (...) {
            hechas[i].error = std::current_exception();
            hasta = i;
            break;
        }
    }

    std::atomic<std::size_t> siguiente{0};
    std::atomic<std::size_t> primer_fallo{hasta};
    const auto trabaja = [&] {
        for (std::size_t i; (i = siguiente++) < hasta;) {
            if (i > primer_fallo.load()) return;  // would never be put in place
            Copia& c = hechas[i];
            try {
                const auto& [from, to] = copies[i];
                if (!copy_into(from, *c.tmp)) access_error(to);
                std::error_code ec;
                const auto perms = fs::status(from, ec).permissions();
                if (ec) access_error(to);
                c.mode = static_cast<mode_t>(perms);
                if (!c.tmp->flush(c.mode)) access_error(to);
            } catch (...) {
                c.error = std::current_exception();
                for (std::size_t f = primer_fallo.load(); i < f && !primer_fallo.compare_exchange_weak(f, i);) {
                }
            }
        }
    };
    const std::size_t hilos = std::min<std::size_t>({hasta, 4, std::max(1u, std::thread::hardware_concurrency())});
    {
        std::vector<std::jthread> ayudantes;
        try {
            for (std::size_t k = 1; k < hilos; ++k) ayudantes.emplace_back(trabaja);
        } catch (const std::system_error&) {
            // No thread to spare: fewer hands do the same work.
        }
        trabaja();
    }

    std::vector<fs::path> carpetas;
    std::exception_ptr error;
    for (Copia& c : hechas) {
        if (c.error) {
            error = c.error;
            break;
        }
        if (!c.tmp) break;
        try {
            c.tmp->put_in_place();
        } catch (...) {
            error = std::current_exception();
            break;
        }
        const fs::path carpeta = folder_of(c.tmp->target_);
        if (std::find(carpetas.begin(), carpetas.end(), carpeta) == carpetas.end()) carpetas.push_back(carpeta);
    }
    for (const fs::path& carpeta : carpetas) sync_folder(carpeta);
    if (error) std::rethrow_exception(error);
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
