// The validation run on report workbooks built from the real templates: the year switch, the
// answers after the cross-checks, the report files and the closing messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/register.h"
#include "validation/tests/test_report.h"
#include "validation/tests/test_workbook.h"

namespace korvel::testing {
namespace {

// The run with steps B and C replaced by recorders, so that step A and the run's own logic
// are seen alone.
struct ValidacionPasos : validation::Validacion {
    using Validacion::Validacion;
    // The answer the stubbed minimum-data step gives.
    bool minimos = true;
    // The answer the stubbed cell checks give.
    bool celdas = true;
    bool linea_err = true;  // a failing walk writes its .err line
    // Names of the stubbed steps, in the order the run called them.
    std::vector<std::string> pasos;
    // Whether the template copy, with its Contribuyente sheet, was open when the cell checks
    // began.
    bool plantilla_abierta = false;
    bool ValidaDatMin() override { return paso("ValidaDatMin"); }
    bool ValidaDatMin2008() override { return paso("ValidaDatMin2008"); }
    bool paso(const std::string& nombre) {
        pasos.push_back(nombre);
        // A failing stub writes one line to the open report, so the .min has a body just as a real
        // failure would.
        if (!minimos) reporte.escribe("anexo 1:                  falta");
        return minimos;
    }
    bool IniciaValidaciones() override {
        pasos.push_back("IniciaValidaciones");
        // The run must have opened the template copy before calling this step; an absent
        // application or workbook reads as false.
        plantilla_abierta = appPlantilla && appPlantilla->active_workbook() &&
                            appPlantilla->active_workbook()->find_sheet("Contribuyente");
        if (!celdas && linea_err) validation::AgregaLinea(ArchivoErr(), "Hoja 1 celda C5");
        return celdas;
    }
};

// The header the run writes to the .cru file: a blank line, two title lines, and a rule of 45
// underscores.
const std::string kTitulosCru =
    "\r\n\xC3\x8Dndice\tcol.\t con\tcol.\t con\tcol.\r\n\t\t\xC3\xADndice\t\t\xC3\xADndice\r\n" + std::string(45, '_') +
    "\r\n";

TEST(ValidationRun, the_year_decides_the_steps) {
    // 2004 writes no .cru file while 2005 and 2007 do. 2008 calls only ValidaDatMin2008 and never
    // IniciaValidaciones.
    struct Caso {
        int anio;
        int16_t tipo;
        bool cru;
        std::vector<std::string> pasos;
    } casos[] = {
        {2004, 1, false, {"ValidaDatMin", "IniciaValidaciones"}},
        {2005, 2, true, {"ValidaDatMin", "IniciaValidaciones"}},
        {2007, 1, true, {"ValidaDatMin", "IniciaValidaciones"}},
        {2008, 1, true, {"ValidaDatMin2008"}},
    };
    for (const auto& c : casos) {
        Reporte r(c.anio, c.tipo);
        ValidacionPasos v(r.motor);
        // A named copy of the path is passed, because ValidaDictamen takes a non-const string.
        std::string ruta = r.ruta;
        EXPECT_TRUE(v.ValidaDictamen(ruta)) << c.anio << r.entorno.log();
        // The run sets the global type from the report, so the cases do not reset it between
        // themselves.
        EXPECT_EQ(common::giTipoDictamen, c.tipo);
        EXPECT_EQ(v.pasos, c.pasos) << c.anio;
        EXPECT_EQ(r.existe(".cru"), c.cru) << c.anio;
        if (c.cru) {
            EXPECT_EQ(r.texto(".cru"), kTitulosCru) << c.anio;
        }
        // The .min opens with a title that names the workbook path, followed by the date line.
        EXPECT_TRUE(r.texto(".min").starts_with("Resúmen de validación de datos mínimos del archivo: " + r.ruta +
                                                "\r\n"
                                                "Fecha validación: "));
        EXPECT_FALSE(r.existe(".err"));
        if (c.anio < 2008) {
            EXPECT_TRUE(v.plantilla_abierta) << "the cell checks see the template copy";
        }
        // On success the template copy is closed, and no temporary copy is left in the user's
        // folder.
        EXPECT_FALSE(v.appPlantilla);
        EXPECT_FALSE(std::filesystem::exists(r.carpeta + "TMP.xls")) << "no copy in the user's folder";
        EXPECT_TRUE(r.motor.ExcApp) << "the report stays open for the package";
        // The report workbook stays open but hidden. Nothing is shown and no box appears when the
        // run passes.
        EXPECT_FALSE(r.motor.ExcApp->visible());
        EXPECT_TRUE(r.visor.mostrados.empty());
        EXPECT_TRUE(r.entorno.usuario.boxes().empty());
    }
}

TEST(ValidationRun, a_disagreement_asks_whether_to_correct) {
    for (const int16_t respuesta : {vbYes, vbNo}) {
        Reporte r(2007, 1);
        // Five in 012100 of annex 1 disagrees with 141060 and 181170, the two keys named beside it
        // in the .cru line below.
        r.importe("1", "012100", 3, 5);
        ValidacionPasos v(r.motor);
        r.entorno.usuario.answer_message(vbOK, "EL KORVEL realizó el cruce de información");
        r.entorno.usuario.answer_message(respuesta, "¿Desea corregir su dictamen?");
        std::string ruta = r.ruta;
        // Answering yes ends the run with false so the report can be corrected; answering no goes
        // on through both steps and passes.
        EXPECT_EQ(v.ValidaDictamen(ruta), respuesta == vbNo);
        EXPECT_EQ(r.texto(".cru"), kTitulosCru + "012100\t3\t141060\t3\t181170\t3\r\n\r\n");
        ASSERT_FALSE(r.visor.mostrados.empty());
        // The .cru report is the first file shown to the user.
        EXPECT_EQ(r.visor.mostrados.front(), std::filesystem::path(r.carpeta + "ACME.cru"));
        if (respuesta == vbYes) {
            EXPECT_EQ(r.entorno.usuario.boxes().size(), 2u) << "no format check ran: no message of one";
            EXPECT_TRUE(v.pasos.empty());
            EXPECT_FALSE(r.motor.ExcApp) << "the report workbook is closed for correction";
            // With the answer yes the run stops before step A, so no .min is written.
            EXPECT_FALSE(r.existe(".min"));
        } else {
            EXPECT_EQ(v.pasos, (std::vector<std::string>{"ValidaDatMin", "IniciaValidaciones"}));
        }
    }
}

TEST(ValidationRun, the_answer_yes_decides_from_this_run_not_from_an_old_min_file) {
    Reporte r(2007, 1);
    r.importe("1", "013900", 3, 7);
    {
        std::ofstream viejo(r.carpeta + "ACME.min");
        viejo << "de una corrida anterior\r\n";
    }
    {
        std::ofstream viejo(r.carpeta + "ACME.err");
        viejo << "de una corrida anterior\r\n";
    }
    ValidacionPasos v(r.motor);
    r.entorno.usuario.answer_message(vbOK, "EL KORVEL");
    r.entorno.usuario.answer_message(vbYes, "¿Desea corregir");
    // The boxes carry the program's title, not the interaction's default one.
    const std::string titulo = common::gsTitulo;
    // The global title is saved and set for the run, then put back afterwards so later tests see
    // the old one.
    common::gsTitulo = "K O R V E L '2007";
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    common::gsTitulo = titulo;
    EXPECT_FALSE(r.existe(".min"));
    EXPECT_FALSE(r.existe(".err"));
    ASSERT_EQ(r.entorno.usuario.boxes().size(), 2u);
    EXPECT_EQ(r.entorno.usuario.boxes().back().prompt, "¿Desea corregir su dictamen?");
    // Both boxes must carry the title set above.
    for (const auto& b : r.entorno.usuario.boxes()) EXPECT_EQ(b.title, "K O R V E L '2007") << b.prompt;
}

// The format message belongs to a format failure of this run: cell checks that failed without
// an .err line show it; a failure with lines shows the .err report instead.
TEST(ValidationRun, a_format_failure_of_this_run_without_err_lines_says_so) {
    Reporte r(2004, 3);
    ValidacionPasos v(r.motor);
    v.celdas = false;
    // The cell checks fail without writing an .err line, so there is no .err report to show and
    // the run shows the format message instead.
    v.linea_err = false;
    r.entorno.usuario.answer_message(
        vbOK, "No se pudo guardar el dictamen porque se encontraron errores de validación del formato.");
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    ASSERT_EQ(r.entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(r.entorno.usuario.boxes()[0].prompt,
              "No se pudo guardar el dictamen porque se encontraron errores de validación del formato.");
    EXPECT_TRUE(r.existe(".min")) << "the minimum data passed";
}

TEST(ValidationRun, failing_minimum_data_shows_the_min_report_only) {
    Reporte r(2006, 1);
    ValidacionPasos v(r.motor);
    v.minimos = false;
    r.entorno.usuario.answer_message(vbOK, "Se detectaron algunas inconsistencias en índices");
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.min"}));
    // The stub's line follows the .min header after a blank line.
    EXPECT_TRUE(r.texto(".min").ends_with("\r\n\r\nanexo 1:                  falta\r\n"));
    // On a step-A failure the report workbook is closed and only the .min report is shown, with
    // one box.
    EXPECT_FALSE(r.motor.ExcApp);
    EXPECT_EQ(r.entorno.usuario.boxes().size(), 1u);
}

TEST(ValidationRun, failing_cell_checks_show_the_err_report) {
    Reporte r(2004, 3);
    ValidacionPasos v(r.motor);
    v.celdas = false;
    r.entorno.usuario.answer_message(vbOK, "revise el archivo : " + r.carpeta + "ACME.err");
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"}));
    // The .err report holds just the stub's line, and it is the file shown.
    EXPECT_EQ(r.texto(".err"), "Hoja 1 celda C5\r\n");
    EXPECT_FALSE(r.motor.ExcApp);
}

TEST(ValidationRun, a_missing_file_or_an_unregistered_report_ends_the_run) {
    Reporte r(2005, 1);
    ValidacionPasos v(r.motor);
    r.entorno.usuario.answer_message(vbOK, "El archivo no existe fisicamente.");
    std::string falta = r.carpeta + "OTRO.xls";
    // A path that does not exist ends the run with a single box.
    EXPECT_FALSE(v.ValidaDictamen(falta));
    // A workbook file that the register of reports does not hold.
    std::filesystem::copy_file(r.ruta, r.carpeta + "SUELTO.xls");
    r.entorno.usuario.answer_message(vbOK, "Error en la funcion de validar información");
    std::string suelto = r.carpeta + "SUELTO.xls";
    // A copy of a real report that is not in the register fails with a critical box, and neither
    // step runs in either case.
    EXPECT_FALSE(v.ValidaDictamen(suelto));
    EXPECT_EQ(r.entorno.usuario.boxes().back().icon, MsgIcon::Critical);
    EXPECT_TRUE(v.pasos.empty());
}

TEST(ValidationRun, a_fresh_report_fails_its_minimum_data_through_the_one_entry) {
    for (int anio : {2006, 2008}) {
        Reporte r(anio, 1);
        r.entorno.usuario.answer_message(vbOK, "Se detectaron algunas inconsistencias en índices");
        std::string ruta = r.ruta;
        // The free function runs the real steps without stubs. A fresh report has no taxpayer
        // data, so its .min names that, both in 2006 and in the 2008 path.
        EXPECT_FALSE(validation::ValidaDictamen(r.motor, ruta));
        EXPECT_NE(r.texto(".min").find("Debe capturar los datos del contribuyente\r\n"), std::string::npos) << anio;
        EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.min"}));
        EXPECT_FALSE(r.motor.ExcApp);
    }
}

TEST(ValidationRun, a_year_without_a_cross_check_list_passes_step_a) {
    LibroPrueba l;
    // The year is set through the global, not through a report.
    common::gsEjercicio = "2009";
    ValidacionPasos v(l.motor);
    // From 2008 only the template's presence is checked; there is none for 2009.
    l.usuario.answer_message(vbOK, "El formato del ejercicio fiscal requerido no existe.");
    const std::string ruta = (l.dir / "ACME.xls").string();
    // Step A passes with no cross-check list for 2009. The .cru holds only its header, only
    // ValidaDatMin runs, and the missing template then fails the run.
    EXPECT_FALSE(v.ValidarDictamen("1", l.dir.path().string() + "/", "TMP", ruta));
    EXPECT_EQ(LibroPrueba::text_of(l.dir / "ACME.cru"), kTitulosCru);
    EXPECT_EQ(v.pasos, std::vector<std::string>{"ValidaDatMin"});
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// The run with only the minimum data stubbed: the cell checks run on the real template copy.
struct ValidacionCeldas : validation::Validacion {
    using Validacion::Validacion;
    // Only ValidaDatMin is stubbed to pass, so the years before 2008 reach the real cell checks;
    // ValidaDatMin2008 is left as it is.
    bool ValidaDatMin() override { return true; }
};

TEST(CellCheckRun, a_report_fresh_from_its_template_passes_the_cell_checks) {
    for (auto [anio, tipo] : {std::pair<int, int16_t>{2007, 1}, {2004, 3}, {2006, 2}}) {
        Reporte r(anio, tipo);
        r.entorno.usuario.progress_visible = true;
        ValidacionCeldas v(r.motor);
        std::string ruta = r.ruta;
        // On failure the .err text, if any, is added to the message to show which cell failed.
        EXPECT_TRUE(v.ValidaDictamen(ruta)) << anio << " " << tipo << "\n" << (r.existe(".err") ? r.texto(".err") : "");
        EXPECT_FALSE(r.existe(".err"));
    }
}

// The progress window's lines: a call with the flag set continues the current line.
std::vector<std::string> lineas_de_progreso(const Reporte& r) {
    std::vector<std::string> lineas;
    for (const auto& c : r.entorno.usuario.progress_calls) {
        // A call with the flag clear starts a new line, and so does the first call. A call with it
        // set is appended, so calls ("A", false), (".", true), (".", true) give the single line
        // "A..".
        if (!c.bGira || lineas.empty())
            lineas.push_back(c.texto);
        else
            lineas.back() += c.texto;
    }
    return lineas;
}

TEST(CellCheckRun, an_annex_with_fewer_rows_than_its_template_is_named_in_progress_and_err) {
    Reporte r(2007, 1);
    r.entorno.usuario.progress_visible = true;
    xl::Worksheet& anexo3 = r.motor.ExcApp->worksheets("3");
    // The template's row count is read before CZ4 is changed, so the expected message names the
    // template's own value.
    const std::string filas_guia = anexo3.cells(4, 104).text();
    // The sheet is unprotected before its guide cell is written.
    r.motor.DesProtege("3");
    anexo3.cells(4, 104).set_value(Variant(5.0));
    ValidacionCeldas v(r.motor);
    r.entorno.usuario.answer_message(vbOK, "revise el archivo");
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    // The sheet name is padded to 25 characters ("3" plus 24 blanks), and the message is padded by
    // Rellena to 70.
    EXPECT_TRUE(r.texto(".err").ends_with(
        "ERROR en hoja/anexo : 3" + std::string(24, ' ') + " celda : 04,104 Valor : 5 Error : " +
        validation::Rellena("Tiene menos renglones que el formato guia, que contiene: " + filas_guia, 70) + "\r\n"))
        << r.texto(".err");
    const auto lineas = lineas_de_progreso(r);
    const auto anexo = std::find_if(lineas.begin(), lineas.end(), [](const std::string& l) {
        return l.starts_with("Se están validando los datos del anexo 3");
    });
    ASSERT_NE(anexo, lineas.end());
    EXPECT_EQ(*anexo, "Se están validando los datos del anexo 3..... No Exitoso");
    ASSERT_NE(anexo + 1, lineas.end());
    EXPECT_EQ(anexo[1], "Los renglones del dictamen no son los mínimos requeridos en el formato guia.");
    // The line just before the failing annex shows that annex 2 was checked and passed.
    EXPECT_TRUE(anexo[-1].starts_with("Se están validando los datos del anexo 2") && anexo[-1].ends_with("..... Ok"))
        << "the annex before passed: " << anexo[-1];
    EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"}));
}

// An annex sheet the template lacks (sheet 21 renamed "22") is named in the progress window and
// in the .err report; the sheets after it are still checked.
TEST(CellCheckRun, an_annex_the_template_lacks_is_named_in_progress_and_err) {
    Reporte r(2006, 1);
    r.entorno.usuario.progress_visible = true;
    // The workbook structure is unprotected so that sheet 21 can be renamed to "22".
    r.motor.ExcApp->active_workbook()->unprotect(common::worksheet_password());
    r.motor.ExcApp->worksheets("21").set_name("22");
    ValidacionCeldas v(r.motor);
    r.entorno.usuario.answer_message(vbOK, "revise el archivo");
    std::string ruta = r.ruta;
    EXPECT_FALSE(v.ValidaDictamen(ruta));
    const std::string err = r.texto(".err");
    // "22" plus 23 blanks keeps the same 25-character field as in the test above.
    EXPECT_NE(err.find("ERROR en hoja/anexo : 22" + std::string(23, ' ') + " celda : 04,104 Valor : "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("El anexo no existe en el formato guia."), std::string::npos) << err;
    const auto lineas = lineas_de_progreso(r);
    EXPECT_NE(std::find(lineas.begin(), lineas.end(), "Se están validando los datos del anexo 22..... No Exitoso"),
              lineas.end());
    EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"}));
}

// A sheet of the template renamed in the workbook (annex "2" as "X2") would be left out of the
// package without a word: the run names it as missing in the .err report and fails, in the years
// whose cell checks run and in 2008, where they do not.
TEST(CellCheckRun, a_renamed_template_sheet_is_named_as_missing_in_every_year) {
    // Also stubbing the 2008 minimum data lets every year, 2008 included, reach the sheet-presence
    // check.
    struct SinMinimos : ValidacionCeldas {
        using ValidacionCeldas::ValidacionCeldas;
        bool ValidaDatMin2008() override { return true; }
    };
    for (auto [anio, tipo] : {std::pair<int, int16_t>{2003, 1}, {2005, 2}, {2008, 1}}) {
        Reporte r(anio, tipo);
        r.entorno.usuario.progress_visible = true;
        r.motor.ExcApp->active_workbook()->unprotect(common::worksheet_password());
        r.motor.ExcApp->worksheets("2").set_name("X2");
        SinMinimos v(r.motor);
        r.entorno.usuario.answer_message(vbOK, "revise el archivo");
        std::string ruta = r.ruta;
        EXPECT_FALSE(v.ValidaDictamen(ruta)) << anio;
        const std::string err = r.existe(".err") ? r.texto(".err") : "";
        // A missing-sheet line has no cell or value part; it names the sheet and asks for its name
        // back.
        EXPECT_NE(err.find("ERROR en hoja/anexo : 2" + std::string(24, ' ') +
                           " Error : Falta la hoja del formato guia; si se le cambió el nombre, devuélvale el nombre 2."),
                  std::string::npos)
            << anio << "\n"
            << err;
        const auto lineas = lineas_de_progreso(r);
        EXPECT_NE(std::find(lineas.begin(), lineas.end(),
                            "Se está verificando que el dictamen tenga todas las hojas del formato guia..... No Exitoso"),
                  lineas.end())
            << anio;
        EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"})) << anio;
    }
}

// A renamed sheet that the cross-checks or the minimum data read by name (annex 2, Generales,
// Contador) is named in the .err report as any missing sheet is, with the real rules of the
// year: the run says which sheet and why, and shows no other box.
TEST(CellCheckRun, a_renamed_sheet_that_a_rule_reads_is_named_in_the_err) {
    for (const int anio : {2008, 2006})
        for (const std::string hoja : {"2", "Generales", "Contador"}) {
            const std::string caso = std::to_string(anio) + " " + hoja;
            Reporte r(anio, 1);
            r.motor.ExcApp->active_workbook()->unprotect(common::worksheet_password());
            r.motor.ExcApp->worksheets(hoja).set_name("X" + hoja);
            // A plain Validacion with no stubs, so the real cross-checks and minimum-data rules
            // meet the renamed sheet.
            validation::Validacion v(r.motor);
            r.entorno.usuario.answer_message(vbOK, "revise el archivo");
            std::string ruta = r.ruta;
            EXPECT_FALSE(v.ValidaDictamen(ruta)) << caso;
            const std::string err = r.existe(".err") ? r.texto(".err") : "";
            // The sheet name is padded to 25 characters, whatever its length.
            EXPECT_NE(err.find("ERROR en hoja/anexo : " + hoja + std::string(25 - hoja.size(), ' ') +
                               " Error : Falta la hoja del formato guia; si se le cambió el nombre, devuélvale el "
                               "nombre " +
                               hoja + "."),
                      std::string::npos)
                << caso << "\n"
                << err;
            EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"})) << caso;
            // Nothing beyond the .err report may reach the log.
            EXPECT_EQ(r.entorno.log(), "") << caso;
        }
}

// Cell H2 of Contribuyente emptied, as a damaged workbook has it.
void vacia_h2(Reporte& r) {
    // The sheet is unprotected before row 2, column 8 (H2) is emptied.
    r.motor.DesProtege("Contribuyente");
    r.motor.ExcApp->worksheets("Contribuyente").cells(2, 8).set_value(Variant());
}

// The .min warning shows the empty cell between the parentheses, names the registered type 1, and
// says the run uses that type.
const std::string kAvisoH2 =
    "La celda H2 de la hoja Contribuyente () no contiene el tipo de dictamen registrado (1); se valida como tipo "
    "1.\r\n";

TEST(ValidationRun, an_emptied_type_cell_does_not_switch_off_the_required_indices) {
    for (const int anio : {2006, 2008}) {
        Reporte r(anio, 1);
        vacia_h2(r);
        r.entorno.usuario.answer_message(vbOK, "Se detectaron algunas inconsistencias en índices");
        std::string ruta = r.ruta;
        // With H2 empty the type-1 rules still run. The 2008 path reports 011010 and the 2006 path
        // reports 014900, so the run fails on the required indices.
        EXPECT_FALSE(validation::ValidaDictamen(r.motor, ruta));
        const std::string min = r.texto(".min");
        EXPECT_NE(min.find(kAvisoH2), std::string::npos) << anio;
        const std::string regla =
            anio == 2008
                ? "anexo 1:                  El índice 011010 en la columna C debe ser evaluado"
                : "anexo 1:                  El índice 014900 en la columna C debe contener un importe o un cero";
        EXPECT_NE(min.find(regla), std::string::npos) << anio << "\n" << min;
    }
}

// Also with H2 emptied the signs are checked by the registered type, and the .min says so.
TEST(CellCheckRun, a_negative_amount_in_a_signed_cell_shows_the_err_report) {
    for (const bool sin_h2 : {false, true}) {
        Reporte r(2007, 1);
        if (sin_h2) vacia_h2(r);
        // Minus 250 in 021060, column 3, breaks that cell's sign rule, and the cell checks write
        // the line checked below to .err.
        r.importe("2", "021060", 3, -250);
        ValidacionCeldas v(r.motor);
        r.entorno.usuario.answer_message(vbOK, "revise el archivo");
        std::string ruta = r.ruta;
        EXPECT_FALSE(v.ValidaDictamen(ruta)) << sin_h2;
        EXPECT_TRUE(r.texto(".err").ends_with(
            "Anexo 2, índice 021060, columna 3: El importe manifestado en este índice debe ser positivo\r\n"))
            << sin_h2;
        EXPECT_EQ(r.visor.mostrados, (std::vector<std::filesystem::path>{r.carpeta + "ACME.err"}));
        // The H2 warning appears in the .min only in the case where H2 was emptied.
        EXPECT_EQ(r.texto(".min").find(kAvisoH2) != std::string::npos, sin_h2);
    }
}

}  // namespace
}  // namespace korvel::testing
