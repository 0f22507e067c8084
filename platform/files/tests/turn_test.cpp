#include "platform/files/turn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/files/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// What another program finds at `lock`, asked in a child process: "free" when it took the turn
// (and let go of it), else "taken: " and the holder's text.
std::string otro_programa(const fs::path& lock) {
    int canal[2];
    if (::pipe(canal) != 0) return "no pipe";
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::close(canal[0]);
        files::Turn t = files::Turn::take(lock, "el otro");
        const std::string dice = t ? "free" : "taken: " + files::Turn::holder_text(lock);
        t.release();
        (void)!::write(canal[1], dice.data(), dice.size());
        ::_exit(0);
    }
    ::close(canal[1]);
    std::string dice(512, '\0');
    const ssize_t n = ::read(canal[0], dice.data(), dice.size());
    dice.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(canal[0]);
    ::waitpid(hijo, nullptr, 0);
    return dice;
}

}  // namespace

// One program holds the turn at a time, and says what it does; takes nest within a program, and
// the turn goes free with the outermost, its text with it.
TEST(Turn, one_program_at_a_time_holds_it_and_names_what_it_does_and_takes_nest_within_a_program) {
    korvel::testing::TempDir dir;
    const fs::path lock = dir / "Trabajo.lck";
    EXPECT_EQ(otro_programa(lock), "free");
    {
        files::Turn fuera = files::Turn::take(lock, "ana genera el paquete\x1b[2J de ACME\r\n");
        ASSERT_TRUE(fuera);
        EXPECT_EQ(otro_programa(lock), "taken: ana genera el paquete[2J de ACME") << "shown without controls";
        {
            files::Turn dentro = files::Turn::take(lock, "instala la vista previa");
            ASSERT_TRUE(dentro) << "a step inside another shares its turn";
            files::Turn movido = std::move(dentro);
            EXPECT_FALSE(dentro);
        }
        EXPECT_EQ(otro_programa(lock), "taken: ana genera el paquete[2J de ACME") << "the outer take still holds";
    }
    EXPECT_EQ(otro_programa(lock), "free");
    EXPECT_FALSE(fs::exists(lock)) << "the lock file goes with the turn";
    EXPECT_EQ(files::Turn::holder_text(lock), "");

    // A child made by fork holds nothing of its parent's turn.
    files::Turn padre = files::Turn::take(lock, "el padre");
    EXPECT_EQ(otro_programa(lock), "taken: el padre");
    padre.release();
    EXPECT_FALSE(padre);
    EXPECT_EQ(otro_programa(lock), "free");
}

// A program that ends while it holds the turn, however it ends, leaves it free.
TEST(Turn, a_killed_holder_leaves_the_turn_free) {
    korvel::testing::TempDir dir;
    const fs::path lock = dir / "Trabajo.lck";
    int listo[2];
    ASSERT_EQ(::pipe(listo), 0);
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        const files::Turn t = files::Turn::take(lock, "muere trabajando");
        (void)!::write(listo[1], t ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(listo[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_FALSE(files::Turn::take(lock, "espera"));
    EXPECT_EQ(files::Turn::holder_text(lock), "muere trabajando");
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    EXPECT_TRUE(files::Turn::take(lock, "sigue"));
    ::close(listo[0]);
    ::close(listo[1]);
}

// What stands at the lock file's name and is no file is never followed, read or waited on: the
// turn then holds nothing, and the work goes on as it would without turns.
TEST(Turn, what_is_no_lock_file_at_its_name_is_not_followed_and_the_turn_holds_nothing) {
    korvel::testing::TempDir dir;
    std::ofstream(dir / "ajeno.txt") << "datos del usuario";
    fs::create_directory(dir / "carpeta");
    fs::create_symlink(dir / "ajeno.txt", dir / "enlace");
    ASSERT_EQ(::mkfifo((dir / "tubo").c_str(), 0600), 0);
    for (const char* nombre : {"carpeta", "enlace", "tubo"}) {
        SCOPED_TRACE(nombre);
        const files::Turn t = files::Turn::take(dir / nombre, "trabaja");
        EXPECT_TRUE(t);
        EXPECT_EQ(otro_programa(dir / nombre), "free");
        EXPECT_EQ(files::Turn::holder_text(dir / nombre), "");
    }
    EXPECT_EQ(files::read_file(dir / "ajeno.txt"), "datos del usuario");
}
