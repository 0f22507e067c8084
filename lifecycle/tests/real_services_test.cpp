// Restore from a report database and conversion with the real workbook engine building the
// workbook (the report object still faked).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/annex_columns.h"
#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/schema.h"
#include "common/text_utils.h"
#include "data/macros.h"
#include "data/person_journal.h"
#include "data/person_sheets.h"
#include "lifecycle/archive_members.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/engine_services.h"
#include "lifecycle/files.h"
#include "lifecycle/program_services.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/staged_checks.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "testing/at_once.h"
#include "testing/full_disk.h"
#include "testing/kill_rounds.h"
#include "workbook/annex_keys.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::rows;
using testing::run_sql;
using testing::Scene;

// The engine's part real, the rest doing nothing.
class EngineOnlyServices final : public EngineServices {
public:
    using EngineServices::EngineServices;
    void fnDespExc(const std::string&, const std::string&, bool, bool) override {}
    void SalvaDeMaster(const std::string&, bool) override {}
    bool fnAbreExcel(const std::string&) override { return true; }
    void fnCierraExcel(const std::string&) override {}
    void ActualizaRFCContador(const std::string&, int32_t) override {}
    void GuardaDespacho(const std::string&) override {}
    bool GuardaDicConver(const std::string&, int16_t, const std::string&) override { return true; }
    std::string pfCargaDePlanoConver(const std::string&, std::string& carpeta, int16_t) override {
        if (carga_plano) carga_plano();
        return carpeta;
    }
    std::function<void()> carga_plano;
    void show_progress() override {}
    void hide_submission_window() override {}
};

std::shared_ptr<xl::Workbook> libro_abierto(const std::string& nombre) {
    for (const auto& app : xl::Application::instances())
        for (int i = 1; i <= app->workbooks().count(); ++i)
            if (app->workbooks().item(i)->name() == nombre) return app->workbooks().item(i);
    return nullptr;
}

// True when a cell of sheet `hoja` of `wb` shows `texto`.
bool muestra(xl::Workbook& wb, const std::string& hoja, const std::string& texto) {
    xl::Worksheet& h = wb.sheet(hoja);
    bool hallado = false;
    h.for_each_cell([&](int32_t r, int32_t c) { hallado = hallado || h.cells(r, c).text() == texto; });
    return hallado;
}

// A report restored from its database by the real engine, whose people this installation does
// not know yet: the workbook shows them, from 2008 through the engine's own fill, before through
// the template's box, though the master database takes them only once the report stands.
class RestoreWithEngine : public ::testing::TestWithParam<int> {};

TEST_P(RestoreWithEngine, the_restored_report_gets_its_workbook_rebuilt_by_the_engine_with_its_people) {
    const int anio = GetParam();
    const std::string Y = std::to_string(anio);
    Scene e({anio}, Y);
    data::register_template_macros();
    workbook::clsExcelN motor;
    EngineOnlyServices services(motor);
    ReportServicesScope scope(services);
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    testing::small_report_database(fuente, anio, "ACME", "ABC010101AB1", "Acme SA");
    run_sql(fuente, "UPDATE PERSONA SET PER_TPO = 'E'");
    e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    const std::string libro = e.program() + "Bases" + Y.substr(2) + "/ACME.xls";
    EXPECT_TRUE(fs::exists(libro));
    auto wb = libro_abierto("ACME.xls");
    ASSERT_TRUE(wb) << "the rebuilt workbook is left open for the user";
    EXPECT_GT(wb->sheet_count(), 5);
    EXPECT_TRUE(muestra(*wb, "Contribuyente", "Acme SA"));
    // The workbook names the program folder, whatever folder it was built from.
    EXPECT_EQ(wb->sheet("Contribuyente").cells(4, 8).text(), common::fnRutaAplicacion());
    const std::string master = e.program() + data::master_file(anio);
    EXPECT_EQ(rows(master, "SELECT EMP_ID, EMP_NCORTO FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"1", "ACME"}}));
    EXPECT_EQ(rows(master, "SELECT PER_NOM FROM PERSONA"), (std::vector<std::vector<std::string>>{{"Acme SA"}}));
    for (const auto& app : xl::Application::instances()) app->quit();
}

INSTANTIATE_TEST_SUITE_P(Anios, RestoreWithEngine, ::testing::Values(2008, 2005));

// Report ACME (number 3) of 2007 with its taxpayer, ready to be converted into 2008 by the real
// engine; the conversion package loads as a bare 2007 report database.
class ConversionWithEngine : public ::testing::Test {
protected:
    ConversionWithEngine() {
        testing::register_row(e.program() + "Master07.mdb",
                              {"3", "TAX010101TT1", "CON010101CC1", " ", "1", viejo, "~", "~", "~", "~", "ACME", "~", "~"});
        run_sql(e.program() + "Master07.mdb",
                "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'E', '3')");
        common::schema::crea_base_dictamen(viejo + "0003.mdb", 2007);
        services.carga_plano = [this] {
            const std::string t = e.carpeta("dePlano") + "9999.mdb";
            fs::remove(t);
            common::schema::crea_base_dictamen(t, 2007);
        };
    }

    Scene e{std::vector<int>{2007, 2008}, "2007"};
    bool macros_ = (data::register_template_macros(), true);
    workbook::clsExcelN motor;
    EngineOnlyServices services{motor};
    ReportServicesScope scope{services};
    const std::string viejo = e.carpeta("Bases07");
};

TEST_F(ConversionWithEngine, the_converted_report_gets_its_workbook_of_the_new_year) {
    e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
    std::string ruta = viejo + "0003.mdb";
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, viejo, "ACME.xls"), 0) << e.log();
    EXPECT_TRUE(fs::exists(e.program() + "Bases08/NUEVO.xls"));
    EXPECT_TRUE(libro_abierto("NUEVO.xls"));
    EXPECT_EQ(common::gsEjercicio, "2008");
    for (const auto& app : xl::Application::instances()) app->quit();
}

// The person's name the workbook at `libro` shows on its person sheet `hoja` ("" when none of
// the names `nombres` is there).
std::string nombre_en_libro(const std::string& libro, const std::vector<std::string>& nombres,
                            const std::string& hoja = "Contribuyente") {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(libro);
    std::string hallado;
    xl::Worksheet& h = wb->sheet(hoja);
    for (int r = 1; r <= 80 && hallado.empty(); ++r)
        for (int c = 1; c <= 10 && hallado.empty(); ++c)
            for (const auto& n : nombres)
                if (h.cells(r, c).text() == n) hallado = n;
    app->quit();
    return hallado;
}

void cierra_libros() {
    for (const auto& app : xl::Application::instances()) app->quit();
}

// The database of report ACME (number 2) of `anio` and type `tipo`, as a user picks it for a
// restore: its register row, general data and its taxpayer, accountant and representative.
std::string base_de_acme(Scene& e, int anio, int16_t tipo) {
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    common::schema::crea_base_dictamen(fuente, anio);
    run_sql(fuente, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
            {Variant(std::to_string(anio).substr(2))});
    run_sql(fuente,
            "INSERT INTO EMPRESA VALUES (2, 'ABC010101AB1', 'CON010101CC1', 'REP010101RR1', ?, '/lejos/', Null, "
            "Null, Null, Null, 'ACME', Null, 0)",
            {Variant(tipo)});
    run_sql(fuente,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT) VALUES ('ABC010101AB1', '', 'Acme', "
            "'E', '6')");
    run_sql(fuente, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', '', 'Con', 'C')");
    run_sql(fuente, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('REP010101RR1', '', 'Rep', 'R')");
    return fuente;
}

// The real report object and engine behind the program's services, over a scene of 2008.
class BackupWithReportObject : public ::testing::Test {
protected:
    BackupWithReportObject() { data::register_template_macros(); }
    // Report ACME installed from its database: registered as 1, workbook Bases08/ACME.xls,
    // which is returned.
    std::string instala_acme() {
        e.user.answer_open_file(base_de_acme(e, 2008, 1)).answer_message(vbOK, "restauró correctamente");
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
        cierra_libros();
        return e.program() + "Bases08/ACME.xls";
    }

    // Backs report ACME up into program folder + "resp.kor" as another installation would
    // have: its workbook names that installation's folder in Contribuyente H4.
    void respaldo_de_otra_instalacion(const std::string& libro) {
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(libro);
            xl::Worksheet& hoja = wb->sheet("Contribuyente");
            hoja.unprotect(common::worksheet_password());
            hoja.cells(4, 8).set_value(Variant(std::string("/otra/instalacion/")));
            hoja.protect(common::worksheet_password());
            wb->save();
            app->quit();
        }
        std::string mensaje;
        ASSERT_EQ(pfRespaldaDictamen(e.program() + "Bases08/", "ACME", "", e.program() + "resp", mensaje), 0)
            << mensaje << e.log();
        cierra_libros();
    }

    Scene e{{2008}, "2008"};
    workbook::clsExcelN motor;
    package::clsGeneraDic dic;
    ProgramServices services{dic, motor, {}, {}};
    ReportServicesScope scope{services};
};

TEST_F(BackupWithReportObject, a_rebuilt_report_is_backed_up_and_restored_through_the_real_report_object) {
    instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje << e.log();
    EXPECT_FALSE(fs::exists(carpeta + "Empresa.txt"));

    // Restored on another installation of the same year.
    fs::remove_all(carpeta);
    run_sql(e.program() + "Master08.mdb", "DELETE FROM EMPRESA");
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string destino;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), 0) << e.log();
    EXPECT_TRUE(fs::exists(destino + "ACME.xls")) << "the workbook keeps its name's case";
    EXPECT_TRUE(fs::exists(destino + "0001.mdb"));
    // (The RFCs were refreshed from the workbook by the backup.)
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID, EMP_RUTA, EMP_NCORTO FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"1", destino, "ACME"}}));
    for (const auto& app : xl::Application::instances()) app->quit();

    // The same archive as the old platform wrote it, its workbook a binary file: the engine
    // rebuilds the workbook from the restored database, a whole report of its year and type.
    const std::string src = e.carpeta("binario");
    zip::extract_all(e.program() + "resp.kor", src);
    std::vector<fs::path> miembros;
    std::string base_del_respaldo;
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        if (!f.is_regular_file()) continue;
        miembros.push_back(f.path());
        if (f.path().filename() == "0001.mdb") base_del_respaldo = f.path().string();
        if (f.path().filename() == "ACME.xls")
            std::ofstream(f.path(), std::ios::binary) << testing::old_platform_workbook();
    }
    zip::write_archive(e.program() + "viejo.kor", miembros, zip::Paths::Keep);
    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "se restauró exitosamente");
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", destino, "", ""), 0) << e.log();
    for (const auto& app : xl::Application::instances()) app->quit();
    EXPECT_EQ(revisa_libro(destino + "ACME.xls", "2008", 1), "");
    EXPECT_EQ(rows(destino + "0001.mdb", "SELECT * FROM cuantitativos"),
              rows(base_del_respaldo, "SELECT * FROM cuantitativos"));
}

// What the person sheet `hoja` of the workbook at `libro` shows for the field `campo` (column F
// names it).
std::string en_la_hoja(const std::string& libro, const std::string& hoja, const std::string& campo) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(common::resolve_path(libro));
    xl::Worksheet& h = wb->sheet(hoja);
    std::string valor = "(no row)";
    for (int r = 1; r <= 60; ++r)
        if (h.cells(r, 6).text() == campo) valor = h.cells(r, 3).text();
    app->quit();
    return valor;
}

// The people a restore brings follow one rule on both roads, a backup archive and a report
// database: a person this installation already holds keeps its record here, which every report
// of the year that names it packages; the closing message says who kept which values, and the
// restored workbook's person sheet shows what the master database holds, as the package does.
TEST_F(BackupWithReportObject, both_restores_keep_the_installations_people_and_say_which) {
    instala_acme();
    const std::string carpeta = e.program() + "Bases08/", master = e.program() + "Master08.mdb";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje << e.log();
    cierra_libros();
    // The report database's copy of the representative carries the version of the program that
    // saved it, and a change mark: neither is the person's data, and neither is named.
    run_sql(e.carpeta("fuente") + "0002.mdb",
            "UPDATE PERSONA SET PER_DES = '2008.1.4', PER_STATUS = 1 WHERE PER_TPO = 'R'");
    const struct {
        const char* camino;
        std::function<void()> restaura;
    } caminos[] = {
        {"a backup archive",
         [&] {
             e.user.answer_message(vbOK, "se restauró exitosamente");
             std::string destino;
             EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), 0) << e.log();
         }},
        {"a report database",
         [&] {
             // The database ACME was installed from.
             e.user.answer_open_file(e.carpeta("fuente") + "0002.mdb").answer_message(vbOK, "restauró correctamente");
             int16_t modo = 0;
             std::string ruta;
             EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
         }},
    };
    for (const auto& c : caminos) {
        SCOPED_TRACE(c.camino);
        // The report is gone from this installation, whose record of its accountant differs.
        fs::remove_all(carpeta);
        run_sql(master, "DELETE FROM EMPRESA");
        run_sql(master, "UPDATE PERSONA SET PER_NOM = 'CONTADOR DE ESTE EQUIPO' WHERE PER_TPO = 'C'");
        c.restaura();
        dic.objExcelN().CierraExcel();
        cierra_libros();
        EXPECT_NE(e.user.boxes().back().prompt.find(
                      "Estas personas ya estaban registradas en este equipo con otros datos; se conservan los de "
                      "este equipo, que los demás dictámenes del ejercicio también presentan, y el dictamen "
                      "restaurado los muestra:\rContador CON010101CC1: PER_NOM \"CONTADOR DE ESTE EQUIPO\" se "
                      "conserva; el dictamen restaurado traía \"Con\"."),
                  std::string::npos)
            << e.user.boxes().back().prompt;
        for (const char* ajeno : {"PER_DES", "PER_STATUS", "Representante"})
            EXPECT_EQ(e.user.boxes().back().prompt.find(ajeno), std::string::npos) << e.user.boxes().back().prompt;
        EXPECT_EQ(rows(master, "SELECT PER_NOM FROM PERSONA WHERE PER_TPO = 'C'"),
                  (std::vector<std::vector<std::string>>{{"CONTADOR DE ESTE EQUIPO"}}));
        EXPECT_EQ(en_la_hoja(carpeta + "ACME.xls", "Contador", "PER_NOM"), "CONTADOR DE ESTE EQUIPO");
        // The package's people are the master database's.
        common::gsIdDictamen = rows(master, "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'ACME'").at(0).at(0);
        const std::string planos = e.carpeta("planos");
        ASSERT_TRUE(dic.SalvaDeMaster(planos, true)) << e.log();
        EXPECT_NE(testing::flat_table_text(planos + std::string(common::kPlanoPersona)).find("CONTADOR DE ESTE EQUIPO"),
                  std::string::npos);
        fs::remove_all(planos);
    }
}

// A backup of a report whose disk has no room left is refused with one message, which names the
// full disk; nothing else is asked or shown (the workbook's lock, the register text and the
// report object's master data all fail on that disk). The report's folder is a small disk of
// its own, filled to the last byte.
TEST_F(BackupWithReportObject, a_backup_on_a_full_disk_is_refused_with_one_message_naming_it) {
    instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    const fs::path aparte = e.carpeta("aparte");
    for (const auto& f : fs::directory_iterator(carpeta)) fs::copy(f.path(), aparte / f.path().filename());
    korvel::testing::DiscoLleno disco(carpeta);
    if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    for (const auto& f : fs::directory_iterator(aparte)) fs::copy(f.path(), carpeta + f.path().filename().string());
    disco.llena();
    // No box is scripted: the scripted user fails the test on any message shown before the
    // backup's own.
    const std::size_t antes = e.user.boxes().size();
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", carpeta + "resp", mensaje), 1);
    EXPECT_EQ(e.user.boxes().size(), antes);
    EXPECT_EQ(mensaje, "No se puede generar el respaldo: no se pudo escribir " + carpeta +
                           "ACME.xls: el disco está lleno, no queda espacio para el archivo.");
    EXPECT_FALSE(fs::exists(carpeta + "resp.kor"));
    cierra_libros();
}

// A backup whose archive its destination's disk cannot take (a small disk of its own, a few
// kilobytes left) is refused naming the archive and the full disk, once.
TEST_F(BackupWithReportObject, a_backup_whose_archive_the_disk_cannot_take_names_the_full_disk) {
    instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    const fs::path destino = e.carpeta("destino");
    korvel::testing::DiscoLleno disco(destino);
    if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    disco.llena(8 << 10);
    const std::size_t antes = e.user.boxes().size();
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", (destino / "resp").string(), mensaje), 1);
    EXPECT_EQ(e.user.boxes().size(), antes);
    EXPECT_EQ(mensaje, "No se puede generar el respaldo: no se pudo escribir " + (destino / "resp.kor").string() +
                           ": el disco está lleno, no queda espacio para el archivo.");
    EXPECT_FALSE(fs::exists(destino / "resp.kor"));
    cierra_libros();
}

// A backup from a program folder that cannot be written (a read-only disk) is refused once, in
// Spanish, naming the read-only folder: no other box comes before it.
TEST_F(BackupWithReportObject, a_backup_from_a_read_only_program_folder_is_refused_with_one_message) {
    instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    korvel::testing::ReadOnlyFolder solo_lectura(e.program());
    if (!solo_lectura.mounted()) GTEST_SKIP() << "this process cannot mount a folder read-only";
    const std::size_t antes = e.user.boxes().size();
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", carpeta + "resp", mensaje), 1);
    EXPECT_EQ(e.user.boxes().size(), antes);
    EXPECT_EQ(mensaje.rfind("No se puede generar el respaldo: no se puede escribir en ", 0), 0u) << mensaje;
    EXPECT_NE(mensaje.find("la carpeta o el disco es de solo lectura"), std::string::npos) << mensaje;
    cierra_libros();
}

// A backup only reads the master database: with the master on a read-only mount, the archive is
// made, whole, without a box, the master left as it was, and it restores on another installation
// with the report's register row and people.
TEST_F(BackupWithReportObject, a_backup_reads_a_read_only_master_and_its_archive_restores) {
    const std::string libro = instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    const std::string maestra = e.program() + "Master08.mdb";
    {
        korvel::testing::ReadOnlyFolder solo_lectura(maestra);
        if (!solo_lectura.mounted()) GTEST_SKIP() << "this process cannot mount a file read-only";
        const std::string antes_maestra = Scene::read(maestra);
        const std::size_t antes = e.user.boxes().size();
        std::string mensaje;
        ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje << e.log();
        EXPECT_EQ(mensaje, "El dictamen ha sido respaldado satisfactoriamente.");
        EXPECT_EQ(e.user.boxes().size(), antes);
        EXPECT_EQ(Scene::read(maestra), antes_maestra);
        cierra_libros();
    }
    std::vector<std::string> miembros;
    for (const std::string& m : zip::list_members(e.program() + "resp.kor"))
        miembros.push_back(fs::path(m).filename().string());
    std::vector<std::string> esperados{"0001.mdb", "ACME.xls", "Empresa.txt", std::string(common::kPersonasRespaldo),
                                       std::string(kListaRespaldo)};
    std::sort(miembros.begin(), miembros.end());
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(miembros, esperados);

    // Restored on another installation of the same year, which knows neither the report nor its people.
    fs::remove_all(carpeta);
    run_sql(maestra, "DELETE FROM EMPRESA");
    run_sql(maestra, "DELETE FROM PERSONA");
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string destino;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), 0) << e.log();
    cierra_libros();
    EXPECT_TRUE(fs::exists(destino + "ACME.xls"));
    EXPECT_TRUE(fs::exists(destino + "0001.mdb"));
    EXPECT_EQ(rows(maestra, "SELECT EMP_NCORTO, PER_RFC, PER_RFC2, PER_RFC3 FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"ACME", "ABC010101AB1", "CON010101CC1", "REP010101RR1"}}));
    EXPECT_EQ(rows(maestra, "SELECT PER_NOM FROM PERSONA ORDER BY PER_NOM"),
              (std::vector<std::vector<std::string>>{{"Acme"}, {"Con"}, {"Rep"}}));
}

// What a backup must write and cannot is refused in one message naming that file as read-only:
// the register row of a read-only master when the workbook's RFCs differ from it (the backup
// stores them there), a workbook of mode 0444 (the backup marks it). Nothing about changes the
// user never made, no box before it, the workbook unchanged, no archive.
TEST_F(BackupWithReportObject, a_backup_names_a_read_only_master_or_workbook_once) {
    const std::string libro = instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    const std::string maestra = e.program() + "Master08.mdb";
    for (const std::string que : {"maestra", "libro"}) {
        SCOPED_TRACE(que);
        std::optional<korvel::testing::ReadOnlyFolder> solo_lectura;
        if (que == "maestra") {
            run_sql(maestra, "UPDATE EMPRESA SET PER_RFC = 'OTR010101AB1'");
            solo_lectura.emplace(maestra);
            if (!solo_lectura->mounted()) continue;  // this process cannot mount a file read-only
        } else {
            fs::permissions(libro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const std::string antes_libro = Scene::read(libro);
        const std::size_t antes = e.user.boxes().size();
        std::string mensaje;
        EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", carpeta + "resp", mensaje), 1);
        EXPECT_EQ(e.user.boxes().size(), antes);
        EXPECT_EQ(mensaje.rfind("No se puede generar el respaldo: ", 0), 0u) << mensaje;
        EXPECT_NE(mensaje.find(que == "maestra" ? maestra : libro), std::string::npos) << mensaje;
        EXPECT_NE(mensaje.find("solo lectura"), std::string::npos) << mensaje;
        if (que == "maestra") {
            EXPECT_NE(mensaje.find("los RFC del libro"), std::string::npos) << mensaje;
        }
        for (const char* ajeno : {"Guardar como", "Sus cambios", "no está registrado"})
            EXPECT_EQ(mensaje.find(ajeno), std::string::npos) << mensaje;
        EXPECT_EQ(Scene::read(libro), antes_libro);
        EXPECT_FALSE(fs::exists(carpeta + "resp.kor"));
        cierra_libros();
        solo_lectura.reset();
        if (que == "maestra") run_sql(maestra, "UPDATE EMPRESA SET PER_RFC = 'ABC010101AB1'");
    }
}

// The folder a report's workbook names in Contribuyente H4, where the template module finds
// the master database.
std::string carpeta_en_libro(const std::string& libro) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(common::resolve_path(libro));
    const std::string carpeta = wb->sheet("Contribuyente").cells(4, 8).text();
    app->quit();
    return carpeta;
}

// The backup's mark in the workbook (Contribuyente I1) stands only with its archive: a backup
// killed after it marked the workbook leaves it unmarked once the next start came, and so does
// one whose archive cannot be written, at once; one that made its archive leaves it marked.
TEST_F(BackupWithReportObject, the_backup_mark_stands_only_with_its_archive) {
    const std::string libro = instala_acme();
    const std::string carpeta = e.program() + "Bases08/";
    const auto marca = [&] {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(libro);
        const std::string m = wb->sheet("Contribuyente").cells(1, 9).value().text_or_empty();
        app->quit();
        return m;
    };
    ASSERT_EQ(marca(), "");
    std::string mensaje;

    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        files::set_checkpoint_hook([](std::string_view p) {
            if (p == "backup: workbook marked") ::raise(SIGKILL);
        });
        pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje);
        ::_exit(0);
    }
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << "the backup was not killed";
    ASSERT_FALSE(fs::exists(e.program() + "resp.kor"));
    limpia_temporales(e.program());
    EXPECT_EQ(marca(), "") << "killed after the mark";

    EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "no/existe/resp", mensaje), 1);
    EXPECT_EQ(marca(), "") << "an archive that could not be written";

    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje << e.log();
    limpia_temporales(e.program());
    EXPECT_EQ(marca(), "1");
}

// An archive made on another installation, restored again and again through the real report
// object and killed at any moment, followed by the next start: the report's workbook always
// names this installation's program folder, never the one the archive came from.
TEST_F(BackupWithReportObject, a_restore_killed_at_any_moment_leaves_the_workbook_naming_this_program_folder) {
    const std::string libro = instala_acme();
    ASSERT_EQ(carpeta_en_libro(libro), e.program());
    ASSERT_NO_FATAL_FAILURE(respaldo_de_otra_instalacion(libro));
    auto restaura = [&] {
        std::string destino;
        const int16_t r = pfRestauraRespaldo(e.program() + "resp.kor", destino, "", "");
        dic.objExcelN().CierraExcel();  // the user closes the restored report
        return r;
    };
    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "se restauró exitosamente");
    const auto inicio = std::chrono::steady_clock::now();
    ASSERT_EQ(restaura(), 0) << e.log();
    const auto una = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    EXPECT_EQ(carpeta_en_libro(libro), e.program());
    int rondas = 0;
    testing::kill_rounds(
        12, std::clamp(2 * una, std::chrono::milliseconds(300), std::chrono::milliseconds(2500)), [&] { restaura(); },
        [&](int ronda) {
            limpia_temporales(e.program());
            ASSERT_TRUE(fs::exists(common::resolve_path(libro))) << "round " << ronda;
            EXPECT_EQ(carpeta_en_libro(libro), e.program()) << "round " << ronda;
            ++rondas;
        });
    EXPECT_EQ(rondas, 12);
}

// The user left another report open in the program (the report object's engine holds it) and
// restores an archive from another installation: the restored workbook still names this
// installation's program folder, whatever the engine holds.
TEST_F(BackupWithReportObject, a_restore_with_another_report_left_open_names_this_program_folder) {
    const std::string libro = instala_acme();
    ASSERT_NO_FATAL_FAILURE(respaldo_de_otra_instalacion(libro));
    const std::string otro = e.carpeta("otro") + "OTRO.xls";
    fs::copy_file(libro, otro);
    ASSERT_EQ(dic.objExcelN().AccesoExcel(otro, true), 0) << e.log();

    // The restored report cannot open beside the other one: the engine says so after the
    // restore has told its success.
    e.user.answer_message(vbYes, "ya existe")
        .answer_message(vbOK, "se restauró exitosamente")
        .answer_message(vbOK, "Ya existe una instancia de Excel activa");
    std::string destino;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), 0) << e.log();
    dic.objExcelN().CierraExcel();
    EXPECT_EQ(carpeta_en_libro(libro), e.program());
}

// Two users back up two reports of one folder at the same moment through the real report
// object, again and again: each archive carries its own report's register text and people, and
// nothing is left in the folder.
TEST_F(BackupWithReportObject, two_backups_of_one_folder_at_once_each_carry_their_own_report) {
    instala_acme();
    const std::string beta = e.carpeta("fuente_beta") + "0002.mdb";
    fs::copy_file(common::resolve_path(e.program() + "fuente/0002.mdb"), beta);
    const std::pair<const char*, const char*> de_beta[] = {
        {"ABC010101AB1", "BET020202BB2"}, {"CON010101CC1", "CBE020202CC2"}, {"REP010101RR1", "RBE020202RR2"}};
    run_sql(beta,
            "UPDATE EMPRESA SET EMP_NCORTO = 'BETA', PER_RFC = 'BET020202BB2', PER_RFC2 = 'CBE020202CC2', "
            "PER_RFC3 = 'RBE020202RR2'");
    for (const auto& [de, a] : de_beta)
        run_sql(beta, "UPDATE PERSONA SET PER_RFC = ? WHERE PER_RFC = ?",
                {Variant(std::string(a)), Variant(std::string(de))});
    e.user.answer_message(vbOK, "restauró correctamente");
    int16_t modo = 2;
    std::string ruta = beta;
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    cierra_libros();
    const std::string carpeta = e.program() + "Bases08/";
    std::set<std::string> antes;
    for (const auto& f : fs::directory_iterator(carpeta)) antes.insert(f.path().filename().string());
    const std::map<std::string, std::vector<std::string>> gente{
        {"ACME", {"ABC010101AB1", "CON010101CC1", "REP010101RR1"}},
        {"BETA", {"BET020202BB2", "CBE020202CC2", "RBE020202RR2"}}};
    for (int ronda = 0; ronda < 4; ++ronda) {
        auto respalda = [&](const std::string& nombre) {
            return [&, nombre] {
                std::string mensaje;
                return static_cast<int>(pfRespaldaDictamen(carpeta, nombre, "", e.program() + nombre, mensaje));
            };
        };
        EXPECT_EQ(testing::run_at_once({respalda("ACME"), respalda("BETA")}, 120), (std::vector<int>{0, 0}))
            << "round " << ronda << e.log();
        for (const auto& [nombre, rfcs] : gente) {
            const std::string src = e.carpeta("abierto");
            fs::remove_all(src);
            zip::extract_all(e.program() + nombre + ".kor", src);
            std::string junto;
            for (const auto& f : fs::recursive_directory_iterator(src))
                if (f.path().filename() == nombre + ".xls") junto = f.path().parent_path().string() + "/";
            ASSERT_TRUE(pfCargaTextos(junto)) << nombre << " round " << ronda;
            EXPECT_EQ(read_register_text(junto + "txt/Empresa.txt").valores[11], nombre) << "round " << ronda;
            std::vector<std::string> llevadas;
            for (const auto& f : rows(junto + "Personas.dat", "SELECT PER_RFC FROM PERSONA ORDER BY PER_RFC"))
                llevadas.push_back(f[0]);
            EXPECT_EQ(llevadas, rfcs) << nombre << " round " << ronda;
        }
        std::set<std::string> despues;
        for (const auto& f : fs::directory_iterator(carpeta)) despues.insert(f.path().filename().string());
        EXPECT_EQ(despues, antes) << "round " << ronda;
    }
}

// One mapped cell of a report: where its value lies in the old year and where the mapping
// carries it in the new one.
struct CeldaMapeada {
    std::string tabla_o, tabla_d;
    std::string ind_o, ind_d;
    std::string col_o, col_d;
    std::string valor;
};

std::string tabla_de_anexo(const std::string& anexo) {
    return text::format(Variant(static_cast<int32_t>(text::val(anexo))), "000");
}
std::string campo(const std::string& columna) {
    return "C" + text::format(Variant(static_cast<int32_t>(text::val(columna))), "00");
}

// Fills every cell that the mapping of `tipo` into the next year names in the report database
// `fuente` of `anio`, each with a value valid for its column's type code (a number of its own,
// or SI/NO/NA), and answers the cells.
std::vector<CeldaMapeada> llena_celdas_mapeadas(Scene& e, const std::string& fuente, int anio, int16_t tipo) {
    const std::string Y = std::to_string(anio), yn = std::to_string(anio + 1).substr(2);
    const auto mapa = rows(e.program() + "Trans" + yn + ".mdb",
                           "SELECT anexo, indice, columna, anexo_destino, indice_destino, columna_destino FROM "
                           "Transforma WHERE [Tipo Dictamen] = " +
                               std::to_string(tipo));
    common::BaseAbierta cat(common::ruta_catalogo(Y));
    common::BaseAbierta b(fuente);
    db::Database::Transaction tx(*b);
    std::map<std::string, common::CodigosColumna> codigos;
    std::set<std::pair<std::string, std::string>> filas;
    std::vector<CeldaMapeada> celdas;
    const char* const sino[] = {"SI", "NO", "NA"};
    for (const auto& m : mapa) {
        CeldaMapeada c{tabla_de_anexo(m[0]), tabla_de_anexo(m[3]), m[1], m[4], campo(m[2]), campo(m[5]), ""};
        auto it = codigos.find(c.tabla_o);
        if (it == codigos.end()) {
            it = codigos.emplace(c.tabla_o, common::CodigosColumna{}).first;
            const int16_t n = common::CargaYCuenta(it->second, *cat, tipo, c.tabla_o);
            if (!b->has_table(c.tabla_o)) {
                std::string cols;
                for (int i = 1; i <= n; ++i) cols += ", " + campo(std::to_string(i)) + " MEMO";
                b->execute("CREATE TABLE [" + c.tabla_o + "] (IND_NUM SINGLE" + cols + ")");
            }
        }
        if (filas.emplace(c.tabla_o, c.ind_o).second)
            b->execute("INSERT INTO [" + c.tabla_o + "] (IND_NUM) VALUES (?)", {{Variant(text::val(c.ind_o))}});
        const int k = static_cast<int>(celdas.size());
        c.valor = it->second[static_cast<size_t>(text::val(m[2]))] == 40 ? sino[k % 3] : std::to_string(100001 + k);
        b->execute("UPDATE [" + c.tabla_o + "] SET " + c.col_o + " = ? WHERE IND_NUM = ?",
                   {{Variant(c.valor), Variant(text::val(c.ind_o))}});
        celdas.push_back(std::move(c));
    }
    // A row the user added below the first mapped row, with a value in its first mapped column:
    // no row of the next year has its key.
    const CeldaMapeada& primera = celdas.front();
    const Variant agregada[] = {Variant(text::val(primera.ind_o) + 1)};
    b->execute("CREATE TABLE [I" + primera.tabla_o + "] (IND_NUM SINGLE, AGR_IND TEXT(20), AGR_DES TEXT(255))");
    b->execute("INSERT INTO [I" + primera.tabla_o + "] VALUES (?, '999999', 'CONCEPTO AGREGADO')", agregada);
    b->execute("INSERT INTO [" + primera.tabla_o + "] (IND_NUM, " + primera.col_o + ") VALUES (?, '4321')", agregada);
    tx.commit();
    b.close();
    cat.close();
    return celdas;
}

// The mapped cells that did not arrive in the new report database `destino`.
std::vector<std::string> celdas_perdidas(const std::string& destino, const std::vector<CeldaMapeada>& celdas) {
    std::vector<std::string> perdidas;
    common::BaseAbierta d(destino);
    for (const auto& c : celdas) {
        std::string hallado = "(sin tabla)";
        if (d->has_table(c.tabla_d)) {
            auto rs = d->open_recordset("SELECT " + c.col_d + " FROM [" + c.tabla_d + "] WHERE IND_NUM = ?",
                                        db::RecordsetType::Snapshot, {{Variant(text::val(c.ind_d))}});
            hallado = rs.eof() ? "(sin fila)" : rs.field(0).is_null() ? "(Null)" : rs.field(0).text_or_empty();
        }
        if (hallado != c.valor)
            perdidas.push_back(c.tabla_o + "/" + c.ind_o + "/" + c.col_o + " -> " + c.tabla_d + "/" + c.ind_d + "/" +
                               c.col_d + ": " + c.valor + " != " + hallado);
    }
    d.close();
    return perdidas;
}

// The cell of workbook `wb` (fiscal year `anio`, type `tipo`) that shows column `columna`
// ("C07") of the row of index `ind` of annex table `tabla`; nothing when the sheet has no such row.
std::optional<xl::Range> celda_de(xl::Workbook& wb, int anio, int16_t tipo, const std::string& tabla,
                                  const std::string& ind, const std::string& columna) {
    xl::Worksheet* h =
        wb.find_sheet(workbook::annex_keys::hoja_de_anexo(anio, tipo, static_cast<int>(text::val(tabla))));
    if (!h) return std::nullopt;
    const int ultima = static_cast<int>(text::val(h->cells(4, 104).text()));
    for (int r = 3; r <= ultima; ++r)
        if (text::val(h->cells(r, 100).text()) == text::val(ind) && !h->cells(r, 100).text().empty())
            return h->cells(r, static_cast<int>(text::val(columna.substr(1))) + 2);
    return std::nullopt;
}

// The key that sheet of `wb` shows in column A for the row of index `ind` of annex table `tabla`.
std::string clave_de(xl::Workbook& wb, int anio, int16_t tipo, const std::string& tabla, const std::string& ind) {
    xl::Worksheet* h =
        wb.find_sheet(workbook::annex_keys::hoja_de_anexo(anio, tipo, static_cast<int>(text::val(tabla))));
    if (!h) return "";
    const int ultima = static_cast<int>(text::val(h->cells(4, 104).text()));
    for (int r = 3; r <= ultima; ++r)
        if (text::val(h->cells(r, 100).text()) == text::val(ind) && !h->cells(r, 100).text().empty())
            return text::trim(h->cells(r, 1).text());
    return "";
}

// The five free texts of the report, by the sheet that shows them.
const std::map<std::string, std::string> kTextos = {
    {"N1", "Notas a los estados financieros: la compañía cambió su año fiscal.\r\nSegundo párrafo."},
    {"D1", "Declaratoria bajo protesta de decir verdad."},
    {"OP", "Opinión sin salvedades."},
    {"IN", "Informe sobre la revisión de la situación fiscal del contribuyente."},
    {"IA", "Información adicional: ninguna."},
};
const std::map<std::string, std::string> kCajas = {{"N1", "txtNotas"},
                                                   {"D1", "txtDeclaratoria"},
                                                   {"OP", "txtOpinion"},
                                                   {"IN", "txtInforme"},
                                                   {"IA", "txtInfAdicional"}};
const std::map<std::string, std::string> kHojas = {
    {"N1", "Notas"}, {"D1", "Declaratoria"}, {"OP", "Opinion"}, {"IN", "Informe"}, {"IA", "Información Adicional"}};

// Each year into the next, for report types 1, 2 and 6: a report installed from its database
// with every cell that the mapping names filled and its five free texts, its people with their
// extra data and audit firm, its workbook built by the engine; then the user types amounts of
// four decimals and texts longer than their target field into mapped cells. Converted through
// the real package, loader and engine: every mapped value arrives in the new report database,
// the amounts and free texts in the new workbook too, and each value that does not arrive (the
// long texts, a value of a row the user added) is listed in the conversion log, as many as the
// closing message counts.
// The year pairs and report types of the conversion test.
struct AnioYTipo {
    int anio;
    int16_t tipo;
};
std::vector<AnioYTipo> anios_y_tipos() {
    std::vector<AnioYTipo> v;
    for (int anio = 2003; anio <= 2007; ++anio)
        for (int16_t tipo : {1, 2, 6}) v.push_back({anio, tipo});
    return v;
}

// A scene of the years `anios` with the data set's source database, whose report object and
// workbook engine behind the program's services are the real ones.
struct ConObjetoReal {
    ConObjetoReal(std::vector<int> anios, const std::string& anio) : e(std::move(anios), anio) {}
    Scene e;
    bool fuente_ = (fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / data::kFuenteFile, e.path() / data::kFuenteFile),
                    data::register_template_macros(), true);
    workbook::clsExcelN motor;
    package::clsGeneraDic dic;
    ProgramServices services{dic, motor, {}, {}};
    ReportServicesScope scope{services};
};

class ConversionWithReportObject : public ::testing::TestWithParam<AnioYTipo> {};

TEST_P(ConversionWithReportObject, each_year_converts_into_the_next_for_types_1_2_and_6) {
    const int anio = GetParam().anio;
    const int16_t tipo = GetParam().tipo;
    const std::string Y = std::to_string(anio), N = std::to_string(anio + 1);
    const std::string caso = Y + " tipo " + std::to_string(tipo);
    ConObjetoReal real({anio, anio + 1}, Y);
    Scene& e = real.e;
    const std::string fuente = base_de_acme(e, anio, tipo);
    auto celdas = llena_celdas_mapeadas(e, fuente, anio, tipo);
    e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << caso << e.log();
    for (const auto& app : xl::Application::instances()) app->quit();
    // What the user types into the old workbook: the five free texts, three amounts of four
    // decimals and two texts longer than any amount's field, each over a mapped amount.
    const std::string viejo = e.program() + "Bases" + Y.substr(2) + "/";
    const char* const decimales[] = {"0.0001", "1234.5678", "-0.0001"};
    std::vector<std::string> largos;
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(viejo + "ACME.xls");
        std::set<std::string> usadas;
        size_t escritas = 0;
        for (size_t k = 0; k < celdas.size() && escritas < 5; ++k) {
            CeldaMapeada& c = celdas[k];
            if (c.valor.size() == 2 || !usadas.insert(c.tabla_o + "/" + c.ind_o + "/" + c.col_o).second) continue;
            auto celda = celda_de(*wb, anio, tipo, c.tabla_o, c.ind_o, c.col_o);
            ASSERT_TRUE(celda) << caso << ": " << c.tabla_o << "/" << c.ind_o;
            if (escritas < 3) {
                c.valor = decimales[escritas];
                celda->set_value(Variant(text::val(c.valor)));
            } else {
                const std::string largo = "TEXTO DE MAS DE QUINCE " + std::to_string(escritas);
                celda->set_value(Variant(largo));
                largos.push_back("Hoja " + format_vb_number(text::val(c.tabla_o)) + ", celda " +
                                 common::fnLetraColumna(static_cast<int16_t>(text::val(c.col_o.substr(1)) + 2)) +
                                 " del renglón " + clave_de(*wb, anio, tipo, c.tabla_o, c.ind_o) + ": " + largo +
                                 " (más largo que su campo de 15 caracteres en el ejercicio nuevo)");
                c.valor.clear();  // listed, not carried: no longer among the values that arrive
            }
            ++escritas;
        }
        ASSERT_EQ(escritas, 5u) << caso;
        for (const auto& [sufijo, texto] : kTextos) {
            xl::Worksheet* h = wb->find_sheet(kHojas.at(sufijo));
            xl::Control* caja = h ? h->control(kCajas.at(sufijo)) : nullptr;
            ASSERT_TRUE(caja) << caso << " " << sufijo;
            caja->set_text(texto);
        }
        wb->save();
        app->quit();
        std::erase_if(celdas, [](const CeldaMapeada& c) { return c.valor.empty(); });
    }
    // The taxpayer's and the representative's extra data, as a user keeps them (the notary's
    // state by its place in the list, 18 NUEVO LEON, as the sheets store it).
    run_sql(e.program() + "Master" + Y.substr(2) + ".mdb",
            "INSERT INTO ADICONTRI VALUES ('ABC010101AB1', 'Razon', 'Dom', 'Pais', 'Ident', 'Act', 'Sector')");
    run_sql(e.program() + "Master" + Y.substr(2) + ".mdb",
            "INSERT INTO ADIREPR VALUES ('REP010101RR1', '12', '34', '01/02/2003', '56', '02/03/2003', '18')");
    run_sql(e.program() + "Master" + Y.substr(2) + ".mdb",
            "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firma', 'Col', '555')");
    run_sql(e.program() + "Master" + Y.substr(2) + ".mdb",
            "UPDATE PERSONA SET DES_DES = 'DES010101DD1' WHERE PER_RFC = 'CON010101CC1'");

    // Files of the user's left in the loader's folder are not the package's tables.
    const std::string deplano = common::program_folder(common::kCarpetaDeplano);
    ASSERT_TRUE(files::create_private_folders(deplano));
    std::ofstream(deplano + "notas.txt") << "mis notas";
    std::ofstream(deplano + "0001.mdb") << "otra base";
    e.user.answer_message(vbYes, "ATENCIÓN").answer_input("NUEVO").answer_message(vbOK, "La conversión del dictamen");
    ruta = viejo + "0001.mdb";
    common::giTipoDictamen = tipo;
    e.user.progress_visible = true;
    const int16_t r = pfGuardarComo(ruta, tipo, viejo, "ACME.xls");
    std::string lineas;
    for (const auto& l : e.user.progress_calls) lineas += l.texto + (l.bGira ? "" : "\n");
    EXPECT_EQ(r, 0) << caso << "\n" << e.log() << lineas.substr(lineas.size() > 600 ? lineas.size() - 600 : 0);
    for (const auto& app : xl::Application::instances()) app->quit();
    const std::string nueva = e.program() + "Bases" + N.substr(2) + "/";
    EXPECT_TRUE(fs::exists(nueva + "NUEVO.xls")) << caso;
    EXPECT_EQ(rows(e.program() + "Master" + N.substr(2) + ".mdb",
                   "SELECT EMP_ID, DIC_TIPO FROM EMPRESA WHERE EMP_NCORTO = 'NUEVO'"),
              (std::vector<std::vector<std::string>>{{"1", std::to_string(tipo)}}))
        << caso;
    EXPECT_EQ(common::gsEjercicio, N) << caso;
    // The new year in the general data, and (but for type 2) the sector of the taxpayer's
    // extension.
    using Rows = std::vector<std::vector<std::string>>;
    const Rows esperado = tipo == 2 ? Rows{{N}} : Rows{{N}, {"6"}};
    if (fs::exists(nueva + "0001.mdb"))
        EXPECT_EQ(
            rows(nueva + "0001.mdb", "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO IN ('CUA_DICT', 'CUA_SECE')"),
            esperado)
            << caso;
    else
        ADD_FAILURE() << caso << ": no converted database";
    // Nothing went wrong on the way, not even quietly; what did not arrive is each long text and
    // the one value without a place in the new year, the added row's, named in the summary and
    // the conversion log, as many as the closing message counts.
    EXPECT_EQ(e.log(), "") << caso;
    const std::string agregada =
        "Hoja " + format_vb_number(text::val(celdas.front().tabla_o)) + ", celda " +
        common::fnLetraColumna(static_cast<int16_t>(text::val(celdas.front().col_o.substr(1)) + 2)) +
        " del renglón 999999: 4321 (sin lugar en el ejercicio nuevo)";
    std::vector<std::string> esperadas = largos;
    esperadas.push_back(agregada);
    const std::string trankor = text::cp1252_to_utf8(Scene::read(e.path() / common::conversion_log_name(N, "NUEVO")));
    std::vector<std::string> listadas;
    for (size_t i = trankor.find(kDatoNoConvertido); i != std::string::npos; i = trankor.find(kDatoNoConvertido, i + 1))
        listadas.push_back(
            trankor.substr(i + kDatoNoConvertido.size(), trankor.find("\r\n", i) - i - kDatoNoConvertido.size()));
    std::sort(listadas.begin(), listadas.end());
    std::sort(esperadas.begin(), esperadas.end());
    EXPECT_EQ(listadas, esperadas) << caso;
    ASSERT_FALSE(e.user.boxes().empty());
    EXPECT_EQ(e.user.boxes().back().prompt,
              "La conversión del dictamen se realizó, pero " + std::to_string(listadas.size()) +
                  " datos no pudieron convertirse; la lista está en el archivo " + e.program() + common::conversion_log_name(N, "NUEVO") + ".")
        << caso;
    EXPECT_NE(lineas.find("Datos no convertidos : " + std::to_string(listadas.size()) + "\n"), std::string::npos)
        << caso << lineas.substr(lineas.size() > 600 ? lineas.size() - 600 : 0);
    EXPECT_NE(lineas.find("   " + agregada + "\n"), std::string::npos) << caso;
    if (fs::exists(nueva + "0001.mdb")) {
        const auto perdidas = celdas_perdidas(nueva + "0001.mdb", celdas);
        std::string muestra;
        for (size_t i = 0; i < perdidas.size() && i < 10; ++i) muestra += perdidas[i] + "\n";
        EXPECT_TRUE(perdidas.empty()) << caso << ": " << perdidas.size() << " of " << celdas.size()
                                      << " mapped values lost\n"
                                      << muestra;
    }
    // The amounts of four decimals reach the new workbook whole, and the free texts their
    // sheets' boxes and the new report's files.
    for (const auto& [sufijo, texto] : kTextos)
        EXPECT_EQ(text::cp1252_to_utf8(Scene::read(nueva + "0001" + sufijo + ".txt")), texto + "\r\n")
            << caso << " " << sufijo;
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(nueva + "NUEVO.xls");
    for (const auto& [sufijo, texto] : kTextos) {
        xl::Worksheet* h = wb->find_sheet(kHojas.at(sufijo));
        xl::Control* caja = h ? h->control(kCajas.at(sufijo)) : nullptr;
        ASSERT_TRUE(caja) << caso << " " << sufijo;
        EXPECT_EQ(caja->value().text_or_empty(), texto) << caso << " " << sufijo;
    }
    for (size_t k = 0; k < celdas.size(); ++k)
        for (const char* d : decimales)
            if (celdas[k].valor == d) {
                const auto celda = celda_de(*wb, anio + 1, tipo, celdas[k].tabla_d, celdas[k].ind_d, celdas[k].col_d);
                ASSERT_TRUE(celda) << caso << " " << d;
                EXPECT_EQ(celda->value().to_double(), text::val(d)) << caso << " " << celda->text();
            }
    app->quit();
}

INSTANTIATE_TEST_SUITE_P(AniosYTipos, ConversionWithReportObject, ::testing::ValuesIn(anios_y_tipos()),
                         [](const ::testing::TestParamInfo<AnioYTipo>& i) {
                             return std::to_string(i.param.anio) + "_tipo" + std::to_string(i.param.tipo);
                         });

// The database of report OTRO (number 2) of `anio`, type 1, as a user picks it for a restore:
// its accountant is ACME's, CON010101CC1, typed with a town and (from 2008) an e-mail, whose
// RFC is also OTRO's representative, and whose firm DES010101DD1 OTRO's user named otherwise.
std::string base_de_otro(Scene& e, int anio) {
    const std::string fuente = e.carpeta("fuente_otro") + "0002.mdb";
    const std::string Y = std::to_string(anio);
    common::schema::crea_base_dictamen(fuente, anio);
    run_sql(fuente, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)", {Variant(Y.substr(2))});
    run_sql(fuente,
            "INSERT INTO EMPRESA VALUES (2, 'OTR010101AA1', 'CON010101CC1', 'CON010101CC1', 1, '/lejos/', Null, "
            "Null, Null, Null, 'OTRO', Null, 0)");
    run_sql(fuente,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('OTR010101AA1', '', 'Otro', 'E')");
    run_sql(fuente,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_POB, PER_TPO) VALUES ('CON010101CC1', "
            "'DES010101DD1', 'Con', 'MONTERREY', 'C')");
    if (anio >= 2008) run_sql(fuente, "UPDATE PERSONA SET PER_MAIL = 'contador@otro.mx' WHERE PER_TPO = 'C'");
    run_sql(fuente, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', '', ?, 'R')",
            {Variant("REPRESENTANTE OTRO " + Y)});
    run_sql(fuente, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', ?, 'COLONIA OTRO', '555')",
            {Variant("DESPACHO OTRO " + Y)});
    return fuente;
}

// The person fields the workbook at `libro` shows otherwise than the master database of
// `anio` holds: what the package refuses.
std::string distintos_del_master(Scene& e, const std::string& libro, int anio) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(common::resolve_path(libro));
    common::BaseAbierta m(e.program() + data::master_file(anio), {.read_only = true});
    const std::string d = data::person_sheets::describe(data::person_sheets::differences(*wb, *m));
    m.close();
    app->quit();
    return d;
}

// Report ACME of the old year is converted while report OTRO of the next year, installed with
// its workbook, shares ACME's accountant (whose RFC is also OTRO's representative) and firm
// with values of its own. OTRO's people in the next year's master database stay as they were,
// so its workbook still shows what its package would carry and it packages without being
// opened again; the converted workbook shows the next year's values; the closing message names
// per field where the old year differed.
class ConversionBesideAnotherReport : public ::testing::TestWithParam<int> {};

TEST_P(ConversionBesideAnotherReport, the_next_years_report_keeps_its_people_and_packages) {
    const int anio = GetParam();
    const std::string Y = std::to_string(anio), N = std::to_string(anio + 1);
    ConObjetoReal real({anio, anio + 1}, Y);
    Scene& e = real.e;
    const std::string my = e.program() + data::master_file(anio), mn = e.program() + data::master_file(anio + 1);
    int16_t modo = 0;
    std::string ruta;
    e.user.answer_open_file(base_de_otro(e, anio + 1)).answer_message(vbOK, "restauró correctamente");
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    cierra_libros();
    const std::string libro_otro = e.program() + "Bases" + N.substr(2) + "/OTRO.xls";
    ASSERT_EQ(distintos_del_master(e, libro_otro, anio + 1), "");
    common::gsEjercicio = Y;
    e.user.answer_open_file(base_de_acme(e, anio, 1)).answer_message(vbOK, "restauró correctamente");
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    cierra_libros();
    // ACME's accountant of the old year, from another town, with the firm under its old name;
    // OTRO of the old year had the accountant's RFC as its representative too.
    run_sql(my, "UPDATE PERSONA SET PER_POB = 'SALTILLO', DES_DES = 'DES010101DD1' WHERE PER_TPO = 'C'");
    run_sql(my, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firma', 'Col', '555')");
    run_sql(my, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('CON010101CC1', ?, 'R')",
            {Variant("REPRESENTANTE OTRO " + Y)});
    const std::string otro =
        "SELECT * FROM PERSONA WHERE PER_RFC IN ('OTR010101AA1', 'CON010101CC1') ORDER BY "
        "PER_RFC, PER_TPO";
    const auto personas_antes = rows(mn, otro), despacho_antes = rows(mn, "SELECT * FROM DESPACHO");

    const std::string viejo = e.program() + "Bases" + Y.substr(2) + "/";
    e.user.answer_message(vbYes, "ATENCIÓN").answer_input("NUEVO").answer_message(vbOK, "La conversión del dictamen");
    ruta = viejo + "0001.mdb";
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, viejo, "ACME.xls"), 0) << e.log();
    cierra_libros();
    EXPECT_EQ(rows(mn, otro), personas_antes);
    EXPECT_EQ(rows(mn, "SELECT * FROM DESPACHO"), despacho_antes);
    EXPECT_NE(e.user.boxes().back().prompt.find(
                  "se conservan los de ese ejercicio, que los demás dictámenes del ejercicio también presentan, y el "
                  "dictamen convertido los muestra:\rContador CON010101CC1: PER_POB \"MONTERREY\" se conserva; el "
                  "dictamen convertido traía \"SALTILLO\".\rDespacho DES010101DD1: DES_NOM \"DESPACHO OTRO " +
                  N +
                  "\" se conserva; el dictamen convertido traía \"Firma\"; DES_COL \"COLONIA OTRO\" se conserva; "
                  "el dictamen convertido traía \"Col\"."),
              std::string::npos)
        << e.user.boxes().back().prompt;
    // Both workbooks of the next year show what the master database holds.
    const std::string nueva = e.program() + "Bases" + N.substr(2) + "/";
    EXPECT_EQ(distintos_del_master(e, nueva + "NUEVO.xls", anio + 1), "");
    EXPECT_EQ(distintos_del_master(e, libro_otro, anio + 1), "");
    // OTRO's package is made from its workbook as it stands.
    common::gsEjercicio = N;
    common::gsIdDictamen = rows(mn, "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'OTRO'").at(0).at(0);
    real.dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
    EXPECT_TRUE(real.dic.GeneraDic(nueva, "OTRO.xls")) << e.log();
    cierra_libros();
}

INSTANTIATE_TEST_SUITE_P(Anios, ConversionBesideAnotherReport, ::testing::Values(2004, 2007));

// The old report ACME of 2007 restored into scene `e`, its workbook closed.
void restaura_acme_2007(Scene& e) {
    e.user.answer_open_file(base_de_acme(e, 2007, 1)).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    cierra_libros();
}

// The next year holds the old report's representative only because another workbook typed him
// there and has not saved. The converted report, which names him, takes the row as a workbook
// that picks a person does: that workbook closed without saving leaves it standing.
TEST(ConversionOverAnUnsavedPerson, the_converted_report_keeps_the_row_another_workbook_leaves_unsaved) {
    ConObjetoReal real({2007, 2008}, "2007");
    Scene& e = real.e;
    ASSERT_NO_FATAL_FAILURE(restaura_acme_2007(e));
    std::string ruta;
    const std::string mn = e.program() + data::master_file(2008);
    const std::string donde = " FROM PERSONA WHERE PER_RFC = 'REP010101RR1' AND PER_TPO = 'R'";
    run_sql(mn, "DELETE" + donde);
    const fs::path otro = e.path() / "OTRO.xls";
    files::write_file(otro, "otro");
    namespace pj = data::person_journal;
    pj::Journal diario(otro, mn);
    const pj::KeyValues clave{{"PER_RFC", Variant("REP010101RR1")}, {"PER_TPO", Variant("R")}};
    const std::vector<pj::Target> t{{"PERSONA", clave, {"PER_NOM"}, {Variant("TECLEADO SIN GUARDAR")}}};
    {
        common::BaseAbierta m(mn);
        const auto antes = diario.begin_entry(*m, t);
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES (?, ?, ?)",
                   std::vector<Variant>{clave[0].second, clave[1].second, Variant("TECLEADO SIN GUARDAR")});
        diario.end_entry(*m, t, antes);
    }
    const std::string viejo = e.program() + "Bases07/";
    e.user.answer_message(vbYes, "ATENCIÓN").answer_input("NUEVO").answer_message(vbOK, "La conversión del dictamen");
    ruta = viejo + "0001.mdb";
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, viejo, "ACME.xls"), 0) << e.log();
    cierra_libros();
    diario.put_back_and_discard();
    EXPECT_EQ(rows(mn, "SELECT PER_NOM" + donde), (std::vector<std::vector<std::string>>{{"TECLEADO SIN GUARDAR"}}));
}

// The program folder of scene `e` moved onto a small disk of its own, `tamano` large, holding
// what it held; the disk is left mounted while the returned object lives.
std::unique_ptr<korvel::testing::DiscoLleno> carpeta_en_disco_pequeno(Scene& e, const std::string& tamano) {
    const fs::path programa = e.program();
    const fs::path aparte = e.path().parent_path() / (e.path().filename().string() + "-aparte");
    fs::copy(programa, aparte, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto disco = std::make_unique<korvel::testing::DiscoLleno>(programa, tamano);
    if (disco->montado()) fs::copy(aparte, programa, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(aparte);
    return disco;
}

// A step of the report's life on a program folder whose disk has a few kilobytes left: the user
// meets one Spanish box naming the full disk, after the questions the step asks, and none in
// English or without a cause.
struct DiscoLlenoCaso {
    const char* paso;
    off_t libres;
};
class FullProgramDisk : public ::testing::TestWithParam<DiscoLlenoCaso> {};

TEST_P(FullProgramDisk, the_step_names_the_full_disk_once_in_spanish) {
    const std::string paso = GetParam().paso;
    ConObjetoReal real({2007, 2008}, "2007");
    Scene& e = real.e;
    ASSERT_NO_FATAL_FAILURE(restaura_acme_2007(e));
    std::string ruta;
    const std::string viejo = e.program() + "Bases07/";
    ASSERT_TRUE(fs::exists(viejo + "ACME.xls"));

    const auto disco = carpeta_en_disco_pequeno(e, "64m");
    if (!disco->montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    disco->llena(GetParam().libres, "aparte/relleno");
    const std::size_t antes = e.user.boxes().size();
    std::string mensaje;
    if (paso == "conversion") {
        e.user.answer_message(vbYes, "ATENCIÓN").answer_input("NUEVO").answer_message(vbOK, "el disco está lleno");
        ruta = viejo + "0001.mdb";
        common::giTipoDictamen = 1;
        EXPECT_EQ(pfGuardarComo(ruta, 1, viejo, "ACME.xls"), 1) << e.log();
        EXPECT_FALSE(fs::exists(e.program() + "Bases08/NUEVO.xls"));
        ASSERT_GT(e.user.boxes().size(), antes);
        mensaje = e.user.boxes().back().prompt;
        EXPECT_EQ(mensaje.rfind("No fue posible realizar la conversión del dictamen: no se pudo escribir ", 0), 0u)
            << mensaje;
    } else {
        EXPECT_EQ(pfRespaldaDictamen(viejo, "ACME", "", e.path().string() + "/resp", mensaje), 1) << e.log();
        EXPECT_EQ(e.user.boxes().size(), antes) << "the backup's own message is its only word";
        EXPECT_EQ(mensaje.rfind("No se puede generar el respaldo: no se pudo escribir ", 0), 0u) << mensaje;
        EXPECT_FALSE(fs::exists(e.path() / "resp.kor"));
    }
    EXPECT_NE(mensaje.find(": el disco está lleno, no queda espacio para el archivo."), std::string::npos) << mensaje;
    for (const char* ingles : {"Disk full", "No space", "Path/File"})
        EXPECT_EQ(mensaje.find(ingles), std::string::npos) << mensaje;
    cierra_libros();
}

INSTANTIATE_TEST_SUITE_P(Pasos, FullProgramDisk,
                         ::testing::Values(DiscoLlenoCaso{"conversion", off_t{64} << 10},
                                           DiscoLlenoCaso{"conversion", off_t{256} << 10},
                                           DiscoLlenoCaso{"respaldo", off_t{16} << 10}),
                         [](const ::testing::TestParamInfo<DiscoLlenoCaso>& i) {
                             return std::string(i.param.paso) + "_" + std::to_string(i.param.libres >> 10) + "KB";
                         });

// A restore from a report database killed at any moment, with the real engine building the
// workbook, followed by the next start: report ACME is whole in the version it had or in the
// one the run installed, its database, register row and workbook alike; its workbook is never
// missing, and nothing of the run stays behind. The child installs versions B and A in turn, by
// each road a restore takes: a database picked; the same with a legacy set in the home folder,
// which the user takes (its database "L" is installed, the register row and the people still
// come from the database picked); and a database lying at the destination, kept as it is.
enum class Camino { Elegida, JuegoAntiguo, DestinoConservado };
class RestoreKilledWithEngine : public ::testing::TestWithParam<Camino> {};

TEST_P(RestoreKilledWithEngine, a_restore_killed_at_any_moment_leaves_one_whole_report_workbook_included) {
    const Camino camino = GetParam();
    const std::string caso = camino == Camino::Elegida        ? "database picked"
                             : camino == Camino::JuegoAntiguo ? "legacy set"
                                                              : "destination kept";
    Scene e({2008}, "2008");
    data::register_template_macros();
    workbook::clsExcelN motor;
    EngineOnlyServices services(motor);
    ReportServicesScope scope(services);
    const std::string acme = base_de_acme(e, 2008, 1);
    auto fuente = [&](const std::string& v) {
        const std::string base = e.carpeta("fuente" + v) + "0002.mdb";
        fs::copy_file(acme, base);
        run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(v)});
        // Each version names an accountant of its own: the people a restore brings that the
        // master database already holds keep its values.
        run_sql(base, "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant("CON01010" + v)});
        run_sql(base, "UPDATE PERSONA SET PER_RFC = ?, PER_NOM = ? WHERE PER_TPO = 'C'",
                {Variant("CON01010" + v), Variant("Contador " + v)});
        return base;
    };
    const std::string a = fuente("A"), b = fuente("B");
    if (camino == Camino::JuegoAntiguo) {
        const std::string juego = e.carpeta("juego");
        fs::copy_file(fuente("L"), juego + "dictm.mdb");
        std::ofstream(juego + "n1.txt") << "legacy notes";
        zip::write_archive(e.program() + "Respaldo.CID", {juego + "dictm.mdb", juego + "n1.txt"}, zip::Paths::Junk);
    }
    const std::string carpeta = common::year_folder("2008");
    auto marca = [](const std::string& base) {
        std::string m;
        for (const auto& f : rows(base, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'MARCA'")) m += f[0];
        return m;
    };
    // Version A in place; one run's time sets the kills' spread.
    if (camino == Camino::JuegoAntiguo) e.user.answer_message(vbYes, "respaldo anterior");
    e.user.answer_message(vbOK);
    const auto inicio = std::chrono::steady_clock::now();
    {
        int16_t modo = 2;
        std::string ruta = a;
        ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << caso << e.log();
    }
    const auto una = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    cierra_libros();
    ASSERT_EQ(nombre_en_libro(carpeta + "ACME.xls", {"Contador A", "Contador B"}, "Contador"), "Contador A") << caso;
    // The database at the destination: a version put there whole (renamed over it), then
    // restored onto itself.
    const std::string planta = e.carpeta("planta") + "0001.mdb";
    int completas = 0;
    testing::kill_rounds(
        10, std::clamp(3 * una, std::chrono::milliseconds(300), std::chrono::milliseconds(2500)),
        [&] {
            for (const std::string& origen : {b, a}) {
                int16_t m = 2;
                std::string r = origen;
                if (camino == Camino::DestinoConservado) {
                    fs::copy_file(origen, planta, fs::copy_options::overwrite_existing);
                    fs::rename(planta, common::resolve_path(carpeta + "0001.mdb"));
                    r = carpeta + "0001.mdb";
                }
                pfRestauraDictamen(m, r);
                cierra_libros();
            }
        },
        [&](int ronda) {
            limpia_temporales(e.program());
            const auto fila =
                rows(common::fnNombreMaster("2008", "1"), "SELECT PER_RFC2 FROM EMPRESA WHERE EMP_NCORTO = 'ACME'");
            ASSERT_EQ(fila.size(), 1u) << caso << " round " << ronda;
            const std::string v = fila[0][0].substr(fila[0][0].size() - 1);
            ASSERT_TRUE(v == "A" || v == "B") << caso << " round " << ronda << ": " << fila[0][0];
            const std::string base = carpeta + "0001.mdb";
            // A database put at the destination and not yet restored still holds its own
            // register row; once restored its version is the registered one.
            if (camino == Camino::JuegoAntiguo) {
                EXPECT_EQ(marca(base), "L") << caso << " round " << ronda;
            } else if (common::fnExisteTabla(base, "empresa") != 1) {
                EXPECT_EQ(marca(base), v) << caso << " round " << ronda;
            }
            const fs::path libro = common::resolve_path(carpeta + "ACME.xls");
            ASSERT_TRUE(fs::exists(libro)) << caso << " round " << ronda << ": the registered report has no workbook";
            EXPECT_EQ(nombre_en_libro(libro.string(), {"Contador A", "Contador B"}, "Contador"), "Contador " + v)
                << caso << " round " << ronda;
            for (const auto& f : fs::directory_iterator(carpeta)) {
                const std::string n = f.path().filename().string();
                EXPECT_TRUE(n.find(".restauracion-") == std::string::npos && n.find('~') == std::string::npos)
                    << caso << " round " << ronda << ": " << n;
            }
            ++completas;
        });
    EXPECT_EQ(completas, 10) << caso;
}

INSTANTIATE_TEST_SUITE_P(Caminos, RestoreKilledWithEngine,
                         ::testing::Values(Camino::Elegida, Camino::JuegoAntiguo, Camino::DestinoConservado),
                         [](const ::testing::TestParamInfo<Camino>& i) {
                             return i.param == Camino::Elegida        ? std::string("database_picked")
                                    : i.param == Camino::JuegoAntiguo ? std::string("legacy_set")
                                                                      : std::string("destination_kept");
                         });

// An old-platform backup (a binary workbook, the register text of the older form and the report
// database) restored and killed at any moment, followed by the next start: the registered
// report always has its workbook, rebuilt from the database of the same version, and nothing of
// the run stays behind. The child restores version B and version A in turn.
TEST(RestoreArchiveKilledWithEngine, an_old_platform_restore_killed_at_any_moment_keeps_the_workbook_with_its_report) {
    Scene e({2008}, "2008");
    data::register_template_macros();
    workbook::clsExcelN motor;
    EngineOnlyServices services(motor);
    ReportServicesScope scope(services);
    const std::string acme = base_de_acme(e, 2008, 1);
    for (const std::string v : {"A", "B"}) {
        const std::string src = e.carpeta("viejo" + v);
        std::ofstream(src + "ACME.xls", std::ios::binary) << testing::old_platform_workbook();
        std::ofstream t(src + "ACME.txt", std::ios::binary);
        for (const std::string& l : {std::string("3"), std::string("ABC010101AB1"), "CON01010" + v,
                                     std::string("REP010101RR1"), std::string("1"), std::string("C:\\OBRAS\\"),
                                     std::string("R4"), std::string("R5"), std::string("R6"), std::string("R7"),
                                     std::string("ACME"), std::string("2008")})
            t << l << "\r\n";
        t.close();
        fs::copy_file(acme, src + "0003.mdb");
        run_sql(src + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(v)});
        zip::write_archive(e.program() + v + ".kor", {src + "ACME.xls", src + "ACME.txt", src + "0003.mdb"},
                           zip::Paths::Keep);
    }
    const std::string carpeta = common::year_folder("2008");
    auto marca = [](const std::string& base) {
        std::string m;
        for (const auto& f : rows(base, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'MARCA'")) m += f[0];
        return m;
    };
    // Version A in place; one run's time sets the kills' spread.
    e.user.answer_message(vbOK, "exitosamente");
    const auto inicio = std::chrono::steady_clock::now();
    {
        std::string c;
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "A.kor", c, "", ""), 0) << e.log();
    }
    const auto una = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    cierra_libros();
    ASSERT_TRUE(fs::exists(carpeta + "ACME.xls"));
    int completas = 0;
    testing::kill_rounds(
        10, std::clamp(3 * una, std::chrono::milliseconds(300), std::chrono::milliseconds(2500)),
        [&] {
            for (const char* v : {"B", "A"}) {
                std::string c;
                pfRestauraRespaldo(e.program() + v + ".kor", c, "", "");
                cierra_libros();
            }
        },
        [&](int ronda) {
            limpia_temporales(e.program());
            const auto fila =
                rows(common::fnNombreMaster("2008", "1"), "SELECT PER_RFC2, EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'ACME'");
            ASSERT_EQ(fila.size(), 1u) << "round " << ronda;
            const std::string v = fila[0][0].substr(fila[0][0].size() - 1);
            ASSERT_TRUE(v == "A" || v == "B") << "round " << ronda << ": " << fila[0][0];
            EXPECT_EQ(marca(carpeta + "0001.mdb"), v) << "round " << ronda;
            const fs::path libro = common::resolve_path(carpeta + "ACME.xls");
            ASSERT_TRUE(fs::exists(libro)) << "round " << ronda << ": the registered report has no workbook";
            {
                auto app = xl::Application::create();
                EXPECT_NO_THROW(app->workbooks().open(libro)) << "round " << ronda;
                app->quit();
            }
            for (const auto& f : fs::directory_iterator(carpeta)) {
                const std::string n = f.path().filename().string();
                EXPECT_TRUE(n.find(".restauracion-") == std::string::npos && n.find('~') == std::string::npos)
                    << "round " << ronda << ": " << n;
            }
            for (const auto& f : fs::directory_iterator(e.path()))
                EXPECT_NE(f.path().filename().string().rfind("TMP", 0), 0u) << "round " << ronda;
            ++completas;
        });
    EXPECT_EQ(completas, 10);
}

// A conversion killed at any moment, with the real engine building the new workbook, followed
// by the next start: every report registered in the new year has its database and its
// workbook, finished, and nothing of the run stays behind. The child converts report 3 of 2007 again and
// again under one short name.
TEST_F(ConversionWithEngine, a_conversion_killed_at_any_moment_never_registers_a_report_without_its_workbook) {
    auto convierte = [&] {
        common::gsEjercicio = "2007";
        common::giTipoDictamen = 1;
        // The special situation the report object reads from the old workbook: the new workbook
        // shows it (Contribuyente H9) once it is whole.
        common::giContribEspecial = 3;
        std::string ruta = viejo + "0003.mdb";
        const int16_t r = pfGuardarComo(ruta, 1, viejo, "ACME.xls");
        cierra_libros();
        return r;
    };
    e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
    const auto inicio = std::chrono::steady_clock::now();
    ASSERT_EQ(convierte(), 0) << e.log();
    const auto una = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    const std::string nueva = common::year_folder("2008");
    const std::string m8 = e.program() + "Master08.mdb";
    testing::kill_rounds(
        10, std::clamp(2 * una, std::chrono::milliseconds(300), std::chrono::milliseconds(2500)), [&] { convierte(); },
        [&](int ronda) {
            limpia_temporales(e.program());
            const auto filas = rows(m8, "SELECT EMP_ID, EMP_RUTA, EMP_NCORTO FROM EMPRESA");
            ASSERT_EQ(filas.size(), 1u) << "round " << ronda;
            for (const auto& fila : filas) {
                const std::string base = fila[1] + text::format(Variant(text::val(fila[0])), "0000") + ".mdb";
                EXPECT_TRUE(fs::exists(common::resolve_path(base))) << "round " << ronda << ": no database";
                const fs::path libro = common::resolve_path(fila[1] + fila[2] + ".xls");
                ASSERT_TRUE(fs::exists(libro)) << "round " << ronda << ": the registered report has no workbook";
                auto app = xl::Application::create();
                auto wb = app->workbooks().open(libro);
                EXPECT_EQ(wb->sheet("Contribuyente").cells(9, 8).text(), "3")
                    << "round " << ronda << ": the registered report's workbook was never finished";
                app->quit();
            }
            for (const auto& f : fs::directory_iterator(nueva)) {
                const std::string n = f.path().filename().string();
                EXPECT_TRUE(n.rfind("conversion-", 0) == std::string::npos && n.find('~') == std::string::npos)
                    << "round " << ronda << ": " << n;
            }
        },
        "NUEVO");
}

}  // namespace
}  // namespace korvel::lifecycle

namespace korvel::lifecycle {
namespace {

// Every road that puts a report in a folder, run in a program folder where that folder's path
// has `largo` characters: up to the register's 80 each works and the register names the
// report's own folder; past it each is refused before anything changes, naming the folder and
// the limit.
enum class Via { Nuevo, Guardado, RestauraBase, VistaPrevia, RespaldoKor, RespaldoKorAntiguo, Conversion };
struct ViaYLargo {
    Via via;
    std::size_t largo;
};
const char* nombre_de(Via c) {
    switch (c) {
        case Via::Nuevo: return "Nuevo";
        case Via::Guardado: return "Guardado";
        case Via::RestauraBase: return "RestauraBase";
        case Via::VistaPrevia: return "VistaPrevia";
        case Via::RespaldoKor: return "RespaldoKor";
        case Via::RespaldoKorAntiguo: return "RespaldoKorAntiguo";
        case Via::Conversion: return "Conversion";
    }
    return "";
}

// An archive of report ACME, made in a program folder of its own: as this program writes it,
// or as the old platform did (`antiguo`: its workbook a binary file). Its path, in `carpeta`.
std::string archivo_de_acme(const fs::path& carpeta, bool antiguo) {
    const std::string hecho = (carpeta / "resp.kor").string();
    {
        Scene s({2008}, "2008");
        data::register_template_macros();
        workbook::clsExcelN motor;
        package::clsGeneraDic dic;
        ProgramServices services{dic, motor, {}, {}};
        ReportServicesScope scope{services};
        s.user.answer_open_file(base_de_acme(s, 2008, 1)).answer_message(vbOK, "restauró correctamente");
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << s.log();
        cierra_libros();
        std::string mensaje;
        EXPECT_EQ(pfRespaldaDictamen(s.program() + "Bases08/", "ACME", "", (carpeta / "resp").string(), mensaje), 0)
            << mensaje << s.log();
        cierra_libros();
    }
    if (!antiguo) return hecho;
    const fs::path src = carpeta / "binario";
    zip::extract_all(hecho, src);
    std::vector<fs::path> miembros;
    for (const auto& f : fs::recursive_directory_iterator(src)) {
        if (!f.is_regular_file()) continue;
        miembros.push_back(f.path());
        if (f.path().filename() == "ACME.xls")
            std::ofstream(f.path(), std::ios::binary) << testing::old_platform_workbook();
    }
    const std::string viejo = (carpeta / "viejo.kor").string();
    zip::write_archive(viejo, miembros, zip::Paths::Keep);
    return viejo;
}

class CarpetasLargas : public ::testing::TestWithParam<ViaYLargo> {
protected:
    using Rows = std::vector<std::vector<std::string>>;
    static Via via() { return GetParam().via; }
    // The report's folder below the program folder: the preview's, or the year's.
    static std::string debajo() { return via() == Via::VistaPrevia ? "bases/" : "Bases08/"; }
    static std::size_t largo_programa() { return GetParam().largo - 1 - debajo().size(); }
    static bool cabe() { return GetParam().largo <= common::kAnchoCarpetaRegistro; }

    CarpetasLargas() {
        data::register_template_macros();
        solo_motor.carga_plano = [this] {
            const std::string t = e.carpeta("dePlano") + "9999.mdb";
            fs::remove(t);
            common::schema::crea_base_dictamen(t, 2007);
        };
    }
    ~CarpetasLargas() override { cierra_libros(); }

    std::string carpeta() const { return e.program() + debajo(); }
    // The register rows of 2008: folder and short name.
    Rows registro() const {
        return rows(e.program() + "Master08.mdb", "SELECT EMP_RUTA, EMP_NCORTO FROM EMPRESA ORDER BY EMP_ID");
    }
    // The refusal a folder past the register's width gets: it names the folder and the limit.
    void rechazo_esperado() { e.user.answer_message(vbOK, carpeta() + " tiene " + std::to_string(GetParam().largo)); }

    testing::TempDir origen;
    std::string archivo = via() == Via::RespaldoKor || via() == Via::RespaldoKorAntiguo
                              ? archivo_de_acme(origen.path(), via() == Via::RespaldoKorAntiguo)
                              : "";
    Scene e{via() == Via::Conversion ? std::vector<int>{2007, 2008} : std::vector<int>{2008},
            via() == Via::Conversion ? "2007" : "2008", largo_programa()};
    workbook::clsExcelN motor;
    package::clsGeneraDic dic;
    ProgramServices services{dic, motor, {}, {}};
    // The conversion's report object is faked: the old workbook and package are not the point.
    EngineOnlyServices solo_motor{motor};
    ReportServicesScope scope{via() == Via::Conversion ? static_cast<ReportServices&>(solo_motor)
                                                             : static_cast<ReportServices&>(services)};
};

TEST_P(CarpetasLargas, each_road_works_in_every_folder_the_register_takes_and_refuses_a_longer_one) {
    const std::string c = carpeta();
    ASSERT_EQ(text::char_count(c), GetParam().largo) << c;
    switch (via()) {
        case Via::Nuevo:
        case Via::Guardado: {
            fs::create_directories(c);
            if (!cabe()) rechazo_esperado();
            const int16_t r = common::ValidaRegNuevo(c, "ACME", "2008", common::ItemTipoDic("E", 1));
            if (!cabe()) {
                EXPECT_EQ(r, 0);
                break;
            }
            ASSERT_EQ(r, 1) << e.log();
            ASSERT_TRUE(motor.pfLlenaAnexoN(c + "ACME.xls", 1)) << e.log();
            if (via() == Via::Guardado) {
                // The save of an older installation: the report database beside the workbook.
                ASSERT_EQ(motor.AccesoExcel(c + "ACME.xls", true), 0) << e.log();
                ASSERT_TRUE(motor.ExcApp && motor.ExcApp->active_workbook());
                xl::Workbook& wb = *motor.ExcApp->active_workbook();
                std::string libro = c + "ACME.xls";
                ASSERT_EQ(motor.CreaBaseDatos(libro), 0) << e.log();
                EXPECT_EQ(motor.SalvaDatGen(wb.sheet("Generales")), 0) << e.log();
                e.user.answer_message(vbOK, "El proceso de Guardar terminó satisfactoriamente");
                motor.SalvarTodo();
                wb.save();
                EXPECT_TRUE(motor.CierraExcel());
                EXPECT_FALSE(rows(c + "0001.mdb", "SELECT * FROM cuantitativos").empty());
            }
            EXPECT_EQ(registro(), (Rows{{c, "ACME"}}));
            break;
        }
        case Via::RestauraBase:
        case Via::VistaPrevia: {
            const bool vista = via() == Via::VistaPrevia;
            if (vista)
                fs::copy_file(base_de_acme(e, 2008, 1), e.carpeta("DePlano") + "DCMORV08.Dic");
            else
                e.user.answer_open_file(base_de_acme(e, 2008, 1));
            if (!cabe()) rechazo_esperado();
            if (cabe() && !vista) e.user.answer_message(vbOK, "restauró correctamente");
            int16_t modo = vista ? 1 : 0;
            std::string ruta;
            const int16_t r = pfRestauraDictamen(modo, ruta);
            cierra_libros();
            if (!cabe()) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(registro(), Rows{});
                break;
            }
            ASSERT_EQ(r, -1) << e.log();
            const std::string libro = c + (vista ? "VISUALIZADO.XLS" : "ACME.xls");
            EXPECT_EQ(revisa_libro(libro, "2008", 1), "");
            EXPECT_EQ(registro(), (Rows{{c, vista ? "VISUALIZADO" : "ACME"}}));
            break;
        }
        case Via::RespaldoKor:
        case Via::RespaldoKorAntiguo: {
            if (!cabe()) rechazo_esperado();
            if (cabe()) e.user.answer_message(vbOK, "se restauró exitosamente");
            std::string destino;
            const int16_t r = pfRestauraRespaldo(archivo, destino, "", "");
            cierra_libros();
            if (!cabe()) {
                EXPECT_EQ(r, -1);
                EXPECT_FALSE(fs::exists(c + "ACME.xls"));
                EXPECT_EQ(registro(), Rows{});
                break;
            }
            ASSERT_EQ(r, 0) << e.log();
            EXPECT_EQ(destino, c);
            EXPECT_EQ(revisa_libro(c + "ACME.xls", "2008", 1), "");
            EXPECT_EQ(registro(), (Rows{{c, "ACME"}}));
            break;
        }
        case Via::Conversion: {
            // The old report lies in a folder the register takes, whatever the new year's.
            const std::string viejo = (origen.path() / "Bases07").string() + "/";
            fs::create_directories(viejo);
            testing::register_row(e.program() + "Master07.mdb", {"3", "TAX010101TT1", "CON010101CC1", " ", "1", viejo,
                                                                  "~", "~", "~", "~", "ACME", "~", "~"});
            run_sql(
                e.program() + "Master07.mdb",
                "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'E', '3')");
            common::schema::crea_base_dictamen(viejo + "0003.mdb", 2007);
            if (!cabe()) rechazo_esperado();
            if (cabe()) e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
            std::string ruta = viejo + "0003.mdb";
            common::giTipoDictamen = 1;
            const int16_t r = pfGuardarComo(ruta, 1, viejo, "ACME.xls");
            cierra_libros();
            if (!cabe()) {
                EXPECT_EQ(r, 1);
                EXPECT_EQ(registro(), Rows{});
                EXPECT_EQ(common::gsEjercicio, "2007");
                break;
            }
            ASSERT_EQ(r, 0) << e.log();
            EXPECT_EQ(revisa_libro(c + "NUEVO.xls", "2008", 1), "");
            EXPECT_EQ(registro(), (Rows{{c, "NUEVO"}}));
            break;
        }
    }
}

std::vector<ViaYLargo> vias_y_largos() {
    std::vector<ViaYLargo> out;
    for (const Via c : {Via::Nuevo, Via::Guardado, Via::RestauraBase, Via::VistaPrevia,
                           Via::RespaldoKor, Via::RespaldoKorAntiguo, Via::Conversion})
        for (const std::size_t largo : {40u, 60u, 75u, 80u, 81u})
            if (largo <= 80 || c != Via::Guardado) out.push_back({c, largo});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Caminos, CarpetasLargas, ::testing::ValuesIn(vias_y_largos()),
                         [](const ::testing::TestParamInfo<ViaYLargo>& i) {
                             return std::string(nombre_de(i.param.via)) + "_" + std::to_string(i.param.largo);
                         });

}  // namespace
}  // namespace korvel::lifecycle
