/*
 * Tests how a new report workbook is built and what surrounds the build. GenExc and
 * VerificaPlantilla extract the year's template for a report type from the Plantillas database
 * into the workbook file. After ValidaRegNuevo has registered the report, pfLlenaAnexoN builds it,
 * runs the template's macros, saves, protects and closes it. Failure cases check that the hidden
 * application is released, that the user is told once and that a file already on disk keeps its
 * content. Further tests fill the person boxes from the master database, read report-type names
 * from the catalogue, create the report database and folio, and save the person sheets of real
 * templates.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/path_resolver.h"
#include "common/register.h"
#include "platform/files/files.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/full_disk.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;
using testing::MacroCorrida;

// Lists the plain names of the entries directly inside carpeta, sorted, so a test can compare the
// whole folder and see that nothing extra was left beside the workbook.
std::vector<std::string> archivos_de(const std::string& carpeta) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(carpeta)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- template extraction -------------------------------------------------------------------

TEST(Template, the_template_of_the_year_and_type_becomes_the_workbook) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("dic");
    const std::string libro = carpeta + "ACME.xls";
    workbook::clsExcelN motor;
    // Type 1 has a template row for 2008, so the check passes and the extraction succeeds.
    EXPECT_TRUE(motor.VerificaPlantilla(1));
    EXPECT_EQ(motor.GenExc(1, libro), 0);
    EXPECT_EQ(archivos_de(carpeta), std::vector<std::string>{"ACME.xls"}) << "no archive or temporary file remains";
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(libro);
    EXPECT_NE(wb->find_sheet("Contribuyente"), nullptr);
    app->quit();
    // The templates database is named by the last two digits of the year, so 2008 gives
    // Plantillas08.mdb, and the extraction leaves it locked.
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Plantillas08.mdb"));
    EXPECT_FALSE(motor.ExcApp) << "extraction starts no application";
}

TEST(Template, without_a_template_row_nothing_is_touched) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("dic");
    const std::string libro = carpeta + "ACME.xls";
    // A file the user already has must survive a failed extraction.
    std::ofstream(libro) << "trabajo del usuario";
    workbook::clsExcelN motor;
    EXPECT_FALSE(motor.VerificaPlantilla(99));
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo " + libro);
    // Type 99 has no template row, so the call returns 1, logs error 3021 and shows the scripted
    // message.
    EXPECT_EQ(motor.GenExc(99, libro), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:GenExc\t3021"), std::string::npos);
    std::ifstream in(libro);
    std::string contenido;
    std::getline(in, contenido);
    // The old first line and the lone file show that nothing was written or left behind.
    EXPECT_EQ(contenido, "trabajo del usuario");
    EXPECT_EQ(archivos_de(carpeta), std::vector<std::string>{"ACME.xls"});
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Plantillas08.mdb"));
}

TEST(Template, a_workbook_open_elsewhere_is_not_replaced_and_the_open_step_tells_the_user) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("dic");
    const std::string libro = carpeta + "ACME.xls";
    std::ofstream(libro) << "abierto";
    // The lock file makes the workbook look open in another application.
    xl::LockFile abierto{fs::path(libro)};
    workbook::clsExcelN motor;
    // Extraction reports success without a message and does not replace the open file, whose seven
    // bytes are still "abierto".
    EXPECT_EQ(motor.GenExc(1, libro), 0) << "the template exists";
    EXPECT_TRUE(entorno.usuario.boxes().empty());
    EXPECT_EQ(fs::file_size(libro), 7u);
    // The new-report build then stops on the open step with its own message.
    entorno.usuario.answer_message(vbOK, "El libro que desea abrir ya está abierto");
    // pfLlenaAnexoN fails at the open step with the scripted box, and error 70 from GenExc is
    // found in the log.
    EXPECT_FALSE(motor.pfLlenaAnexoN(libro, 1));
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u) << "and not that the template is missing";
    EXPECT_NE(entorno.log().find("clsExcelN:GenExc\t70"), std::string::npos);
    // Once the lock is released, the folder holds just the workbook.
    abierto.release();
    EXPECT_EQ(archivos_de(carpeta), std::vector<std::string>{"ACME.xls"});
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Plantillas08.mdb"));
}

TEST(Template, a_missing_folder_is_logged_and_told) {
    Entorno entorno({2008}, "2008");
    // The folder does not exist under the program folder, and GenExc must fail with error 76
    // without creating it.
    const std::string libro = entorno.programa() + "no-existe/ACME.xls";
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo " + libro);
    workbook::clsExcelN motor;
    EXPECT_EQ(motor.GenExc(1, libro), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:GenExc\t76"), std::string::npos) << entorno.log();
    EXPECT_FALSE(fs::exists(entorno.programa() + "no-existe"));
}

TEST(Template, a_damaged_template_is_retried_once_then_reported_and_the_workbook_kept) {
    Entorno entorno({2008}, "2008");
    {
        // Type 2's template blob is replaced by a short byte string that the extraction cannot
        // read.
        common::BaseAbierta base((entorno.path() / "Plantillas08.mdb").string());
        const std::vector<Variant> p{Variant(std::vector<uint8_t>{'P', 'K', 0, 0, 1, 2, 3})};
        base->execute("UPDATE plantilla SET Archivo = ? WHERE dic_tipo = 2", p);
    }
    const std::string carpeta = entorno.carpeta("dic");
    const std::string libro = carpeta + "ACME.xls";
    std::ofstream(libro) << "previo";
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo " + libro);
    workbook::clsExcelN motor;
    EXPECT_EQ(motor.GenExc(2, libro), 1);
    // The six bytes are still "previo", so the failed extraction kept the earlier workbook.
    EXPECT_EQ(fs::file_size(libro), 6u);
    EXPECT_EQ(archivos_de(carpeta), std::vector<std::string>{"ACME.xls"});
    const std::string log = entorno.log();
    const auto primera = log.find("clsExcelN:GenExc\t53");
    ASSERT_NE(primera, std::string::npos) << log;
    // The second search starts after the first hit, so finding a second error 53 shows the retry.
    EXPECT_NE(log.find("clsExcelN:GenExc\t53", primera + 1), std::string::npos) << "one retry";
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Plantillas08.mdb"));
}

TEST(Template, a_missing_templates_database_is_a_missing_template) {
    // No year database is installed, so VerificaPlantilla finds no template and logs an entry of
    // its own.
    Entorno entorno({}, "2008");
    workbook::clsExcelN motor;
    EXPECT_FALSE(motor.VerificaPlantilla(1));
    EXPECT_NE(entorno.log().find("clsExcelN:VerificaPlantilla"), std::string::npos);
}

// ---- a new report end to end ---------------------------------------------------------------

struct Caso {
    int anio;
    int16_t tipo;
    std::vector<MacroCorrida> macros;
    const char* hoja_cajas;  // sheet whose authority boxes are reset, or nullptr
    bool cajas_deshabilitadas;
};

// Gives the expected macro runs, with their arguments, for a build of year anio: Inicializacion
// with false always, AsignaIndicesGenerales only in 2008, LlenadoExterno, DicEspecial with
// especial after 2004, and LlenadoExterno with 0 after 2003. For 2003 that is just Inicializacion
// and LlenadoExterno. 2004 adds LlenadoExterno(0), and 2008 gets all five.
std::vector<MacroCorrida> macros_de(int anio, int16_t especial) {
    std::vector<MacroCorrida> m{{"Inicializacion", {Variant(false)}}};
    if (anio == 2008) m.push_back({"AsignaIndicesGenerales", {}});
    m.push_back({"LlenadoExterno", {}});
    if (anio > 2004) m.push_back({"DicEspecial", {Variant(especial)}});
    if (anio > 2003) m.push_back({"LlenadoExterno", {Variant(static_cast<int16_t>(0))}});
    return m;
}

// Parameterized by year and report type, and each instance is named year_tipo_type.
class NewReport : public ::testing::TestWithParam<std::pair<int, int16_t>> {};

TEST_P(NewReport, is_registered_built_from_its_template_saved_and_closed) {
    const auto [anio, tipo] = GetParam();
    const std::string ejercicio = std::to_string(anio);
    Entorno entorno({anio}, ejercicio);
    const std::string carpeta = entorno.carpeta("Dictamenes");
    // The global set here is expected back as DicEspecial's argument and in H9, and it is reset at
    // the end.
    common::giContribEspecial = 4;

    // The dialog's road: register, build, and undo the registration only on failure.
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", ejercicio, common::ItemTipoDic("NOMBRE", tipo)), 1);
    EXPECT_EQ(common::gsBaseDictamen, carpeta + "0001.mdb");
    workbook::clsExcelN motor;
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", tipo)) << entorno.log();
    // After the build the engine holds no application and none is left running.
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(xl::Application::instances().empty()) << "the hidden application ended";
    // The build ran exactly the macros that macros_de gives for the year, with 4 as DicEspecial's
    // argument.
    EXPECT_EQ(entorno.corridas, macros_de(anio, 4));
    EXPECT_EQ(archivos_de(carpeta), std::vector<std::string>{"ACME.xls"});
    // Types above 3 end on Carta before 2004 and on Generales from 2004, and the rest end on
    // Contribuyente. So 2003 type 16 gives Carta, 2004 type 4 gives Generales and 2008 type 1
    // gives Contribuyente.
    EXPECT_EQ(motor.sHoja, tipo > 3 ? (anio < 2004 ? "Carta" : "Generales") : "Contribuyente");

    // What was saved: the parameter cells and the authority boxes.
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(carpeta + "ACME.xls");
    xl::Worksheet& c = wb->sheet("Contribuyente");
    // Column H holds the build parameters: the year in H1, the type in H2, the program folder in
    // H4, 1 in H5 and the global's 4 in H9.
    EXPECT_EQ(c.cells(1, 8).text(), ejercicio);
    EXPECT_EQ(c.cells(2, 8).text(), std::to_string(tipo));
    EXPECT_EQ(c.cells(4, 8).value(), Variant(entorno.programa()));
    EXPECT_EQ(c.cells(5, 8).text(), "1");
    EXPECT_EQ(c.cells(9, 8).text(), "4");
    // For types above 3, the sheet named in sHoja has both boxes set to their first entry, and its
    // controls are enabled only from 2004.
    if (tipo > 3) {
        xl::Worksheet& h = wb->sheet(anio < 2004 ? "Carta" : "Generales");
        EXPECT_EQ(h.control("cboaut")->list_index(), 0);
        EXPECT_EQ(h.control("cbolocales")->list_index(), 0);
        for (xl::Control* ctl : h.controls()) EXPECT_EQ(ctl->enabled(), anio >= 2004) << ctl->name();
    }
    // Protected as its template was.
    EXPECT_TRUE(wb->protect_structure());
    // Sheets are counted from 1, and every one must be protected.
    for (int i = 1; i <= wb->sheet_count(); ++i) EXPECT_TRUE(wb->sheet(i).protect_contents()) << wb->sheet(i).name();
    app->quit();
    // The global is reset so later tests start from 0.
    common::giContribEspecial = 0;
}

// The seven cases cover both sides of the 2004 split in the sheet choice and in the macro list.
INSTANTIATE_TEST_SUITE_P(Years, NewReport,
                         ::testing::Values(std::pair<int, int16_t>{2008, 1}, std::pair<int, int16_t>{2008, 2},
                                           std::pair<int, int16_t>{2008, 16}, std::pair<int, int16_t>{2003, 1},
                                           std::pair<int, int16_t>{2003, 2}, std::pair<int, int16_t>{2003, 16},
                                           std::pair<int, int16_t>{2004, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "_tipo_" + std::to_string(info.param.second);
                         });

TEST(NewReportFailure, a_failing_macro_releases_the_application_and_the_registration_is_undone) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("NOMBRE", 1)), 1);
    // The environment makes DicEspecial fail, and the engine logs this as error 1004 with the
    // macro's message.
    entorno.falla_en = "DicEspecial";
    workbook::clsExcelN motor;
    EXPECT_FALSE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", 1));
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(xl::Application::instances().empty());
    // No lock file is left on the workbook, so it can be opened again at once.
    EXPECT_FALSE(xl::lock_file_present(carpeta + "ACME.xls"));
    EXPECT_NE(entorno.log().find("clsExcelN:pfLlenaAnexoN\t1004\tFalla provocada en DicEspecial"), std::string::npos);

    // The engine opens the next workbook at once.
    EXPECT_EQ(motor.AccesoExcel(carpeta + "ACME.xls", false), 0);
    EXPECT_TRUE(motor.CierraExcel());

    // The dialog undoes the registration.
    std::string numero, nombre = "ACME", mensaje;
    // fnTraeMdb finds the registered number and database path for the name and year.
    const std::string base = common::fnTraeMdb(carpeta, "ACME", "2008", numero);
    EXPECT_EQ(numero, "0001");
    // Deleting the report empties the folder and removes the register entry for ACME in 2008.
    EXPECT_TRUE(common::pfBorraDictamen(base, carpeta, nombre, "2008", mensaje));
    EXPECT_TRUE(fs::is_empty(carpeta));
    EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", "2008", numero), "");
}

// A new workbook that its disk cannot take when it is saved (a full disk, a disk that cannot be
// written, its folder gone since the build began) is told in Spanish with the cause, and the
// file on disk stays as the build left it before the save.
TEST(NewReportFailure, a_save_the_disk_cannot_take_is_told_with_its_cause_and_the_file_kept) {
    // Runs once for each kind of disk failure, each time with a fresh environment and disk.
    for (const testing::DiskFailure falla : testing::kDiskFailures) {
        SCOPED_TRACE(testing::disk_failure_name(falla));
        Entorno entorno({2008}, "2008");
        testing::FailingDisk disco(entorno.path() / "disco", falla);
        if (!disco.possible()) continue;  // this process cannot mount a disk of its own
        const std::string libro = (disco.folder() / "ACME.xls").string();
        ASSERT_EQ(
            common::ValidaRegNuevo(disco.folder().string() + "/", "ACME", "2008", common::ItemTipoDic("NOMBRE", 1)), 1);
        std::string antes;
        // The hook is called for each macro run. At DicEspecial it copies the workbook as the
        // build left it and then makes the disk fail, so the failure meets the later save.
        entorno.al_correr = [&](std::string_view macro) {
            if (macro != "DicEspecial") return;
            antes = files::read_file(libro);
            disco.fail();
        };
        // The one expected box names the workbook and the cause the disk reports for ACME.xls.
        entorno.usuario.answer_message(vbOK,
                                       "No se pudo crear el libro " + libro + ": " + disco.told("ACME.xls") + ".");
        workbook::clsExcelN motor;
        EXPECT_FALSE(motor.pfLlenaAnexoN(libro, 1));
        EXPECT_EQ(entorno.usuario.boxes().size(), 1u);
        // The workbook read back from where the disk keeps it matches the copy taken before the
        // failure.
        EXPECT_EQ(files::read_file(disco.where("ACME.xls")), antes);
        EXPECT_TRUE(xl::Application::instances().empty());
        // After the failure the mouse pointer is back to the default.
        EXPECT_EQ(entorno.usuario.pointer, MousePointer::Default);
    }
}

TEST(NewReportFailure, no_template_for_the_type_tells_the_user_and_starts_nothing) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    // Two messages are answered in order: first the extraction failure, then that the year's
    // format does not exist.
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo " + carpeta + "ACME.xls");
    entorno.usuario.answer_message(vbOK, "El formato del ejercicio fiscal requerido no existe.");
    workbook::clsExcelN motor;
    EXPECT_FALSE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", 42));
    // No application starts and no macro runs.
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(entorno.corridas.empty());
    EXPECT_EQ(entorno.usuario.pointer, MousePointer::Default);
}

// ---- start-up macros and person sheets -----------------------------------------------------

class Persons : public ::testing::Test {
protected:
    // Adds three persons to the master database and points EMPRESA row 1 at them through padded
    // RFCs. The first has a trailing space, the second has a leading space and belongs to no
    // registered person, and the third is only spaces.
    void registra_personas(const std::string& maestra) {
        common::BaseAbierta base(maestra);
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('BBB010101BBB', 'BETA SA', 'E')");
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('AAA010101AAA', 'ALFA SA', 'E')");
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('CCC010101CCC', 'CONTADOR', 'C')");
        base->execute(
            "UPDATE EMPRESA SET PER_RFC = 'AAA010101AAA ', PER_RFC2 = ' ZZZ010101ZZZ', "
            "PER_RFC3 = '   ' WHERE EMP_ID = 1");
    }
};

TEST_F(Persons, before_2008_the_rfc_is_chosen_in_each_sheet_box) {
    Entorno entorno({2006}, "2006");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    const std::string maestra = (entorno.path() / "Master06.mdb").string();
    // The report is registered and built before the persons are added.
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2006", common::ItemTipoDic("NOMBRE", 1)), 1);
    registra_personas(maestra);
    workbook::clsExcelN motor;
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", 1));
    entorno.corridas.clear();

    ASSERT_EQ(motor.AccesoExcel(carpeta + "ACME.xls", true), 0);
    // With 0 as its last argument the start runs only Inicializacion(false) and leaves
    // Contribuyente protected.
    EXPECT_EQ(motor.pfIniciaParamExc("ACME.xls", 1, 0), 0);
    EXPECT_EQ(entorno.corridas, (std::vector<MacroCorrida>{{"Inicializacion", {Variant(false)}}}));
    xl::Worksheet& c = motor.ExcApp->worksheets("Contribuyente");
    EXPECT_TRUE(c.protect_contents());
    EXPECT_TRUE(c.cells(6, 8).value().is_empty()) << "H6 only for a workbook rebuilt for viewing";

    // With the progress window showing, the fill reports each sheet it fills.
    entorno.usuario.progress_visible = true;
    const std::string otra = entorno.carpeta("Movida");
    // Filling from EMP_ID 1 into a new folder chooses the trimmed AAA010101AAA in the
    // Contribuyente box. The accountant ZZZ010101ZZZ has no PERSONA row, so the Contador box stays
    // at -1.
    EXPECT_EQ(motor.pfSelecCombosExc(maestra, "1", otra), 0);
    xl::Control* caja = c.control("cboContribuyente");
    ASSERT_GE(caja->list_index(), 0);
    EXPECT_EQ(caja->text(), "AAA010101AAA");
    EXPECT_EQ(motor.ExcApp->worksheets("Contador").control("cboContador")->list_index(), -1);
    using P = test_support::ScriptedInteraction::ProgressCall;
    std::vector<P> lineas;
    // Progress dots are dropped before comparing, leaving the lines with their flag.
    for (const auto& p : entorno.usuario.progress_calls)
        if (p.texto != ".") lineas.push_back(p);
    EXPECT_EQ(lineas, (std::vector<P>{{"Llenando información de Contribuyente ", false},
                                      {"..... Ok", true},
                                      {"Llenando información de Contador ", false},
                                      {"..... Ok", true}}));

    // The template fills the sheet from the person chosen.
    motor.ExcApp->run("LlenadoExterno");
    bool nombre = false;
    c.for_each_cell([&](int32_t r, int32_t col) { nombre |= c.cells(r, col).text() == "ALFA SA"; });
    EXPECT_TRUE(nombre);
    EXPECT_TRUE(motor.CierraExcel());

    std::string numero;
    // The register row now names the folder otra that was given to pfSelecCombosExc.
    EXPECT_EQ(common::fnTraeMdb(otra, "ACME", "2006", numero), otra + "0001.mdb")
        << "the register row records the folder";
    EXPECT_TRUE(Entorno::bloqueada(maestra));
}

// This engine's three filler hooks only record the sheet and RFC they are called with, so the test
// can see what pfSelecCombosExc passes them.
struct MotorQueAnota : workbook::clsExcelN {
    std::vector<std::pair<std::string, std::string>> llamadas;
    void llenarDatosContribuyente(const std::string& rfc) override { llamadas.push_back({"Contribuyente", rfc}); }
    void llenarDatosContador(const std::string& rfc) override { llamadas.push_back({"Contador", rfc}); }
    void llenarDatosRepresentante(const std::string& rfc) override { llamadas.push_back({"Representante", rfc}); }
};

TEST_F(Persons, from_2008_the_fillers_get_the_trimmed_rfcs_and_a_missing_row_changes_nothing) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    const std::string maestra = (entorno.path() / "Master08.mdb").string();
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("NOMBRE", 1)), 1);
    registra_personas(maestra);
    MotorQueAnota motor;
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", 1));
    ASSERT_EQ(motor.AccesoExcel(carpeta + "ACME.xls", false), 0);
    entorno.corridas.clear();
    // With 1 as the last argument, the 2008 start also runs AsignaIndicesGenerales and writes 1 to
    // H6.
    EXPECT_EQ(motor.pfIniciaParamExc("ACME.xls", 1, 1), 0);
    EXPECT_EQ(entorno.corridas,
              (std::vector<MacroCorrida>{{"Inicializacion", {Variant(false)}}, {"AsignaIndicesGenerales", {}}}));
    EXPECT_EQ(motor.ExcApp->worksheets("Contribuyente").cells(6, 8).text(), "1");

    // From 2008 the fillers receive trimmed RFCs. The representative, whose RFC is only spaces, is
    // not called, and ZZZ010101ZZZ is passed though no person has it.
    EXPECT_EQ(motor.pfSelecCombosExc(maestra, "1", carpeta), 0);
    EXPECT_EQ(motor.llamadas, (std::vector<std::pair<std::string, std::string>>{{"Contribuyente", "AAA010101AAA"},
                                                                                {"Contador", "ZZZ010101ZZZ"}}));

    motor.llamadas.clear();
    // An id with no EMPRESA row returns 0 without calling any filler.
    EXPECT_EQ(motor.pfSelecCombosExc(maestra, "77", "/otra/"), 0);
    EXPECT_TRUE(motor.llamadas.empty());
    EXPECT_TRUE(Entorno::bloqueada(maestra));
    // An id that is not a number never reaches the SQL text.
    EXPECT_EQ(motor.pfSelecCombosExc(maestra, "1 OR 1=1", "/otra/"), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:pfSelecCombosExc\t3075"), std::string::npos);
    std::string numero;
    // Neither the missing id nor the refused one moved the register row away from carpeta.
    EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", "2008", numero), carpeta + "0001.mdb");
    EXPECT_TRUE(motor.CierraExcel());
}

// ---- catalogue lookups through the query object ---------------------------------------------

TEST(Catalogue, report_type_list_of_2007_by_mode) {
    Entorno entorno({2007}, "2007");
    common::MemoryList cbo;
    // In mode 1 the 2007 catalogue gives five types, 1, 2, 3, 8 and 16, with nothing selected.
    EXPECT_TRUE(common::fnLlenaCboTipDic(cbo, 1));
    std::vector<std::string> tipos;
    for (const auto& i : cbo.items()) tipos.push_back(common::fnTipoDeItem(i));
    EXPECT_EQ(tipos, (std::vector<std::string>{"1", "2", "3", "8", "16"}));
    EXPECT_EQ(cbo.ListIndex(), -1);
    EXPECT_EQ(cbo.List(0).substr(0, 19), "ESTADOS FINANCIEROS");
    // Each entry is the name padded to 100 characters followed by "|" and the type, which
    // fnTipoDeItem reads back.
    EXPECT_EQ(cbo.List(0).substr(100), "|1");
    // Mode 0 lists all 16 types.
    EXPECT_TRUE(common::fnLlenaCboTipDic(cbo, 0));
    EXPECT_EQ(cbo.ListCount(), 16);
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Catalo07.mdb"));
    EXPECT_EQ(common::fnNombreTipoDic("2"), "ESTADOS FINANCIEROS DE DONATARIAS AUTORIZADAS");
    // Unknown and empty types give an empty name, both when the function opens the catalogue
    // itself and when it is handed an open one.
    EXPECT_EQ(common::fnNombreTipoDic("99"), "");
    EXPECT_EQ(common::fnNombreTipoDic(""), "");
    {  // the same names from a catalogue the caller holds open
        common::BaseAbierta catalogo((entorno.path() / "Catalo07.mdb").string());
        EXPECT_EQ(common::fnNombreTipoDic(*catalogo, "2"), "ESTADOS FINANCIEROS DE DONATARIAS AUTORIZADAS");
        EXPECT_EQ(common::fnNombreTipoDic(*catalogo, "99"), "");
        EXPECT_EQ(common::fnNombreTipoDic(*catalogo, ""), "");
    }
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Catalo07.mdb"));
}

TEST(Catalogue, a_missing_catalogue_resets_the_year) {
    Entorno entorno({}, "2008");
    common::MemoryList cbo;
    cbo.AddItem("queda");
    entorno.usuario.answer_message(vbOK, "No se encontro el archivo " + entorno.programa() + "Catalo08.mdb");
    // Without Catalo08.mdb the fill fails with the scripted message, the year falls back to 2004
    // and the list keeps the item it had.
    EXPECT_FALSE(common::fnLlenaCboTipDic(cbo, 0));
    EXPECT_EQ(common::gsEjercicio, "2004");
    EXPECT_EQ(cbo.ListCount(), 1);
    EXPECT_EQ(common::fnNombreTipoDic("1"), "");
}

TEST(Catalogue, a_catalogue_without_the_annex_table_of_a_type) {
    Entorno entorno({2008}, "2008");
    {
        common::BaseAbierta base((entorno.path() / "Catalo08.mdb").string());
        try {
            // Querying an annex table the catalogue lacks raises error 3078.
            base->open_recordset("SELECT ane_tipo FROM A099 Where ane_tipo < 100 order by ane_tipo");
            ADD_FAILURE() << "A099 should not exist";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 3078);
        }
    }
    std::string texto;
    // Message 75 returns 48 and a text of more than one line that begins with the
    // missing-annex-list sentence.
    EXPECT_EQ(common::fnObtenMensaje(75, texto, true), 48);
    EXPECT_EQ(texto.rfind("El catálogo del ejercicio no contiene la lista de anexos", 0), 0u);
    EXPECT_NE(texto.find('\n'), std::string::npos);
}

TEST(Catalogue, missing_templates_before_2004_offer_the_generator) {
    Entorno entorno({2003}, "2003");
    const fs::path generador = entorno.path() / "plantillas";
    const fs::path salida = entorno.path() / "argumentos.txt";
    {
        // The generator is a shell script named plantillas in the installation folder. It writes
        // its first argument to a temporary file and renames it, so the test never reads a
        // half-written file.
        std::ofstream s(generador);
        s << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << salida.string() << ".tmp\" && mv \"" << salida.string()
          << ".tmp\" \"" << salida.string() << "\"\n";
    }
    fs::permissions(generador, fs::perms::owner_all);

    // Type 1 has a template, so 0 is returned without asking.
    EXPECT_EQ(common::pfExisteFormato(1, "2003"), Variant(static_cast<int16_t>(0)));
    entorno.usuario.answer_message(vbNo, "Desea generarlo?");
    // For type 42 the user is asked, and answering No returns 1.
    EXPECT_EQ(common::pfExisteFormato(42, "2003"), Variant(static_cast<int16_t>(1)));
    entorno.usuario.answer_message(vbYes, "El formato del ejercicio fiscal requerido no existe. Desea generarlo?");
    // Answering Yes also returns 1 and starts the generator, and that second box is asked with the
    // question icon.
    EXPECT_EQ(common::pfExisteFormato(42, "2003"), Variant(static_cast<int16_t>(1)));
    EXPECT_EQ(entorno.usuario.boxes().at(1).icon, MsgIcon::Question);
    // Waits up to 200 times 10 ms, that is two seconds, for the generator's output.
    for (int i = 0; i < 200 && !fs::exists(salida); ++i) usleep(10000);
    std::ifstream in(salida);
    std::string argumento;
    std::getline(in, argumento);
    // The generator receives the type and year joined by "|".
    EXPECT_EQ(argumento, "42|2003");
}

TEST(Catalogue, missing_templates_from_2004_are_reported) {
    Entorno entorno({2008}, "2008");
    entorno.usuario.answer_message(vbOK, "No se encuentra actualizado el archivo Plantillas08.mdb");
    // From 2004 nothing is offered: the missing template is only reported, and 1 is returned.
    EXPECT_EQ(common::pfExisteFormato(42, "2008"), Variant(static_cast<int16_t>(1)));
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The engine's report-database and folio members on a report built the dialog's way.
TEST(NewReport2008, gets_its_report_database_and_a_folio_through_the_engine) {
    Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("NOMBRE", 1)), 1);
    workbook::clsExcelN motor;
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", 1)) << entorno.log();

    std::string libro = carpeta + "ACME.xls";
    // CreaBaseDatos leaves the workbook path as it was and creates the registered 0001 database,
    // which is checked without regard to case.
    ASSERT_EQ(motor.CreaBaseDatos(libro), 0) << entorno.log();
    EXPECT_EQ(libro, carpeta + "ACME.xls");
    EXPECT_TRUE(common::exists_nocase(carpeta + "0001.Mdb")) << common::gsBaseDictamen;

    // The global report id is set for the folio and reset at the end.
    common::gnIdDictamen = 1.0f;
    ASSERT_EQ(motor.AccesoExcel(carpeta + "ACME.xls", false), 0) << entorno.log();
    // pfRegFolio returns an empty value and leaves a twenty-character folio in H8 of
    // Contribuyente.
    EXPECT_TRUE(motor.pfRegFolio().is_empty());
    const std::string folio = motor.ExcApp->active_workbook()->sheet("Contribuyente").cells(8, 8).text();
    EXPECT_EQ(folio.size(), 20u) << folio;  // four groups of four digits and a letter
    EXPECT_TRUE(motor.CierraExcel());
    common::gnIdDictamen = 0.0f;
}

// The person sheets of a report built from the installation templates, filled and saved into
// the report database. The templates carry heading rows without a field and fields that the
// database's PERSONA has no column for: the first are passed over, the second left out and
// logged, and every other field is saved.
class SavedPersons : public ::testing::TestWithParam<std::pair<int, int16_t>> {};

TEST_P(SavedPersons, every_field_with_a_column_is_saved_and_the_others_are_logged) {
    const auto [anio, tipo] = GetParam();
    const std::string ejercicio = std::to_string(anio);
    Entorno entorno({anio}, ejercicio);
    const std::string carpeta = entorno.carpeta("Dictamenes");
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", ejercicio, common::ItemTipoDic("NOMBRE", tipo)), 1);
    workbook::clsExcelN motor;
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "ACME.xls", tipo)) << entorno.log();
    std::string libro = carpeta + "ACME.xls";
    ASSERT_EQ(motor.CreaBaseDatos(libro), 0) << entorno.log();
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0) << entorno.log();

    // The templates hold values in column C from 2008 and in column B before.
    const int32_t columna = anio >= 2008 ? 3 : 2;
    struct Hoja {
        const char* nombre;
        const char* tipo;
        const char* sin_columna;  // a field of the template that PERSONA lacks, if any
    };
    // Contribuyente has a field that PERSONA lacks only from 2007, while Contador and
    // Representante always have one.
    const Hoja hojas[] = {{"Contribuyente", "E", anio >= 2007 ? "CONTRI_SECTOR" : nullptr},
                          {"Contador", "C", "PER_REG"},
                          {"Representante", "R", "REPR_NOESCRITURA"}};
    // These are values for the fields the test fills, and every other row, headings included, is
    // left alone.
    const std::map<std::string, std::string> valores = {
        {"PER_RFC", "AAA010101AAA"}, {"PER_NOM", "NOMBRE"}, {"PER_RES", "M"},
        {"CONTRI_SECTOR", "SECTOR"}, {"PER_REG", "12345"},  {"REPR_NOESCRITURA", "678"}};
    for (const Hoja& h : hojas) {
        SCOPED_TRACE(h.nombre);
        xl::Worksheet& hoja = motor.ExcApp->active_workbook()->sheet(h.nombre);
        hoja.unprotect(common::worksheet_password());
        bool con_campo = false;
        // Scans rows 11 up to the last data row held in H3 for field names in column F.
        for (int32_t r = 11; r <= static_cast<int32_t>(hoja.cells(3, 8).value().to_double()); ++r) {
            auto v = valores.find(hoja.cells(r, 6).text());
            if (v == valores.end()) continue;
            // Notes whether the template really has the field expected to be missing from PERSONA.
            con_campo |= h.sin_columna && v->first == h.sin_columna;
            // PER_NOM gets the sheet's type appended, as in NOMBRE C, so the saved persons can be
            // told apart.
            hoja.cells(r, columna)
                .set_value(Variant(v->second + (v->first == "PER_NOM" ? std::string(" ") + h.tipo : "")));
        }
        // Each sheet saves with its type letter, and a field that PERSONA lacks does not make the
        // save fail.
        EXPECT_EQ(motor.SalvaDatECR(hoja, h.tipo), 0) << entorno.log();
        if (!h.sin_columna) continue;
        ASSERT_TRUE(con_campo) << "the template has the field " << h.sin_columna;
        EXPECT_NE(entorno.log().find(std::string("no tiene la columna '") + h.sin_columna), std::string::npos)
            << entorno.log();
    }
    EXPECT_TRUE(motor.CierraExcel());

    // The database is read back after the engine has closed the workbook.
    common::BaseAbierta base(common::gsBaseDictamen);
    std::vector<std::string> filas;
    for (auto rs = base->open_recordset("SELECT PER_TPO, PER_NOM, PER_RFC, PER_RES FROM PERSONA ORDER BY PER_TPO",
                                        db::RecordsetType::Snapshot);
         !rs.eof(); rs.move_next())
        filas.push_back(rs.field(0).text_or_empty() + "|" + rs.field(1).text_or_empty() + "|" +
                        rs.field(2).text_or_empty() + "|" + rs.field(3).text_or_empty());
    // From 2008 the RFC stands above the saved rows (row 10), chosen in the sheet's box.
    const std::string rfc = anio >= 2008 ? "" : "AAA010101AAA";
    // PER_RES ends up only on the R row, and the rows come in the order C, E, R.
    EXPECT_EQ(filas, (std::vector<std::string>{"C|NOMBRE C|" + rfc + "|", "E|NOMBRE E|" + rfc + "|",
                                               "R|NOMBRE R|" + rfc + "|M"}));
    // No block was passed over for an empty key.
    EXPECT_EQ(entorno.log().find("Sin llave"), std::string::npos) << entorno.log();
}

// A 2008 template keeps values in column C, and a 2005 one keeps them in column B and lacks the
// Contribuyente field that PERSONA has no column for.
INSTANTIATE_TEST_SUITE_P(Templates, SavedPersons,
                         ::testing::Values(std::pair<int, int16_t>{2008, 1}, std::pair<int, int16_t>{2005, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "_tipo_" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace korvel
