#pragma once
// A small disk of its own (a 256 KiB tmpfs), mounted on a folder for one test and filled to the
// last byte on demand. Mounting needs privileges: montado() says whether it worked, and a test
// without it skips what needs the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace korvel::testing {

class DiscoLleno {
public:
    explicit DiscoLleno(const std::filesystem::path& carpeta) : carpeta_(carpeta) {
        std::filesystem::create_directories(carpeta_);
        montado_ = ::mount("tmpfs", carpeta_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~DiscoLleno() {
        if (montado_) ::umount2(carpeta_.c_str(), MNT_DETACH);
    }
    DiscoLleno(const DiscoLleno&) = delete;
    DiscoLleno& operator=(const DiscoLleno&) = delete;
    bool montado() const { return montado_; }
    // Fills what is left of the disk.
    void llena() const {
        const int fd = ::open((carpeta_ / "relleno").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string bloque(4096, 'x');
        while (::write(fd, bloque.data(), bloque.size()) > 0) {
        }
        for (char c = 'x'; ::write(fd, &c, 1) == 1;) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

private:
    std::filesystem::path carpeta_;
    bool montado_ = false;
};

}  // namespace korvel::testing
