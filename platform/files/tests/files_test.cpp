#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `step` in a child process that ends right after it, as a kill would end it: what the
// step made and never let go (made with new) is left as it was. Returns what the step told.
std::string killed_after(const std::function<std::string()>& step) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "";
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string told = step();
        (void)!::write(pipe_fds[1], told.data(), told.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string told(4096, '\0');
    const ssize_t n = ::read(pipe_fds[0], told.data(), told.size());
    told.resize(static_cast<size_t>(std::max<ssize_t>(0, n)));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return told;
}

// A save killed while its writer worked: its temporary holds half the file, and the file the
// writer made beside it (as an archive library makes its own). Returns the temporary's folder.
fs::path killed_save(const fs::path& target) {
    return killed_after([&] {
        const auto* tmp = new files::TempFile(target);
        std::ofstream(tmp->path(), std::ios::binary) << "a medias";
        std::ofstream(tmp->path().string() + ".x1Y2z3", std::ios::binary) << "a medias";
        return tmp->path().parent_path().string();
    });
}

// A user's own file, and folder with a note in it, named as `target`'s temporaries are.
std::vector<std::string> look_alikes_of(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const std::string prefix = files::temporary_prefix(target);
    std::ofstream(folder / (prefix + "AbC123")) << "mis notas";
    fs::create_directory(folder / (prefix + "Zz9Yy8"));
    std::ofstream(folder / (prefix + "Zz9Yy8") / "notas.txt") << "mis notas";
    return {prefix + "AbC123", prefix + "Zz9Yy8"};
}

}  // namespace

TEST(Files, a_file_is_replaced_whole_and_no_temporary_stays) {
    korvel::testing::TempDir dir;
    const fs::path f = dir / "libro.xls";
    files::write_file(f, "uno");
    files::write_file(f, "dos");
    EXPECT_EQ(files::read_file(f), "dos");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"libro.xls"});
}

TEST(Files, an_unfinished_temporary_leaves_the_target_as_it_was) {
    korvel::testing::TempDir dir;
    const fs::path f = dir / "libro.xls";
    files::write_file(f, "viejo");
    {
        files::TempFile tmp(f);
        std::ofstream(tmp.path(), std::ios::binary) << "a medias";
    }  // no commit: an error path
    EXPECT_EQ(files::read_file(f), "viejo");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"libro.xls"});
}

// A killed save leaves its temporary in a scratch folder of its own, with what its writer made
// beside it: the next save of the same file takes them; another file's, a live save's and a
// user's file or folder under a temporary's name stay.
TEST(Files, temporaries_of_killed_saves_go_at_the_next_save_of_that_file_only) {
    korvel::testing::TempDir dir;
    const fs::path f = dir / "libro.xls";
    const fs::path other = dir / "otro.xls";
    const fs::path killed = killed_save(f);
    ASSERT_TRUE(fs::exists(killed / "nuevo.x1Y2z3"));
    EXPECT_TRUE(files::is_scratch(killed));
    const fs::path killed_other = killed_save(other);
    std::vector<std::string> want = look_alikes_of(f);
    files::TempFile live(f);  // a save in progress keeps its temporary
    files::write_file(f, "nuevo");
    EXPECT_FALSE(fs::exists(killed));
    for (const fs::path& p : {killed_other, live.path().parent_path()}) want.push_back(p.filename().string());
    want.push_back("libro.xls");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
    EXPECT_EQ(files::read_file(dir.path() / (files::temporary_prefix(f) + "Zz9Yy8") / "notas.txt"), "mis notas");
}

// A folder swept whatever the targets: every temporary nobody holds goes, with what its writer
// made beside it; a live writer's stays, and so does every name that only looks like one.
TEST(Files, a_folder_sweep_takes_every_stale_temporary_and_nothing_else) {
    korvel::testing::TempDir dir;
    killed_save(dir / "nota.1");
    killed_save(dir / "respaldo.kor");
    std::vector<std::string> alike = look_alikes_of(dir / "nota.2");
    for (const char* n : {".~lock.libro.xls#", ".~0123abcd.AbC12", ".~0123abcx.AbC123", ".~0123abcd.AbC123.x1Y2z3",
                          ".~0123abcd.AbC123-x1Y2z3", "libro.xls"}) {
        std::ofstream(dir / n) << "x";
        alike.push_back(n);
    }
    // A folder that bears another text where the mark goes is no scratch folder either.
    fs::create_directory(dir / ".~0123abcd.Mk1Mk2");
    std::ofstream(dir / ".~0123abcd.Mk1Mk2" / ".korvel-temporal") << "mis notas";
    alike.push_back(".~0123abcd.Mk1Mk2");
    files::TempFile live(dir / "libro.xls");
    std::ofstream(live.path().string() + ".x1Y2z3") << "lo que el escritor hace a su lado";
    files::remove_stale_temporaries_in(dir.path());
    std::vector<std::string> want = alike;
    want.push_back(live.path().parent_path().filename().string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
    EXPECT_TRUE(fs::exists(live.path().string() + ".x1Y2z3"));
    live.commit();
    std::sort(alike.begin(), alike.end());
    EXPECT_EQ(names_in(dir.path()), alike) << "the committed temporary's folder went with it";
}

// The earlier release's save of a workbook was a file of the temporaries' name form beside it:
// a folder sweep takes one that a file of the folder names, holding the start of a workbook's
// package or nothing; a user's notes under such a name, or one naming no file there, stay.
TEST(Files, a_folder_sweep_takes_the_earlier_releases_killed_saves_beside_their_workbooks) {
    korvel::testing::TempDir dir;
    std::ofstream(dir / "GAMMA.xls") << "PK\x03\x04 el libro";
    const std::string prefijo = files::temporary_prefix(dir / "GAMMA.xls");
    std::ofstream(dir / (prefijo + "a1B2c3")) << "PK\x03\x04 a medias";
    std::ofstream(dir / (prefijo + "d4E5f6")).flush();
    std::ofstream(dir / (prefijo + "g7H8i9")) << "mis notas";
    const std::string ajeno = files::temporary_prefix(dir / "OTRO.xls") + "j1K2l3";
    std::ofstream(dir / ajeno) << "PK\x03\x04 de un libro que no está";
    files::remove_stale_temporaries_in(dir.path());
    std::vector<std::string> want{"GAMMA.xls", prefijo + "g7H8i9", ajeno};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
}

// Two writers of one file at once: each one's sweep of stale temporaries must never take the
// other's temporary between its creation and its lock, or that writer's commit fails.
TEST(Files, a_sweep_at_the_same_time_never_takes_a_writers_new_temporary) {
    korvel::testing::TempDir dir;
    const fs::path f = dir / "directorios.txt";
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done) files::remove_stale_temporaries(f);
    });
    int failures = 0;
    for (int i = 0; i < 3000; ++i) {
        try {
            files::TempFile tmp(f);
            if (!fs::exists(tmp.path())) ++failures;
        } catch (const VbError&) {
            ++failures;
        }
    }
    done = true;
    sweeper.join();
    EXPECT_EQ(failures, 0);
}

// A folder lock held by another: a holder that keeps writing in the folder is waited for,
// however long past the quiet time it takes; one that sits on the lock and does nothing is
// given up on with 75 while it still holds it (it lets go only when the waiter has answered,
// or after three seconds, when a waiter that waited it out would get the lock).
TEST(Files, a_folder_lock_waits_for_a_writing_holder_and_not_for_a_stuck_one) {
    korvel::testing::TempDir dir;
    const auto hold = [&](bool writing, std::atomic<bool>& answered) {
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        std::atomic<bool> held{false};
        std::thread holder([&, fd, writing] {
            held = true;
            const auto until = std::chrono::steady_clock::now() +
                               (writing ? files::kFolderLockQuiet * 3 / 2 : std::chrono::milliseconds(3000));
            for (int i = 0; !answered && std::chrono::steady_clock::now() < until; ++i) {
                if (writing) files::write_file(dir / "ajustes.ini", std::to_string(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(writing ? 10 : 2));
            }
            ::close(fd);
        });
        while (!held) std::this_thread::yield();
        return holder;
    };
    {
        std::atomic<bool> answered{false};
        std::thread holder = hold(true, answered);
        EXPECT_EQ(error_of([&] { files::FolderLock lock(dir.path()); }), 0);
        answered = true;
        holder.join();
    }
    {
        std::atomic<bool> answered{false};
        std::thread holder = hold(false, answered);
        EXPECT_EQ(error_of([&] { files::FolderLock lock(dir.path()); }), 75);
        answered = true;
        holder.join();
    }
    EXPECT_EQ(error_of([&] { files::FolderLock lock(dir.path()); }), 0);  // free again
}

TEST(Files, names_up_to_the_system_limit_save) {
    korvel::testing::TempDir dir;
    const fs::path f = dir / (std::string(251, 'a') + ".xls");
    files::write_file(f, "largo");
    EXPECT_EQ(files::read_file(f), "largo");
    EXPECT_LE(files::temporary_prefix(f).size() + 6, 20u);
}

TEST(Files, errors_carry_vb_file_numbers) {
    korvel::testing::TempDir dir;
    EXPECT_EQ(error_of([&] { files::write_file(dir / "no" / "x.txt", "x"); }), 76);
    EXPECT_EQ(error_of([&] { files::read_file(dir / "nada.txt"); }), 53);
    EXPECT_EQ(error_of([&] { files::copy_file(dir / "nada.txt", dir / "b.txt"); }), 53);
    files::write_file(dir / "a.txt", "copia", 0640);
    files::copy_file(dir / "a.txt", dir / "b.txt");
    EXPECT_EQ(files::read_file(dir / "b.txt"), "copia");
    EXPECT_EQ(fs::status(dir / "b.txt").permissions(), fs::perms(0640));
}

TEST(Files, a_temporary_folder_goes_with_its_contents_and_moves_without_going) {
    fs::path kept;
    {
        files::TempFolder a;
        std::ofstream(a / "x.txt") << "x";
        files::TempFolder b = std::move(a);
        kept = b.path();
        EXPECT_TRUE(fs::exists(kept / "x.txt"));
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, a_temporary_folder_removed_early_is_gone_and_its_end_leaves_the_name_alone) {
    fs::path was;
    {
        files::TempFolder t;
        std::ofstream(t / "x.txt") << "x";
        was = t.path();
        EXPECT_TRUE(t.remove());
        EXPECT_FALSE(fs::exists(was));
        EXPECT_TRUE(t.path().empty());
        // A new folder made under the same name afterwards belongs to someone else.
        fs::create_directory(was);
    }
    EXPECT_TRUE(fs::exists(was));
    fs::remove(was);
}

TEST(Files, a_batch_of_copies_puts_in_place_those_before_a_failure_and_none_after) {
    korvel::testing::TempDir dir;
    fs::create_directory(dir / "destino");
    files::write_file(dir / "a.mdb", std::string(300000, 'a'), 0640);
    files::write_file(dir / "c.mdb", "c");
    files::write_file(dir / "destino" / "a.mdb", "vieja");
    const auto destino = [&](const char* n) { return dir / "destino" / n; };

    // The missing source fails the batch: the copy before it replaces its target, the one
    // after it is not made, and no temporary stays.
    EXPECT_EQ(error_of([&] {
                  files::copy_files({{dir / "a.mdb", destino("a.mdb")},
                                     {dir / "b.mdb", destino("b.mdb")},
                                     {dir / "c.mdb", destino("c.mdb")}});
              }),
              53);
    EXPECT_EQ(files::read_file(destino("a.mdb")), std::string(300000, 'a'));
    EXPECT_EQ(fs::status(destino("a.mdb")).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(dir / "destino"), std::vector<std::string>{"a.mdb"});

    files::copy_files({{dir / "c.mdb", destino("c.mdb")}});
    EXPECT_EQ(files::read_file(destino("c.mdb")), "c");
    EXPECT_EQ(names_in(dir / "destino"), (std::vector<std::string>{"a.mdb", "c.mdb"}));
}

TEST(Files, a_batch_lands_whole_in_order_and_stops_at_a_rename_that_fails) {
    korvel::testing::TempDir dir;
    fs::create_directory(dir / "destino");
    // Sizes from empty to several megabytes, each with its own mode.
    struct Caso {
        const char* nombre;
        std::size_t bytes;
        fs::perms modo;
    };
    const Caso casos[] = {{"a.mdb", 3'000'000, fs::perms(0640)}, {"b.mdb", 0, fs::perms(0600)},
                          {"c.mdb", 70'000, fs::perms(0644)},    {"d.mdb", 1, fs::perms(0600)},
                          {"e.mdb", 1'500'000, fs::perms(0640)}, {"f.mdb", 4096, fs::perms(0644)},
                          {"g.mdb", 200'000, fs::perms(0600)},   {"h.mdb", 9, fs::perms(0644)}};
    std::vector<std::pair<fs::path, fs::path>> copias;
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        files::write_file(dir / casos[i].nombre, std::string(casos[i].bytes, static_cast<char>('a' + i)),
                          static_cast<mode_t>(casos[i].modo));
        copias.emplace_back(dir / casos[i].nombre, dir / "destino" / casos[i].nombre);
    }
    files::copy_files(copias);
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        SCOPED_TRACE(casos[i].nombre);
        EXPECT_EQ(files::read_file(dir / "destino" / casos[i].nombre),
                  std::string(casos[i].bytes, static_cast<char>('a' + i)));
        EXPECT_EQ(fs::status(dir / "destino" / casos[i].nombre).permissions(), casos[i].modo);
    }

    // A target that cannot be replaced (a folder holding a file) stops the batch there: the
    // copies before it are in place, those after it are not, and no temporary stays.
    fs::path otro = dir / "otro";
    fs::create_directories(otro / "e.mdb");
    std::ofstream(otro / "e.mdb" / "dentro") << "x";
    for (auto& c : copias) c.second = otro / c.second.filename();
    EXPECT_EQ(error_of([&] { files::copy_files(copias); }), 75);
    EXPECT_EQ(names_in(otro), (std::vector<std::string>{"a.mdb", "b.mdb", "c.mdb", "d.mdb", "e.mdb"}));
    EXPECT_TRUE(fs::is_directory(otro / "e.mdb"));
    EXPECT_EQ(files::read_file(otro / "d.mdb"), "d");
}

// A save through a name reaches the file the name leads to: a link (or a chain of them) is
// followed to its file, and a link to nothing or in a loop is refused for what it is. A file
// with other names (hard links) is itself.
TEST(Files, a_name_leads_to_the_file_at_the_end_of_its_links) {
    korvel::testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directory(real);
    std::ofstream(real / "ACME.xls") << "x";
    fs::create_directory_symlink(real, dir.path() / "carpeta");
    fs::create_symlink(real / "ACME.xls", dir.path() / "enlace.xls");
    fs::create_symlink("enlace.xls", dir.path() / "cadena.xls");
    fs::create_symlink("real/ACME.xls", dir.path() / "relativo.xls");
    fs::create_symlink(real / "falta.xls", dir.path() / "roto.xls");
    fs::create_symlink("ciclo.xls", dir.path() / "ciclo.xls");
    std::ofstream(dir.path() / "doble.xls") << "y";
    fs::create_hard_link(dir.path() / "doble.xls", real / "doble.xls");
    const struct {
        const char* name;
        fs::path target;  // empty when refused
        int cause;
        const char* says;  // what write_failure says of the refusal, after the name
    } cases[] = {
        {"real/ACME.xls", dir.path() / "real/ACME.xls", 0, ""},        // not a link: itself
        {"nuevo.xls", dir.path() / "nuevo.xls", 0, ""},                // nothing there yet: itself
        {"carpeta/ACME.xls", dir.path() / "carpeta/ACME.xls", 0, ""},  // renamed in the folder the link leads to
        {"enlace.xls", real / "ACME.xls", 0, ""},
        {"cadena.xls", real / "ACME.xls", 0, ""},
        {"relativo.xls", real / "ACME.xls", 0, ""},
        {"doble.xls", dir.path() / "doble.xls", 0, ""},
        {"roto.xls", {}, ENOENT, ": es un enlace a "},
        {"ciclo.xls", {}, ELOOP, ": es un enlace simbólico que forma un ciclo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = dir.path() / c.name;
        try {
            EXPECT_EQ(files::followed_link(name), c.target);
            EXPECT_EQ(c.cause, 0);
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 75);
            EXPECT_EQ(e.cause(), c.cause);
            EXPECT_EQ(e.item(), name.string());
            EXPECT_NE(files::write_failure(e).find(name.string() + c.says), std::string::npos)
                << files::write_failure(e);
        }
    }
    // An open file is named where it stands now, and not once no name leads to it.
    const int fd = ::open((dir.path() / "enlace.xls").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::open_file_path(fd), real / "ACME.xls");
    fs::rename(real / "ACME.xls", real / "Movido.xls");
    EXPECT_EQ(files::open_file_path(fd), real / "Movido.xls");
    fs::remove(real / "Movido.xls");
    EXPECT_EQ(files::open_file_path(fd), fs::path());
    ::close(fd);
}

// What stands at a name that is no file is told as it is, without opening it (a FIFO that
// nobody writes to would hold an open for good).
TEST(Files, what_stands_at_a_name_that_is_no_file_is_told_as_it_is) {
    korvel::testing::TempDir dir;
    std::ofstream(dir.path() / "archivo") << "x";
    fs::create_directory(dir.path() / "carpeta");
    ASSERT_EQ(::mkfifo((dir.path() / "tubo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "tubo", dir.path() / "a-tubo");
    fs::create_symlink(dir.path() / "archivo", dir.path() / "a-archivo");
    fs::create_symlink("/dev/null", dir.path() / "nulo");
    fs::create_symlink(std::string("fa\x1b[2Jlta\xF1"), dir.path() / "roto");
    fs::create_symlink("ciclo", dir.path() / "ciclo");
    const struct {
        const char* name;
        std::string says;
    } cases[] = {
        {"archivo", ""},
        {"a-archivo", ""},
        {"falta", ""},
        {"carpeta", "es una carpeta, no un archivo"},
        {"tubo", "es una tubería con nombre (FIFO), no un archivo"},
        {"a-tubo", "es una tubería con nombre (FIFO), no un archivo"},
        {"nulo", "es un dispositivo, no un archivo"},
        {"roto", "es un enlace a fa[2Jltañ, que no existe"},  // its target shown as text, never as controls
        {"ciclo", "es un enlace simbólico que forma un ciclo, no lleva a ningún archivo"},
    };
    for (const auto& c : cases) EXPECT_EQ(files::not_a_file(dir.path() / c.name), c.says) << c.name;
}

// What a live program holds (its scratch folders and files, a folder a run uses) stays through
// another program's sweep; once the program is gone, however it ended, the sweep takes it. A
// child process stands for the other program: it holds, reports, and is killed.
TEST(Files, a_sweep_passes_over_what_a_live_program_holds_and_takes_what_a_dead_one_left) {
    korvel::testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto carpeta = files::make_held_folder(dir.path(), "obra-");
        std::ofstream(carpeta.first / "dentro.txt") << "x";
        auto archivo = files::make_held_file(dir.path(), "base-", ".mdb");
        files::TempFolder temporal(dir.path(), "tmp-");
        const files::FolderUse uso(dir.path() / "Aplano");
        const std::string nombres = carpeta.first.filename().string() + "\n" + archivo.first.filename().string() +
                                    "\n" + temporal.path().filename().string() + "\n";
        (void)!::write(ready[1], nombres.data(), nombres.size());
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    std::string leido(256, '\0');
    leido.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(ready[0], leido.data(), leido.size()))));
    ::close(ready[0]);
    std::vector<fs::path> tenidos;
    for (size_t i = 0, fin; (fin = leido.find('\n', i)) != std::string::npos; i = fin + 1)
        tenidos.push_back(dir.path() / leido.substr(i, fin - i));
    tenidos.push_back(dir.path() / "Aplano");
    ASSERT_EQ(tenidos.size(), 4u) << leido;
    for (const fs::path& p : tenidos) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_TRUE(files::is_held(p));
        EXPECT_FALSE(files::Hold::take(p));
        EXPECT_FALSE(files::remove_unless_held(p));
        EXPECT_FALSE(files::remove_stale_scratch(p));
        EXPECT_TRUE(fs::exists(p));
    }
    EXPECT_FALSE(files::empty_unused_folder(dir.path() / "Aplano"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The scratch folders it made bear its mark; a folder it only used, a file it made, and a
    // user's folder of a scratch folder's name bear none, and the sweep by the mark leaves them.
    fs::create_directory(dir.path() / "obra-Us3r01");
    std::ofstream(dir.path() / "obra-Us3r01" / "notas.txt") << "mis notas";
    for (const fs::path& p : {tenidos[1], tenidos[3], dir.path() / "obra-Us3r01"}) {
        EXPECT_FALSE(files::is_scratch(p)) << p;
        EXPECT_FALSE(files::remove_stale_scratch(p)) << p;
        EXPECT_TRUE(fs::exists(p)) << p;
    }
    for (const fs::path& p : {tenidos[0], tenidos[2]}) {
        EXPECT_TRUE(files::is_scratch(p)) << p;
        EXPECT_TRUE(files::remove_stale_scratch(p)) << p;
        EXPECT_FALSE(fs::exists(p)) << p;
    }
    for (const fs::path& p : tenidos) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_FALSE(files::is_held(p));
        EXPECT_TRUE(files::remove_unless_held(p));
        EXPECT_FALSE(fs::exists(p));
    }
}

// A program killed at any point of making or removing a scratch folder leaves it for a sweep to
// take; a user's folder under a scratch name is never taken, empty or not.
TEST(Files, a_sweep_takes_a_scratch_folder_left_at_any_point_of_its_life_and_no_users_folder) {
    korvel::testing::TempDir dir;
    const auto made = [&](const std::function<void(const fs::path&)>& then) {
        auto [folder, hold] = files::make_held_folder(dir.path(), "obra-");
        then(folder);
        return folder;
    };
    const fs::path mark = ".korvel-temporal";
    const auto mine = [&](const fs::path& f) { fs::create_directory(f); };
    const auto notes = [&](const fs::path& f) { std::ofstream(f / "notas.txt") << "mis notas"; };
    const struct {
        const char* when;
        fs::path folder;
        bool taken;
    } cases[] = {
        {"left with its work in it", made(notes), true},
        {"made and not yet marked, or emptied and unmarked", made([&](const fs::path& f) { fs::remove(f / mark); }),
         true},
        {"its mark half written",
         made([&](const fs::path& f) { fs::resize_file(f / mark, fs::file_size(f / mark) / 2); }), true},
        {"a user's empty folder", [&] { mine(dir / "obra-Us3r01"); return dir / "obra-Us3r01"; }(), false},
        {"a user's folder of notes",
         [&] {
             mine(dir / "obra-Us3r02");
             notes(dir / "obra-Us3r02");
             return dir / "obra-Us3r02";
         }(),
         false},
        {"a user's sticky folder of notes",
         [&] {
             mine(dir / "obra-Us3r03");
             fs::permissions(dir / "obra-Us3r03", fs::perms::sticky_bit, fs::perm_options::add);
             notes(dir / "obra-Us3r03");
             return dir / "obra-Us3r03";
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::is_scratch(c.folder), c.taken) << c.when;
        EXPECT_EQ(files::remove_stale_scratch(c.folder), c.taken) << c.when;
        EXPECT_EQ(fs::exists(c.folder), !c.taken) << c.when;
    }
    EXPECT_EQ(files::read_file(dir / "obra-Us3r02" / "notas.txt"), "mis notas");
}

// Holds are per descriptor: a second take in the same program fails while the first lives; a
// sweep never goes through a link, nor takes what is neither a file nor a folder.
TEST(Files, a_hold_excludes_every_other_taker_and_a_sweep_leaves_links_alone) {
    korvel::testing::TempDir dir;
    auto [carpeta, hold] = files::make_held_folder(dir.path() / "nueva", ".juego-");
    EXPECT_EQ(fs::status(carpeta).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(carpeta.parent_path(), dir.path() / "nueva") << "the parent is made when missing";
    EXPECT_TRUE(hold);
    EXPECT_FALSE(files::Hold::take(carpeta));
    hold.release();
    files::Hold otra = files::Hold::take(carpeta);
    EXPECT_TRUE(otra);
    EXPECT_FALSE(files::remove_unless_held(carpeta));
    otra.release();

    const fs::path fuera = dir.path() / "fuera";
    fs::create_directories(fuera);
    std::ofstream(fuera / "keep") << "x";
    fs::create_directory_symlink(fuera, dir.path() / "enlace");
    fs::create_directory_symlink(fuera, carpeta / "enlace");
    EXPECT_FALSE(files::Hold::take(dir.path() / "enlace"));
    EXPECT_FALSE(files::remove_unless_held(dir.path() / "enlace"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "enlace"));
    EXPECT_TRUE(files::remove_unless_held(carpeta));
    EXPECT_TRUE(fs::exists(fuera / "keep"));
    EXPECT_TRUE(files::remove_unless_held(dir.path() / "nada")) << "nothing there is nothing to keep";
    ASSERT_EQ(::mkfifo((dir.path() / "tubo").c_str(), 0600), 0);
    EXPECT_FALSE(files::Hold::take(dir.path() / "tubo"));
}
