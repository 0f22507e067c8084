#include "lifecycle/temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lifecycle/tests/scene.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// What a killed restore and a killed backup leave goes at the next start, and nothing else.
TEST(Temporaries, the_leftovers_of_killed_backups_and_restores_go_and_nothing_else) {
    Scene e({}, "2008");
    const fs::path p = e.path();
    for (const char* d : {"TMP45296.52-AbC123", "TMP7-zzzzzz"}) {
        fs::create_directories(p / d / "home");
        std::ofstream(p / d / "home" / "ACME.xls") << "copy";
    }
    const fs::path fuera = p / "fuera";
    fs::create_directories(fuera);
    std::ofstream(fuera / "keep") << "x";
    fs::create_directory_symlink(fuera, p / "TMP8-linked");
    fs::create_directories(p / "TMPmine");
    fs::create_directories(p / "TMP45296.52-AbC12");  // not the restore's form
    fs::create_directories(p / "BASES08");
    for (const char* f : {"conversion-Ab12Cd.mdb", "0001.mdb", "conversion-notes.txt"})
        std::ofstream(p / "BASES08" / f) << "x";

    const fs::path respaldos = p / "respaldos";
    fs::create_directories(respaldos);
    for (const char* f :
         {"resp.kor", "resp.kor.AbC123", "resp.kor.Q1w2E3", "resp.kor.bak", "resp.kor.toolong1", "otro.kor.AbC123"})
        std::ofstream(respaldos / f) << "x";
    common::gsRutaInstalacion = e.program();
    anota_respaldo((respaldos / "resp.kor").string());

    limpia_temporales(e.program());
    std::vector<std::string> quedan;
    for (const auto& f : fs::directory_iterator(respaldos)) quedan.push_back(f.path().filename().string());
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(quedan, (std::vector<std::string>{"otro.kor.AbC123", "resp.kor", "resp.kor.bak", "resp.kor.toolong1"}));
    EXPECT_FALSE(fs::exists(p / "TMP45296.52-AbC123"));
    EXPECT_FALSE(fs::exists(p / "TMP7-zzzzzz"));
    EXPECT_TRUE(fs::is_symlink(p / "TMP8-linked"));
    EXPECT_TRUE(fs::exists(fuera / "keep"));
    EXPECT_TRUE(fs::exists(p / "TMPmine"));
    EXPECT_TRUE(fs::exists(p / "TMP45296.52-AbC12"));
    EXPECT_FALSE(fs::exists(p / "respaldos.txt"));
    EXPECT_FALSE(fs::exists(p / "BASES08" / "conversion-Ab12Cd.mdb"));
    EXPECT_TRUE(fs::exists(p / "BASES08" / "0001.mdb"));
    EXPECT_TRUE(fs::exists(p / "BASES08" / "conversion-notes.txt"));
}

}  // namespace
}  // namespace korvel::lifecycle
