#include "ui/configuracion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

using prueba::Escena;
using prueba::VentanaFija;

TEST(Cambia2000, WidensYearsIntoTheWindowFrom1957To2056) {
    struct Caso {
        int16_t tipo;
        std::string texto;
        int16_t ampliar;
        std::string esperado;
    };
    const Caso casos[] = {
        {1, "56", 1, "2056"},       {1, "57", 1, "1957"},       {1, "00", 1, "2000"},
        {1, "08", 1, "2008"},       {1, "1956", 1, "2056"},     {1, "2057", 1, "1957"},
        {1, "1950", 1, "2050"},     {1, "2060", 1, "1960"},     {1, "2008", 1, "2008"},
        {1, "08", 0, "08"},         {2, "03/08", 1, "03/2008"}, {3, "25/12/08", 1, "25/12/2008"},
        {3, " /  / ", 1, " /  / "}, {2, "  ", 1, "  "},         {9, "08", 1, ""},
    };
    for (const auto& c : casos) {
        std::string t = c.texto;
        EXPECT_EQ(Cambia2000(c.tipo, t, c.ampliar), c.esperado) << c.tipo << " " << c.texto;
    }
}

TEST(Cambia2000, KindThreeRewritesTheCallersDateAndANonYearIsAnError) {
    std::string fecha = "5/1/1999";
    EXPECT_EQ(Cambia2000(3, fecha, 1), "05/01/1999");
    EXPECT_EQ(fecha, "05/01/99");
    std::string vacio;
    EXPECT_THROW(Cambia2000(1, vacio, 1), VbError);
}

TEST(Configura, FreshStoreGetsEveryKeyAndTheYearIsAlways2008) {
    Escena e;
    VentanaFija v;
    SaveSetting(kAplicacion, "Inicio", "Ejercicio", "2010");
    SaveSetting(kAplicacion, "Inicio", "FontSize", "10");
    Configura(v);
    for (const char* clave : {"UltimoAutomatico", "FontName", "Home", "Estado", "CatalogoGiro", "AltoHeight",
                              "AdondeEnter", "AnchoConcepto", "FactordeAncho", "Dictamen"})
        EXPECT_FALSE(GetSetting(kAplicacion, "Inicio", clave).empty()) << clave;
    EXPECT_EQ(GetSetting(kAplicacion, "Inicio", "FontSize"), "10");  // a stored value stays
    EXPECT_EQ(GetSetting(kAplicacion, "Inicio", "Ejercicio"), "2008");
    EXPECT_EQ(common::gsEjercicio, "2008");
    EXPECT_EQ(GetSetting(kAplicacion, "Settings", "MainLeft"), "1500");
    EXPECT_EQ(GetSetting(kAplicacion, "Settings", "MainHeight"), "9000");
}

TEST(Configura, StoredPlacementWinsAndADamagedOneFallsBackToTheWindows) {
    Escena e;
    VentanaFija v;
    SaveSetting(kAplicacion, "Settings", "MainLeft", "3000");
    SaveSetting(kAplicacion, "Settings", "MainTop", "abc");
    Configura(v);
    EXPECT_EQ(v.c.left, 3000);
    EXPECT_EQ(v.c.top, 1200);
    // The damaged value is repaired, so the next start reads a number.
    EXPECT_EQ(GetSetting(kAplicacion, "Settings", "MainTop"), "1200");
    EXPECT_EQ(common::gsEjercicio, "2008");
}

// A settings folder that cannot be written does not stop the start, nor is it passed over in
// silence: the user is told once, and the window and the year still take their values.
TEST(Configura, SettingsThatCannotBeWrittenAreReportedOnceAndTheStartGoesOn) {
    Escena e;
    VentanaFija v;
    SaveSetting(kAplicacion, "Settings", "MainLeft", "3000");
    const std::filesystem::path carpeta = settings_folder();
    // The folder's place taken by a file: every write fails at once.
    const std::filesystem::path bloqueo = carpeta.parent_path() / "no-es-carpeta";
    { std::ofstream(bloqueo) << "x"; }
    set_settings_folder(bloqueo / "korvel");
    e.usuario.answer_message(vbOK, "No se pudo guardar la configuración del programa en " + (bloqueo / "korvel").string());
    EXPECT_FALSE(Configura(v));
    EXPECT_EQ(e.usuario.pending(), 0u);
    EXPECT_EQ(v.c.left, 1500);  // the window's own: nothing could be read there either
    EXPECT_EQ(common::gsEjercicio, "2008");
    set_settings_folder(carpeta);
    EXPECT_TRUE(Configura(v));
}

TEST(fConfig_Inter, WritesAllFourOnlyWhenOneDiffers) {
    Escena e;
    SaveSetting("win", "intl", "sDecimal", ".");
    SaveSetting("win", "intl", "sThousand", ",");
    SaveSetting("win", "intl", "sDate", "/");
    SaveSetting("win", "intl", "sShortDate", "dd/mm/aa");
    fConfig_Inter();
    EXPECT_EQ(GetSetting("win", "intl", "sShortDate"), "dd/mm/aa");

    SaveSetting("win", "intl", "sShortDate", "dd/MM/yyyy");
    SaveSetting("win", "intl", "sDecimal", ",");
    fConfig_Inter();
    EXPECT_EQ(GetSetting("win", "intl", "sShortDate"), "dd/mm/yy");
    EXPECT_EQ(GetSetting("win", "intl", "sDecimal"), ".");
}

TEST(Construye, MakesEveryLevelFollowedByASlashAndRefusesBadPaths) {
    Escena e;
    const std::string base = e.raiz().string();
    EXPECT_EQ(Construye(base + "/A/B/"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/A/B"));
    EXPECT_EQ(Construye(base + "/C/D"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/C"));
    EXPECT_FALSE(std::filesystem::exists(base + "/C/D"));
    EXPECT_EQ(Construye("/"), 1);
    EXPECT_EQ(Construye("AB/CD/"), 1);
    EXPECT_EQ(Construye(base + "//X/"), 1);
}

TEST(AgregaCurp, AddsTheColumnOnceAndLocksTheDatabaseAgain) {
    Escena e;
    e.instala();
    AgregaCurp("2008");
    AgregaCurp("2008");
    const std::string ruta = e.ruta() + "Master08.mdb";
    {
        common::BaseAbierta base(ruta);
        int veces = 0;
        for (const auto& f : base->table_fields("Persona")) veces += f.name == "PER_CURP";
        EXPECT_EQ(veces, 1);
    }
    std::ifstream in(ruta, std::ios::binary);
    EXPECT_EQ(in.get(), '#');
}

TEST(AgregaCurp, AMissingDatabaseIsReportedAndTheNextYearStored) {
    Escena e;
    e.instala();
    e.usuario.answer_message(vbOK, "No se encuentra la base de datos ")
        .answer_message(vbOK, "ejercicio Fiscal de 2003");
    AgregaCurp("2002");
    EXPECT_EQ(GetSetting(kAplicacion, "Inicio", "Ejercicio"), "2003");
    EXPECT_EQ(e.usuario.boxes().at(0).icon, MsgIcon::Critical);

    e.usuario.answer_message(vbOK).answer_message(vbOK, "Para trabajar el ejercicio físcal de  2010 basta");
    AgregaCurp("2010");
}

}  // namespace
}  // namespace korvel::ui
