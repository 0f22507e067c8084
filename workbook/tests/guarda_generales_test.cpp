// Saving the person, letter, general-data and free-text sheets, and removing a report's people.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/schema.h"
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

class Save : public ::testing::Test {
protected:
    // The report database is created and made the global report database in the constructor, so
    // every save in a test writes to the file that filas reads by default.
    Save() : entorno({2008}, "2008") {
        base = entorno.carpeta("Dic") + "0012.mdb";
        common::schema::crea_base_dictamen(base, 2008);
        common::gsBaseDictamen = base;
        app = xl::Application::create();
        libro = app->workbooks().add();
        // Giving the engine this application makes the sheets built through hoja the ones it reads
        // when saving.
        motor.ExcApp = app;
    }
    // Quitting here ends the application each test starts, whether the test passed or failed.
    ~Save() override { app->quit(); }

    // Returns the named sheet and adds it only on first use, so later calls with the same name
    // write over the same sheet instead of making a new one.
    xl::Worksheet& hoja(const std::string& nombre) {
        if (auto* h = libro->find_sheet(nombre)) return *h;
        return libro->add_sheet(nombre);
    }
    // Rows of a data sheet: (row, F, value, G); the value goes to `col`.
    struct Fila {
        int fila;
        const char* f;
        const char* valor;
        // An empty g leaves column G unwritten. The data sheets use G to name the table a row
        // belongs to, as with CARTA, PERSONA or despacho.
        const char* g;
    };
    // Writes each row's field name to column F, its value to column col and any non-empty G, then
    // stores in cell ultima the largest row written. Rows it is not given keep what they held.
    xl::Worksheet& hoja_de_datos(const std::string& nombre, const char* ultima, int col,
                                 const std::vector<Fila>& filas) {
        xl::Worksheet& h = hoja(nombre);
        int mayor = 0;
        for (const Fila& f : filas) {
            h.cells(f.fila, 6).set_value(Variant(f.f));
            // The cell gets the text format before its value, so digit strings such as "3" or "7"
            // are written as text.
            h.cells(f.fila, col).set_number_format("@");
            h.cells(f.fila, col).set_value(Variant(f.valor));
            if (*f.g) h.cells(f.fila, 7).set_value(Variant(f.g));
            mayor = std::max(mayor, f.fila);
        }
        // The last-row cell holds the highest row, not a count. Rows 11, 12 and 13 give 13, and a
        // single row 14 gives 14 even though rows 11 to 13 still hold earlier data.
        h.range(ultima).set_value(Variant(static_cast<double>(mayor)));
        return h;
    }
    // Runs sql as a snapshot on base, or on ruta when one is given, and returns each row as its
    // fields joined by "|". A null field gives an empty part, so CUA_ALAF with O'Brien reads
    // "CUA_ALAF|O'Brien".
    std::vector<std::string> filas(const std::string& sql, const std::string& ruta = "") {
        common::BaseAbierta b(ruta.empty() ? base : ruta);
        std::vector<std::string> out;
        for (auto rs = b->open_recordset(sql, db::RecordsetType::Snapshot); !rs.eof(); rs.move_next()) {
            std::string fila;
            for (int i = 0; i < rs.field_count(); ++i) fila += (i ? "|" : "") + rs.field(i).text_or_empty();
            out.push_back(fila);
        }
        return out;
    }

    Entorno entorno;
    std::string base;
    std::shared_ptr<xl::Application> app;
    std::shared_ptr<xl::Workbook> libro;
    workbook::clsExcelN motor;
};

TEST_F(Save, general_answers_replace_their_rows_in_cua_des) {
    xl::Worksheet& h =
        hoja_de_datos("Generales", "H3", 3,
                      {{11, "CUA_AUTOCOM", "3", ""}, {12, "CUA_VACIA", "", ""}, {13, "CUA_ALAF", "O'Brien", ""}});
    // Saving the same sheet twice must still leave one row per key, so a save replaces the rows it
    // wrote before.
    for (int vez = 0; vez < 2; ++vez) ASSERT_EQ(motor.SalvaDatGen(h), 0);
    // CUA_VACIA, whose value is empty, gets no row at all, and the ORDER BY puts CUA_ALAF before
    // CUA_AUTOCOM.
    EXPECT_EQ(filas("SELECT ATRIBUTO, CUA_DES FROM cuantitativos ORDER BY ATRIBUTO"),
              (std::vector<std::string>{"CUA_ALAF|O'Brien", "CUA_AUTOCOM|3"}))
        << "one row per key, a quote kept as it is";
    // After the saves have closed it, the report database is found locked again.
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(Save, letter_rows_replace_their_rows_and_person_rows_set_the_people) {
    {
        // A person of type R exists beforehand, and the PER_NOM row ends up as that person's name
        // with no second type-R person added.
        common::BaseAbierta b(base);
        b->execute("INSERT INTO persona (PER_RFC, PER_TPO) VALUES ('AAA010101AAA', 'R')");
    }
    // Values go in column B and the last row in G3. Column G names each row's table, so only the
    // rows marked CARTA belong to Carta.
    xl::Worksheet& h = hoja_de_datos("Carta", "G3", 2,
                                     {{4, "CAR_CONEFI", "SI", "CARTA"},
                                      {5, "PER_NOM", "JUAN PEREZ", "PERSONA"},
                                      {6, "CAR_NADA", "", "CARTA"},
                                      {7, "CAR_OTRA", "X", "OTRA"}});
    // Row 5, the person row, also carries R in column H and U in column I, and with them its name
    // reaches the type-R person.
    h.cells(5, 8).set_value(Variant("R"));
    h.cells(5, 9).set_value(Variant("U"));
    // Two saves in a row must give the same tables. CAR_NADA is empty and CAR_OTRA names another
    // table, so neither reaches Carta.
    for (int vez = 0; vez < 2; ++vez) ASSERT_EQ(motor.SalvaCarta(h), 0);
    EXPECT_EQ(filas("SELECT * FROM Carta"), std::vector<std::string>{"CAR_CONEFI|SI"});
    EXPECT_EQ(filas("SELECT PER_RFC, PER_NOM FROM persona WHERE PER_TPO = 'R'"),
              std::vector<std::string>{"AAA010101AAA|JUAN PEREZ"});

    // Column F of row 5 now names no column of the table, so the whole save must fail with error
    // 3265 logged.
    h.cells(5, 6).set_value(Variant("PER_NOM = 'x'; --"));
    EXPECT_EQ(motor.SalvaCarta(h), 1) << "a column the table lacks";
    EXPECT_NE(entorno.log().find("clsExcelN:SalvaCarta\t3265"), std::string::npos);
    EXPECT_EQ(filas("SELECT * FROM Carta"), std::vector<std::string>{"CAR_CONEFI|SI"}) << "nothing of the failed save";
}

TEST_F(Save, a_person_sheet_becomes_one_row_per_block_replacing_the_old_one) {
    xl::Worksheet& h = hoja_de_datos("Contribuyente", "H3", 3,
                                     {{11, "PER_RFC", "AAA010101AAA", ""},
                                      {12, "PER_NOM", "ACME SA", ""},
                                      {13, "PER_EDO", "7", ""},
                                      {14, "DES_RFC", "DES010101AAA", "despacho"},
                                      {15, "DES_NOM", "AUDITORES SC", "despacho"}});
    // Saved twice with type E: rows with an empty G go to persona with PER_TPO set to E, and rows
    // marked despacho go to the despacho table, each ending as a single row.
    for (int vez = 0; vez < 2; ++vez) ASSERT_EQ(motor.SalvaDatECR(h, "E"), 0);
    EXPECT_EQ(filas("SELECT PER_RFC, PER_NOM, PER_EDO, PER_TPO FROM persona"),
              std::vector<std::string>{"AAA010101AAA|ACME SA|7|E"});
    EXPECT_EQ(filas("SELECT DES_RFC, DES_NOM FROM despacho"), std::vector<std::string>{"DES010101AAA|AUDITORES SC"});

    // Each case writes one row over the saved sheet, expects a result and a log entry, and checks
    // that persona still has its single row.
    struct Caso {
        const char* nombre;
        Fila fila;
        int16_t resultado;
        const char* log;
    };
    const Caso casos[] = {
        {"an empty key saves nothing of its block", {14, "DES_RFC", "", "despacho"}, 1, "SalvaDatECR\t0\tSin llave"},
        {"a table the report database lacks",
         {14, "DES_RFC", "X", "usuarios; DROP TABLE persona"},
         1,
         "SalvaDatECR\t3078"},
        // A field the table has no column for is left out; the rest of the block is saved.
        {"a column the table lacks", {15, "DES_NOM) VALUES (1); --", "X", "despacho"}, 0, "SalvaDatECR\t3265"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Only the case's row is rewritten and H3 moves to that row, 14 or 15, while rows 11 to 13
        // keep the person block.
        xl::Worksheet& m = hoja_de_datos("Contribuyente", "H3", 3, {c.fila});
        EXPECT_EQ(motor.SalvaDatECR(m, "E"), c.resultado);
        EXPECT_NE(entorno.log().find(c.log), std::string::npos) << entorno.log();
        // Whatever the case, the saved person neither doubles nor disappears.
        EXPECT_EQ(filas("SELECT PER_RFC FROM persona").size(), 1u);
        // Rows 14 and 15 are restored and H3 goes back to 15, so each case starts from the good
        // despacho block.
        hoja_de_datos("Contribuyente", "H3", 3,
                      {{14, "DES_RFC", "DES010101AAA", "despacho"}, {15, "DES_NOM", "AUDITORES SC", "despacho"}});
    }
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(Save, a_free_text_replaces_its_file_and_an_empty_one_removes_it) {
    xl::Worksheet& h = hoja("Información Adicional");
    xl::Control& caja = h.add_control(xl::ControlKind::TextBox, "txtInfAdicional", 2, 1);
    // The text file is named after the report database: 0012.mdb loses its four-character
    // extension and gains IA.txt, giving 0012IA.txt beside it.
    const std::string archivo = base.substr(0, base.size() - 4) + "IA.txt";
    caja.set_text("Línea uno\r\nLínea dos");
    ASSERT_EQ(motor.SalvaInfAdi(h, "A"), 0);
    std::ifstream in(archivo, std::ios::binary);
    // The file holds í as the single Windows-1252 byte 0xED and ends with a CRLF added after the
    // last line.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "L\xEDnea uno\r\nL\xEDnea dos\r\n");
    // The engine keeps in sHoja the name of the sheet it saved.
    EXPECT_EQ(motor.sHoja, "Información Adicional");
    caja.set_text("");
    ASSERT_EQ(motor.SalvaInfAdi(h, "A"), 0);
    // An empty text box deletes the file instead of leaving an empty one.
    EXPECT_FALSE(fs::exists(archivo));
}

// A free text with characters the Windows-1252 file cannot hold is not saved with "?" in
// their place: the save fails naming them, and the file keeps what it held.
TEST_F(Save, a_free_text_the_file_cannot_hold_leaves_the_file_as_it_was) {
    xl::Worksheet& h = hoja("Información Adicional");
    xl::Control& caja = h.add_control(xl::ControlKind::TextBox, "txtInfAdicional", 2, 1);
    const std::string archivo = base.substr(0, base.size() - 4) + "IA.txt";
    caja.set_text("Antes");
    // A good first save writes the content that must still be there after the failed save.
    ASSERT_EQ(motor.SalvaInfAdi(h, "A"), 0);
    caja.set_text("ŁΩ漢 ✓");
    EXPECT_EQ(motor.SalvaInfAdi(h, "A"), 1);
    std::ifstream in(archivo, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Antes\r\n");
    EXPECT_NE(entorno.log().find("SalvaInfAdi\t5\tLos caracteres"), std::string::npos) << entorno.log();
}

TEST_F(Save, save_all_passes_over_the_hidden_sheets_and_says_it_is_done) {
    for (const char* n : {"Oculta", "Procesa", "1"}) {
        xl::Worksheet& h = hoja(n);
        // Each sheet gets the same cells in column 104: 3 in rows 3 and 4 and a "*" in row 5.
        // Saving a sheet clears that "*", as the questionnaire test also shows.
        h.cells(3, 104).set_value(Variant(3.0));
        h.cells(4, 104).set_value(Variant(3.0));
        h.cells(5, 104).set_value(Variant("*"));
    }
    libro->set_macro_module(data::kTemplateModule);
    // The closing message is answered OK in advance.
    entorno.usuario.answer_message(vbOK, "El proceso de Guardar termin");
    motor.SalvarTodo();
    // Only sheet "1" loses its mark. "Oculta" and "Procesa" keep theirs, so the pass goes over
    // those two.
    EXPECT_EQ(hoja("1").cells(5, 104).text(), "") << "annex 1 saved";
    EXPECT_EQ(hoja("Oculta").cells(5, 104).text(), "*");
    EXPECT_EQ(hoja("Procesa").cells(5, 104).text(), "*");
}

TEST_F(Save, removing_a_report_keeps_the_people_another_report_names) {
    // The year's master database is in the program folder. Both companies name CCC as their second
    // person, and CCC's DES_DES points at the firm FIRMA.
    const std::string maestra = entorno.programa() + "Master08.mdb";
    {
        common::BaseAbierta m(maestra);
        m->execute("INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, DIC_TIPO) VALUES (1, 'AAA', 'CCC', 1)");
        m->execute("INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, DIC_TIPO) VALUES (2, 'BBB', 'CCC', 1)");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO) VALUES ('AAA', 'E')");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO) VALUES ('BBB', 'E')");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, DES_DES) VALUES ('CCC', 'C', 'FIRMA')");
        m->execute("INSERT INTO DESPACHO (DES_RFC, DES_NOM) VALUES ('FIRMA', 'AUDITORES')");
    }
    // Removing report 1 deletes its EMPRESA row and its own person AAA. EMPRESA 2 still names CCC
    // as its second person.
    ASSERT_EQ(motor.BorraTablas("1"), 0);
    EXPECT_EQ(filas("SELECT EMP_ID FROM EMPRESA WHERE EMP_ID IN (1, 2)", maestra), std::vector<std::string>{"2"});
    EXPECT_EQ(filas("SELECT PER_RFC FROM PERSONA WHERE PER_RFC IN ('AAA', 'BBB', 'CCC') ORDER BY PER_RFC", maestra),
              (std::vector<std::string>{"BBB", "CCC"}))
        << "the shared accountant stays";
    // With report 2 gone nothing names BBB or CCC, so both go.
    ASSERT_EQ(motor.BorraTablas("2"), 0);
    EXPECT_TRUE(filas("SELECT PER_RFC FROM PERSONA WHERE PER_RFC IN ('AAA', 'BBB', 'CCC')", maestra).empty());
    EXPECT_TRUE(filas("SELECT DES_RFC FROM DESPACHO WHERE DES_RFC = 'FIRMA'", maestra).empty())
        << "the firm goes with its last accountant";
    // Removing a number that has no row still succeeds, but an id that is not a plain number is
    // refused with 1.
    EXPECT_EQ(motor.BorraTablas("2"), 0) << "a number without a row";
    EXPECT_EQ(motor.BorraTablas("1 OR 1=1"), 1);
    EXPECT_TRUE(Entorno::bloqueada(maestra));
}

TEST_F(Save, a_deleted_questionnaire_row_loses_its_values_and_formulas_by_the_sheets_key) {
    // The formulas are written and deleted under the one key the fill reads them by.
    xl::Worksheet& h = hoja("Cuestionario DF");
    h.cells(3, 104).set_value(Variant(3.0));
    h.cells(4, 104).set_value(Variant(3.0));
    h.cells(3, 100).set_value(Variant(10.0));
    h.cells(3, 101).set_value(Variant("I"));
    // Stores the formula "=1" for row 10 under the key X_Cuestionario DF, the sheet name with an
    // X_ prefix.
    ASSERT_EQ(motor.InsertaFormulas("X_Cuestionario DF", 10, 1, "=1", ""), 0);
    workbook::clsExcelN::ValoresFila v{};
    v[3] = "SI";
    // Writes slot 3 of v, "SI", as the row keyed 10 in the table of that same key. The brackets in
    // the SELECT are needed because the name has a space.
    ASSERT_EQ(motor.InsertaColumnas(10, v, 3, h), 0);
    EXPECT_EQ(filas("SELECT * FROM [X_Cuestionario DF]"), std::vector<std::string>{"10|SI"});
    // A D in column 108 of row 3 is what the test name calls a deleted row, and the "*" set next
    // is cleared by the save.
    h.cells(3, 108).set_value(Variant("D"));
    h.cells(5, 104).set_value(Variant("*"));
    motor.SalvaAnexo(h);
    EXPECT_TRUE(filas("SELECT * FROM [X_Cuestionario DF]").empty());
    EXPECT_TRUE(filas("SELECT * FROM FormulasExc").empty());
    EXPECT_EQ(h.cells(5, 104).text(), "");
}

TEST_F(Save, no_header_lock_lands_while_another_connection_holds_the_database) {
    // The data object of the same process holds the report database open while the engine
    // saves into it: the engine's close must not lock the file under that connection.
    xl::Worksheet& h = hoja_de_datos("Generales", "H3", 3, {{11, "CUA_AUTOCOM", "3", ""}});
    common::pfProtegeBase(base, 1);
    // A second connection opens the report database and stays open across the engine's save.
    db::Database otra = db::Database::open(base);
    ASSERT_EQ(motor.SalvaDatGen(h), 0);
    // When the engine closes its own connection, it leaves the database unlocked while otra still
    // has it open.
    EXPECT_FALSE(Entorno::bloqueada(base)) << "still held by the other connection";
    // The other connection sees the value the engine saved.
    auto rs = otra.open_recordset("SELECT CUA_DES FROM cuantitativos", db::RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(0).text_or_empty(), "3");
    common::CierraBase(otra);
    EXPECT_TRUE(Entorno::bloqueada(base)) << "locked once the last connection closed";
}

}  // namespace
}  // namespace korvel
