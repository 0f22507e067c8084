#include "platform/xl/lock_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

// Another program's start sweeps the folder while this one takes and gives back the lock of a
// workbook there, again and again for a second: the sweep may find a taker's fresh scratch file
// before it is locked and take it away, and the taker must then draw another name, never go on
// without its lock.
TEST(LockFileTest, a_sweep_racing_the_taker_never_leaves_an_open_unlocked) {
    test::ScratchDir dir;
    const fs::path libro = dir / "Reporte.xls";
    // Several sweeps at once, as several programs starting, make the race frequent enough to
    // be met within the time.
    std::vector<pid_t> barredores;
    for (int i = 0; i < 4; ++i) {
        const pid_t barredor = ::fork();
        ASSERT_GE(barredor, 0);
        if (barredor == 0)
            for (;;) remove_stale_locks_in(dir.path());
        barredores.push_back(barredor);
    }
    int tomas = 0, sin_cerrojo = 0, negadas = 0;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < fin) {
        try {
            LockFile cerrojo(libro);
            ++tomas;
            if (!cerrojo.held()) ++sin_cerrojo;
        } catch (const LockRefused&) {
            ++negadas;
        }
    }
    for (const pid_t b : barredores) {
        ::kill(b, SIGKILL);
        ::waitpid(b, nullptr, 0);
    }
    EXPECT_EQ(sin_cerrojo, 0) << "opens without their lock, of " << tomas;
    EXPECT_EQ(negadas, 0) << "nobody else held it";
    EXPECT_GT(tomas, 0);
    remove_stale_locks_in(dir.path());
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a scratch file was left";
}

// A lock gives back only its own file: when the user removed it meanwhile and another program
// placed its own there, that one stays and keeps the workbook.
TEST(LockFileTest, a_release_leaves_a_lock_file_that_is_not_its_own) {
    test::ScratchDir dir;
    const fs::path libro = dir / "Reporte.xls";
    LockFile primero(libro);
    ASSERT_TRUE(primero.held());
    fs::remove(lock_file_path(libro));
    LockFile segundo(libro);
    ASSERT_TRUE(segundo.held());

    primero.release();
    EXPECT_EQ(lock_site(libro).kind, LockSite::Kind::LockFile);
    EXPECT_THROW(LockFile tercero(libro), LockRefused);
    segundo.release();
    EXPECT_FALSE(fs::exists(lock_file_path(libro)));
}

// A lock file this user cannot read cannot be shown to be a stale lock of ours: it refuses the
// open naming whose file it is, and stays. Run as root, a child takes the uid of "nobody".
TEST(LockFileTest, a_lock_file_that_cannot_be_read_refuses_naming_its_owner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* yo = ::getpwuid(::getuid());
    ASSERT_TRUE(yo && yo->pw_name);
    const std::string dueno = yo->pw_name;

    test::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // a folder the users share
    const fs::path libro = dir / "Compartido.xls";
    const fs::path cerrojo = lock_file_path(libro);
    // Left by a program of ours that died, written with a private umask.
    std::ofstream(cerrojo) << ",contador,equipo,01.01.2026 10:00,file:///root/.config/korvel;";
    fs::permissions(cerrojo, fs::perms::owner_read | fs::perms::owner_write);

    // 0: refused as unreadable naming the owner; 1: taken; 2: refused as another kind; 3: could
    // not become the other user; 4: refused naming another owner.
    const int visto = test::as_another_user([&] {
        try {
            LockFile tomado(libro);
            return 1;
        } catch (const LockRefused& e) {
            if (e.site().kind != LockSite::Kind::Unreadable) return 2;
            return e.site().owner == dueno && !e.site().since.empty() ? 0 : 4;
        } catch (...) {
            return 5;
        }
    });
    EXPECT_EQ(visto, 0) << "1 taken, 2 another kind, 3 no other user, 4 another owner, 5 other error";
    EXPECT_TRUE(fs::exists(cerrojo));
}

}  // namespace
}  // namespace korvel::xl
