// People typed on a report's person sheets after its last save, and the program killed with
// the workbook open: the next start of the program, or the next open of the workbook (here by
// the package step of a program that was already running), puts the master database back as
// the last save left it, so that the master database, the reopened workbook and the next
// package's person tables agree with the saved workbook. The killed program is this test
// program run again (a disabled test, its part), typing through the program's own windows.
// Then the people that several reports share, worked by two programs at once: an entry writes
// only what it changed, a known RFC fills the sheet, and what "No", a kill and the next start
// put back is only each workbook's own, down to what a saved workbook left.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "data/layout.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"
#include "ui/tests/personas.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;
using namespace personas;

constexpr const char* kRepresentante = "ROLM7001019K5";
constexpr const char* kContadorGuardado = "GOMJ6501011A1";
constexpr const char* kContadorNuevo = "PEGJ7605101P8";
constexpr const char* kGuardada = "GUARDADA R";
constexpr const char* kSinGuardar = "SIN GUARDAR R";


// The part of the killed program: opens report CIE of the year in the environment through the
// main window's "3. Modificar un Dictamen", types the people, saves with Ctrl+S, types more,
// says so in the file the environment names and waits to be killed.
TEST(KilledProgram, DISABLED_TypesPeopleSinceTheSaveAndWaits) {
    const char* home = std::getenv("KORVEL_HOME");
    const char* anio_texto = std::getenv(kAnioVar);
    const char* listo = std::getenv(kListoVar);
    if (!home || !anio_texto || !listo) GTEST_SKIP() << "run by Years/KilledEntries.*";
    ::alarm(120);  // never outlives its test
    const int anio = std::atoi(anio_texto);
    Escena e{fs::path(home)};
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
    ASSERT_TRUE(k.arranca());
    Persona p(k, user, anio);
    ASSERT_NO_FATAL_FAILURE(p.abre("CIE"));
    const auto type = [&](const char* sheet, const char* key, const std::string& text) { p.escribe(sheet, key, text); };
    ASSERT_NO_FATAL_FAILURE(type("Contribuyente", "PER_RFC", "AAA010101AAA"));
    ASSERT_NO_FATAL_FAILURE(type("Contribuyente", "PER_NOM", "CIE SA"));
    ASSERT_NO_FATAL_FAILURE(type("Contador", "PER_RFC", kContadorGuardado));
    ASSERT_NO_FATAL_FAILURE(type("Contador", "PER_NOM", "CONTADOR GUARDADO"));
    ASSERT_NO_FATAL_FAILURE(type("Contador", "DES_RFC", "DPA990101AB2"));
    ASSERT_NO_FATAL_FAILURE(type("Representante", "PER_RFC", kRepresentante));
    ASSERT_NO_FATAL_FAILURE(type("Representante", "PER_NOM", "MARIA LOPEZ"));
    ASSERT_NO_FATAL_FAILURE(type("Representante", "PER_DOM", kGuardada));
    p.guarda();
    ASSERT_NO_FATAL_FAILURE(type("Representante", "PER_DOM", kSinGuardar));
    ASSERT_NO_FATAL_FAILURE(type("Contador", "PER_RFC", kContadorNuevo));
    ASSERT_NO_FATAL_FAILURE(type("Contador", "PER_NOM", "CONTADOR NUEVO"));
    ASSERT_EQ(user.boxes().size(), 0u) << user.boxes().front().prompt;
    std::ofstream(listo) << "listo";
    for (;;) QTest::qWait(100);
}


// Runs the part above in a second process on the program folder of `e` and kills it once it has
// typed.
void typed_then_killed(Escena& e, int anio) {
    const fs::path listo = e.raiz() / "listo";
    fs::remove(listo);
    SegundoPrograma otro(e, anio, "KilledProgram.DISABLED_TypesPeopleSinceTheSaveAndWaits", kListoVar, listo.string());
    ASSERT_TRUE(otro.espera("listo"));
    otro.mata();
}


struct Caso {
    int anio;
    bool start;  // the next start puts back, else the next open of the workbook
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.anio << (c.start ? ", next start" : ", next open"); }

class KilledEntries : public ::testing::TestWithParam<Caso> {};

TEST_P(KilledEntries, are_put_back_as_the_last_save_left_them) {
    const Caso c = GetParam();
    Escena e;
    const std::string book = reportes_guardados(e, c.anio, {"CIE"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, c.anio);
    // The other program runs from here on: its start is over before the kill.
    ASSERT_NO_FATAL_FAILURE(typed_then_killed(e, c.anio));
    ASSERT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kSinGuardar) << "the entries reached the master database";
    ASSERT_EQ(held(master, kContadorNuevo, "C", "PER_NOM"), "CONTADOR NUEVO");

    common::gsEjercicio = std::to_string(c.anio);
    if (c.start) {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        EXPECT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kGuardada) << "put back by the start";
        EXPECT_EQ(held(master, kContadorNuevo, "C", "PER_NOM"), "(none)") << "typed since the save";
    }
    common::gsEjercicio = std::to_string(c.anio);

    // The package step opens the workbook (the next open), and its person tables come from the
    // master database.
    {
        common::BaseAbierta m(master, {.read_only = true});
        auto rs = m->open_recordset("SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'CIE'", db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        common::gsIdDictamen = rs.field(0).text_or_empty();
    }
    common::gsRutaPlano = e.ruta() + "PLANO/";
    fs::create_directories(common::gsRutaPlano);
    test_support::ScriptedInteraction user;
    package::clsGeneraDic dic;
    ASSERT_TRUE(dic.fnAbreExcel(book));
    xl::Workbook& wb = *dic.objExcelN().ExcApp->active_workbook();
    const int col = data::template_layout(c.anio, 1).value_column();
    EXPECT_EQ(wb.sheet("Representante").cells(row_of(c.anio, "Representante", "PER_DOM"), col).text(), kGuardada);
    EXPECT_EQ(wb.sheet("Contador").cells(row_of(c.anio, "Contador", "PER_RFC"), col).text(), kContadorGuardado);
    EXPECT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kGuardada) << "the master database as saved";
    EXPECT_EQ(held(master, kRepresentante, "R", "PER_NOM"), "MARIA LOPEZ");
    EXPECT_EQ(held(master, kContadorNuevo, "C", "PER_NOM"), "(none)");
    EXPECT_EQ(held(master, kContadorGuardado, "C", "PER_NOM"), "CONTADOR GUARDADO");
    ASSERT_TRUE(dic.SalvaEmpresa());
    ASSERT_TRUE(dic.SalvaDeMaster(common::gsRutaPlano, true)) << e.archivo("Korvel.Log");
    dic.fnCierraExcel(book);
    std::vector<std::string> columns;
    {
        common::BaseAbierta m(master, {.read_only = true});
        for (const auto& f : m->table_fields("PERSONA")) columns.push_back(f.name);
    }
    bool representative = false, accountant = false;
    for (const auto& line :
         package::fnLineasPlano(package::binary_files::lee_archivo(common::gsRutaPlano + "Persona.txt"))) {
        const auto fields = package::fnCamposPlano(line);
        EXPECT_TRUE(fields.empty() || fields[0] != kContadorNuevo) << "the accountant typed since the save";
        if (!fields.empty() && fields[0] == kContadorGuardado) accountant = true;
        if (fields.empty() || fields[0] != kRepresentante) continue;
        representative = true;
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
            if (columns[i] == "PER_DOM") {
                EXPECT_EQ(fields[i], kGuardada);
            }
        }
    }
    EXPECT_TRUE(representative) << "the representative in Persona.txt";
    EXPECT_TRUE(accountant) << "the saved accountant in Persona.txt";
    EXPECT_TRUE(fs::is_empty(e.programa() / "DiarioPersonas")) << "the journal went";
}

INSTANTIATE_TEST_SUITE_P(Years, KilledEntries,
                         ::testing::Values(Caso{2008, true}, Caso{2008, false}, Caso{2006, true}, Caso{2006, false}),
                         [](const auto& i) {
                             return std::to_string(i.param.anio) + (i.param.start ? "_next_start" : "_next_open");
                         });

// After a step that put a killed program's entries on CIE back: the master database holds what
// CIE last saved (`why` names the step), and so it does after the next start, with the journal gone.
void last_save_held(Escena& e, int anio, const std::string& master, const char* why) {
    EXPECT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kGuardada) << why;
    EXPECT_EQ(held(master, kContadorNuevo, "C", "PER_NOM"), "(none)") << "typed since the save";
    EXPECT_EQ(held(master, kContadorGuardado, "C", "PER_NOM"), "CONTADOR GUARDADO");
    {
        SegundoPrograma siguiente(e, anio, {"senal\ts3"});
        ASSERT_TRUE(siguiente.espera("s3"));
        ASSERT_TRUE(siguiente.termina());
    }
    EXPECT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kGuardada) << "after the next start";
    EXPECT_TRUE(fs::is_empty(e.programa() / "DiarioPersonas")) << "the journal went";
}

class DeletedReport : public ::testing::TestWithParam<int> {};

// A program killed with unsaved people on CIE; a program that ran meanwhile deletes CIE (menu
// 4); then the next start: the master database holds what CIE last saved throughout.
TEST_P(DeletedReport, a_killed_programs_entries_go_back_before_its_report_goes) {
    const int anio = GetParam();
    Escena e;
    const std::string book = reportes_guardados(e, anio, {"CIE"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, anio);
    common::gsEjercicio = std::to_string(anio);
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
    ASSERT_TRUE(k.arranca());
    ASSERT_NO_FATAL_FAILURE(typed_then_killed(e, anio));
    ASSERT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kSinGuardar) << "the entries reached the master database";

    Persona p(k, user, anio);
    ASSERT_NO_FATAL_FAILURE(p.borra("CIE"));
    EXPECT_FALSE(fs::exists(book));
    ASSERT_NO_FATAL_FAILURE(last_save_held(e, anio, master, "put back before the report went"));
    EXPECT_EQ(e.archivo("Korvel.Log").find("no es un diario"), std::string::npos) << e.archivo("Korvel.Log");
}

INSTANTIATE_TEST_SUITE_P(Years, DeletedReport, ::testing::Values(2008, 2006),
                         [](const auto& i) { return std::to_string(i.param); });

class RestoredReport : public ::testing::TestWithParam<int> {};

// CIE backed up; a program killed with unsaved people on CIE; a program that ran meanwhile
// restores CIE from the backup (menu 7); then the next start: the master database holds what
// CIE last saved throughout, and the restore's box tells of no person kept.
TEST_P(RestoredReport, a_killed_programs_entries_go_back_before_its_workbook_is_replaced) {
    const int anio = GetParam();
    Escena e;
    const std::string book = reportes_guardados(e, anio, {"CIE"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, anio);
    common::gsEjercicio = std::to_string(anio);
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
    ASSERT_TRUE(k.arranca());
    Persona p(k, user, anio);
    fs::create_directories(e.programa() / "resp");
    const std::string archivo = (e.programa() / "resp" / "CIE.kor").string();
    ASSERT_NO_FATAL_FAILURE(p.respalda("CIE", archivo));
    ASSERT_TRUE(fs::exists(archivo)) << e.archivo("Korvel.Log");
    ASSERT_NO_FATAL_FAILURE(typed_then_killed(e, anio));
    ASSERT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kSinGuardar) << "the entries reached the master database";

    const std::string caja = p.restaura(archivo);
    EXPECT_NE(caja.find("El dictamen se restauró exitosamente."), std::string::npos) << e.archivo("Korvel.Log");
    EXPECT_EQ(caja.find("se conserva"), std::string::npos) << caja;
    ASSERT_NO_FATAL_FAILURE(last_save_held(e, anio, master, "put back before the workbook was replaced"));
}

INSTANTIATE_TEST_SUITE_P(Years, RestoredReport, ::testing::Values(2008, 2006),
                         [](const auto& i) { return std::to_string(i.param); });

// The journals' folder made a link to a user's folder: the start leaves the user's files under
// their names and tells the user which folder it refused.
TEST(JournalsFolder, a_link_is_refused_by_the_start_and_named_to_the_user) {
    Escena e;
    e.instala();
    const fs::path mine = e.raiz() / "mis documentos";
    fs::create_directories(mine);
    std::ofstream(mine / "diario-Ab12Cd.txt") << "mis notas\n";
    std::ofstream(mine / "cartas.doc") << "una carta\n";
    const fs::path folder = e.programa() / "DiarioPersonas";
    fs::remove_all(folder);
    fs::create_directory_symlink(mine, folder);
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
    user.answer_message(vbOK, "DiarioPersonas es un enlace a otra carpeta");
    ASSERT_TRUE(k.arranca());
    EXPECT_EQ(user.pending(), 0u);
    EXPECT_TRUE(fs::is_regular_file(mine / "diario-Ab12Cd.txt"));
    EXPECT_TRUE(fs::is_regular_file(mine / "cartas.doc"));
    EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 2);
    EXPECT_NE(e.archivo("Korvel.Log").find("DiarioPersonas es un enlace"), std::string::npos) << e.archivo("Korvel.Log");
}

// ---- people that every report of the year shares ----
//
// The master database keeps one row per person and year, which every report naming that person
// shares. Each program below works through its own windows: this test program, and this test
// program run again as a second program that follows a script (a disabled test, its part).

constexpr const char* kContribuyente = "AAA010101AAA";
constexpr const char* kContador = "PEGJ7605101P8";

// The RFCs of the taxpayer, the accountant and the representative the reports share, typed.
void escribe_rfcs(Persona& p) {
    ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_RFC", kContribuyente));
    ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_RFC", kContador));
    ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_RFC", kRepresentante));
}

// The second program's part: starts the program on the folder of KORVEL_HOME and follows the
// script in the file its environment names, one step a line, fields parted by tabs: "abre"
// report, "escribe" sheet key text, "elige" sheet RFC (the line picked in the sheet's box),
// "elige_o_escribe" sheet RFC (picked when the box lists it, else typed),
// "guarda", "cierra_no" (Ctrl+W, the question about saving answered No), "respalda" report
// archive, "restaura" archive, "borra" report, "senal" name (makes that file beside the program
// folder), "espera" name (until that file is there), "fin" (waits to be killed), "sale" (ends
// the program), "acepta" text (the next message box, which holds the text, is answered OK),
// "cajas" file (from here on every message box is answered by `CajasPorRegla` and its text
// added to that file). A script whose first line is "sigue" is followed as it grows: at its end
// the program waits for the next line.
TEST(ScriptedProgram, DISABLED_FollowsItsScript) {
    const char* home = std::getenv("KORVEL_HOME");
    const char* anio_texto = std::getenv(kAnioVar);
    const char* guion = std::getenv(kGuionVar);
    if (!home || !anio_texto || !guion) GTEST_SKIP() << "run by SharedPeople.*";
    ::alarm(120);  // never outlives its test
    const int anio = std::atoi(anio_texto);
    Escena e{fs::path(home)};
    common::gsEjercicio = anio_texto;
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    CajasPorRegla reglas(user);
    InteractionScope boxes({&reglas, &user, &user, &user, &user, &user, ""});
    ASSERT_TRUE(k.arranca());
    Persona p(k, user, anio);
    // The script's lines, complete ones only: one written while it is read waits for its end.
    size_t leido = 0;
    bool sigue = false;
    const auto siguiente = [&](std::string& line) {
        for (;;) {
            std::ifstream in(guion, std::ios::binary);
            const std::string todo((std::istreambuf_iterator<char>(in)), {});
            const size_t nl = todo.find('\n', leido);
            if (nl != std::string::npos) {
                line = todo.substr(leido, nl - leido);
                leido = nl + 1;
                return true;
            }
            if (!sigue) {
                if (leido >= todo.size()) return false;
                line = todo.substr(leido);
                leido = todo.size();
                return true;
            }
            QTest::qWait(10);
        }
    };
    size_t answered = 0;
    for (std::string line; siguiente(line);) {
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f[0] == "sigue") sigue = true;
        if (f[0] == "abre") ASSERT_NO_FATAL_FAILURE(p.abre(f.at(1)));
        if (f[0] == "escribe") ASSERT_NO_FATAL_FAILURE(p.escribe(f.at(1), f.at(2), f.at(3)));
        if (f[0] == "elige") ASSERT_NO_FATAL_FAILURE(p.elige_en_caja(f.at(1), f.at(2)));
        if (f[0] == "elige_o_escribe") {
            const bool listed = p.en_caja(f.at(1), f.at(2));
            if (listed)
                ASSERT_NO_FATAL_FAILURE(p.elige_en_caja(f.at(1), f.at(2)));
            else
                ASSERT_NO_FATAL_FAILURE(p.escribe(f.at(1), "PER_RFC", f.at(2)));
            if (!reglas.archivo.empty())
                std::ofstream(reglas.archivo, std::ios::app) << (listed ? "[picked in the box]\n" : "[typed: the box does not list it]\n");
        }
        if (f[0] == "guarda") p.guarda();
        if (f[0] == "cierra_no") ASSERT_NO_FATAL_FAILURE(p.cierra_sin_guardar());
        if (f[0] == "respalda") ASSERT_NO_FATAL_FAILURE(p.respalda(f.at(1), f.at(2)));
        if (f[0] == "restaura") p.restaura(f.at(1));
        if (f[0] == "borra") ASSERT_NO_FATAL_FAILURE(p.borra(f.at(1)));
        if (f[0] == "senal") std::ofstream(e.raiz() / f.at(1)) << "listo";
        if (f[0] == "espera")
            while (!fs::exists(e.raiz() / f.at(1))) QTest::qWait(20);
        if (f[0] == "fin")
            for (;;) QTest::qWait(100);
        if (f[0] == "sale") break;
        if (f[0] == "acepta") {
            user.answer_message(vbOK, f.at(1));
            ++answered;
        }
        if (f[0] == "cajas") {
            reglas.archivo = (e.raiz() / f.at(1)).string();
            p.por_regla();
        }
        if (reglas.archivo.empty())
            ASSERT_EQ(user.boxes().size() + user.pending(), answered)
                << (user.boxes().empty() ? std::string() : user.boxes().back().prompt);
        else
            ASSERT_EQ(user.pending(), 0u) << line;
    }
}


struct Eleccion {
    int anio;
    bool guarda;  // the report that picked the person is saved, else closed unsaved
};

void PrintTo(const Eleccion& c, std::ostream* os) { *os << c.anio << (c.guarda ? ", saved" : ", not saved"); }

class PickedPerson : public ::testing::TestWithParam<Eleccion> {};

// Before 2008: a second program types a new taxpayer on ACME and is killed unsaved; meanwhile
// this program picks that taxpayer in a new report BETA's box. After the next start the taxpayer
// stays while BETA was saved with it (the package takes it from there), and goes when BETA was not.
TEST_P(PickedPerson, is_taken_as_one_typed) {
    const Eleccion c = GetParam();
    constexpr const char* kNueva = "NUE800101AB1";
    Escena e;
    reportes_guardados(e, c.anio, {"ACME"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, c.anio);
    common::gsEjercicio = std::to_string(c.anio);
    {
        SegundoPrograma otro(e, c.anio,
                             {"abre\tACME", std::string("escribe\tContribuyente\tPER_RFC\t") + kNueva,
                              "escribe\tContribuyente\tPER_NOM\tNUEVA SIN GUARDAR SA", "senal\ts0", "fin"});
        ASSERT_TRUE(otro.espera("s0"));
        ASSERT_EQ(held(master, kNueva, "E", "PER_NOM"), "NUEVA SIN GUARDAR SA");
        // BETA is made now: its box lists the people of the master database, the new one too.
        e.reporte_guardado("BETA", c.anio);
        ASSERT_FALSE(HasFailure());
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, c.anio);
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_NO_FATAL_FAILURE(p.elige_en_caja("Contribuyente", kNueva));
        EXPECT_EQ(p.muestra("Contribuyente", "PER_NOM"), "NUEVA SIN GUARDAR SA");
        if (c.guarda)
            ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        else
            ASSERT_NO_FATAL_FAILURE(p.cierra_sin_guardar());
        otro.mata();
    }
    {
        SegundoPrograma siguiente(e, c.anio, {"senal\ts1"});
        ASSERT_TRUE(siguiente.espera("s1"));
        ASSERT_TRUE(siguiente.termina());
    }
    if (c.guarda) {
        EXPECT_EQ(held(master, kNueva, "E", "PER_NOM"), "NUEVA SIN GUARDAR SA") << "BETA saved it";
    } else {
        EXPECT_EQ(held(master, kNueva, "E", "PER_NOM"), "(none)") << "no saved report holds it";
    }
}

INSTANTIATE_TEST_SUITE_P(Years, PickedPerson, ::testing::Values(Eleccion{2006, true}, Eleccion{2006, false}),
                         [](const auto& i) {
                             return std::to_string(i.param.anio) + (i.param.guarda ? "_saved" : "_not_saved");
                         });

class SharedPeople : public ::testing::TestWithParam<int> {};

// Reports ACME and BETA name one taxpayer and one accountant; GAMMA the same accountant.
TEST_P(SharedPeople, an_entry_writes_only_what_it_changed_and_puts_back_only_its_own) {
    const int anio = GetParam();
    Escena e;
    reportes_guardados(e, anio, {"ACME", "BETA", "GAMMA"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, anio);
    const auto contribuyente = [&](const char* column) { return held(master, kContribuyente, "E", column); };
    const auto contador = [&](const char* column) { return held(master, kContador, "C", column); };
    common::gsEjercicio = std::to_string(anio);
    {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, anio);

        // The people typed once, on ACME.
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_RFC", kContribuyente));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_NOM", "ACME SA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_DOM", "CALLE 1"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_RFC", kContador));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_NOM", "JUAN PEREZ GOMEZ"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_REG", "12345"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_COD", "64000"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_RFC", kRepresentante));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_NOM", "MARIA LOPEZ"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());

        // On BETA only the RFCs are typed: the sheets fill, and nothing is written over them.
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_NO_FATAL_FAILURE(escribe_rfcs(p));
        EXPECT_EQ(p.muestra("Representante", "PER_NOM"), "MARIA LOPEZ");
        EXPECT_EQ(p.muestra("Contador", "PER_NOM"), "JUAN PEREZ GOMEZ");
        EXPECT_EQ(p.muestra("Contador", "PER_REG"), "12345");
        EXPECT_EQ(p.muestra("Contribuyente", "PER_DOM"), "CALLE 1");
        EXPECT_EQ(contador("PER_NOM"), "JUAN PEREZ GOMEZ");
        EXPECT_EQ(contador("PER_EXT"), "12345");
        EXPECT_EQ(contador("PER_COD"), "64000");
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        EXPECT_EQ(contador("PER_NOM"), "JUAN PEREZ GOMEZ") << "after BETA's save";

        // ACME's street retyped; another program sets the taxpayer's telephone on BETA and
        // saves; ACME's taxpayer name typed again: the telephone stands, and after "No".
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_DOM", "CALLE 2"));
        {
            // BETA's sheet shows ACME's unsaved street, which the master database holds meanwhile.
            SegundoPrograma otro(e, anio,
                                 {"acepta\tOtro dictamen que comparte personas", "abre\tBETA",
                                  "escribe\tContribuyente\tPER_TEL\t8112345678", "guarda", "senal\ts0"});
            ASSERT_TRUE(otro.espera("s0"));
            ASSERT_TRUE(otro.termina());
        }
        ASSERT_EQ(contribuyente("PER_TEL"), "8112345678");
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_NOM", "ACME SA"));
        EXPECT_EQ(contribuyente("PER_TEL"), "8112345678") << "after the entry";
        ASSERT_NO_FATAL_FAILURE(p.cierra_sin_guardar());
        EXPECT_EQ(contribuyente("PER_TEL"), "8112345678") << "after No";
        EXPECT_EQ(contribuyente("PER_DOM"), "CALLE 1") << "ACME's own entry goes back";

        // The second program this time has BETA open: it retypes the street and changes the
        // accountant's name, unsaved; meanwhile this program sets the telephone on ACME and
        // saves; the second program types the taxpayer's name again, and is killed.
        SegundoPrograma otro(e, anio,
                             {"acepta\tOtro dictamen que comparte personas", "abre\tBETA",
                              "escribe\tContribuyente\tPER_DOM\tCALLE 3",
                              "escribe\tContador\tPER_NOM\tJUAN CAMBIADO", "senal\ts1", "espera\tp1",
                              "escribe\tContribuyente\tPER_NOM\tACME SA", "senal\ts2", "fin"});
        ASSERT_TRUE(otro.espera("s1"));
        ASSERT_EQ(contador("PER_NOM"), "JUAN CAMBIADO");
        // ACME's saved sheets predate BETA's telephone: the open shows it and says so.
        user.answer_message(vbOK, "Otro dictamen que comparte personas con este cambió sus datos");
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        EXPECT_EQ(p.muestra("Contribuyente", "PER_TEL"), "8112345678");
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_TEL", "5550001111"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        otro.senal("p1");
        ASSERT_TRUE(otro.espera("s2"));
        EXPECT_EQ(contribuyente("PER_TEL"), "5550001111") << "after the other program's entry";
        // This program types the accountant's name on GAMMA over the other's unsaved one.
        ASSERT_NO_FATAL_FAILURE(p.abre("GAMMA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_RFC", kContador));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_NOM", "JUAN OTRO"));
        otro.mata();
        {
            // The next start puts back what the killed program left.
            SegundoPrograma siguiente(e, anio, {"senal\ts3"});
            ASSERT_TRUE(siguiente.espera("s3"));
            ASSERT_TRUE(siguiente.termina());
        }
        EXPECT_EQ(contribuyente("PER_TEL"), "5550001111") << "after a kill and the next start";
        EXPECT_EQ(contribuyente("PER_DOM"), "CALLE 1") << "the killed program's entry goes back";
        EXPECT_EQ(contador("PER_NOM"), "JUAN OTRO") << "this program's entry stands while it is open";
        ASSERT_NO_FATAL_FAILURE(p.cierra_sin_guardar());
        EXPECT_EQ(contador("PER_NOM"), "JUAN PEREZ GOMEZ") << "as last saved, never the killed program's";
    }
    EXPECT_TRUE(fs::is_empty(e.programa() / "DiarioPersonas")) << "every journal went";
    auto people = packaged_people(e, anio, "BETA");
    EXPECT_EQ(people[kContador]["PER_NOM"], "JUAN PEREZ GOMEZ");
    EXPECT_EQ(people[kContador]["PER_EXT"], "12345");
    EXPECT_EQ(people[kContribuyente]["PER_TEL"], "5550001111");
    EXPECT_EQ(people[kContribuyente]["PER_DOM"], "CALLE 1");
    people = packaged_people(e, anio, "ACME");
    EXPECT_EQ(people[kContador]["PER_NOM"], "JUAN PEREZ GOMEZ");
    EXPECT_EQ(people[kContador]["PER_EXT"], "12345");
}


// ACME and BETA share the accountant and the firm; BETA gives the accountant another firm and
// street. ACME's package is refused while its saved sheets show the old ones, naming each field;
// opened again, ACME shows what the master database holds and says which fields changed; saved,
// its package carries what its sheets show.
TEST_P(SharedPeople, another_reports_change_is_told_and_the_package_carries_what_the_sheets_show) {
    const int anio = GetParam();
    Escena e;
    reportes_guardados(e, anio, {"ACME", "BETA"});
    ASSERT_FALSE(HasFailure());
    common::gsEjercicio = std::to_string(anio);
    {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, anio);
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        ASSERT_NO_FATAL_FAILURE(escribe_rfcs(p));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_NOM", "ACME SA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_NOM", "JUAN PEREZ GOMEZ"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_DOM", "CALLE DE ACME"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "DES_RFC", "DPA990101AB2"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "DES_NOM", "DESPACHO DE ACME"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_NOM", "MARIA LOPEZ"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_NO_FATAL_FAILURE(escribe_rfcs(p));
        EXPECT_EQ(p.muestra("Contador", "DES_NOM"), "DESPACHO DE ACME") << "the shared firm fills BETA's sheet";
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "DES_RFC", "OTR990101AB2"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "DES_NOM", "DESPACHO DE BETA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_DOM", "CALLE DE BETA"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_EQ(user.boxes().size(), 0u) << user.boxes().front().prompt;

        // ACME's saved sheets still show DPA990101AB2: its package is refused, naming each field.
        user.answer_message(vbOK, "Otro dictamen que comparte personas con este cambió sus datos");
        EXPECT_FALSE(package_of(e, anio, "ACME"));
        ASSERT_EQ(user.boxes().size(), 1u) << "one refusal, one box";
        const std::string refused = user.boxes()[0].prompt;
        for (const char* named : {"\"OTR990101AB2\"", "\"DESPACHO DE BETA\"", "\"CALLE DE BETA\"",
                                  "\"DPA990101AB2\"", "\"DESPACHO DE ACME\"", "\"CALLE DE ACME\""})
            EXPECT_NE(refused.find(named), std::string::npos) << named << " in: " << refused;
        EXPECT_EQ(refused.find("Contribuyente,"), std::string::npos) << "only the fields that differ: " << refused;
        EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
        EXPECT_FALSE(fs::exists(common::gsRutaPlano + "Persona.txt")) << "nothing written";

        // Opened again, ACME shows what the master database holds and names what changed, once.
        user.answer_message(vbOK, "Otro dictamen que comparte personas con este cambió sus datos");
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        ASSERT_EQ(user.boxes().size(), 2u);
        const std::string told = user.boxes()[1].prompt;
        for (const char* named : {"\"OTR990101AB2\"", "\"DESPACHO DE BETA\"", "\"CALLE DE BETA\""})
            EXPECT_NE(told.find(named), std::string::npos) << named << " in: " << told;
        EXPECT_EQ(p.muestra("Contador", "DES_RFC"), "OTR990101AB2");
        EXPECT_EQ(p.muestra("Contador", "DES_NOM"), "DESPACHO DE BETA");
        EXPECT_EQ(p.muestra("Contador", "PER_DOM"), "CALLE DE BETA");
        EXPECT_EQ(p.muestra("Contador", "PER_NOM"), "JUAN PEREZ GOMEZ");
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_EQ(user.boxes().size(), 2u) << user.boxes().back().prompt;
    }
    test_support::ScriptedInteraction user;
    ASSERT_TRUE(package_of(e, anio, "ACME")) << e.archivo("Korvel.Log");
    EXPECT_EQ(user.boxes().size(), 0u);
    // The package's people are ACME's sheets, field by field.
    const std::string master = master_of(e, anio);
    auto people = records_of(master, "PERSONA", "Persona.txt");
    const auto accountant = shown_on(e, anio, "ACME", "Contador");
    ASSERT_EQ(people.count(kContador), 1u);
    for (const char* field : {"PER_RFC", "PER_NOM", "PER_DOM"})
        EXPECT_EQ(people[kContador][field], accountant.at(field)) << field;
    EXPECT_EQ(people[kContador]["DES_DES"], accountant.at("DES_RFC"));
    EXPECT_EQ(accountant.at("DES_RFC"), "OTR990101AB2");
    auto firms = records_of(master, "DESPACHO", "Despacho.txt");
    ASSERT_EQ(firms.size(), 1u);
    for (const char* field : {"DES_RFC", "DES_NOM"})
        EXPECT_EQ(firms.begin()->second[field], accountant.at(field)) << field;
}

// ACME and BETA share the accountant. A second program types the accountant's street on ACME
// and keeps it unsaved. BETA opened here is told that the street is another report's unsaved
// value, not a change saved since; BETA saved with it is refused at its package in one box that
// names the field. Once the second program is killed and a start puts the street back, BETA is
// refused as changed since its save; opened and saved, its package carries the saved street.
TEST_P(SharedPeople, a_value_another_program_holds_unsaved_is_told_as_such_and_never_signed) {
    const int anio = GetParam();
    Escena e;
    reportes_guardados(e, anio, {"ACME", "BETA"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, anio);
    constexpr const char* kSinGuardarOtro = "CALLE QUE P1 NO GUARDA";
    common::gsEjercicio = std::to_string(anio);
    {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, anio);
        ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
        ASSERT_NO_FATAL_FAILURE(escribe_rfcs(p));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_NOM", "ACME SA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_NOM", "JUAN PEREZ GOMEZ"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_DOM", "CALLE DE ACME"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_NOM", "MARIA LOPEZ"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_NO_FATAL_FAILURE(escribe_rfcs(p));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_EQ(user.boxes().size(), 0u) << user.boxes().front().prompt;

        SegundoPrograma otro(e, anio,
                             {"abre\tACME", std::string("escribe\tContador\tPER_DOM\t") + kSinGuardarOtro,
                              "senal\ts0", "fin"});
        ASSERT_TRUE(otro.espera("s0"));
        user.answer_message(vbOK, "tiene datos sin guardar");
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_EQ(user.boxes().size(), 1u);
        const std::string told = user.boxes()[0].prompt;
        EXPECT_NE(told.find(kSinGuardarOtro), std::string::npos) << told;
        EXPECT_EQ(told.find("después de que este se guardó"), std::string::npos) << "not a saved change: " << told;
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());

        user.answer_message(vbOK, "tiene datos sin guardar");
        EXPECT_FALSE(package_of(e, anio, "BETA"));
        ASSERT_EQ(user.boxes().size(), 2u) << "one refusal, one box: " << user.boxes().back().prompt;
        const std::string refused = user.boxes()[1].prompt;
        EXPECT_NE(refused.find(kSinGuardarOtro), std::string::npos) << refused;
        EXPECT_NE(refused.find("Contador, celda"), std::string::npos) << refused;
        EXPECT_FALSE(fs::exists(common::gsRutaPlano + "Persona.txt")) << "nothing written";
        otro.mata();
    }
    {
        SegundoPrograma siguiente(e, anio, {"senal\ts1"});
        ASSERT_TRUE(siguiente.espera("s1"));
        ASSERT_TRUE(siguiente.termina());
    }
    EXPECT_EQ(held(master, kContador, "C", "PER_DOM"), "CALLE DE ACME") << "put back by the start";
    {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, anio);
        user.answer_message(vbOK, "Otro dictamen que comparte personas con este cambió sus datos");
        EXPECT_FALSE(package_of(e, anio, "BETA")) << "its sheets still show the unsaved street";
        user.answer_message(vbOK, "Otro dictamen que comparte personas con este cambió sus datos");
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        EXPECT_EQ(p.muestra("Contador", "PER_DOM"), "CALLE DE ACME");
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        ASSERT_TRUE(package_of(e, anio, "BETA")) << e.archivo("Korvel.Log");
        EXPECT_EQ(user.boxes().size(), 2u) << user.boxes().back().prompt;
    }
    auto people = records_of(master, "PERSONA", "Persona.txt");
    ASSERT_EQ(people.count(kContador), 1u);
    EXPECT_EQ(people[kContador]["PER_DOM"], "CALLE DE ACME");
}

INSTANTIATE_TEST_SUITE_P(Years, SharedPeople, ::testing::Values(2008, 2006),
                         [](const auto& i) { return std::to_string(i.param); });

// The database of report `nombre` as an older installation's diskette carries it, made from the
// program folder's master database as it stands now and handed to the user in `carpeta`, outside
// the program folder: the report's general tables stating the year, its register row naming the
// taxpayer, the accountant and the representative `rfcs` (as a package or a backup writes them),
// and the people and the firm the master database holds. Its path.
std::string base_de_disco_entregada(Escena& e, int anio, const std::string& nombre,
                                    const std::array<std::string, 3>& rfcs, const fs::path& carpeta) {
    fs::create_directories(carpeta);
    const std::string base = (carpeta / common::disk_package_name(std::to_string(anio))).string();
    common::schema::crea_base_dictamen(base, anio);
    {
        common::BaseAbierta b(base);
        b->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
                   std::vector<Variant>{Variant(std::to_string(anio).substr(2))});
        for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO"}) b->drop_table(t);
        b.close();
    }
    // Copied as the diskette routine copies them: through the master database's connection (which
    // only reads the master database), the diskette's header open meanwhile.
    common::pfProtegeBase(base, 1);
    {
        common::BaseAbierta m(master_of(e, anio));
        const std::string en = " IN " + db::quote_jet_text(base);
        m->execute("SELECT Empresa.* INTO Empresa" + en + " FROM Empresa WHERE EMP_NCORTO = ?",
                   std::vector<Variant>{Variant(nombre)});
        m->execute("SELECT Persona.* INTO Persona" + en + " FROM Persona");
        m->execute("SELECT Despacho.* INTO Despacho" + en + " FROM Despacho");
    }
    common::pfProtegeBase(base, 0);
    common::BaseAbierta b(base);
    b->execute("UPDATE Empresa SET PER_RFC = ?, PER_RFC2 = ?, PER_RFC3 = ?",
               std::vector<Variant>{Variant(rfcs[0]), Variant(rfcs[1]), Variant(rfcs[2])});
    return base;
}

class RestoredFromDiskette : public ::testing::TestWithParam<int> {};

// CIE saved with its people, and its database handed to the user on an older diskette; a second
// program types more people on CIE and is killed; this program, which ran meanwhile, restores CIE
// from that database (menu 8); then the next start. The killed program's entries go back before
// the workbook is rebuilt: the restore's box tells of no person kept, the master database holds
// what CIE last saved throughout, and CIE's package carries it.
TEST_P(RestoredFromDiskette, a_killed_programs_entries_go_back_before_its_workbook_is_rebuilt) {
    const int anio = GetParam();
    Escena e;
    reportes_guardados(e, anio, {"CIE"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, anio);
    common::gsEjercicio = std::to_string(anio);
    ProgramaKorvel k(Escena::compilados().string());
    test_support::ScriptedInteraction user;
    InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
    ASSERT_TRUE(k.arranca());
    std::string base;
    {
        const std::string rep = std::string("escribe\tRepresentante\t");
        SegundoPrograma otro(
            e, anio,
            {"abre\tCIE", "escribe\tContribuyente\tPER_RFC\tAAA010101AAA", "escribe\tContribuyente\tPER_NOM\tCIE SA",
             std::string("escribe\tContador\tPER_RFC\t") + kContadorGuardado,
             "escribe\tContador\tPER_NOM\tCONTADOR GUARDADO", "escribe\tContador\tDES_RFC\tDPA990101AB2",
             rep + "PER_RFC\t" + kRepresentante, rep + "PER_NOM\tMARIA LOPEZ", rep + "PER_DOM\t" + kGuardada, "guarda",
             "senal\ts0", "espera\ts1", rep + "PER_DOM\t" + kSinGuardar,
             std::string("escribe\tContador\tPER_RFC\t") + kContadorNuevo, "escribe\tContador\tPER_NOM\tCONTADOR NUEVO",
             "senal\ts2", "fin"});
        ASSERT_TRUE(otro.espera("s0"));
        base = base_de_disco_entregada(e, anio, "CIE", {"AAA010101AAA", kContadorGuardado, kRepresentante},
                                       e.raiz() / "disco");
        otro.senal("s1");
        ASSERT_TRUE(otro.espera("s2"));
        otro.mata();
    }
    ASSERT_EQ(held(master, kRepresentante, "R", "PER_DOM"), kSinGuardar) << "the entries reached the master database";
    ASSERT_EQ(held(master, kContadorNuevo, "C", "PER_NOM"), "CONTADOR NUEVO");

    // "8. Restaurar Dictamen de Korvel (.mdb)", the diskette's database chosen in the open dialog.
    user.answer_open_file(base).answer_message(vbOK, "El dictamen se restauró correctamente.");
    QTest::mouseClick(k.ventana().findChild<QLabel*>("lblMenu_7"), Qt::LeftButton);
    ASSERT_EQ(user.pending(), 0u) << e.archivo("Korvel.Log");
    ASSERT_FALSE(user.boxes().empty());
    const std::string caja = user.boxes().back().prompt;
    EXPECT_NE(caja.find("El dictamen se restauró correctamente."), std::string::npos) << caja;
    EXPECT_EQ(caja.find("se conserva"), std::string::npos) << caja;
    // The restored report, shown to the user, is read and closed.
    xl::window::WorkbookWindow* w = shown_workbook_window();
    ASSERT_TRUE(w) << "the restored report is shown\n" << e.archivo("Korvel.Log");
    const int col = data::template_layout(anio, 1).value_column();
    EXPECT_EQ(
        w->controller().workbook()->sheet("Representante").cells(row_of(anio, "Representante", "PER_DOM"), col).text(),
        kGuardada);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->grid(), Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(shown_workbook_window());
    ASSERT_NO_FATAL_FAILURE(last_save_held(e, anio, master, "put back before the workbook was rebuilt"));

    ASSERT_TRUE(package_of(e, anio, "CIE")) << e.archivo("Korvel.Log");
    auto people = records_of(master, "PERSONA", "Persona.txt");
    ASSERT_EQ(people.count(kRepresentante), 1u);
    EXPECT_EQ(people[kRepresentante]["PER_DOM"], kGuardada);
    EXPECT_EQ(people[kRepresentante]["PER_NOM"], "MARIA LOPEZ");
    EXPECT_EQ(people.count(kContadorNuevo), 0u) << "the accountant typed since the save";
    EXPECT_EQ(people.count(kContadorGuardado), 1u);
}

INSTANTIATE_TEST_SUITE_P(Years, RestoredFromDiskette, ::testing::Values(2008, 2006),
                         [](const auto& i) { return std::to_string(i.param); });

// A taxpayer typed new and unsaved on ACME, whom BETA takes (its sheet fills from the row) and
// saves; then ACME's program answers "No", or is killed and the next start puts its journal
// back: the row stays, and BETA's package carries what BETA's sheet shows.
struct Toma {
    int anio;
    bool kill;
};

void PrintTo(const Toma& c, std::ostream* os) { *os << c.anio << (c.kill ? ", killed" : ", No"); }

class TakenRow : public ::testing::TestWithParam<Toma> {};

TEST_P(TakenRow, stays_under_the_report_that_took_it_and_saved) {
    const Toma c = GetParam();
    constexpr const char* kNuevo = "NUE010101AAA";
    constexpr const char* kNombre = "NUEVA SIN GUARDAR SA";
    Escena e;
    reportes_guardados(e, c.anio, {"ACME", "BETA"});
    ASSERT_FALSE(HasFailure());
    const std::string master = master_of(e, c.anio);
    common::gsEjercicio = std::to_string(c.anio);
    const std::string rfc = std::string("escribe\tContribuyente\tPER_RFC\t") + kNuevo;
    {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        Persona p(k, user, c.anio);
        // BETA's accountant and representative, which a package before 2007 needs, saved first.
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_RFC", kContador));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Contador", "PER_NOM", "JUAN PEREZ GOMEZ"));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_RFC", kRepresentante));
        ASSERT_NO_FATAL_FAILURE(p.escribe("Representante", "PER_NOM", "MARIA LOPEZ"));
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
        if (!c.kill) {
            ASSERT_NO_FATAL_FAILURE(p.abre("ACME"));
            ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_RFC", kNuevo));
            ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_NOM", kNombre));
            {
                SegundoPrograma otro(e, c.anio, {"abre\tBETA", rfc, "guarda", "senal\ts0"});
                ASSERT_TRUE(otro.espera("s0"));
                ASSERT_TRUE(otro.termina());
            }
            ASSERT_NO_FATAL_FAILURE(p.cierra_sin_guardar());
        } else {
            SegundoPrograma otro(e, c.anio,
                                 {"abre\tACME", rfc, std::string("escribe\tContribuyente\tPER_NOM\t") + kNombre,
                                  "senal\ts0", "fin"});
            ASSERT_TRUE(otro.espera("s0"));
            ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
            ASSERT_NO_FATAL_FAILURE(p.escribe("Contribuyente", "PER_RFC", kNuevo));
            EXPECT_EQ(p.muestra("Contribuyente", "PER_NOM"), kNombre) << "the sheet fills from the row";
            ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
            otro.mata();
            SegundoPrograma siguiente(e, c.anio, {"senal\ts3"});
            ASSERT_TRUE(siguiente.espera("s3"));
            ASSERT_TRUE(siguiente.termina());
        }
        EXPECT_EQ(held(master, kNuevo, "E", "PER_NOM"), kNombre) << "the row BETA saved stays";
        // BETA opened again shows the taxpayer it saved.
        ASSERT_NO_FATAL_FAILURE(p.abre("BETA"));
        EXPECT_EQ(p.muestra("Contribuyente", "PER_RFC"), kNuevo);
        EXPECT_EQ(p.muestra("Contribuyente", "PER_NOM"), kNombre);
        ASSERT_NO_FATAL_FAILURE(p.cierra_guardado());
    }
    auto people = packaged_people(e, c.anio, "BETA");
    EXPECT_EQ(people[kNuevo]["PER_NOM"], kNombre) << "BETA's package, as its sheet";
}

INSTANTIATE_TEST_SUITE_P(Years, TakenRow,
                         ::testing::Values(Toma{2008, false}, Toma{2008, true}, Toma{2006, false}, Toma{2006, true}),
                         [](const auto& i) { return std::to_string(i.param.anio) + (i.param.kill ? "_killed" : "_No"); });

}  // namespace
}  // namespace korvel::ui
