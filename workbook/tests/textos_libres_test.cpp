/*
 * Tests two clsExcelN steps: loading the free texts with pfObtenInfArch, and the lock pass in
 * pfDesHabilitaH. TextosLibres generates a 2008 workbook 0007.xls with GenExc, opens it, and
 * places text files beside it. It checks that missing files are created empty, that contents reach
 * their boxes with one trailing CRLF removed, that a renamed sheet stops the load or is listed
 * when asked, and that a too-short path is rejected. TextBlockLock builds a bare workbook whose
 * limit cells follow kHojas and hands its Application to the engine. It then checks locking,
 * disabled controls and protection for 2008 and 2007.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// Reads raw bytes so a file can be checked for being unchanged.
std::string lee(const fs::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes in binary so CRLF and Windows-1252 bytes such as \xF3 land exactly as given. The
// temporary stream closes at the end of the statement, before the engine reads the file.
void escribe(const fs::path& ruta, const std::string& bytes) { std::ofstream(ruta, std::ios::binary) << bytes; }

// ---- free texts, on a 2008 report workbook made from the installation's template ---------------

class TextosLibres : public ::testing::Test {
protected:
    // A fatal assertion here skips the test body. TearDown still runs and closes only what was
    // opened.
    void SetUp() override {
        carpeta_ = entorno.carpeta("Dictamenes");
        ASSERT_EQ(motor.GenExc(1, carpeta_ + "0007.xls"), 0);
        ASSERT_EQ(motor.AccesoExcel(carpeta_ + "0007.xls", false), 0);
    }
    void TearDown() override {
        if (motor.ExcApp) motor.CierraExcel();
    }
    // Throws rather than returning null, so a missing box fails the test with its name.
    std::string caja(const char* hoja, const char* nombre) {
        xl::Control* c = motor.ExcApp->worksheets(hoja).control(nombre);
        if (!c) throw std::runtime_error(std::string("no box ") + nombre);
        return c->text();
    }

    Entorno entorno{{2008}, "2008"};
    workbook::clsExcelN motor;
    std::string carpeta_;
};

// The extension ".MDB" is upper-case, but pfObtenInfArch drops the last four characters whatever
// their case. It ends with sHoja on the last text's sheet, which shows the loop finished.
TEST_F(TextosLibres, missing_files_are_created_empty_whatever_the_extension_case) {
    caja("Notas", "txtNotas");  // the box exists before the load
    ASSERT_EQ(motor.pfObtenInfArch(carpeta_ + "0007.MDB"), 0);
    for (const char* sufijo : {"N1.txt", "D1.txt", "OP.txt", "IN.txt", "IA.txt"}) {
        const fs::path archivo = fs::path(carpeta_) / (std::string("0007") + sufijo);
        ASSERT_TRUE(fs::exists(archivo)) << sufijo;
        EXPECT_EQ(fs::file_size(archivo), 0u) << sufijo;
    }
    EXPECT_EQ(caja("Notas", "txtNotas"), "");
    EXPECT_EQ(motor.sHoja, "Información Adicional");
}

TEST_F(TextosLibres, each_text_reaches_its_box_byte_for_byte) {
    const fs::path base = fs::path(carpeta_) / "0007";
    escribe(base.string() + "N1.txt", "Primera nota.\r\n\r\nSegunda nota.\r\n");
    escribe(base.string() + "D1.txt", "Declaro");
    // The byte \xF3 is Windows-1252 and must arrive in the box as "ó". The leading and trailing
    // blanks must stay.
    escribe(base.string() + "OP.txt", "  opini\xF3n con blancos  ");
    escribe(base.string() + "IN.txt", "Informe\r\nfin");
    escribe(base.string() + "IA.txt", "Informaci\xF3n adicional\r\n");

    ASSERT_EQ(motor.pfObtenInfArch(base.string() + ".mdb"), 0);
    // The one line end that a save puts after every text is not part of the text.
    EXPECT_EQ(caja("Notas", "txtNotas"), "Primera nota.\r\n\r\nSegunda nota.");
    EXPECT_EQ(caja("Declaratoria", "txtDeclaratoria"), "Declaro");
    EXPECT_EQ(caja("Opinion", "txtOpinion"), "  opinión con blancos  ");
    EXPECT_EQ(caja("Informe", "txtInforme"), "Informe\r\nfin");
    EXPECT_EQ(caja("Información Adicional", "txtInfAdicional"), "Información adicional");
    // The files are read, never rewritten.
    EXPECT_EQ(lee(base.string() + "N1.txt"), "Primera nota.\r\n\r\nSegunda nota.\r\n");
}

// The sheet and then the workbook are unprotected before Opinion is renamed. The texts load in
// order, so Notas is filled, Informe stays empty and IA.txt is never created. The log entry
// carries 9.
TEST_F(TextosLibres, a_missing_text_sheet_stops_the_load_with_a_log_line) {
    const fs::path base = fs::path(carpeta_) / "0007";
    escribe(base.string() + "N1.txt", "nota");
    escribe(base.string() + "IN.txt", "informe");
    motor.DesProtege("Opinion");
    motor.ExcApp->active_workbook()->unprotect(/*password*/ "");
    motor.ExcApp->worksheets("Opinion").set_name("Opinion vieja");

    EXPECT_EQ(motor.pfObtenInfArch(base.string() + ".mdb"), 1);
    EXPECT_EQ(caja("Notas", "txtNotas"), "nota");
    EXPECT_EQ(caja("Informe", "txtInforme"), "");  // never reached
    EXPECT_FALSE(fs::exists(base.string() + "IA.txt"));
    EXPECT_NE(entorno.log().find("clsExcelN:pfObtenInfArch\t9\t"), std::string::npos) << entorno.log();
}

// In a converted report's workbook a text whose sheet the new year lacks is listed with its
// sheet and first words; the others reach their boxes.
TEST_F(TextosLibres, a_text_without_its_sheet_is_listed_when_asked) {
    // "Opinión limpia sobre los estados financieros del" is 48 characters. Adding " contribuyente"
    // would give 62, which is over 60, so the list entry stops there with "...". Nothing is
    // logged, because a listed text is not an error.
    const fs::path base = fs::path(carpeta_) / "0007";
    escribe(base.string() + "OP.txt",
            "Opini\xF3n limpia sobre los estados financieros del contribuyente por el ejercicio terminado\r\n");
    escribe(base.string() + "IN.txt", "informe");
    motor.DesProtege("Opinion");
    motor.ExcApp->active_workbook()->unprotect(/*password*/ "");
    motor.ExcApp->worksheets("Opinion").set_name("Opinion vieja");

    EXPECT_EQ(motor.pfObtenInfArch(base.string() + ".mdb", true), 0);
    EXPECT_EQ(caja("Informe", "txtInforme"), "informe");
    EXPECT_EQ(motor.no_puestos,
              (std::vector<std::string>{"Hoja Opinion, texto libre: Opinión limpia sobre los estados financieros "
                                        "del... (la hoja no está en el libro del ejercicio nuevo)"}));
    EXPECT_EQ(entorno.log(), "");
}

TEST_F(TextosLibres, a_path_too_short_to_name_the_files_creates_none) {
    const fs::path antes = fs::current_path();
    // The working directory is moved so that a stray relative N1.txt would show up. It is restored
    // before any expectation is checked.
    fs::current_path(carpeta_);
    // "mdb" has fewer than 4 characters, so error 5 is raised before any file is touched.
    const int16_t r = motor.pfObtenInfArch("mdb");
    const bool creado = fs::exists("N1.txt");
    fs::current_path(antes);
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(creado);
    EXPECT_NE(entorno.log().find("clsExcelN:pfObtenInfArch\t5\t"), std::string::npos) << entorno.log();
}

// ---- the lock pass, on a workbook laid out for it --------------------------------------------

struct Limites {
    // On annex and questionnaire sheets this goes to CZ4; on Carta to G3; elsewhere to H3. Only
    // its leading number counts, so "6 filas" gives 6. An empty value gives no rows.
    const char* hoja;
    Variant fila;                             // the limit cell of the last row
    Variant columna;                          // CZ3 on annex and questionnaire sheets; unused elsewhere
    int filas, columnas_2008, columnas_otro;  // expected block (0 rows: nothing locked)
};

// Sheet by sheet: where the limits are read and what block they give.
const std::vector<Limites> kHojas = {
    {"13", Variant(7.0), Variant(5.0), 7, 5, 5},       {"13.1", Variant("6 filas"), Variant("4"), 6, 4, 4},
    {"CDF", Variant(3.0), Variant(6.0), 3, 6, 6},      {"Cuestionario PT", Variant("40"), Variant(3.0), 40, 3, 3},
    {"PT", Variant(2.0), Variant(2.0), 2, 2, 2},       {"Carta", Variant(9.0), Variant(), 9, 3, 2},
    {"Generales", Variant(40.0), Variant(), 40, 3, 2}, {"Notas", Variant(), Variant(), 0, 3, 2},
};

// Each sheet's A1:H60 is unlocked first, so any locked cell comes from the pass. A non-empty
// columna marks the sheets that pfDesHabilitaH reads at column 104. That includes "PT", which it
// matches because the name occurs inside its questionnaire list.
class TextBlockLock : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        entorno = std::make_unique<Entorno>(std::vector<int>{}, GetParam());
        app = xl::Application::create();
        libro = app->workbooks().add();
        libro->sheet(1).set_name(kHojas.front().hoja);
        for (size_t i = 1; i < kHojas.size(); ++i) libro->add_sheet(kHojas[i].hoja);
        for (const Limites& l : kHojas) {
            xl::Worksheet& h = libro->sheet(l.hoja);
            h.range("A1:H60").set_locked(false);
            const bool anexo = l.columna.is_empty() == false;
            if (anexo) {
                h.cells(4, 104).set_value(l.fila);
                h.cells(3, 104).set_value(l.columna);
            } else {
                h.cells(3, std::string(l.hoja) == "Carta" ? 7 : 8).set_value(l.fila);
            }
            // Every sheet gets a text box at row 2, column 1, and the pass must disable it.
            h.add_control(xl::ControlKind::TextBox, std::string("txt") + l.hoja, 2, 1);
        }
        motor.ExcApp = app;
    }
    void TearDown() override {
        // The engine's reference is dropped before the application quits.
        motor.ExcApp.reset();
        app->quit();
    }
    // True when the cell was locked with its formula hidden.
    bool bloqueada(const char* hoja, int fila, int columna) {
        xl::Range c = libro->sheet(hoja).cells(fila, columna);
        // The check requires both flags, so a cell that is locked but has a visible formula counts
        // as not locked.
        return c.locked() && c.formula_hidden();
    }

    std::unique_ptr<Entorno> entorno;
    std::shared_ptr<xl::Application> app;
    std::shared_ptr<xl::Workbook> libro;
    workbook::clsExcelN motor;
};

// Checks each sheet's block corner and the cells just past it. For "13.1", "6 filas" and "4" give
// rows 1 to 6 and columns 1 to 4, so (7,1) and (1,5) stay unlocked.
TEST_P(TextBlockLock, every_sheet_gets_its_block_locked_controls_disabled_and_protection) {
    const bool es_2008 = std::string(GetParam()) == "2008";
    ASSERT_EQ(motor.pfDesHabilitaH(), 0);
    EXPECT_FALSE(app->screen_updating());
    EXPECT_EQ(motor.sHoja, kHojas.back().hoja);
    for (const Limites& l : kHojas) {
        SCOPED_TRACE(l.hoja);
        const int columnas = es_2008 ? l.columnas_2008 : l.columnas_otro;
        xl::Worksheet& h = libro->sheet(l.hoja);
        EXPECT_TRUE(h.protect_contents());
        for (xl::Control* c : h.controls()) EXPECT_FALSE(c->enabled());
        if (l.filas == 0) {
            EXPECT_FALSE(bloqueada(l.hoja, 1, 1));
            continue;
        }
        EXPECT_TRUE(bloqueada(l.hoja, 1, 1));
        EXPECT_TRUE(bloqueada(l.hoja, l.filas, columnas));
        EXPECT_FALSE(bloqueada(l.hoja, l.filas + 1, 1));
        EXPECT_FALSE(bloqueada(l.hoja, 1, columnas + 1));
    }
}

// An annex of more than 32,767 rows is locked to its last row.
TEST_P(TextBlockLock, an_annex_past_32767_rows_is_locked_to_its_last_row) {
    xl::Worksheet& anexo = libro->sheet("13");
    // 40000 is beyond 16 bits. limite reads it as a 32-bit value, and the pass continues to later
    // sheets.
    anexo.cells(4, 104).set_value(Variant(40000.0));

    ASSERT_EQ(motor.pfDesHabilitaH(), 0) << entorno->log();
    EXPECT_TRUE(anexo.protect_contents());
    EXPECT_TRUE(bloqueada("13", 40000, 5));
    EXPECT_FALSE(bloqueada("13", 40001, 1));
    EXPECT_TRUE(libro->sheet("Generales").protect_contents());
}

TEST_P(TextBlockLock, a_limit_beyond_32_bits_stops_the_pass_at_its_sheet) {
    xl::Worksheet& carta = libro->sheet("Carta");
    // 3e9 does not fit in 32 bits. The pass stops on Carta after unprotecting it, having locked
    // nothing and left its box enabled. Screen updating stays off.
    carta.cells(3, 7).set_value(Variant(3e9));

    EXPECT_EQ(motor.pfDesHabilitaH(), 1);
    EXPECT_FALSE(app->screen_updating());
    EXPECT_TRUE(libro->sheet("PT").protect_contents());  // before it: done
    EXPECT_FALSE(carta.protect_contents());              // unprotected, nothing locked
    EXPECT_FALSE(bloqueada("Carta", 1, 1));
    EXPECT_TRUE(carta.controls().front()->enabled());
    EXPECT_FALSE(libro->sheet("Generales").protect_contents());  // after it: untouched
    EXPECT_NE(entorno->log().find("clsExcelN:pfDesHabilitaH\t6\t"), std::string::npos) << entorno->log();
}

// The two years differ only in the column count used on Carta, Generales and Notas: 3 in 2008 and
// 2 otherwise.
INSTANTIATE_TEST_SUITE_P(Years, TextBlockLock, ::testing::Values("2008", "2007"));

}  // namespace
}  // namespace korvel
