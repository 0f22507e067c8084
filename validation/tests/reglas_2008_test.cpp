// The table-driven rules of 2008 on one small catalogue and an in-memory workbook.
#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "common/testing/program_folder.h"
#include "validation/tests/test_workbook.h"

namespace korvel::testing {
namespace {

const Variant A(std::string("A"));
Variant T(const char* s) { return Variant(std::string(s)); }
Variant N(double d) { return Variant(d); }

// A catalogue Catalo08.mdb in a scratch program folder holding `filas` (SQL inserts) in the
// tables of the 2008 rules.
struct Catalogo2008 {
    // Points KORVEL_HOME at a scratch program folder and sets the year to 2008, so the rules under
    // test find this Catalo08.mdb. The six tables are created empty and hold only the rows in
    // filas, inserted in the given order.
    explicit Catalogo2008(const std::vector<std::string>& filas) {
        // An unset variable and an empty one are both saved as empty, and both end up unset again
        // in the destructor.
        const char* home = getenv("KORVEL_HOME");
        home_ = home ? home : "";
        setenv("KORVEL_HOME", carpeta.path.c_str(), 1);
        common::gsEjercicio = "2008";
        db::Database cat = db::Database::create(carpeta.path / "Catalo08.mdb");
        for (const char* t :
             {"CREATE TABLE TIPOS_INDICE (imo_dic Integer, imo_tipo Integer, imo_ane Integer, imo_ind Text(20), "
              "imo_col Integer)",
              "CREATE TABLE SeInserta (imo_tipo Integer, imo_ane Integer, imo_ind Text(20))",
              "CREATE TABLE Opcionales (imo_dic Integer, imo_ane Integer, imo_ind Text(20), imo_col Integer)",
              "CREATE TABLE Excluyentes (imo_dic Integer, IMO_ANE Integer, IMO_IND Text(20), IMO_COL Integer, "
              "IMO_IND2 Text(20), IMO_COL2 Integer)",
              "CREATE TABLE Bloques_Minimos (imo_ejercicio Integer, imo_dic Integer, imo_ane Integer, imo_indi "
              "Text(20), imo_indf Text(20), imo_col Integer, imo_mensaje Text(255))",
              "CREATE TABLE Indices_Condicionales (imo_dic Integer, imo_ane_cond Integer, imo_ind_cond Text(20), "
              "imo_col_cond Integer, imo_ane Integer, imo_indi Text(20), imo_indf Text(20), imo_colDatos Integer, "
              "imo_mensaje Text(255))"})
            cat.execute(t);
        for (const auto& f : filas) cat.execute(f);
        // The handle is closed and passed to CierraBase before any test runs the rules, which open
        // the catalogue themselves.
        cat.close();
        common::CierraBase(cat);
    }
    // Restores the variable saved by the constructor; an empty saved value is restored by
    // unsetting.
    ~Catalogo2008() {
        if (home_.empty())
            unsetenv("KORVEL_HOME");
        else
            setenv("KORVEL_HOME", home_.c_str(), 1);
    }
    // carpeta is built before the constructor body reads its path, and it is destroyed only after
    // the destructor body has restored the variable.
    ProgramFolder carpeta;
    std::string home_;
};

// True when the file's first byte is '#'. A missing or empty file yields no byte, leaves c at 0
// and counts as not locked.
bool bloqueada(const std::filesystem::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    char c = 0;
    in.get(c);
    return c == '#';
}

// Messages begin with the annex name padded by 18 spaces, so "anexo 2:" becomes 26 characters.
const std::string p2 = "anexo 2:" + std::string(18, ' ');
const std::string p4 = "anexo 4:" + std::string(18, ' ');

// The expected lines are in the order the run writes them. Some cells give no line: 021020 holding
// "x" and the X2 row below it; annex 7, whose 071010 appears in three tables; annex 3, where the 0
// in 031020 satisfies its Opcionales; and the 041010 pair, since 041020 is empty.
TEST(ValidaIndicesRequeridos2008, every_branch_of_the_catalogue_rules) {
    Catalogo2008 cat({
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 2, '021010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 5, 2, '021010', 3)",  // 3 and 5: kind 3
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 2, '021020', 3)",  // 3 only: kind 4
        "INSERT INTO TIPOS_INDICE VALUES (1, 5, 4, '041010', 3)",  // 5 only: kind 2
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 7, '071010', 3)",  // on a sheet coloured 46
        "INSERT INTO TIPOS_INDICE VALUES (1, 2, 2, '021030', 3)",  // locked cell, no rule
        "INSERT INTO SeInserta VALUES (1, 2, '021020')",
        "INSERT INTO Opcionales VALUES (1, 13, '131010', 3)",
        "INSERT INTO Opcionales VALUES (1, 13, '131020', 3)",
        "INSERT INTO Opcionales VALUES (1, 13, '131030', 3)",
        "INSERT INTO Opcionales VALUES (1, 3, '031010', 3)",
        "INSERT INTO Opcionales VALUES (1, 3, '031020', 3)",
        "INSERT INTO Opcionales VALUES (1, 7, '071010', 3)",
        "INSERT INTO Excluyentes VALUES (1, 4, '041010', 3, '041020', 3)",
        "INSERT INTO Excluyentes VALUES (1, 2, '021050', 3, '021050', 4)",
        "INSERT INTO Excluyentes VALUES (1, 7, '071010', 3, '071020', 3)",
    });
    LibroPrueba l;
    common::giTipoDictamen = 1;
    const Variant I(std::string("I"));
    // Rows are a key plus (column, value) pairs. X1 and Y1 are rows added under 021010 and 021050,
    // and they get the same positive-amount and Excluyentes lines as their index.
    l.anexo(2, {{"021010", {{101, I}}},
                {"X1", {{101, A}, {3, N(-1)}}},
                {"021020", {{101, I}, {3, T("x")}}},
                {"X2", {{101, A}}},  // below an index of SeInserta: not tested
                {"021050", {{101, I}, {3, N(5)}, {4, N(7)}}},
                {"Y1", {{101, A}, {3, N(1)}, {4, N(2)}}}});
    l.anexo(4, {{"041010", {{3, N(-5)}}}, {"041020", {}}});
    l.anexo(13, {{"131010", {}}, {"131020", {}}, {"131030", {}}});
    l.anexo(3, {{"031010", {}}, {"031020", {{3, N(0)}}}});
    // The tab colour 46 keeps every rule on annex 7 silent.
    l.anexo(7, {{"071010", {}}}).set_tab_color_index(46);
    l.abre_min();
    // Any line written makes the step return false.
    EXPECT_FALSE(l.validacion.ValidaIndicesRequeridos2008(1));
    EXPECT_EQ(l.min(),
              p2 + "El índice 021010 en la columna C debe contener un importe positivo o un cero.\r\n" + p4 +
                  "El índice 041010 en la columna C debe contener un importe positivo.\r\n" + p2 +
                  "El índice X1 en la columna C debe contener un importe positivo.\r\n" +
                  "anexo 13:                  Debe especificar un importe o un cero en al menos uno de los índices "
                  "131010, 131020, 131030 columna C\r\n" +
                  p2 +
                  "No puede especificar valor para el índice 021050 columna C y al mismo tiempo valor para el índice "
                  "021050 columna D\r\n" +
                  p2 +
                  "No puede especificar valor para el índice Y1 columna C y al mismo tiempo valor para el índice Y1 "
                  "columna D\r\n" +
                  p4 + "El índice 041010 en la columna C debe contener un importe positivo\r\n");
    // The catalogue must be locked again after the rules run.
    EXPECT_TRUE(bloqueada(cat.carpeta.path / "Catalo08.mdb")) << "the catalogue is locked again";
}

// Annex 5 of type 2 has its own checks besides the catalogue. 051010, with a text in C and nothing
// in D, must have both columns filled or neither; 052010, with both filled, passes; and the absent
// 057010 is reported as missing from the annex.
TEST(ValidaIndicesRequeridos2008, annex_5_of_type_2_and_its_058010_pair) {
    Catalogo2008 cat({"INSERT INTO Excluyentes VALUES (2, 5, '058010', 3, '058010', 4)"});
    LibroPrueba l;
    common::giTipoDictamen = 2;
    // The Excluyentes pair on 058010 gives no line although both of its columns are filled, while
    // the same pair is applied to Z1, the row added below it.
    std::vector<FilaAnexo> filas{{"051010", {{3, T("texto")}}},
                                 {"052010", {{3, N(1)}, {4, N(2)}}},
                                 {"053010", {}},
                                 {"054010", {}},
                                 {"055010", {}},
                                 {"056010", {}},                             // 057010 is missing from the sheet
                                 {"058010", {{3, N(1)}, {4, N(1)}}},         // its pair is not run
                                 {"Z1", {{101, A}, {3, N(1)}, {4, N(1)}}}};  // its added row is
    l.anexo(5, filas);
    l.abre_min();
    EXPECT_FALSE(l.validacion.ValidaIndicesRequeridos2008(2));
    const std::string p5 = "anexo 5:" + std::string(18, ' ');
    EXPECT_EQ(l.min(),
              p5 +
                  "No puede especificar valor para el índice Z1 columna C y al mismo tiempo valor para el índice Z1 "
                  "columna D\r\n" +
                  p5 + "Para el índice 051010, sus columnas C y D deben evaluarse ambas o bien dejarse en blanco.\r\n" +
                  p5 + "El índice 057010 no existe en el anexo.\r\n");
}

// Annex 9 is never created, so the TIPOS_INDICE row points at a missing sheet. The run shows a
// message with the failing query, which the simulated user accepts, and returns false.
TEST(ValidaIndicesRequeridos2008, a_missing_sheet_ends_the_rules_with_the_query_in_the_message) {
    Catalogo2008 cat({"INSERT INTO TIPOS_INDICE VALUES (1, 3, 9, '091010', 3)"});
    LibroPrueba l;
    l.usuario.answer_message(vbOK, "Error sql: select * from TIPOS_INDICE WHERE imo_dic=1");
    l.abre_min();
    EXPECT_FALSE(l.validacion.ValidaIndicesRequeridos2008(1));
}

// Blocks are chosen by year and dictamen type, so B5, for 2007, never runs. A block passes when
// some row in its range holds exactly SI or NO in column 3: B1 and B3 pass, while B2 ("Si", "X",
// 5) and B4 (empty) fail. B6 and B7 also fail, since their last key 019999 is absent. Lines come
// out as B7, B2, B4, B6, and the step still returns true.
TEST(ValidaBloquesMinimos, blocks_of_one_and_several_rows) {
    Catalogo2008 cat({
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '011010', '011030', 3, 'B1')",
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '011040', '011060', 3, 'B2')",
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '011070', '011070', 3, 'B3')",
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '011080', '011080', 3, 'B4')",
        "INSERT INTO Bloques_Minimos VALUES (2007, 1, 1, '011080', '011080', 3, 'B5')",
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '019990', '019999', 3, 'B6')",
        "INSERT INTO Bloques_Minimos VALUES (2008, 1, 1, '011010', '019999', 3, 'B7')",
    });
    LibroPrueba l;
    l.anexo(1, {{"011010", {{3, T("NO")}}},
                {"011020", {{3, T("SI")}}},
                {"011030", {}},
                {"011040", {{3, T("Si")}}},
                {"011050", {{3, T("X")}}},
                {"011060", {{3, N(5)}}},
                {"011070", {{3, T("NO")}}},
                {"011080", {}}});
    l.abre_min();
    common::BaseAbierta c(common::gsRutaInstalacion + "Catalo08.mdb");
    EXPECT_TRUE(l.validacion.ValidaBloquesMinimos(*c, 1));
    EXPECT_EQ(l.min(), "B7\r\nB2\r\nB4\r\nB6\r\n");
}

TEST(ValidaIndicesCondicionales, blocks_required_by_a_condition) {
    Catalogo2008 cat({
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '021010', 8, 2, '021100', '021130', 3, 'C1')",
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '021020', 8, 2, '021100', '021110', 3, 'C2')",
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '021030', 8, 2, '021200', '029999', 3, 'C3')",
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '021040', 8, 2, '021100', '021110', 3, 'C4')",
    });
    LibroPrueba l;
    const Variant I(std::string("I"));
    l.anexo(2, {{"021010", {{8, T("SI")}}},
                {"021020", {{8, T("si")}}},
                {"021030", {{8, T("SI")}}},
                {"021040", {{8, T("SI")}}},
                {"021100", {{101, I}, {3, N(1)}}},
                {"021110", {}},
                {"021120", {{101, I}}},
                {"021130", {{101, I}, {3, N(2)}}},
                {"021200", {{101, I}, {3, N(1)}}}});
    l.abre_min();
    common::BaseAbierta c(common::gsRutaInstalacion + "Catalo08.mdb");
    EXPECT_TRUE(l.validacion.ValidaIndicesCondicionales(*c, 1));
    // C1: 021120 is an index row without data; C3: its last key is missing; C4: 021100..021110
    // has its index rows filled (021110 is no index row).
    EXPECT_EQ(l.min(), "C1\r\nC3\r\n");
}

// 029990 is not on annex 2, so after C1 is written the run shows the message and the rules end.
// C3, whose condition holds, gives no line, and the step still returns true.
TEST(ValidaIndicesCondicionales, a_missing_condition_key_ends_the_rules_with_a_message) {
    Catalogo2008 cat({
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '021010', 8, 2, '021100', '021110', 3, 'C1')",
        "INSERT INTO Indices_Condicionales VALUES (1, 2, '029990', 8, 2, '021100', '021110', 3, 'C2')",
        "INSERT INTO Indices_Condicionales VALUES (1, 3, '031010', 8, 2, '021100', '021110', 3, 'C3')",
    });
    LibroPrueba l;
    l.anexo(2, {{"021010", {{8, T("SI")}}}, {"021100", {{101, Variant(std::string("I"))}}}});
    l.anexo(3, {{"031010", {{8, T("SI")}}}});
    l.usuario.answer_message(vbOK, "El indice 029990 no fue encontrado en el anexo -2- .");
    l.abre_min();
    common::BaseAbierta c(common::gsRutaInstalacion + "Catalo08.mdb");
    EXPECT_TRUE(l.validacion.ValidaIndicesCondicionales(*c, 1));
    EXPECT_EQ(l.min(), "C1\r\n");
}

}  // namespace
}  // namespace korvel::testing
