#include "data/instalacion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using korvel::testing::TempDir;

namespace {

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Instalacion, new_databases_are_built_in_a_private_place_a_planted_link_cannot_reach) {
    // Links planted at the names a fixed temporary scheme would use ("<file>.tmp").
    TempDir dir;
    std::ofstream(dir.path() / "ajeno") << "ajeno";
    const fs::path carpeta = dir.path() / "programa";
    fs::create_directories(carpeta);
    fs::create_symlink(dir.path() / "ajeno", carpeta / "Master08.mdb.tmp");
    fs::create_symlink(dir.path() / "ajeno", carpeta / "Fuente.mdb.tmp");
    korvel::data::build_master(carpeta / "Master08.mdb", 2008);
    korvel::data::build_fuente(carpeta / "Fuente.mdb");
    std::string contenido;
    std::ifstream(dir.path() / "ajeno") >> contenido;
    EXPECT_EQ(contenido, "ajeno");
    EXPECT_EQ(listing(carpeta),
              (std::vector<std::string>{"Fuente.mdb", "Fuente.mdb.tmp", "Master08.mdb", "Master08.mdb.tmp"}))
        << "no temporary folder is left";
}
