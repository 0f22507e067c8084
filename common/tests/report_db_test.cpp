/*
 * Tests CreaBaseDatos and pfBorraFormulas against real database files built in a fresh
 * ProgramaPrueba folder per test. Each CreaBaseDatos test registers report 5 and its workbook
 * through registra_reporte, wraps a MotorPrueba in MotorDe, and passes the workbook path by
 * reference. It then checks the return code, what the argument holds afterwards, gsBaseDictamen,
 * the report database's tables and rows, and that the file is left locked. The pfBorraFormulas
 * tests start from base_con_anexos, which builds annex tables, locks the file and points
 * gsBaseDictamen at it, because the function finds its database through that global.
 */
#include "common/report_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/tests/test_engine.h"
#include "common/tests/test_program.h"
#include "platform/db/errors.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::MotorPrueba;
using testing::ProgramaPrueba;

// Reads the whole log as raw bytes; if the file can't be opened the iterator starts at end and the
// result is an empty string.
std::string lee_log(const ProgramaPrueba& prog) {
    std::ifstream in(prog.path() / "Korvel.Log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Opens the file through BaseAbierta only for this call and returns column names in table_fields
// order, so layouts can be compared by position.
std::vector<std::string> columnas(const std::string& ruta, const std::string& tabla) {
    common::BaseAbierta base(ruta);
    std::vector<std::string> r;
    for (const auto& f : base->table_fields(tabla)) r.push_back(f.name);
    return r;
}

// A registered report "Balance" (id 5) with its workbook file in folder "dic".
struct Reporte {
    // carpeta is joined to file names by plain string concatenation; libro and base are full paths
    // built from it.
    std::string carpeta, libro, base;
};
// The year comes from gsEjercicio, so the ProgramaPrueba constructor must already have set it;
// "2008" goes through val to 2008.0 and is cast to 2008 to pick the master. The workbook file is
// written, but base is only a path: CreaBaseDatos is expected to create it.
Reporte registra_reporte(ProgramaPrueba& prog) {
    const std::string m = prog.maestra(static_cast<int>(text::val(common::gsEjercicio)));
    Reporte r;
    r.carpeta = prog.carpeta("dic");
    ProgramaPrueba::agrega_reporte(m, 5, r.carpeta, "Balance");
    r.libro = r.carpeta + "Balance.xls";
    ProgramaPrueba::escribe(r.libro);
    r.base = r.carpeta + "0005.mdb";
    return r;
}

TEST(CreaBaseDatos, new_database_gets_the_five_tables_of_its_year_and_only_the_year_row) {
    // The years differ in PERSONA's last columns and count, and 2008 adds CLAVE to cuantitativos.
    struct Caso {
        const char* ejercicio;
        std::vector<std::string> persona_final;  // last two columns of PERSONA
        size_t n_persona;
        std::vector<std::string> cuantitativos;
    } casos[] = {
        {"2007", {"PER_RES", "PER_CURP"}, 15, {"ATRIBUTO", "CUA_DES"}},
        {"2008", {"PER_MAIL", "PER_STATUS"}, 17, {"ATRIBUTO", "CLAVE", "CUA_DES"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ejercicio);
        // Each year gets its own program folder, so the second case never sees the first case's
        // database.
        ProgramaPrueba prog(c.ejercicio);
        const Reporte r = registra_reporte(prog);
        MotorPrueba motor;
        common::MotorDe<MotorPrueba> m(motor);
        std::string libro = r.libro;

        EXPECT_EQ(CreaBaseDatos(m, libro), 0);
        // On success the argument keeps the full workbook path; the failure cases expect it
        // shortened.
        EXPECT_EQ(libro, r.libro);
        EXPECT_EQ(common::gsBaseDictamen, r.base);
        ASSERT_TRUE(fs::exists(r.base));
        EXPECT_TRUE(ProgramaPrueba::bloqueada(r.base));
        // Success must not end the engine; each failure case expects cierres to be 1.
        EXPECT_EQ(motor.cierres, 0);

        const auto persona = columnas(r.base, "PERSONA");
        ASSERT_EQ(persona.size(), c.n_persona);
        // Only the last two columns are compared, since that is where the year layouts differ.
        EXPECT_EQ(std::vector<std::string>(persona.end() - 2, persona.end()), c.persona_final);
        EXPECT_EQ(columnas(r.base, "cuantitativos"), c.cuantitativos);
        EXPECT_EQ(columnas(r.base, "EMPRESA").size(), 13u);
        EXPECT_EQ(columnas(r.base, "CARTA"), (std::vector<std::string>{"ATRIBUTO", "CUA_DES"}));
        // The four data tables start empty; only cuantitativos receives a row.
        for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "CARTA"})
            EXPECT_EQ(ProgramaPrueba::filas(r.base, std::string("SELECT * FROM ") + t), 0) << t;

        // The year's row is where its readers look for it, by name.
        common::BaseAbierta base(r.base);
        auto rs = base->open_recordset("SELECT * FROM CUANTITATIVOS");
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs["ATRIBUTO"].text_or_empty(), "CUA_DICT");
        // CUA_DES holds the year's last two digits: "2008".substr(2) gives "08".
        EXPECT_EQ(rs["CUA_DES"].text_or_empty(), std::string(c.ejercicio).substr(2));
        // Exactly one row: after it the recordset is at eof.
        rs.move_next();
        EXPECT_TRUE(rs.eof());
    }
}

TEST(CreaBaseDatos, existing_tables_are_emptied_not_rebuilt_and_other_tables_are_left_alone) {
    ProgramaPrueba prog("2008");
    const Reporte r = registra_reporte(prog);
    // A database laid out for 2007 (PERSONA without the 2008 columns) holding rows, and an annex.
    common::schema::crea_base_dictamen(r.base, 2007);
    {
        common::BaseAbierta base(r.base);
        base->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '99')");
        base->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_FECINI', '01/01/2008')");
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO) VALUES ('AAA010101AAA', 'E')");
        base->execute("INSERT INTO EMPRESA (EMP_ID) VALUES (5)");
        base->execute("INSERT INTO DESPACHO (DES_RFC) VALUES ('DES')");
        base->execute("INSERT INTO Carta (ATRIBUTO) VALUES ('CAR_TIPDIC')");
        // A table outside the schema's five must keep its row.
        base->execute("CREATE TABLE [005] (IND_NUM SINGLE, C01 TEXT(40))");
        base->execute("INSERT INTO [005] (IND_NUM, C01) VALUES (1, 'x')");
    }
    MotorPrueba motor;
    common::MotorDe<MotorPrueba> m(motor);
    std::string libro = r.libro;
    ASSERT_EQ(CreaBaseDatos(m, libro), 0);

    // PERSONA keeps the 2007 layout's 15 columns although the program year is 2008, so existing
    // tables are not rebuilt.
    EXPECT_EQ(columnas(r.base, "PERSONA").size(), 15u);
    EXPECT_EQ(columnas(r.base, "cuantitativos").size(), 2u);
    for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "CARTA"})
        EXPECT_EQ(ProgramaPrueba::filas(r.base, std::string("SELECT * FROM ") + t), 0) << t;
    // Both old rows, '99' and CUA_FECINI, are gone, and the single year row carries '08' from
    // 2008.
    EXPECT_EQ(ProgramaPrueba::filas(r.base, "SELECT * FROM cuantitativos"), 1);
    EXPECT_EQ(ProgramaPrueba::filas(r.base, "SELECT * FROM cuantitativos WHERE CUA_DES = '08'"), 1);
    EXPECT_EQ(ProgramaPrueba::filas(r.base, "SELECT * FROM [005]"), 1);
    EXPECT_TRUE(ProgramaPrueba::bloqueada(r.base));
}

TEST(CreaBaseDatos, the_workbook_is_found_without_regard_to_case) {
    ProgramaPrueba prog("2008");
    const Reporte r = registra_reporte(prog);
    MotorPrueba motor;
    common::MotorDe<MotorPrueba> m(motor);
    // The name differs from the registered file only in case; the argument stays as given and the
    // database still resolves to 0005.mdb.
    std::string libro = r.carpeta + "BALANCE.XLS";
    EXPECT_EQ(CreaBaseDatos(m, libro), 0);
    EXPECT_EQ(libro, r.carpeta + "BALANCE.XLS");
    EXPECT_EQ(common::gsBaseDictamen, r.base);
    EXPECT_TRUE(fs::exists(r.base));
}

TEST(CreaBaseDatos, failures_are_logged_end_the_engine_and_leave_the_short_name) {
    struct Caso {
        const char* nombre;
        std::string libro;  // relative to the report's folder
        bool base_danada;   // the report database is not a database
        std::string corto;  // what the argument holds afterwards
        std::string base;   // gsBaseDictamen afterwards, relative to the folder ("" for none)
    } casos[] = {
        {"missing workbook", "NoHay.xls", false, "", ""},
        {"unregistered workbook", "Otro.xls", false, "Otro", ""},
        {"damaged report database", "Balance.xls", true, "Balance", "0005.mdb"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        test_support::ScriptedInteraction usuario;
        ProgramaPrueba prog("2008");
        const Reporte r = registra_reporte(prog);
        // Otro.xls exists on disk but is never registered, so that case fails at the report
        // lookup, not at a missing file.
        ProgramaPrueba::escribe(r.carpeta + "Otro.xls");
        // 5000 'z' bytes give a file at the database path that isn't a database.
        if (c.base_danada) ProgramaPrueba::escribe(r.base, std::string(5000, 'z'));
        MotorPrueba motor;
        common::MotorDe<MotorPrueba> m(motor);
        std::string libro = r.carpeta + c.libro;

        EXPECT_EQ(CreaBaseDatos(m, libro), 1);
        // Afterwards a missing workbook leaves the argument empty; the other cases leave the bare
        // name without folder or extension.
        EXPECT_EQ(libro, c.corto);
        // gsBaseDictamen is only set in the case where the report was found, the damaged database.
        EXPECT_EQ(common::gsBaseDictamen, c.base.empty() ? "" : r.carpeta + c.base);
        EXPECT_EQ(motor.cierres, 1);
        // Each failure writes a log entry tagged with the method name followed by a tab.
        EXPECT_NE(lee_log(prog).find("clsExcelN:CreaBaseDatos\t"), std::string::npos);
    }
}

// A report database with annex data tables 005 and 012 and, when asked, the formulas table.
std::string base_con_anexos(ProgramaPrueba& prog, bool con_formulas) {
    const std::string ruta = prog.carpeta("dic") + "0005.MDB";
    {
        // The database object is scoped so it is closed before pfProtegeBase locks the file.
        auto base = db::Database::create(ruta);
        for (const char* t : {"005", "012"}) {
            base.execute(std::string("CREATE TABLE [") + t + "] (IND_NUM SINGLE, C01 TEXT(40))");
            // Each annex table gets two rows, IND_NUM 120 and 121.
            for (int i : {120, 121})
                base.execute(std::string("INSERT INTO [") + t + "] (IND_NUM, C01) VALUES (" + std::to_string(i) +
                             ", 'v')");
        }
        if (con_formulas) {
            base.execute(
                "CREATE TABLE FormulasExc (ANEXO TEXT(20), INDICE TEXT(20), COLUMNA SMALLINT, "
                "FORMULA TEXT(255), NOMBRE TEXT(50))");
            // Six formula rows: annex '5' twice at index 120 and once at 121, and '6', '1.2' and
            // '12' once each at 120.
            for (const char* fila : {"('5','120',1)", "('5','120',3)", "('5','121',1)", "('6','120',1)",
                                     "('1.2','120',1)", "('12','120',1)"})
                base.execute(std::string("INSERT INTO FormulasExc (ANEXO, INDICE, COLUMNA) VALUES ") + fila);
        }
    }
    // Leaves the file locked as it is at rest; the tests check the lock still holds after
    // pfBorraFormulas.
    common::pfProtegeBase(ruta, 0);
    common::gsBaseDictamen = ruta;
    return ruta;
}

long cuenta(const std::string& ruta, const std::string& sql) { return ProgramaPrueba::filas(ruta, sql); }

TEST(BorraFormulas, deletes_the_index_row_and_its_formulas_of_that_annex_only) {
    ProgramaPrueba prog;
    const std::string ruta = base_con_anexos(prog, true);
    int32_t indice = 120;
    // Sheet "5" names table [005]; from the six formula rows the two for annex '5', index 120 go,
    // leaving four.
    EXPECT_EQ(common::pfBorraFormulas(indice, "5"), 0);
    // indice is passed by reference and must come back unchanged.
    EXPECT_EQ(indice, 120);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [005] WHERE IND_NUM = 120"), 0);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [005]"), 1);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [012]"), 2);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM FormulasExc WHERE ANEXO = '5'"), 1);  // index 121
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM FormulasExc"), 4);
    EXPECT_TRUE(ProgramaPrueba::bloqueada(ruta));
}

TEST(BorraFormulas, a_sheet_name_with_points_names_the_table_without_them_and_its_formulas_as_written) {
    ProgramaPrueba prog;
    const std::string ruta = base_con_anexos(prog, true);
    int32_t indice = 120;
    // "1.2" loses its point and names [012], while formulas are deleted where ANEXO equals '1.2'
    // exactly.
    EXPECT_EQ(common::pfBorraFormulas(indice, "1.2"), 0);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [012]"), 1);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM FormulasExc WHERE ANEXO = '1.2'"), 0);
    // Annex 12's own formulas are another annex's.
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM FormulasExc WHERE ANEXO = '12'"), 1);
}

TEST(BorraFormulas, without_a_formulas_table_only_the_data_row_goes) {
    ProgramaPrueba prog;
    // With no FormulasExc table the call must still succeed.
    const std::string ruta = base_con_anexos(prog, false);
    int32_t indice = 121;
    EXPECT_EQ(common::pfBorraFormulas(indice, "5"), 0);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [005] WHERE IND_NUM = 121"), 0);
    EXPECT_EQ(cuenta(ruta, "SELECT * FROM [005]"), 1);
}

TEST(BorraFormulas, a_sheet_without_a_data_table_raises_and_leaves_the_database_locked) {
    // None of these sheet names leads to an existing data table, including the one carrying a
    // second statement.
    for (const char* hoja : {"7", "5; DROP TABLE [012]", "Generales"}) {
        SCOPED_TRACE(hoja);
        ProgramaPrueba prog;
        const std::string ruta = base_con_anexos(prog, true);
        int32_t indice = 120;
        try {
            common::pfBorraFormulas(indice, hoja);
            ADD_FAILURE() << "no error";
        } catch (const VbError& e) {
            // The missing table surfaces as a VbError with db::kErrTableNotFound.
            EXPECT_EQ(e.number(), db::kErrTableNotFound);
        }
        // The lock must be back even though the call threw, and no rows were deleted.
        EXPECT_TRUE(ProgramaPrueba::bloqueada(ruta));
        EXPECT_EQ(cuenta(ruta, "SELECT * FROM [012]"), 2);
        EXPECT_EQ(cuenta(ruta, "SELECT * FROM FormulasExc"), 6);
    }
}

}  // namespace
}  // namespace korvel
