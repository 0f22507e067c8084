#include "lifecycle/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lifecycle/archive_members.h"
#include "lifecycle/staged_checks.h"
#include "lifecycle/tests/scene.h"
#include "package/generation/archivo_plano.h"
#include "platform/xl/application.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// A flat table with its check line.
void tabla(const std::string& ruta, const std::vector<std::vector<std::string>>& registros) {
    {
        package::ArchivoPlano f(ruta, package::ArchivoPlano::Modo::Nuevo);
        for (const auto& r : registros) f.EscribeRegistro(r);
        f.Cierra();
    }
    std::string r = ruta;
    package::pfAgregaSuma(r);
}

TEST(CargaTextos, decodes_every_table_into_txt_and_empties_the_folder) {
    Scene e({}, "2008");
    const std::string dir = e.carpeta("unz");
    tabla(dir + "Empresa.txt", {{"2008", "5", "AAA010101AAA", "Peña"}});
    tabla(dir + "PERSONA.TXT", {{"a"}, {"b"}});
    std::ofstream(dir + "libro.xls") << "x";
    ASSERT_TRUE(pfCargaTextos(dir));
    EXPECT_FALSE(fs::exists(dir + "Empresa.txt"));
    EXPECT_FALSE(fs::exists(dir + "PERSONA.TXT"));
    EXPECT_TRUE(fs::exists(dir + "libro.xls"));
    EXPECT_FALSE(fs::exists(dir + "Paso.Tmp"));
    // Decoded, upper-cased as the coder writes, Windows-1252, CR LF, without the check line.
    EXPECT_EQ(Scene::read(dir + "txt/Empresa.txt"),
              "2008\x01"
              "5\x01"
              "AAA010101AAA\x01"
              "PE\xD1"
              "A\x01\r\n");
    EXPECT_EQ(Scene::read(dir + "txt/PERSONA.TXT"), "A\x01\r\nB\x01\r\n");
}

TEST(CargaTextos, a_table_with_only_its_check_line_gives_an_empty_file_and_replaces_an_older_one) {
    Scene e({}, "2008");
    const std::string dir = e.carpeta("unz");
    fs::create_directory(dir + "txt");
    std::ofstream(dir + "txt/Vacia.txt") << "older";
    std::ofstream(dir + "Vacia.txt", std::ios::binary) << package::LineaSuma({});
    ASSERT_TRUE(pfCargaTextos(dir));
    EXPECT_EQ(Scene::read(dir + "txt/Vacia.txt"), "");
}

TEST(CargaTextos, a_bad_check_line_stops_with_a_message_and_leaves_the_rest_encoded) {
    Scene e({}, "2008");
    const std::string dir = e.carpeta("unz");
    tabla(dir + "A.txt", {{"uno"}});
    tabla(dir + "B.txt", {{"dos"}});
    tabla(dir + "C.txt", {{"tres"}});
    std::ofstream(dir + "B.txt", std::ios::app) << "x";  // the check line no longer matches
    e.user.answer_message(vbOK, "no es válido");
    EXPECT_FALSE(pfCargaTextos(dir));
    EXPECT_TRUE(fs::exists(dir + "txt/A.txt"));
    EXPECT_TRUE(fs::exists(dir + "B.txt"));
    EXPECT_TRUE(fs::exists(dir + "C.txt"));
    EXPECT_FALSE(fs::exists(dir + "txt/C.txt"));
}

TEST(BorraArchivo, deletes_files_and_patterns_and_never_fails) {
    Scene e({}, "2008");
    const std::string dir = e.carpeta("PLANO");
    for (const char* n : {"a.txt", "B.TXT", "c.xls"}) std::ofstream(dir + n) << "x";
    BorraArchivo(dir + "*.txt");
    EXPECT_FALSE(fs::exists(dir + "a.txt"));
    EXPECT_FALSE(fs::exists(dir + "B.TXT"));
    EXPECT_TRUE(fs::exists(dir + "c.xls"));
    BorraArchivo(dir + "C.XLS");  // looked up without regard to case
    EXPECT_FALSE(fs::exists(dir + "c.xls"));
    BorraArchivo(dir + "missing.txt");
    BorraArchivo("");
    BorraArchivo(e.program() + "no/such/folder/*.txt");
    // A folder is never deleted.
    fs::create_directory(dir + "sub");
    BorraArchivo(dir + "sub");
    EXPECT_TRUE(fs::exists(dir + "sub"));
}

TEST(BackupMembers, names_are_matched_at_their_end_and_register_texts_are_no_free_texts) {
    const BackupMembers m = classify_members({
        "/t/home/u/BASES08/GARCIA.TXT",  // the older register text of GARCIA.xls
        "/t/home/u/BASES08/GARCIA.xls",
        "/t/home/u/BASES08/Empresa.txt",
        "/t/home/u/BASES08/0005.mdb",
        "/t/home/u/BASES08/0005IA.TXT",
        "/t/home/u/BASES08/0005n1.txt",
        "/t/home/u/BASES08/notas.xls.bak",  // not a workbook
        "/t/home/u/BASES08/XIA.TXT.OLD",
    });
    EXPECT_EQ(m.libro, "/t/home/u/BASES08/GARCIA.xls");
    EXPECT_EQ(m.base, "/t/home/u/BASES08/0005.mdb");
    EXPECT_EQ(m.ia, "/t/home/u/BASES08/0005IA.TXT");
    EXPECT_EQ(m.n1, "/t/home/u/BASES08/0005n1.txt");
    EXPECT_EQ(m.d1, "");
    EXPECT_EQ(m.in, "");
    EXPECT_EQ(m.op, "");
    EXPECT_EQ(classify_members({"/t/Empresa.txt", "/t/0001.mdb"}).libro, "");
}

// A workbook about to be put in place is checked by the open it will meet, without its lock
// (the engine that built it may still hold it): one that opens gives no reason, one that the open
// refuses, damaged or past a cap, is named in Spanish.
TEST(RevisaQueAbre, a_workbook_is_checked_by_the_open_it_will_meet) {
    Scene e({}, "2008");
    const std::string libro = e.carpeta("Obras") + "ACME.xls", roto = e.carpeta("Obras") + "ROTO.xls";
    testing::report_workbook(libro, "2008", "libro de ACME");
    std::ofstream(roto) << "no es un libro";
    auto app = xl::Application::create();
    app->workbooks().open(libro);  // held open, its lock taken
    EXPECT_EQ(revisa_que_abre(libro), "");
    const std::string no_abre = " que se preparó no se podría volver a abrir";
    EXPECT_EQ(revisa_que_abre(roto), "El libro ROTO.xls" + no_abre +
                                         ": pasa de lo que puede tener un libro o está dañado.");
    xl::CellLimitsForTest una_celda(1, 1);  // the report workbook holds three
    EXPECT_NE(revisa_que_abre(libro).find("El libro ACME.xls" + no_abre), std::string::npos);
    app->quit();
}

}  // namespace
}  // namespace korvel::lifecycle
