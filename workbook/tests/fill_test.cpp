// The fill steps of an annex sheet, the annex walk and the index lock on a small sheet of
// our own: six rows, three data columns.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// Sheet "5": row 3 a title (key 10); rows 4 to 7 index rows with keys 20, 30, 40, 50; row 8
// the key 60 with a total in C. Columns C (code 19), D (code 5 date) and E (code 1) by their
// names; row 6 is a month-and-year row (CX 8).
class Fill : public ::testing::Test {
protected:
    Fill() : entorno({2008}, "2008") {
        base = (entorno.path() / "Dic.mdb").string();
        db::Database::create(base).close();
        common::pfProtegeBase(base, 0);
        app = xl::Application::create();
        libro = app->workbooks().add();
        motor.ExcApp = app;
        xl::Worksheet& h = libro->sheet(1);
        h.set_name("5");
        h.cells(3, 104).set_value(Variant(5.0));
        h.cells(4, 104).set_value(Variant(8.0));
        h.cells(3, 2).set_value(Variant("TITULO"));
        h.cells(3, 100).set_value(Variant(10.0));
        h.cells(3, 101).set_value(Variant("T"));
        for (int r = 4; r <= 8; ++r) {
            h.cells(r, 1).set_value(Variant("'05" + std::to_string(2000 + (r - 2) * 10)));
            h.cells(r, 2).set_value(Variant("CONCEPTO " + std::to_string(r)));
            h.cells(r, 100).set_value(Variant(static_cast<double>((r - 2) * 10)));
            h.cells(r, 101).set_value(Variant("I"));
        }
        h.cells(8, 3).set_formula("=C4+C5");
        h.cells(6, 102).set_value(Variant(8.0));
        const std::pair<int, double> codigos[] = {{3, 19}, {4, 5}, {5, 1}};
        for (auto [c, codigo] : codigos) {
            h.cells(c, 110).set_value(Variant(codigo));
            libro->define_name("TD" + std::to_string(c) + "_5", "5", c, 110, c, 110);
        }
        motor.Protege("5");
    }
    ~Fill() override { app->quit(); }

    xl::Worksheet& hoja() { return libro->sheet(1); }
    std::string texto(int r, int c) { return hoja().cells(r, c).text(); }
    void sql(const std::string& texto, std::vector<Variant> p = {}) {
        common::BaseAbierta b(base);
        b->execute(texto, p);
    }
    void tabla_datos() { sql("CREATE TABLE [005] (IND_NUM SINGLE, C01 TEXT(40), C02 TEXT(40), C03 TEXT(40))"); }
    void dato(double llave, const char* c1, const char* c2, const char* c3) {
        auto v = [](const char* s) { return s ? Variant(s) : Variant::null(); };
        sql("INSERT INTO [005] VALUES (?, ?, ?, ?)", {Variant(llave), v(c1), v(c2), v(c3)});
    }

    Entorno entorno;
    std::string base;
    std::shared_ptr<xl::Application> app;
    std::shared_ptr<xl::Workbook> libro;
    workbook::clsExcelN motor;
};

TEST_F(Fill, values_take_the_shape_of_their_type_and_every_record_is_placed) {
    tabla_datos();
    dato(60, nullptr, "01/02/2008", nullptr);  // lands on the last row, before the others
    dato(20, "1234.50", "05/03/08", "77");
    dato(30, "abc", "31/02/2008", nullptr);  // both fail their type
    dato(40, "05/08", nullptr, nullptr);     // a month and year on a row of code 8
    dato(99, "1", nullptr, nullptr);         // no row of that key
    dato(50, "-1234.5678", nullptr, nullptr);  // more decimals than its code shows: an amount still
    ASSERT_EQ(motor.pfPonDatos("5", base), 0);
    EXPECT_EQ(hoja().cells(7, 3).value().to_double(), -1234.5678);
    EXPECT_EQ(hoja().cells(7, 3).number_format(), "#,##0.0000");
    EXPECT_EQ(texto(4, 3), "1,234.50");
    EXPECT_EQ(hoja().cells(4, 3).number_format(), "#,##0.00");
    EXPECT_TRUE(hoja().cells(4, 4).value().is_date());
    EXPECT_EQ(texto(4, 4), "05/03/2008");
    EXPECT_EQ(texto(4, 5), "77");
    EXPECT_EQ(texto(5, 3), "");
    EXPECT_EQ(texto(5, 4), "");
    EXPECT_EQ(texto(6, 3), "05/2008");
    EXPECT_EQ(texto(8, 4), "01/02/2008");
    EXPECT_EQ(hoja().cells(8, 3).formula(), "=C4+C5");
    EXPECT_EQ(texto(8, 3), "1234.5") << "the total follows its values";
    // Each value passed over says where and why.
    const std::string log = entorno.log();
    EXPECT_NE(log.find("clsExcelN:pfPonDatos\t0\tValor omitido en la hoja 5, celda C5"), std::string::npos) << log;
    EXPECT_NE(log.find("celda D5"), std::string::npos) << log;
    EXPECT_NE(log.find(" 99 sin fila en la hoja 5"), std::string::npos) << log;
    // And is listed for the caller, with the value as the table holds it and its row by the key
    // the sheet shows in column A (by its IND_NUM where the sheet has no such row).
    EXPECT_EQ(motor.no_puestos, (std::vector<std::string>{
                                    "Hoja 5, celda C del renglón 052030: abc (no pasa su tipo)",
                                    "Hoja 5, celda D del renglón 052030: 31/02/2008 (no es una fecha)",
                                    "Hoja 5, celda C del renglón de índice 99: 1 (la hoja no tiene ese renglón)",
                                }));
    // The data area is open to the user, the total locked and hidden, the sheet protected.
    EXPECT_FALSE(hoja().cells(5, 3).locked());
    EXPECT_TRUE(hoja().cells(3, 3).locked()) << "a title row takes no values";
    EXPECT_TRUE(hoja().cells(9, 3).locked()) << "below the last row nothing is saved";
    EXPECT_TRUE(hoja().cells(8, 3).locked());
    EXPECT_TRUE(hoja().cells(8, 3).formula_hidden());
    EXPECT_TRUE(hoja().protect_contents());
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(Fill, a_missing_or_empty_table_changes_nothing_and_a_short_one_fails) {
    EXPECT_EQ(motor.pfPonDatos("5", base), 0);
    EXPECT_EQ(motor.pfPonTitulos("5", base), 0);
    EXPECT_EQ(motor.pfPonIndices("5", base), 0);
    EXPECT_EQ(motor.pfPonFormula("5", base), 0);
    EXPECT_TRUE(entorno.usuario.progress_calls.empty());
    sql("CREATE TABLE [005] (IND_NUM SINGLE, C01 TEXT(40))");
    sql("INSERT INTO [005] VALUES (20, '1')");
    EXPECT_EQ(motor.pfPonDatos("5", base), 1) << "fewer value fields than data columns";
    EXPECT_NE(entorno.log().find("clsExcelN:pfPonDatos\t3265"), std::string::npos);
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(Fill, titles_and_index_rows_find_their_rows_and_added_rows_are_inserted) {
    sql("CREATE TABLE T005 (IND_NUM SINGLE, TIT_DES TEXT(150))");
    sql("INSERT INTO T005 VALUES (10, 'ACTIVO')");
    sql("CREATE TABLE I005 (IND_NUM SINGLE, AGR_IND TEXT(20), AGR_DES TEXT(255))");
    sql("INSERT INTO I005 VALUES (25, '052025', 'AGREGADO')");
    sql("INSERT INTO I005 VALUES (26, 'NOTA', 'UNA NOTA')");
    sql("INSERT INTO I005 VALUES (30, '052030', ' NUEVO TEXTO ')");
    motor.DesProtege("5");
    ASSERT_EQ(motor.pfPonTitulos("5", base), 0);
    EXPECT_EQ(hoja().cells(3, 2).value().text_or_empty(), "         ACTIVO");
    EXPECT_EQ(texto(3, 105), "U");
    ASSERT_EQ(motor.pfPonIndices("5", base), 0);
    EXPECT_EQ(texto(4, 104), "10") << "two rows added";
    struct Fila {
        int fila;
        const char* a;
        const char* b;
        const char* cw;
        const char* cv;
    };
    const Fila filas[] = {{4, "052020", "CONCEPTO 4", "I", "20"},
                          {5, "052025", "AGREGADO", "A", "25"},
                          {6, "NOTA", "UNA NOTA", "N", "26"},
                          {7, "052030", "NUEVO TEXTO", "I", "30"},
                          {10, "052060", "CONCEPTO 8", "I", "60"}};
    for (const Fila& f : filas) {
        SCOPED_TRACE(f.fila);
        EXPECT_EQ(texto(f.fila, 1), f.a);
        EXPECT_EQ(texto(f.fila, 2), f.b);
        EXPECT_EQ(texto(f.fila, 101), f.cw);
        EXPECT_EQ(texto(f.fila, 100), f.cv);
    }
    EXPECT_FALSE(hoja().cells(5, 3).locked()) << "an added row takes input";
    EXPECT_EQ(hoja().cells(10, 3).formula(), "=C4+C7") << "the total moved down with its rows";
}

TEST_F(Fill, stored_formulas_find_their_row_by_number) {
    sql("CREATE TABLE FormulasExc (ANEXO TEXT(50), INDICE TEXT(20), COLUMNA DOUBLE, FORMULA MEMO, NOMBRE TEXT(50))");
    sql("INSERT INTO FormulasExc VALUES ('5', '099', 1, '=1', '')");    // no such row: passed over
    sql("INSERT INTO FormulasExc VALUES ('5', '020', 3, '=2+2', '')");  // "020" is the row keyed 20
    sql("INSERT INTO FormulasExc VALUES ('6', '020', 2, '=9', '')");    // another sheet's
    ASSERT_EQ(motor.pfPonFormula("5", base), 0);
    EXPECT_EQ(hoja().cells(4, 5).formula(), "=2+2");
    EXPECT_EQ(hoja().cells(4, 4).formula(), "");
}

// A catalogue listing annexes 5 and 6 for report type 1, and the questionnaire CDF.
std::string catalogo_de_prueba(const fs::path& carpeta) {
    const std::string ruta = (carpeta / "CatPrueba.mdb").string();
    db::Database c = db::Database::create(ruta);
    c.execute("CREATE TABLE A001 (ane_tipo INTEGER)");
    c.execute("INSERT INTO A001 VALUES (5)");
    c.execute("INSERT INTO A001 VALUES (6)");
    c.execute("INSERT INTO A001 VALUES (120)");
    c.execute("CREATE TABLE Cuestionarios (imo_tipo INTEGER, imo_des TEXT(50))");
    c.close();
    return ruta;
}

TEST_F(Fill, a_sheet_missing_from_the_workbook_stops_the_walk_with_the_sheets_protected) {
    tabla_datos();
    dato(20, "5", nullptr, nullptr);
    db::Database cat = db::Database::open(catalogo_de_prueba(entorno.path()));
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo de excel");
    EXPECT_EQ(motor.pfLlenaAnexos(true, cat, base, 1, 0), 1);
    EXPECT_EQ(texto(4, 3), "5") << "annex 5 was filled before the walk reached 6";
    EXPECT_TRUE(hoja().protect_contents());
    EXPECT_EQ(entorno.usuario.habilita_click_calls, 1);
    EXPECT_NE(entorno.log().find("clsExcelN:pfLlenaAnexos\t9\tLa hoja 6"), std::string::npos);
}

TEST_F(Fill, a_failing_step_stops_the_walk_and_protects_the_sheet_again) {
    sql("CREATE TABLE [005] (IND_NUM SINGLE, C01 TEXT(40))");  // one value field for three columns
    sql("INSERT INTO [005] VALUES (20, '5')");
    db::Database cat = db::Database::open(catalogo_de_prueba(entorno.path()));
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo de excel");
    EXPECT_EQ(motor.pfLlenaAnexos(true, cat, base, 1, 0), 1);
    EXPECT_TRUE(hoja().protect_contents());
    EXPECT_TRUE(libro->protect_structure());
    EXPECT_EQ(entorno.usuario.habilita_click_calls, 1);
}

TEST_F(Fill, an_empty_list_walks_nothing) {
    db::Database cat = db::Database::open(catalogo_de_prueba(entorno.path()));
    EXPECT_EQ(motor.pfLlenaAnexos(false, cat, base, 1, 0), 0);
    EXPECT_TRUE(entorno.usuario.progress_calls.empty());
}

TEST_F(Fill, locked_indices_are_locked_and_a_missing_one_is_logged_and_passed_over) {
    motor.DesProtege("5");
    for (int r = 4; r <= 7; ++r)
        for (int c = 3; c <= 5; ++c) hoja().cells(r, c).set_locked(false);
    {
        common::BaseAbierta cat(entorno.programa() + "Catalo08.mdb");
        const char* filas[][2] = {{"052020", "3"}, {"059999", "4"}, {"052040", "5"}};
        for (auto& f : filas)
            cat->execute(
                "INSERT INTO TIPOS_INDICE (imo_dic, imo_tipo, imo_ane, imo_ind, imo_col) VALUES (77, 2, 5, ?, ?)",
                std::vector<Variant>{Variant(f[0]), Variant(text::val(f[1]))});
    }
    ASSERT_EQ(motor.pfBloqueaIndices(77), 0);
    EXPECT_TRUE(hoja().cells(4, 3).locked());
    EXPECT_TRUE(hoja().cells(6, 5).locked());
    EXPECT_FALSE(hoja().cells(5, 4).locked());
    EXPECT_TRUE(hoja().protect_contents());
    EXPECT_NE(entorno.log().find(" 059999 no est"), std::string::npos) << "logged (in Windows-1252)";
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / "Catalo08.mdb"));

    {
        common::BaseAbierta cat(entorno.programa() + "Catalo08.mdb");
        cat->execute(
            "INSERT INTO TIPOS_INDICE (imo_dic, imo_tipo, imo_ane, imo_ind, imo_col) VALUES (78, 2, 7, '1', 3)");
    }
    EXPECT_EQ(motor.pfBloqueaIndices(78), 1) << "a sheet the workbook lacks";
    EXPECT_NE(entorno.log().find("clsExcelN:pfBloqueaIndices\t9"), std::string::npos);
}

TEST_F(Fill, the_row_finder_looks_at_rows_1_to_999) {
    motor.DesProtege("5");
    hoja().cells(999, 1).set_value(Variant("'X999"));
    hoja().cells(1000, 1).set_value(Variant("'X1000"));
    int32_t desde = 1;
    EXPECT_EQ(motor.fnFilaIndiceAnexo("X999", "5", desde), 999);
    desde = 1;
    EXPECT_EQ(motor.fnFilaIndiceAnexo("X1000", "5", desde), 0);
    EXPECT_EQ(desde, 1000);
    desde = 1;
    EXPECT_EQ(motor.fnFilaIndiceAnexo("052030", "5", desde), 5);
}

}  // namespace
}  // namespace korvel
