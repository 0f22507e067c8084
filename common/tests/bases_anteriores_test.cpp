#include "common/bases_anteriores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "platform/db/jet_import.h"
#include "platform/interaction/scripted_interaction.h"
#include "testing/bounded_child.h"
#include "testing/jet_fixtures.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// What a user may hand the Jet import's entry instead of a database file: each is refused at
// once, naming the file and what it is (a link by where it leads, a loop as a loop), and nothing
// is made beside it. A FIFO nobody writes to
// would hold an open() for good: the work runs in a child killed after a few seconds.
TEST(BasePropia, a_fifo_a_folder_or_a_link_to_nothing_is_refused_at_once) {
    const struct {
        const char* why;
        void (*make)(const fs::path&);
        const char* motivo;
    } casos[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "es una tubería"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "es una carpeta"},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nada.mdb", p); },
         "es un enlace a nada.mdb, que no existe"},
        {"a loop of links", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "es un enlace simbólico que forma un ciclo"},
        {"a link to a FIFO",
         [](const fs::path& p) {
             ASSERT_EQ(::mkfifo((p.parent_path() / "tubo").c_str(), 0600), 0);
             fs::create_symlink(p.parent_path() / "tubo", p);
         },
         "es una tubería"},
    };
    for (const auto& c : casos) {
        testing::TempDir dir;
        const fs::path ruta = dir.path() / "Dictamen.mdb";
        c.make(ruta);
        const auto fin = testing::run_in_bounded_child(
            [&]() -> std::string {
                test_support::ScriptedInteraction usuario;
                usuario.answer_message(vbOK);
                const std::string base = common::base_propia(ruta.string(), common::kTablasDictamen);
                if (!base.empty()) return "taken as " + base;
                if (db::jet_format(ruta) != db::JetFormat::None) return "a Jet format";
                return usuario.boxes().empty() ? std::string("no message") : usuario.boxes().front().prompt;
            },
            256, 10);
        EXPECT_TRUE(fin.finished) << c.why << " hung or crashed: " << fin.report;
        EXPECT_NE(fin.report.find(ruta.string() + ": " + c.motivo), std::string::npos) << c.why << ": " << fin.report;
        EXPECT_FALSE(fs::exists(dir.path() / "Dictamen.importada.mdb")) << c.why;
    }
}

// A Jet file that imports but lacks the tables the step reads is refused, and its import goes
// with the refusal: "nothing was taken" leaves nothing beside the user's file.
TEST(BasePropia, a_refused_import_leaves_nothing_beside_the_users_file) {
    const fs::path jet = testing::jet_fixtures();
    if (jet.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
    testing::TempDir dir;
    const fs::path ruta = dir.path() / "Dictamen.mdb";
    fs::copy_file(jet / "nwind.mdb", ruta);
    test_support::ScriptedInteraction usuario;
    usuario.answer_message(vbOK);
    EXPECT_EQ(common::base_propia(ruta.string(), common::kTablasDictamen), "");
    ASSERT_EQ(usuario.boxes().size(), 1u);
    EXPECT_EQ(usuario.boxes().front().prompt, "El archivo " + ruta.string() +
                                                  " no tiene la información que se busca: le falta la tabla EMPRESA. "
                                                  "No se tomó ni se reemplazó nada.");
    std::vector<std::string> quedan;
    for (const auto& e : fs::directory_iterator(dir.path())) quedan.push_back(e.path().filename().string());
    EXPECT_EQ(quedan, std::vector<std::string>{"Dictamen.mdb"});
}

}  // namespace
}  // namespace korvel
