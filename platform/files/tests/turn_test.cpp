#include "platform/files/turn.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/files/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
// While set, flock fails as on a file system that keeps no advisory locks.
bool g_sin_bloqueos = false;
}  // namespace

extern "C" int flock(int fd, int operation) {
    if (g_sin_bloqueos) {
        errno = ENOLCK;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace {

// What another program finds at `lock`, asked in a child process: "free" when it took the turn
// (and let go of it), else "taken: " and the holder's text.
std::string otro_programa(const fs::path& lock, bool compartido = false) {
    int canal[2];
    if (::pipe(canal) != 0) return "no pipe";
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::close(canal[0]);
        files::Turn t = compartido ? files::Turn::take_shared(lock, "el otro") : files::Turn::take(lock, "el otro");
        const std::string dice = t                        ? "free"
                                 : !t.refusal().empty() ? "refused"
                                                        : "taken: " + files::Turn::holder_text(lock);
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

// Shared takes hold the turn together, the first one naming them, and keep every take alone
// out meanwhile, as a take alone keeps them out; the last to let go takes the file away.
TEST(Turn, shared_takes_hold_it_together_and_keep_a_take_alone_out) {
    korvel::testing::TempDir dir;
    const fs::path lock = dir / "Trabajo.lck";
    {
        files::Turn lee = files::Turn::take_shared(lock, "ana respalda ACME");
        ASSERT_TRUE(lee);
        EXPECT_EQ(otro_programa(lock, true), "free") << "another shared take joins it";
        EXPECT_EQ(otro_programa(lock), "taken: ana respalda ACME");
        EXPECT_TRUE(files::Turn::take(lock, "dentro")) << "a take nests in this program's shared one";
    }
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(otro_programa(lock), "free");
    files::Turn solo = files::Turn::take(lock, "restaura ACME");
    EXPECT_EQ(otro_programa(lock, true), "taken: restaura ACME");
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
    files::Turn::remove_stale(lock);
    EXPECT_TRUE(fs::exists(lock)) << "a live holder's file stays";
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    EXPECT_TRUE(fs::exists(lock)) << "the killed holder's file names it still";
    files::Turn::remove_stale(lock);
    EXPECT_FALSE(fs::exists(lock)) << "taken away as a start does";
    EXPECT_TRUE(files::Turn::take(lock, "sigue"));
    ::close(listo[0]);
    ::close(listo[1]);
}

// What stands at the lock file's name and is not a lock file of ours refuses the take, for this
// program and any other, naming the file and what to do; it is never followed, written,
// truncated or removed.
TEST(Turn, a_name_that_is_not_its_lock_file_refuses_the_turn_and_stays_as_it_was) {
    korvel::testing::TempDir dir;
    const std::string datos = "datos del usuario\n";
    std::ofstream(dir / "ajeno.txt") << datos;
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path&)> pon;
        const char* dice;
    };
    const Caso casos[] = {
        {"carpeta", [](const fs::path& p) { fs::create_directory(p); }, "hay una carpeta"},
        {"enlace a nada", [&](const fs::path& p) { fs::create_symlink(dir / "nada", p); }, "enlace simbólico"},
        {"enlace a un archivo", [&](const fs::path& p) { fs::create_symlink(dir / "ajeno.txt", p); },
         "enlace simbólico"},
        {"tubería", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "tubería con nombre"},
        {"enlace físico", [&](const fs::path& p) { fs::create_hard_link(dir / "ajeno.txt", p); }, "enlace físico"},
        {"archivo del usuario", [&](const fs::path& p) { std::ofstream(p) << datos; }, "no es de este programa"},
        {"archivo vacío", [](const fs::path& p) { std::ofstream{p}; }, "archivo vacío"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const fs::path carpeta = dir / c.nombre;
        fs::create_directory(carpeta);
        const fs::path lock = carpeta / "Trabajo.lck";
        c.pon(lock);
        const auto antes = fs::symlink_status(lock).type();
        const files::Turn t = files::Turn::take(lock, "trabaja");
        EXPECT_FALSE(t);
        EXPECT_NE(t.refusal().find("en " + lock.string() + " " ), std::string::npos) << t.refusal();
        EXPECT_NE(t.refusal().find(c.dice), std::string::npos) << t.refusal();
        EXPECT_NE(t.refusal().find("Quítelo de ahí"), std::string::npos) << t.refusal();
        EXPECT_EQ(otro_programa(lock), "refused") << "nor does another program hold it";
        EXPECT_EQ(files::Turn::holder_text(lock), "");
        files::Turn::remove_stale(lock);
        EXPECT_EQ(fs::symlink_status(lock).type(), antes) << "it stays where it was";
    }
    EXPECT_EQ(files::read_file(dir / "ajeno.txt"), datos);
    EXPECT_EQ(files::read_file(dir / "archivo del usuario" / "Trabajo.lck"), datos);
}

// A folder where no file can be made gives a turn that holds nothing: the step's own writes say
// why they fail there.
TEST(Turn, a_folder_that_is_not_there_gives_a_turn_that_holds_nothing) {
    korvel::testing::TempDir dir;
    const files::Turn t = files::Turn::take(dir / "no existe" / "Trabajo.lck", "trabaja");
    EXPECT_TRUE(t);
    EXPECT_EQ(t.refusal(), "");
}

// Where the file system keeps no advisory locks the turn cannot keep two programs apart: the take
// is refused saying so, and leaves nothing at the lock file's name.
TEST(Turn, a_file_system_without_advisory_locks_refuses_the_turn) {
    korvel::testing::TempDir dir;
    const fs::path lock = dir / "Trabajo.lck";
    g_sin_bloqueos = true;
    const files::Turn t = files::Turn::take(lock, "trabaja");
    g_sin_bloqueos = false;
    EXPECT_FALSE(t);
    EXPECT_NE(t.refusal().find("no admite bloqueos de archivos"), std::string::npos) << t.refusal();
    EXPECT_NE(t.refusal().find(dir.path().string()), std::string::npos) << t.refusal();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    EXPECT_TRUE(files::Turn::take(lock, "trabaja"));
}
