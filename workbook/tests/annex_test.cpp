/*
 * Tests for how annex data reaches the report database: column width codes, loading column codes
 * from the catalogue, annex keys, and the Insert* writers that create T, I, data and X_ tables
 * plus FormulasExc. They also cover SalvaAnexo, which saves a whole sheet driven by the layout
 * marks in its columns 100–108. The Annexes fixture sets up a scratch 2008 program folder, an
 * empty report database as gsBaseDictamen, report type 1, and a fresh application with one
 * workbook. AnnexSave builds on it by generating a real type-1 workbook and reading its layout
 * cells. Several tests also check that the database or catalogue is locked again after use.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/annex_columns.h"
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

// A scratch program folder with the 2008 data, an empty report database as gsBaseDictamen
// and report type 1.
class Annexes : public ::testing::Test {
protected:
    // entorno is declared first, so it is built before this body uses its path. The old report
    // type is kept for the destructor, but gsBaseDictamen is not restored.
    Annexes() : entorno({2008}, "2008") {
        tipo_guardado = common::giTipoDictamen;
        common::giTipoDictamen = 1;
        base = (entorno.path() / "Dic.mdb").string();
        db::Database::create(base).close();
        common::gsBaseDictamen = base;
        app = xl::Application::create();
        libro = app->workbooks().add();
    }
    // Only the report type comes back; the fixture's own application quits here.
    ~Annexes() override {
        common::giTipoDictamen = tipo_guardado;
        app->quit();
    }
    xl::Worksheet& hoja(const std::string& nombre) {
        // Reuses a sheet of that name if one exists, so repeated calls with the same name share a
        // sheet.
        if (auto* h = libro->find_sheet(nombre)) return *h;
        return libro->add_sheet(nombre);
    }
    // Rows of a query on the report database, each as its fields' texts joined by "|".
    std::vector<std::string> filas(const std::string& sql) {
        common::BaseAbierta b(base);
        std::vector<std::string> out;
        auto rs = b->open_recordset(sql, db::RecordsetType::Snapshot);
        for (; !rs.eof(); rs.move_next()) {
            std::string fila;
            // Empty fields leave adjacent bars. For example, fields 4, A, 12, empty, empty and fin
            // join to "4|A|12|||fin".
            for (int i = 0; i < rs.field_count(); ++i) fila += (i ? "|" : "") + rs.field(i).text_or_empty();
            out.push_back(fila);
        }
        return out;
    }
    std::vector<db::FieldDef> campos(const std::string& tabla) {
        common::BaseAbierta b(base);
        return b->table_fields(tabla);
    }
    // A layout table of the scratch catalogue with the given type codes, one row each.
    void catalogo(const std::string& tabla, const std::vector<std::string>& codigos) {
        // Any existing table of that name is dropped, so each call replaces the layout. COLUMNA
        // holds the 1-based position as text and TIPO the code, inserted through parameters.
        common::BaseAbierta b((entorno.path() / data::catalogue_file(2008)).string());
        if (b->has_table(tabla)) b->drop_table(tabla);
        db::FieldDef col, tipo;
        col.name = "COLUMNA";
        tipo.name = "TIPO";
        b->create_table({tabla, {col, tipo}, {}});
        for (size_t i = 0; i < codigos.size(); ++i)
            b->execute("INSERT INTO " + tabla + " (COLUMNA, TIPO) VALUES (?, ?)",
                       std::vector<Variant>{Variant(std::to_string(i + 1)), Variant(codigos[i])});
    }

    Entorno entorno;
    int16_t tipo_guardado = 0;
    std::string base;
    std::shared_ptr<xl::Application> app;
    std::shared_ptr<xl::Workbook> libro;
    workbook::clsExcelN motor;
};

// ---- column codes and widths ---------------------------------------------------------------

TEST(LongitudTipo, widths_by_code_and_forty_for_anything_else) {
    // A leading blank is accepted (" 22" gives 255). Non-integers, empty text, letters, zero and
    // negatives all fall back to 40.
    const std::pair<const char*, int32_t> casos[] = {{"1", 15},  {" 22", 255}, {"40", 2},  {"10", 40},
                                                     {"2", 100}, {"8", 7},     {"33", 80}, {"22.5", 40},
                                                     {"", 40},   {"abc", 40},  {"0", 40},  {"-2", 40}};
    for (const auto& [codigo, ancho] : casos) EXPECT_EQ(common::fnLongitudTipo(codigo), ancho) << codigo;
}

// The table name is C plus the three-digit type plus the suffix, here C009012. Twelve codes fill
// elements 1 through 12, and the count 12 is returned. Element 0 and element 13 keep the -7
// filler.
TEST_F(Annexes, CargaYCuenta_fills_from_element_one_and_leaves_the_rest) {
    std::vector<std::string> codigos = {"1", "2"};
    codigos.insert(codigos.end(), 10, "40");
    catalogo("C009012", codigos);
    common::CodigosColumna c;
    c.fill(-7);
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "012"), 12);
    EXPECT_EQ(c[0], -7);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], 2);
    for (int i = 3; i <= 12; ++i) EXPECT_EQ(c[i], 40);
    EXPECT_EQ(c[13], -7);
    EXPECT_TRUE(Entorno::bloqueada(entorno.path() / data::catalogue_file(2008)));

    catalogo("C009013", {});
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "013"), 0);
    EXPECT_EQ(c[1], 1) << "an empty table changes nothing";
}

// Every failure returns 0: a missing table, a code that is not a number, a suffix that is no table
// name, and 101 rows. Codes read before a failing row stay in the array.
TEST_F(Annexes, CargaYCuenta_failures_are_logged_and_count_zero) {
    common::CodigosColumna c{};
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "777"), 0);
    EXPECT_NE(entorno.log().find("ModConver:CargaYCuenta"), std::string::npos);
    catalogo("C009014", {"3", "x"});
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "014"), 0);
    EXPECT_EQ(c[1], 3) << "codes read before the failure stay";
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "0 OR 1=1"), 0) << "a suffix that is no table name";
    catalogo("C009015", std::vector<std::string>(101, "1"));
    EXPECT_EQ(common::CargaYCuenta(c, "2008", 9, "015"), 0) << "more rows than the array holds";
}

// ---- annex tables ---------------------------------------------------------------------------

TEST(AnnexKey, numbers_get_three_digits_and_other_names_stay) {
    const std::pair<const char*, const char*> casos[] = {
        {"12", "012"},
        {"1.5", "015"},
        {"123", "123"},
        {"1.2.3", "123"},
        {"Generales", "Generales"},
        // One rule with the report database's tables: only digits make a number.
        {"1e2", "1e2"},
        {"0", "000"},
        {"007", "007"}};
    for (const auto& [hoja, clave] : casos) EXPECT_EQ(workbook::clsExcelN::fnClaveAnexo(hoja), clave) << hoja;
}

// The table name is T plus the key. The title is trimmed before it is stored. The sqlite_master
// query reads the table's definition to find the named primary key.
TEST_F(Annexes, a_title_creates_its_table_and_a_second_save_rewrites_the_row) {
    xl::Worksheet& h = hoja("12");
    EXPECT_EQ(motor.InsertaTitulo(7, "  ACTIVO CIRCULANTE  ", h), 0);
    const auto def = campos("T012");
    ASSERT_EQ(def.size(), 2u);
    EXPECT_EQ(def[0].name, "IND_NUM");
    EXPECT_EQ(def[0].type, db::FieldType::Single);
    EXPECT_EQ(def[1].name, "TIT_DES");
    EXPECT_EQ(def[1].size, 200);
    EXPECT_EQ(filas("SELECT * FROM T012"), std::vector<std::string>{"7|ACTIVO CIRCULANTE"});
    {
        // The primary index carries the name the layout gives it.
        auto sql = filas("SELECT sql FROM sqlite_master WHERE name = 'T012'");
        ASSERT_EQ(sql.size(), 1u);
        EXPECT_NE(sql[0].find("CONSTRAINT \"LlaveTit012\" PRIMARY KEY (\"IND_NUM\")"), std::string::npos) << sql[0];
    }
    // Saving index 7 again replaces its row instead of adding one, while a hand-written duplicate
    // insert fails with 3022.
    EXPECT_EQ(motor.InsertaTitulo(7, "PASIVO", h), 0);
    EXPECT_EQ(motor.InsertaTitulo(8, "CAPITAL", h), 0);
    EXPECT_EQ(filas("SELECT * FROM T012 ORDER BY IND_NUM"), (std::vector<std::string>{"7|PASIVO", "8|CAPITAL"}));
    {
        common::BaseAbierta b(base);
        try {
            b->execute("INSERT INTO T012 (IND_NUM, TIT_DES) VALUES (8, 'x')");
            ADD_FAILURE() << "IND_NUM is the primary key";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 3022);
        }
    }
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(Annexes, index_texts_keep_blanks_and_a_dotted_sheet_names_its_tables) {
    xl::Worksheet& h = hoja("1.5");
    // Index texts are stored untrimmed, unlike titles.
    EXPECT_EQ(motor.InsertaIndices(3, " NOTA ", " una nota ", h), 0);
    EXPECT_EQ(motor.InsertaTitulo(3, "T", h), 0);
    EXPECT_EQ(motor.InsertaColumnas(3, {}, 2, h), 0);
    // FormulasExc keeps the sheet name as given ("1.5"), not its key, with an empty fifth field.
    EXPECT_EQ(motor.InsertaFormulas(h.name(), 3, 1, "=1+1", ""), 0);
    EXPECT_EQ(filas("SELECT * FROM I015"), std::vector<std::string>{"3| NOTA | una nota "});
    EXPECT_EQ(filas("SELECT * FROM T015"), std::vector<std::string>{"3|T"});
    EXPECT_EQ(filas("SELECT * FROM 015"), std::vector<std::string>{"3"}) << "last column 2: IND_NUM alone";
    EXPECT_EQ(filas("SELECT * FROM FormulasExc"), std::vector<std::string>{"1.5|3|1|=1+1|"});
}

TEST_F(Annexes, data_columns_take_their_widths_from_the_catalogue) {
    // Catalogue codes for type 1, annex 012, for data columns 1 to 3.
    catalogo("C001012", {"2", "6", "22"});
    xl::Worksheet& h = hoja("12");
    workbook::clsExcelN::ValoresFila v{};
    // Elements 0 to 2 are never read: C01 takes v[3], and last column 7 gives C01 through C05.
    v[0] = v[1] = v[2] = "no se lee";
    v[3] = "A";
    v[4] = "12";
    v[7] = "fin";
    EXPECT_EQ(motor.InsertaColumnas(4, v, 7, h), 0);
    const auto def = campos("012");
    // Widths follow the codes: 2 gives 100, 6 gives 2, and 22 gives 255. C04 and C05 have no
    // catalogue row and get 40.
    const std::vector<std::pair<std::string, int>> esperado = {{"IND_NUM", 0}, {"C01", 100}, {"C02", 2},
                                                               {"C03", 255},   {"C04", 40},  {"C05", 40}};
    ASSERT_EQ(def.size(), esperado.size());
    for (size_t i = 1; i < def.size(); ++i) {
        EXPECT_EQ(def[i].name, esperado[i].first);
        EXPECT_EQ(def[i].size, esperado[i].second) << def[i].name;
        EXPECT_TRUE(def[i].allow_zero_length);
    }
    EXPECT_EQ(filas("SELECT * FROM 012"), std::vector<std::string>{"4|A|12|||fin"});
    v[3] = "B";
    v[7] = "";
    // A second save of index 4 replaces the row; the now-empty v[7] is stored as an empty field.
    EXPECT_EQ(motor.InsertaColumnas(4, v, 7, h), 0);
    EXPECT_EQ(filas("SELECT * FROM 012"), std::vector<std::string>{"4|B|12|||"});
}

// A questionnaire's rows are stored with default widths and no catalogue error in the log.
TEST_F(Annexes, a_questionnaire_row_needs_no_catalogue_columns) {
    xl::Worksheet& h = hoja("CDF");
    workbook::clsExcelN::ValoresFila v{};
    v[3] = "SI";
    EXPECT_EQ(motor.InsertaColumnas(4, v, 3, h), 0);
    // Sheet CDF is stored in table X_CDF.
    EXPECT_EQ(filas("SELECT * FROM X_CDF"), std::vector<std::string>{"4|SI"});
    EXPECT_EQ(entorno.log().find("CargaYCuenta"), std::string::npos) << entorno.log();
}

TEST_F(Annexes, the_same_formula_cell_keeps_one_row_with_the_last_formula) {
    // The annex, index and column identify the row, so the second formula for 12/5/2 replaces the
    // first.
    EXPECT_EQ(motor.InsertaFormulas("12", 5, 2, "=C5*2", ""), 0);
    EXPECT_EQ(motor.InsertaFormulas("12", 5, 2, "=C5*3", ""), 0);
    EXPECT_EQ(motor.InsertaFormulas("12", 5, 3, "=C5*4", ""), 0);
    EXPECT_EQ(filas("SELECT ANEXO, INDICE, COLUMNA, FORMULA FROM FormulasExc ORDER BY COLUMNA"),
              (std::vector<std::string>{"12|5|2|=C5*3", "12|5|3|=C5*4"}));
}

TEST_F(Annexes, a_value_too_long_shows_the_message_and_writes_nothing) {
    // Code 6 gives width 2, as the previous test showed, so "abc" is too long.
    catalogo("C001012", {"6"});
    xl::Worksheet& h = hoja("12");
    workbook::clsExcelN::ValoresFila v{};
    v[3] = "abc";
    entorno.usuario.answer_message(vbOK, "Se ha presentado un error, por favor valide nuevamente");
    EXPECT_EQ(motor.InsertaColumnas(4, v, 3, h), 1);
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(entorno.usuario.boxes().at(0).icon, MsgIcon::Information);
    EXPECT_TRUE(filas("SELECT * FROM 012").empty());
    EXPECT_TRUE(Entorno::bloqueada(base)) << "the database is locked again on the error path";

    entorno.usuario.answer_message(vbOK, "Se ha presentado un error");
    EXPECT_EQ(motor.InsertaFormulas(std::string(51, 'X'), 5, 2, "=1", ""), 1) << "ANEXO holds 50 characters";
    EXPECT_EQ(motor.InsertaFormulas("X_Cuestionario DF", 5, 2, "=1", ""), 0) << "every questionnaire key fits";
}

TEST_F(Annexes, failures_other_than_length_are_logged) {
    // Last column 53 asks for more value fields than the 50 allowed. The failure is logged with
    // number 9.
    EXPECT_EQ(motor.InsertaColumnas(1, {}, 53, hoja("12")), 1) << "more than 50 value fields";
    EXPECT_NE(entorno.log().find("clsExcelN:InsertaColumnas\t9"), std::string::npos);
    EXPECT_EQ(motor.InsertaTitulo(1, "x", hoja("1;X")), 1) << "a sheet name that names no table";
    EXPECT_NE(entorno.log().find("clsExcelN:InsertaTitulo"), std::string::npos);
    EXPECT_FALSE(common::fnExisteTabla(base, "T1;X"));
    // The writer does not create a missing report database.
    common::gsBaseDictamen = (entorno.path() / "falta.mdb").string();
    EXPECT_EQ(motor.InsertaIndices(1, "a", "b", hoja("12")), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:InsertaIndices"), std::string::npos);
    EXPECT_FALSE(fs::exists(common::gsBaseDictamen));
}

// ---- saving an annex sheet ------------------------------------------------------------------

// A report workbook of 2008, type 1, open in the engine with annex sheet "1" unprotected.
class AnnexSave : public Annexes {
protected:
    AnnexSave() {
        const std::string libro_ruta = entorno.carpeta("dic") + "ACME.xls";
        EXPECT_EQ(motor.GenExc(1, libro_ruta), 0);
        EXPECT_EQ(motor.AccesoExcel(libro_ruta, false), 0);
        motor.DesProtege("1");
        h = &motor.ExcApp->worksheets("1");
        ultima_col = h->cells(3, 104).value().text_or_empty() == ""
                         ? 0
                         : static_cast<int>(korvel::text::cdbl(h->cells(3, 104).value()));
        ultima_fila = static_cast<int>(korvel::text::cdbl(h->cells(4, 104).value()));
        for (int r = 3; r <= ultima_fila; ++r) {
            const std::string tipo = marca(r, 101);
            if (tipo == "T") titulos.push_back(r);
            if (tipo == "I") indices.push_back(r);
        }
    }
    ~AnnexSave() override {
        // The engine's application is closed only if still open; the base destructor then quits
        // the fixture's own application.
        if (motor.ExcApp) motor.CierraExcel();
    }
    std::string marca(int fila, int col) { return h->cells(fila, col).value().text_or_empty(); }
    void pon(int fila, int col, const std::string& v) { h->cells(fila, col).set_value(Variant(v)); }
    std::string indice(int fila) { return marca(fila, 100); }
    // Without this flag SalvaAnexo leaves the sheet alone, as the next test shows.
    void cambiado() { pon(5, 104, "*"); }
    // Gives row `r` its own type code and a length of 2, so that a longer value fails.
    void largo_dos(int r) {
        pon(r, 102, "99");
        pon(r, 103, "2");
    }

    xl::Worksheet* h = nullptr;
    int ultima_col = 0, ultima_fila = 0;
    std::vector<int> titulos, indices;
};

TEST_F(AnnexSave, a_sheet_without_the_change_flag_is_left_untouched) {
    ASSERT_GE(indices.size(), 1u);
    const int r = indices[0];
    // Column 105 carries the status of a template row, column 108 the status of a data row, and
    // column 107 receives B once a row is saved.
    pon(r, 105, "U");
    pon(r, 108, "I");
    motor.SalvaAnexo(*h);
    EXPECT_EQ(marca(r, 105), "U");
    EXPECT_EQ(marca(r, 108), "I");
    EXPECT_EQ(marca(r, 107), "");
    EXPECT_EQ(common::fnExisteTabla(base, "T001"), 0);
}

TEST_F(AnnexSave, a_new_annex_stores_every_title_then_values_and_formulas) {
    ASSERT_GE(titulos.size(), 1u);
    ASSERT_GE(indices.size(), 2u);
    ASSERT_GE(ultima_col, 4);
    const int r = indices[0];
    pon(r, 3, "100");
    // Sheet column 3 is C01. The formula in column 4 goes to FormulasExc as column 2, so C02 stays
    // empty.
    pon(r, 4, "=C" + std::to_string(r) + "*2");
    pon(r, 108, "I");
    const int u = indices[1];
    pon(u, 105, "U");  // a template index row with a changed text goes to the index table
    cambiado();
    motor.SalvaAnexo(*h);
    // A full save clears the flag and every status, and marks each row from 3 to the last with B.
    EXPECT_EQ(marca(5, 104), "");
    EXPECT_EQ(filas("SELECT IND_NUM FROM T001").size(), titulos.size()) << "every title of a new annex";
    EXPECT_EQ(filas("SELECT IND_NUM FROM I001"), std::vector<std::string>{indice(u)});
    const auto datos = filas("SELECT IND_NUM, C01, C02 FROM 001");
    EXPECT_EQ(datos, std::vector<std::string>{indice(r) + "|100|"});
    EXPECT_EQ(filas("SELECT ANEXO, INDICE, COLUMNA, FORMULA FROM FormulasExc"),
              std::vector<std::string>{"1|" + indice(r) + "|2|=C" + std::to_string(r) + "*2"});
    for (int f = 3; f <= ultima_fila; ++f) {
        EXPECT_EQ(marca(f, 107), "B") << f;
        EXPECT_EQ(marca(f, 105), "") << f;
        EXPECT_EQ(marca(f, 108), "") << f;
    }
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(AnnexSave, a_typed_time_is_stored_as_a_time) {
    ASSERT_GE(indices.size(), 1u);
    ASSERT_GE(ultima_col, 4);
    const int r = indices[0];
    pon(r, 102, "99");  // a type code without a rule: any value of up to 20 characters
    pon(r, 103, "20");
    // A day fraction of 12.5/24 is stored as 12:30:00, and 0 as 00:00:00.
    h->cells(r, 3).set_value(Variant(korvel::OleDate{12.5 / 24}));
    h->cells(r, 4).set_value(Variant(korvel::OleDate{0}));
    pon(r, 108, "I");
    cambiado();
    motor.SalvaAnexo(*h);
    EXPECT_EQ(filas("SELECT IND_NUM, C01, C02 FROM 001"), std::vector<std::string>{indice(r) + "|12:30:00|00:00:00"});
}

TEST_F(AnnexSave, failing_cells_ask_once_and_are_stored_empty) {
    ASSERT_GE(indices.size(), 1u);
    ASSERT_GE(ultima_col, 4);
    const int r = indices[0];
    largo_dos(r);
    pon(r, 3, "12345");
    pon(r, 4, "67890");
    pon(r, 108, "U");
    cambiado();
    // Two failing cells bring up a single question. The answer Yes stores both as empty and still
    // marks the row saved.
    entorno.usuario.answer_message(vbYes, "Se encontraron inconsistencias en los datos del Anexo 1 ¿Desea guardar");
    motor.SalvaAnexo(*h);
    ASSERT_EQ(entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(entorno.usuario.boxes()[0].style, 52);
    EXPECT_EQ(entorno.usuario.boxes()[0].title, "Microsoft Excel");
    EXPECT_EQ(filas("SELECT IND_NUM, C01, C02 FROM 001"), std::vector<std::string>{indice(r) + "||"});
    EXPECT_EQ(marca(r, 107), "B");
}

TEST_F(AnnexSave, the_answer_no_stops_the_save_and_keeps_later_statuses) {
    ASSERT_GE(indices.size(), 2u);
    ASSERT_GE(ultima_col, 4);
    const int r = indices[0], s = indices[1];
    // Column 3 comes before the failing column 4, so its formula is already in FormulasExc when No
    // stops the save.
    pon(r, 3, "=2*3");  // a formula stored before the failing cell
    largo_dos(r);
    pon(r, 4, "12345");
    pon(r, 108, "I");
    pon(s, 108, "I");
    cambiado();
    entorno.usuario.answer_message(vbNo, "Se encontraron inconsistencias");
    motor.SalvaAnexo(*h);
    EXPECT_EQ(common::fnExisteTabla(base, "001"), 0) << "the row being saved writes no data row";
    EXPECT_EQ(filas("SELECT COLUMNA FROM FormulasExc"), std::vector<std::string>{"1"});
    EXPECT_EQ(marca(r, 108), "I");
    EXPECT_EQ(marca(s, 108), "I");
    EXPECT_EQ(marca(5, 104), "*") << "the change flag stays set until a save writes every row";
}

// An annex may hold more than 32,767 rows: a row below that is saved with the others, and a
// failing cell there is found in its own row.
TEST_F(AnnexSave, an_annex_past_32767_rows_saves_its_last_row) {
    ASSERT_GE(indices.size(), 1u);
    const int r = 40000;
    // Rows 3 through 40000 are walked, since row 4 of column 104 sets the last row.
    h->cells(4, 104).set_value(Variant(40000.0));
    pon(r, 100, "999001");
    pon(r, 101, "A");
    pon(r, 3, "250");
    pon(r, 108, "I");
    cambiado();
    motor.SalvaAnexo(*h);
    EXPECT_EQ(filas("SELECT IND_NUM, C01 FROM 001"), std::vector<std::string>{"999001|250"});
    EXPECT_EQ(marca(r, 107), "B");
    EXPECT_EQ(marca(r, 108), "");
    EXPECT_EQ(marca(5, 104), "") << "every row was written";

    largo_dos(r);
    pon(r, 3, "12345");
    pon(r, 108, "U");
    cambiado();
    entorno.usuario.answer_message(vbYes, "Se encontraron inconsistencias en los datos del Anexo 1");
    motor.SalvaAnexo(*h);
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u) << "the failing cell of row 40,000 is asked about";
    EXPECT_EQ(filas("SELECT IND_NUM, C01 FROM 001"), std::vector<std::string>{"999001|"});
}

TEST_F(AnnexSave, a_deleted_row_loses_its_data_and_formulas) {
    ASSERT_GE(indices.size(), 1u);
    const int r = indices[0];
    const int32_t num = static_cast<int32_t>(korvel::text::cdbl(h->cells(r, 100).value()));
    workbook::clsExcelN::ValoresFila v{};
    v[3] = "5";
    EXPECT_EQ(motor.InsertaColumnas(num, v, ultima_col, *h), 0);
    // Formulas for index num and for num+1; the deletion removes only the first.
    EXPECT_EQ(motor.InsertaFormulas("1", num, 2, "=1", ""), 0);
    EXPECT_EQ(motor.InsertaFormulas("1", num + 1, 2, "=2", ""), 0);
    pon(r, 108, "D");
    cambiado();
    motor.SalvaAnexo(*h);
    EXPECT_TRUE(filas("SELECT * FROM 001").empty());
    EXPECT_EQ(filas("SELECT FORMULA FROM FormulasExc"), std::vector<std::string>{"=2"});
    EXPECT_EQ(marca(r, 108), "");
}

TEST_F(AnnexSave, a_failed_title_write_stops_with_the_database_message) {
    ASSERT_GE(indices.size(), 1u);
    pon(indices[0], 108, "I");
    cambiado();
    // Pointing at a missing database makes the first title write fail.
    common::gsBaseDictamen = (entorno.path() / "falta.mdb").string();
    entorno.usuario.answer_message(vbOK, "Ha ocurrido un error al accesar la BD.");
    motor.SalvaAnexo(*h);
    ASSERT_EQ(entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(entorno.usuario.boxes()[0].icon, MsgIcon::Critical);
    EXPECT_EQ(marca(indices[0], 108), "I") << "values are not saved";
    EXPECT_EQ(marca(titulos.at(0), 105), "I") << "the failing row keeps its status";
}

TEST_F(AnnexSave, ValidaDatos_error_marks_empty_cells_and_undefined_names) {
    ASSERT_GE(indices.size(), 1u);
    const int r = indices[0];
    // A return of -1 means the cell passes and 0 that it fails: an empty cell passes, as do the
    // plain 7 in column 3 and an empty column 90, while a #REF! formula fails.
    EXPECT_EQ(motor.ValidaDatos(r, 3, "1", *h), -1) << "an empty cell";
    pon(r, 3, "=#REF!+1");
    EXPECT_EQ(motor.ValidaDatos(r, 3, "1", *h), 0);
    pon(r, 3, "7");
    EXPECT_EQ(motor.ValidaDatos(r, 3, "1", *h), -1);
    EXPECT_EQ(motor.ValidaDatos(r, 90, "1", *h), -1) << "an empty cell needs no names";
    pon(r, 90, "7");
    EXPECT_EQ(motor.ValidaDatos(r, 90, "1", *h), 0) << "no TD/NC name for that column";
    EXPECT_NE(entorno.log().find("clsExcelN:ValidaDatos"), std::string::npos);
    // Type code 99 has no rule of its own, so only the length decides, and a length of 0 rejects
    // the 7.
    pon(r, 102, "99");
    pon(r, 103, "0");
    EXPECT_EQ(motor.ValidaDatos(r, 3, "1", *h), 0) << "a length of 0 fails any value";
}

}  // namespace
}  // namespace korvel
