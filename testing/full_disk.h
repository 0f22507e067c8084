#pragma once
// A small disk of its own (a tmpfs of 256 KiB unless told), mounted on a folder for one test and
// filled to the last byte on demand; a folder made read-only for one test; and a folder whose
// disk fails a save in the ways a user meets. Mounting needs privileges: montado() and the like
// say whether it worked, and a test without it skips what needs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::testing {

class DiscoLleno {
public:
    explicit DiscoLleno(const std::filesystem::path& carpeta, const std::string& tamano = "256k") : carpeta_(carpeta) {
        std::filesystem::create_directories(carpeta_);
        montado_ = ::mount("tmpfs", carpeta_.c_str(), "tmpfs", 0, ("size=" + tamano).c_str()) == 0;
    }
    ~DiscoLleno() {
        if (montado_) ::umount2(carpeta_.c_str(), MNT_DETACH);
    }
    DiscoLleno(const DiscoLleno&) = delete;
    DiscoLleno& operator=(const DiscoLleno&) = delete;
    bool montado() const { return montado_; }
    // Fills what is left of the disk, but for `libres` bytes (say, a page for a small file), with
    // the file `relleno` of the disk (in a folder of its own where the program empties the disk's
    // folder).
    void llena(off_t libres = 0, const std::filesystem::path& relleno = "relleno") const {
        std::filesystem::create_directories((carpeta_ / relleno).parent_path());
        const int fd = ::open((carpeta_ / relleno).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string bloque(4096, 'x');
        while (::write(fd, bloque.data(), bloque.size()) > 0) {
        }
        for (char c = 'x'; ::write(fd, &c, 1) == 1;) {
        }
        EXPECT_EQ(errno, ENOSPC);
        if (libres > 0) {
            EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, ::lseek(fd, 0, SEEK_END) - libres)), 0);
        }
        ::close(fd);
    }

private:
    std::filesystem::path carpeta_;
    bool montado_ = false;
};

// A folder that cannot be written while it lives, whoever writes (root too: EROFS): the folder
// mounted read-only on itself. Files opened in it before keep their descriptors.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
        mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// The ways a disk fails a save that a user meets: a full disk, a disk that cannot be written, the
// file's folder gone (moved aside) since it was opened.
enum class DiskFailure { Full, ReadOnly, FolderGone };
inline constexpr DiskFailure kDiskFailures[] = {DiskFailure::Full, DiskFailure::ReadOnly, DiskFailure::FolderGone};
inline const char* disk_failure_name(DiskFailure f) {
    return f == DiskFailure::Full ? "a full disk" : f == DiskFailure::ReadOnly ? "a read-only disk" : "its folder gone";
}

// A folder whose disk fails, in one of those ways, when the test says so (fail()), with what the
// user is to be told of a file in it that could not be written (told()).
class FailingDisk {
public:
    FailingDisk(const std::filesystem::path& folder, DiskFailure failure) : folder_(folder), failure_(failure) {
        if (failure_ == DiskFailure::Full) full_.emplace(folder_, "8m");
        std::filesystem::create_directories(folder_);
        possible_ =
            failure_ == DiskFailure::FolderGone || (full_ ? full_->montado() : ReadOnlyFolder(folder_).mounted());
    }
    // Whether this process can make the disk fail so: a disk of its own needs privileges.
    bool possible() const { return possible_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Makes the disk fail now; a full disk leaves `free_bytes` free (a page for a lock file, say).
    void fail(off_t free_bytes = 0) {
        if (failure_ == DiskFailure::Full) full_->llena(free_bytes);
        if (failure_ == DiskFailure::ReadOnly) read_only_.emplace(folder_);
        if (failure_ == DiskFailure::FolderGone) std::filesystem::rename(folder_, moved());
        failed_ = true;
    }
    // Where the file `name` of the folder is now.
    std::filesystem::path where(const std::string& name) const {
        return (failed_ && failure_ == DiskFailure::FolderGone ? moved() : folder_) / name;
    }
    // What the user is told of the file `name` of the folder that could not be written.
    std::string told(const std::string& name) const {
        const std::string file = (folder_ / name).string();
        switch (failure_) {
            case DiskFailure::Full:
                return "no se pudo escribir " + file + ": el disco está lleno, no queda espacio para el archivo";
            case DiskFailure::ReadOnly:
                return "no se puede escribir en " + file +
                       ": la carpeta o el disco es de solo lectura, o no tiene permiso para escribir en él";
            case DiskFailure::FolderGone:
                return "no se puede escribir " + file + ": la carpeta " + folder_.string() + " no existe";
        }
        return {};
    }

private:
    std::filesystem::path moved() const { return folder_.string() + "-movida"; }

    std::filesystem::path folder_;
    DiskFailure failure_;
    std::optional<DiscoLleno> full_;
    std::optional<ReadOnlyFolder> read_only_;
    bool possible_ = false, failed_ = false;
};

}  // namespace korvel::testing
