#pragma once
// A small disk of its own (a tmpfs of 256 KiB unless told), mounted on a folder for one test and
// filled to the last byte on demand; and a folder made read-only for one test. Mounting needs
// privileges: montado() says whether it worked, and a test without it skips what needs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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
    // Fills what is left of the disk, but for `libres` bytes (say, a page for a small file).
    void llena(off_t libres = 0) const {
        const int fd = ::open((carpeta_ / "relleno").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string bloque(4096, 'x');
        while (::write(fd, bloque.data(), bloque.size()) > 0) {
        }
        for (char c = 'x'; ::write(fd, &c, 1) == 1;) {
        }
        EXPECT_EQ(errno, ENOSPC);
        if (libres > 0) EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, ::lseek(fd, 0, SEEK_END) - libres)), 0);
        ::close(fd);
    }

private:
    std::filesystem::path carpeta_;
    bool montado_ = false;
};

// A folder that cannot be written while it lives, whoever writes (root too: EROFS): the folder
// mounted read-only on itself. Files opened in it before keep their descriptors.
class SoloLectura {
public:
    explicit SoloLectura(const std::filesystem::path& carpeta) : carpeta_(carpeta) {
        montado_ = ::mount(carpeta_.c_str(), carpeta_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (montado_ && ::mount(nullptr, carpeta_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(carpeta_.c_str(), MNT_DETACH);
            montado_ = false;
        }
    }
    ~SoloLectura() {
        if (montado_) ::umount2(carpeta_.c_str(), MNT_DETACH);
    }
    SoloLectura(const SoloLectura&) = delete;
    SoloLectura& operator=(const SoloLectura&) = delete;
    bool montado() const { return montado_; }

private:
    std::filesystem::path carpeta_;
    bool montado_ = false;
};

}  // namespace korvel::testing
