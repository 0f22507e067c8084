#include "lifecycle/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/files.h"
#include "platform/zip/zip_archive.h"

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

// A backup killed at any moment leaves the earlier archive whole, and its temporary goes at the
// next start: a child process backs up over the archive again and again and is killed after a
// different delay each round.
TEST(Temporaries, a_backup_killed_at_any_moment_keeps_the_earlier_archive_whole) {
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Obras");
    testing::report_workbook(carpeta + "ACME.xls", "2008", "libro");
    common::schema::crea_base_dictamen(carpeta + "0003.mdb", 2008);
    {
        // Some megabytes, so that writing the archive takes a while.
        common::BaseAbierta b(carpeta + "0003.mdb");
        b->execute("CREATE TABLE relleno (t MEMO)");
        std::string bloque;
        for (int i = 0; i < 1 << 16; ++i) bloque += static_cast<char>('A' + (i * 7919) % 26);
        db::Database::Transaction tx(*b);
        for (int i = 0; i < 64; ++i) {
            const Variant v[] = {Variant(bloque + std::to_string(i))};
            b->execute("INSERT INTO relleno VALUES (?)", v);
        }
        tx.commit();
        b.close();
    }
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", carpeta, "~", "~", "~", "~", "ACME", "~", "~"});
    const std::string archivo = e.program() + "resp";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", archivo, mensaje), 0) << mensaje;
    const auto miembros = zip::list_members(archivo + ".kor");
    for (int ronda = 0; ronda < 12; ++ronda) {
        const pid_t hijo = fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            for (;;) {
                std::string m;
                pfRespaldaDictamen(carpeta, "ACME", "", archivo, m);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + ronda * 17));
        kill(hijo, SIGKILL);
        waitpid(hijo, nullptr, 0);
        EXPECT_EQ(zip::list_members(archivo + ".kor"), miembros) << "round " << ronda;
        files::TempFolder t(e.path(), "ver-");
        EXPECT_NO_THROW(zip::extract_all(archivo + ".kor", t.path())) << "round " << ronda;
    }
    auto temporales = [&] {
        int n = 0;
        for (const auto& f : fs::directory_iterator(e.path()))
            n += f.path().filename().string().rfind("resp.kor.", 0) == 0;
        return n;
    };
    // Whether a kill came while an archive was being written depends on timing; whatever the
    // kills left, the next start removes it.
    limpia_temporales(e.program());
    EXPECT_EQ(temporales(), 0);
}

}  // namespace
}  // namespace korvel::lifecycle
