/*
 * Checks three routines against an Escena, which gives each test an empty program folder and a
 * scripted user whose answers are set before each call. The routines are reading a setting from an
 * INI file and the backup copy, with its confirmation, a temporary 111Tmp folder and a script
 * runner whose RESPUEST.TXT answer decides success. The third saves a report's workbook through a
 * chooser passed in.
 */
#include "ui/rutinas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

TEST(GetSettingM, FirstLineOfTheSectionHoldingTheKeyAnywhere) {
    Escena e;
    const fs::path ini = e.programa() / "k.ini";
    std::ofstream(ini, std::ios::binary) << "[Otra]\r\nRuta=no\r\n[General]\r\nRutaBase=/b\r\nRuta=/a\r\n"
                                         << "[Espacios]  \r\nClave=x\r\n";
    struct Caso {
        const char* seccion;
        const char* clave;
        const char* valor;
    };
    // Section and key match without regard to case, and the key may sit anywhere in a line. So
    // "ruta" in General first meets "RutaBase=/b" and yields "/b", while "Ruta=" only meets
    // "Ruta=/a". "[Espacios]  " with trailing blanks is not taken as Espacios.
    const Caso casos[] = {{"general", "ruta", "/b"}, {"GENERAL", "Ruta=", "/a"}, {"Otra", "ruta", "no"},
                          {"Espacios", "Clave", ""}, {"General", "nada", ""},    {"Falta", "Ruta", ""}};
    for (const auto& c : casos)
        EXPECT_EQ(GetSettingM(ini.string(), c.seccion, c.clave), c.valor) << c.seccion << c.clave;
    EXPECT_EQ(GetSettingM((e.programa() / "no.ini").string(), "General", "Ruta"), "");
}

TEST(CopiaBase, DeclinedCopiesNothing) {
    Escena e;
    long r = -1;
    // Answering No to the space warning ends the call with r at 1, before any temporary folder is
    // made.
    e.usuario.answer_message(vbNo, "El disco no tiene el espacio suficiente");
    CopiaBase(e.ruta() + "0001.MDB", r, 1);
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(fs::exists(e.programa() / "111Tmp"));
}

TEST(CopiaBase, OnlyTheScriptsOwnAnswerCountsAsSuccess) {
    Escena e;
    std::ofstream(e.programa() / "0001.MDB") << "db";
    std::ofstream(e.programa() / "0001N1.txt") << "nota";
    std::vector<std::string> copiados;
    std::vector<std::string> args;
    // Stands in for the backup script: it records what CopiaBase put in 111Tmp, then writes the
    // "0" answer the routine reads back.
    const auto exito = [&](const std::vector<std::string>& c) {
        args = c;
        for (const auto& f : fs::directory_iterator(e.programa() / "111Tmp")) copiados.push_back(f.path().filename());
        std::ofstream(e.programa() / "RESPUEST.TXT", std::ios::binary) << "0\r\n";
    };
    long r = -1;
    e.usuario.answer_message(vbYes);
    CopiaBase(e.ruta() + "0001.MDB", r, 1, {}, exito);
    EXPECT_EQ(r, 0);
    std::sort(copiados.begin(), copiados.end());
    // The prefix is dropped from the note, so 0001N1.txt becomes N1.txt, and the database is
    // copied as dictm.mdb.
    EXPECT_EQ(copiados, (std::vector<std::string>{"N1.txt", "dictm.mdb"}));
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "/Respaldo.CID");
    EXPECT_FALSE(fs::exists(e.programa() / "111Tmp"));

    // A "0" left by an earlier run does not report a backup that did not happen, and a
    // script that leaves no answer failed.
    for (const auto& ejecuta : std::vector<std::function<void(const std::vector<std::string>&)>>{
             [](const std::vector<std::string>&) {},
             [&](const std::vector<std::string>&) { fs::remove(e.programa() / "RESPUEST.TXT"); }}) {
        int salidas = 0;
        e.usuario.answer_message(vbYes).answer_message(vbOK, "El Respaldo no se realizó correctamente.");
        CopiaBase(
            e.ruta() + "0001.MDB", r, 0, [&] { ++salidas; }, ejecuta);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(salidas, 1);
        EXPECT_FALSE(fs::exists(e.programa() / "111Tmp"));
    }
}

TEST(GuardaExcelDictamen, ReportsPreviewAndMissingWorkbooks) {
    Escena e;
    // The chooser hands back the given path and returns 1 for an empty one, 0 otherwise. No answer
    // is queued for the empty case or for the existing ACME.xls.
    const auto elige = [](std::string r) {
        return [r](std::string& ruta) -> int16_t {
            ruta = r;
            return r.empty() ? 1 : 0;
        };
    };
    GuardaExcelDictamen(elige(""));
    e.usuario.answer_message(vbOK, "El archivo sólo es válido para ser visualizado.");
    GuardaExcelDictamen(elige(e.ruta() + "VISUALIZADO.xls"));
    e.usuario.answer_message(vbOK, "No existe el archivo de Excel para el dictamen seleccionado");
    GuardaExcelDictamen(elige(e.ruta() + "ACME.xls"));
    std::ofstream(e.programa() / "ACME.xls") << "x";
    GuardaExcelDictamen(elige(e.ruta() + "ACME.xls"));
}

}  // namespace
}  // namespace korvel::ui
