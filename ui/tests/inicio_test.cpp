#include "ui/inicio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/globals.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "testing/full_disk.h"
#include "testing/jet_fixtures.h"
#include "workbook/cls_excel_n.h"
#include "platform/xl/application.h"
#include "ui/cap_nuevo.h"
#include "ui/programa.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;
using prueba::VentanaFija;

// Every file and folder under `raiz` with its bytes (empty for a folder).
std::map<std::string, std::string> foto(const fs::path& raiz) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        std::string bytes;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        r[fs::relative(e.path(), raiz).string()] = bytes;
    }
    return r;
}

TEST(Inicio, FirstStartOnAnEmptyFolderPreparesEverythingAndASecondChangesNothing) {
    Escena e;
    VentanaFija v;
    {
        Inicio inicio(v, e.servicios());
        common::ComandoActual = "3";
        inicio.Form_Initialize();
        EXPECT_EQ(common::ComandoActual, "");
        EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    }
    EXPECT_EQ(common::gsEjercicio, "2008");
    EXPECT_EQ(common::gsTitulo, "K O R V E L '2008");
    for (int y = 1997; y <= 2008; ++y)
        EXPECT_TRUE(fs::is_directory(e.programa() / ("Bases" + std::to_string(y).substr(2)))) << y;
    for (const char* c : {"TMPImp", "TMPWeb", "Aplano", "Deplano", "Plano", "Remitente/Certificado", "Remitente/Llave",
                          "Entrada", "Salida", "bases"})
        EXPECT_TRUE(fs::is_directory(e.programa() / c)) << c;
    EXPECT_TRUE(fs::is_regular_file(e.programa() / "Master08.mdb"));
    EXPECT_TRUE(fs::is_regular_file(e.programa() / "Catalo03.mdb"));
    EXPECT_EQ(GetSetting(kAplicacion, "Inicio", "Ejercicio"), "2008");
    EXPECT_EQ(GetSetting("win", "intl", "sShortDate"), "dd/mm/yy");
    EXPECT_FALSE(fs::exists(e.programa() / "err_delete_arch.log"));
    EXPECT_TRUE(e.usuario.boxes().empty());

    // A report registered in between survives the next start: no database is replaced.
    const auto antes = foto(e.programa());
    {
        Inicio inicio(v, e.servicios());
        EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    }
    const auto despues = foto(e.programa());
    EXPECT_EQ(antes.size(), despues.size());
    for (const auto& [nombre, bytes] : antes) {
        ASSERT_TRUE(despues.count(nombre)) << nombre;
        EXPECT_TRUE(despues.at(nombre) == bytes) << nombre << " changed";
    }
}

TEST(Inicio, AWrongRegionalSetupEndsBeforeAnythingIsTouched) {
    Escena e;
    VentanaFija v;
    common::gsTitulo.clear();
    e.usuario.answer_message(vbOK, "La  configuración  regional  de  su  equipo  NO  es  válida.");
    Inicio inicio(v, e.servicios(0));
    EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Terminar);
    ASSERT_EQ(e.usuario.boxes().size(), 1u);
    EXPECT_EQ(e.usuario.boxes()[0].icon, MsgIcon::Critical);
    EXPECT_EQ(e.usuario.boxes()[0].prompt, mensaje_region());
    EXPECT_EQ(e.usuario.boxes()[0].title, "");
    EXPECT_FALSE(fs::exists(e.programa() / "Bases08"));
    EXPECT_TRUE(GetSetting(kAplicacion, "Inicio", "Ejercicio").empty());
}

TEST(Inicio, TheDatabaseTestFailingIsReportedAndStartUpGoesOn) {
    Escena e;
    VentanaFija v;
    auto s = e.servicios();
    s.valida_bases = [] { return false; };
    e.usuario.answer_message(vbOK, "Necesita estar instalado correctamente el KORVEL");
    Inicio inicio(v, s);
    EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    EXPECT_EQ(e.usuario.boxes().at(0).title, kTituloLargo);
    EXPECT_TRUE(fs::is_directory(e.programa() / "Salida"));
}

// A start on a program folder that cannot be written (a read-only mount, whoever runs it) says
// so once, naming the folder, instead of going on in silence; the databases' check, which would
// name the same cause again and then blame the installation, is not run.
TEST(Inicio, AReadOnlyProgramFolderIsNamedOnceAtTheStart) {
    Escena e;
    VentanaFija v;
    {
        Inicio inicio(v, e.servicios());
        ASSERT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    }
    korvel::testing::ReadOnlyFolder solo_lectura(e.programa());
    if (!solo_lectura.mounted()) GTEST_SKIP() << "this process cannot mount a folder read-only";
    auto s = e.servicios();
    s.valida_bases = Programa().inicio(e.programa().string()).valida_bases;
    const std::string carpeta = common::gsRutaInstalacion;
    e.usuario.answer_message(vbOK,
                             "KORVEL no podrá guardar su trabajo en la carpeta del programa: no se puede "
                             "escribir en " +
                                 carpeta + ": la carpeta o el disco es de solo lectura");
    Inicio inicio(v, s);
    EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    ASSERT_EQ(e.usuario.boxes().size(), 1u);
    EXPECT_EQ(e.usuario.boxes()[0].icon, MsgIcon::Critical);
    EXPECT_EQ(e.usuario.boxes()[0].title, kTituloLargo);
}

// A start with the master database read-only names it once, in Spanish, for what it is (a
// read-only mount by its cause, a mode that lets no one write it in the words the databases'
// check has for it), and a report's workbook of mode 0444, which the start never writes, is
// met with no box at all; never the installation blamed nor an unexpected error.
TEST(Inicio, AReadOnlyMasterIsNamedOnceAndAReadOnlyWorkbookNotAtAllAtTheStart) {
    Escena e;
    VentanaFija v;
    {
        Inicio inicio(v, e.servicios());
        ASSERT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
    }
    // Report ACME, made as the new-report window makes it.
    const std::string carpeta = e.ruta() + "Bases08/";
    {
        workbook::clsExcelN motor;
        CapNuevo c(motor);
        c.Form_Load();
        c.cboTipoDic.SetListIndex(0);
        c.cboConEsp.SetListIndex(2);
        c.pon_nombre("acme");
        e.usuario.answer_save_file(carpeta + "ACME.xls");
        c.cmdDirTrab_Click();
        e.usuario.answer_message(vbOK, "El archivo del dictamen se generó exitosamente");
        c.cmdGenerar_Click();
        motor.CierraExcel();
        for (const auto& app : xl::Application::instances()) app->quit();
    }
    ASSERT_TRUE(fs::exists(carpeta + "ACME.xls"));
    const fs::path maestra = e.programa() / "Master08.mdb";
    const auto solo_lectura_por_modo = [](const fs::path& p) {
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    struct Caso {
        const char* que;
        std::string dicho;  // "" where nothing is to be shown
    };
    const Caso casos[] = {
        {"la base maestra en un disco de solo lectura",
         "No se puede abrir la base de datos Master08.mdb: no se puede escribir en " + maestra.string() +
             ": la carpeta o el disco es de solo lectura"},
        {"la base maestra de modo 0444",
         "No se puede abrir la base de datos Master08.mdb, verifique que el archivo no este como SOLO LECTURA"},
        {"el libro de modo 0444", ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.que);
        std::optional<korvel::testing::ReadOnlyFolder> montada;
        const std::string que = caso.que;
        if (que == "la base maestra en un disco de solo lectura") {
            montada.emplace(maestra);
            if (!montada->mounted()) continue;  // this process cannot mount a file read-only
        } else {
            solo_lectura_por_modo(que == "el libro de modo 0444" ? fs::path(carpeta + "ACME.xls") : maestra);
        }
        const std::string antes_libro = e.archivo("Bases08/ACME.xls");
        auto s = e.servicios();
        s.valida_bases = Programa().inicio(e.programa().string()).valida_bases;
        const std::size_t antes = e.usuario.boxes().size();
        if (!caso.dicho.empty()) e.usuario.answer_message(vbOK, caso.dicho);
        {
            Inicio inicio(v, s);
            EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
        }
        EXPECT_EQ(e.usuario.pending(), 0u);
        EXPECT_EQ(e.usuario.boxes().size(), antes + (caso.dicho.empty() ? 0 : 1));
        for (std::size_t i = antes; i < e.usuario.boxes().size(); ++i)
            for (const char* ajeno : {"Necesita estar instalado", "inesperado", "Se genero el error"})
                EXPECT_EQ(e.usuario.boxes()[i].prompt.find(ajeno), std::string::npos) << e.usuario.boxes()[i].prompt;
        EXPECT_EQ(e.archivo("Bases08/ACME.xls"), antes_libro);
        montada.reset();
        for (const fs::path& p : {maestra, fs::path(carpeta + "ACME.xls")})
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(Inicio, YearRule) {
    const std::pair<const char*, const char*> casos[] = {{"8", "2008"},  {"56", "1956"}, {"", "2000"},    {"10", "10"},
                                                         {"100", "100"}, {"-5", "-5"},   {"2008", "2008"}};
    for (const auto& [de, a] : casos) EXPECT_EQ(normaliza_ejercicio(de), a) << de;
}

TEST(Inicio, OlderInstallationIsOfferedUntilItsDatabasesAreHere) {
    Escena e;
    VentanaFija v;
    fs::create_directories(e.raiz() / "anterior");
    std::ofstream(e.raiz() / "anterior" / "Master01.mdb") << "antigua";
    e.usuario.answer_message(vbNo, "Desea copiar las bases con información de ejercicios anteriores?");
    {
        Inicio inicio(v, e.servicios());
        inicio.Form_Load();
    }
    EXPECT_FALSE(fs::exists(e.programa() / "Master01.mdb"));
    e.usuario.answer_message(vbYes, "Desea copiar las bases");
    {
        Inicio inicio(v, e.servicios());
        inicio.Form_Load();
    }
    EXPECT_EQ(e.archivo("Master01.mdb"), "antigua");
    // Once Master01.mdb is here the question is not asked again (an unexpected box fails).
    Inicio inicio(v, e.servicios());
    inicio.Form_Load();
}

// A Jet database of the old platform that is not a master (the user's folder held another
// program's file) is imported, found without the register's tables, said so and not taken;
// the other databases are still copied.
TEST(Inicio, AnOlderJetDatabaseWithoutTheMastersTablesIsNotTaken) {
    const fs::path jet = korvel::testing::jet_fixtures();
    if (jet.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
    Escena e;
    VentanaFija v;
    fs::create_directories(e.raiz() / "anterior");
    fs::copy_file(jet / "nwind.mdb", e.raiz() / "anterior" / "Master01.mdb");
    std::ofstream(e.raiz() / "anterior" / "Master02.mdb") << "antigua";
    e.usuario.answer_message(vbYes, "Desea copiar las bases").answer_message(vbOK, "le falta la tabla EMPRESA");
    Inicio inicio(v, e.servicios());
    inicio.Form_Load();
    EXPECT_FALSE(fs::exists(e.programa() / "Master01.mdb"));
    EXPECT_EQ(e.archivo("Master02.mdb"), "antigua");
}

TEST(LimpiaDirectorios, RemovesOnlyTheRestoresOwnFoldersAndDropsHandledLines) {
    Escena e;
    e.instala();
    const fs::path p = e.programa();
    fs::create_directories(p / "TMP45296.52" / "txt");
    std::ofstream(p / "TMP45296.52" / "txt" / "Empresa.txt") << "x";
    fs::create_directories(p / "Bases08");
    std::ofstream(p / "Bases08" / "0001.MDB") << "report";
    fs::create_directories(e.raiz() / "fuera");
    {
        std::ofstream lista(p / "directorios.txt", std::ios::binary);
        lista << (p / "TMP45296.52").string() << "\r\n"
              << (p / "TMP1").string() << "\r\n"  // already gone
              << (p / "Bases08").string() << "\r\n"
              << (p / ".." / "fuera").string() << "\r\n"
              << (e.raiz() / "fuera").string() << "\r\n";
    }
    limpia_directorios(p / "directorios.txt", p);
    EXPECT_FALSE(fs::exists(p / "TMP45296.52"));
    EXPECT_TRUE(fs::exists(p / "Bases08" / "0001.MDB"));
    EXPECT_TRUE(fs::exists(e.raiz() / "fuera"));
    EXPECT_FALSE(fs::exists(p / "directorios.txt"));
}

// A listed restore folder that a live program still holds (a restore of another program at
// work) stays, and stays listed for a later start; the others go.
TEST(LimpiaDirectorios, KeepsAFolderALiveProgramHolds) {
    Escena e;
    e.instala();
    const fs::path p = e.programa();
    files::TempFolder vivo(p, "TMP7-");
    std::ofstream(vivo / "ACME.xls") << "x";
    fs::create_directories(p / "TMP8");
    std::ofstream(p / "directorios.txt", std::ios::binary) << vivo.path().string() << "\r\n"
                                                           << (p / "TMP8").string() << "\r\n";
    limpia_directorios(p / "directorios.txt", p);
    EXPECT_TRUE(fs::exists(vivo / "ACME.xls"));
    EXPECT_FALSE(fs::exists(p / "TMP8"));
    std::ifstream in(p / "directorios.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), vivo.path().string() + "\r\n");
}

TEST(Inicio, StartUpRemovesTheListedRestoreFolders) {
    Escena e;
    VentanaFija v;
    e.instala();
    fs::create_directories(e.programa() / "TMP100");
    std::ofstream(e.programa() / "directorios.txt", std::ios::binary) << (e.programa() / "TMP100").string() << "\r\n"
                                                                      << (e.programa() / "TMP200").string() << "\r\n";
    Inicio inicio(v, e.servicios());
    inicio.Form_Load();
    EXPECT_FALSE(fs::exists(e.programa() / "TMP100"));
    EXPECT_FALSE(fs::exists(e.programa() / "directorios.txt"));
    EXPECT_FALSE(fs::exists(e.programa() / "err_delete_arch.log"));
}

// A settings store that cannot be written: the user is told once, and the rest of the start is
// done with the values at hand. Its folder may be a file, or be held by another program that
// does not let go (stuck): the start waits for that one only briefly, and not once per write.
TEST(Inicio, SettingsThatCannotBeWrittenAreToldOnceAndTheStartGoesOn) {
    for (const bool retenida : {false, true}) {
        SCOPED_TRACE(retenida ? "folder held by a stuck program" : "folder is a file");
        Escena e;
        VentanaFija v;
        e.instala();
        int otro = -1;
        if (retenida) {
            fs::create_directories(e.raiz() / "config");
            otro = ::open((e.raiz() / "config").c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_EQ(::flock(otro, LOCK_EX), 0);
        } else {
            std::ofstream(e.raiz() / "config") << "";
        }
        common::gsTitulo.clear();
        e.usuario.answer_message(vbOK, "No se pudo guardar la configuración del programa");
        Inicio inicio(v, e.servicios());
        EXPECT_EQ(inicio.Form_Load(), ResultadoInicio::Mostrar);
        EXPECT_EQ(e.usuario.pending(), 0u);
        EXPECT_TRUE(e.archivo("err_delete_arch.log").empty());
        EXPECT_EQ(common::gsTitulo, kTituloSistema);
        EXPECT_TRUE(fs::exists(e.programa() / "Salida"));
        if (otro >= 0) ::close(otro);
    }
}

}  // namespace
}  // namespace korvel::ui
