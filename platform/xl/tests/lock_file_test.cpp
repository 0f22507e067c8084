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

// Where no caller words a refusal better, its own text is the user's: in Spanish, naming no
// program, for a held lock, the same file under another name, or anything else at the lock's name.
TEST(LockFileTest, a_refusal_says_in_spanish_what_holds_the_workbook) {
    test::ScratchDir dir;
    const fs::path libro = dir / "Reporte.xls";
    std::ofstream(libro) << "libro";
    LockFile primero(libro);
    const fs::path otro_nombre = dir / "Copia.xls";
    fs::create_hard_link(libro, otro_nombre);
    const fs::path fifo = dir / "Fifo.xls";
    ASSERT_EQ(::mkfifo(lock_file_path(fifo).c_str(), 0600), 0);
    const struct {
        fs::path libro;
        std::string dice;
    } casos[] = {
        {libro, "No se puede abrir el libro: otro programa lo tiene abierto (su archivo de bloqueo es " +
                    lock_file_path(libro).string() + ")"},
        {otro_nombre, "No se puede abrir el libro: otro programa lo tiene abierto con otro de sus nombres"},
        {fifo, "No se puede abrir el libro: el nombre de su archivo de bloqueo " + lock_file_path(fifo).string() +
                   " está ocupado"},
    };
    for (const auto& c : casos) {
        try {
            LockFile segundo(c.libro);
            ADD_FAILURE() << c.libro << " was taken";
        } catch (const LockRefused& e) {
            EXPECT_EQ(std::string(e.what()), c.dice);
        }
    }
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

// A lock of ours left by a program that ended is taken over; one that this user cannot remove
// (another user's, in a folder where each user removes only their own, 1777) refuses the open
// naming whom it names and that its program is not running, and stays. Run as root, a child
// takes the uid of "nobody"; root itself removes anything.
TEST(LockFileTest, a_stale_lock_that_cannot_be_removed_names_its_holder_and_stays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* nadie = ::getpwnam("nobody");
    const uid_t otro = nadie ? nadie->pw_uid : 65534;
    const struct {
        const char* de;
        uid_t dueno;
        int visto;  // 0 refused as abandoned naming its holder, 1 taken
    } casos[] = {
        {"another user", ::getuid(), 0},
        {"the taker", otro, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.de);
        test::ScratchDir dir;
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        const fs::path libro = dir / "Compartido.xls";
        std::ofstream(libro) << "x";
        fs::permissions(libro, fs::perms::all);
        const fs::path cerrojo = lock_file_path(libro);
        std::ofstream(cerrojo) << ",contador,equipo,01.01.2026 10:00,file:///home/contador/.config/korvel;";
        ASSERT_EQ(::chown(cerrojo.c_str(), c.dueno, static_cast<gid_t>(-1)), 0);

        // 2: refused as another kind; 3: could not become the other user; 4: refused naming
        // another holder or no cause; 5: another error.
        const int visto = test::as_another_user([&] {
            try {
                LockFile tomado(libro);
                return tomado.held() ? 1 : 6;
            } catch (const LockRefused& e) {
                if (e.site().kind != LockSite::Kind::Abandoned) return 2;
                const auto& quien = e.site().holder;
                return quien && quien->user == "contador" && quien->host == "equipo" && e.site().error == EPERM ? 0 : 4;
            } catch (...) {
                return 5;
            }
        });
        EXPECT_EQ(visto, c.visto) << "2 another kind, 3 no other user, 4 named another, 5 other error, 6 not held";
        EXPECT_EQ(fs::exists(cerrojo), c.visto == 0);
    }
}

// A lock of ours is read whole, whatever the length of the profile folder its writer named: a
// program that died leaving one is taken over by the next, never taken for a live lock. A home
// folder longer than a lock file is read to is left out of the lock, which stays one of ours.
TEST(LockFileTest, a_stale_lock_of_ours_is_taken_over_whatever_the_length_of_its_writers_home) {
    test::ScratchDir dir;
    const fs::path libro = dir / "Reporte.xls";
    std::ofstream(libro) << "x";
    for (const std::size_t largo : {std::size_t{12}, std::size_t{1'100}, std::size_t{4'096}, std::size_t{40'000}}) {
        SCOPED_TRACE("a HOME of " + std::to_string(largo) + " bytes");
        // A program of ours that dies holding the lock.
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            ::setenv("HOME", ("/" + std::string(largo - 1, 'h')).c_str(), 1);
            try {
                LockFile tomado(libro);
                ::_exit(tomado.held() ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
        ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
        ASSERT_TRUE(fs::exists(lock_file_path(libro))) << "left behind";
        EXPECT_LT(fs::file_size(lock_file_path(libro)), largo + 1'000);

        EXPECT_FALSE(lock_file_present(libro)) << "a lock whose program ended";
        try {
            LockFile otro(libro);
            EXPECT_TRUE(otro.held());
        } catch (const LockRefused& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
        EXPECT_FALSE(fs::exists(lock_file_path(libro)));
    }
}

// However a program reaches one workbook (a link to it, a second name of the file, a link to its
// folder, its name in another letter case), a second taker is refused while the first holds it,
// and takes it once the first lets go.
TEST(LockFileTest, every_name_of_one_workbook_takes_one_lock) {
    test::ScratchDir dir;
    fs::create_directory(dir / "real");
    const fs::path libro = dir / "real" / "ACME.xls";
    std::ofstream(libro) << "x";
    fs::create_symlink(libro, dir / "Atajo.xls");
    fs::create_hard_link(libro, dir / "Duro.xls");
    fs::create_directory_symlink(dir / "real", dir / "enlace");
    const struct {
        const char* nombre;
        LockSite::Kind negada;
    } casos[] = {
        {"Atajo.xls", LockSite::Kind::LockFile},
        {"Duro.xls", LockSite::Kind::OtherName},
        {"enlace/ACME.xls", LockSite::Kind::LockFile},
        {"real/acme.XLS", LockSite::Kind::LockFile},
    };
    for (const auto& c : casos) {
        const fs::path otro = dir / c.nombre;
        for (const bool primero_el_libro : {true, false}) {
            SCOPED_TRACE(std::string(c.nombre) + (primero_el_libro ? ", its own name first" : ", this name first"));
            LockFile primero(primero_el_libro ? libro : otro);
            ASSERT_TRUE(primero.held());
            try {
                LockFile segundo(primero_el_libro ? otro : libro);
                ADD_FAILURE() << "both hold it";
            } catch (const LockRefused& e) {
                EXPECT_EQ(e.site().kind, c.negada);
            }
            primero.release();
            LockFile luego(primero_el_libro ? otro : libro);
            EXPECT_TRUE(luego.held());
        }
    }
    // Nothing left beside any name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace korvel::xl
