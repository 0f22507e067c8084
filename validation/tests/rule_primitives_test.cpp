// The index rule primitives on small in-memory annex sheets.
#include <gtest/gtest.h>

#include "platform/db/database.h"
#include "validation/tests/test_workbook.h"

namespace korvel::testing {
namespace {

using validation::NombreHojaAnexo;

// Numbers up to 99 are written as they are. A three-digit number splits into its first two digits,
// a dot and the last digit, so 131 gives "13.1" and 215 gives "21.5"; a last digit of 0 is
// dropped, so 130 gives "13".
TEST(NombreHojaAnexo, one_rule_for_every_annex_number) {
    const std::vector<std::pair<int, std::string>> casos = {{1, "1"},      {5, "5"},    {13, "13"},   {99, "99"},
                                                            {131, "13.1"}, {130, "13"}, {215, "21.5"}};
    for (const auto& [n, hoja] : casos) EXPECT_EQ(NombreHojaAnexo(n), hoja) << n;
}

TEST(BuscaValor, finds_the_cell_of_a_key_within_the_rows_up_to_cz4) {
    LibroPrueba l;
    l.anexo(2, {{"021010", {{3, Variant(150.0)}}},
                {" 021020 ", {{3, Variant(std::string("abc"))}, {5, Variant(1.5)}}},
                {"021030", {}}});
    auto& v = l.validacion;
    // Numbers read back as text without trailing zeros: 150.0 gives "150" and 1.5 gives "1.5".
    // Text cells read back as stored.
    EXPECT_EQ(v.BuscaValor(2, "021010", 3), "150");
    EXPECT_EQ(v.BuscaValor(2, "021020", 3), "abc") << "a key with blanks around it is still found";
    EXPECT_EQ(v.BuscaValor(2, "021020", 5), "1.5");
    // A key whose column holds nothing and a key not on the sheet both read as "".
    EXPECT_EQ(v.BuscaValor(2, "021030", 3), "");
    EXPECT_EQ(v.BuscaValor(2, "029999", 3), "");
    EXPECT_EQ(v.BuscaValor(7, "021010", 3), "") << "a missing sheet reads as an empty cell";
    // A key below the last row that CZ4 names is not seen; an empty CZ4 hides every key.
    l.libro->sheet("2").cells(4, 104).set_value(Variant(3.0));
    EXPECT_EQ(v.BuscaValor(2, "021020", 3), "");
    // Once CZ4 is emptied, even 021010, which was found before, reads as "".
    l.libro->sheet("2").cells(4, 104).set_value(Variant());
    EXPECT_EQ(v.BuscaValor(2, "021010", 3), "");
    // An annex may hold more than 32,767 rows: a key in its last row is found.
    xl::Worksheet& h = l.libro->sheet("2");
    // Row 40000 is above 32,767, the largest int16_t, so this checks that the row search does not
    // stop at that bound.
    LibroPrueba::pon(h, 40000, 1, Variant(std::string("029000")));
    LibroPrueba::pon(h, 40000, 3, Variant(7.0));
    // CZ4 is set to the new last row, which brings back the earlier keys as well as the new one.
    h.cells(4, 104).set_value(Variant(40000.0));
    EXPECT_EQ(v.BuscaValor(2, "029000", 3), "7");
    EXPECT_EQ(v.BuscaValor(2, "021010", 3), "150");
}

TEST(BuscaFilaIndice, searches_500_rows_or_2000_on_sheet_6_of_type_9) {
    LibroPrueba l;
    for (const std::string hoja : {"6", "7"}) {
        xl::Worksheet& h = l.hoja(hoja, {});
        // A key in row 1500 lies past the 500-row search and inside the 2000-row one.
        LibroPrueba::pon(h, 1500, 1, Variant(std::string("061500")));
        LibroPrueba::pon(h, 20, 1, Variant(std::string(" 060020")));
    }
    struct Caso {
        int16_t tipo;
        std::string hoja;
        int16_t fila;
    } casos[] = {{9, "6", 1500}, {1, "6", 0}, {9, "7", 0}};
    for (const auto& c : casos) {
        common::giTipoDictamen = c.tipo;
        // Each case starts the search from row 1 with a fresh variable.
        int16_t desde = 1;
        EXPECT_EQ(l.validacion.BuscaFilaIndice("061500", c.hoja, desde), c.fila) << c.tipo << " " << c.hoja;
    }
    common::giTipoDictamen = 1;
    int16_t desde = 1;
    // Unlike BuscaValor, this search does not trim, so the key written with a leading blank in row
    // 20 is not found.
    EXPECT_EQ(l.validacion.BuscaFilaIndice("060020", "6", desde), 0) << "blanks around a key are not trimmed";
    // A sheet that does not exist raises an exception here, while BuscaValor reads it as an empty
    // cell.
    EXPECT_THROW(l.validacion.BuscaFilaIndice("x", "99", desde), std::exception);
}

TEST(ValidaIndice, kinds_by_value_with_their_lines) {
    struct Caso {
        int16_t tipo;
        Variant valor;      // Empty: an empty cell
        const char* final;  // nullptr: passes
    };
    // By kind: 1 passes only a number, zero included. 2 fails only a negative number. 3 needs a
    // number that is not negative. 4 needs any value, text included. 5 passes an empty cell.
    const Caso casos[] = {
        {1, Variant(), " debe contener un importe o un cero"},
        {1, Variant(0.0), nullptr},
        {1, Variant(std::string("n/a")), " debe contener un importe o un cero"},
        {2, Variant(), nullptr},
        {2, Variant(0.0), nullptr},
        {2, Variant(std::string("abc")), nullptr},
        {2, Variant(-5.0), " debe contener un importe positivo."},
        {3, Variant(), " debe contener un importe positivo o un cero."},
        {3, Variant(-1.0), " debe contener un importe positivo."},
        {3, Variant(7.0), nullptr},
        {4, Variant(), " debe ser evaluado, el campo es requerido."},
        {4, Variant(std::string("NO")), nullptr},
        {5, Variant(), nullptr},
    };
    for (const auto& c : casos) {
        // A fresh workbook for each case keeps the .min report and the progress calls to that case
        // alone.
        LibroPrueba l;
        l.usuario.progress_visible = true;
        l.anexo(131, {{"131860", {{5, c.valor}}}});
        l.abre_min();
        EXPECT_EQ(l.validacion.ValidaIndice(131, "131860", 5, c.tipo), c.final == nullptr) << c.tipo;
        // The prefix uses the annex number as given, "anexo 131:", padded with blanks to 26
        // characters (10 + 16); column 5 is named E.
        const std::string esperado = c.final ? std::string("anexo 131:") + std::string(16, ' ') +
                                                   "El índice 131860 en la columna E" + c.final + "\r\n"
                                             : "";
        EXPECT_EQ(l.min(), esperado) << c.tipo;
        // Every call, passing or failing, records exactly one progress tick "." with the flag set.
        EXPECT_EQ(l.usuario.progress_calls, (std::vector<test_support::ScriptedInteraction::ProgressCall>{{".", true}}))
            << "one tick per call";
    }
}

TEST(ValidaIndicesExcluyentes, pairs_by_kind) {
    // "anexo 4:" is 8 characters, so 18 blanks bring the prefix to the same 26 characters.
    const std::string p = "anexo 4:" + std::string(18, ' ');
    struct Caso {
        Variant a, b;
        int16_t tipo;
        bool respuesta;
        std::string linea;
    };
    // Both keys filled under kind 1 fails as exclusive, while one zero with an empty partner
    // passes. A negative value fails under kinds 2 and 3, and text next to a number passes under
    // kind 2. Both empty fails under kinds 1, 3 and 4, but kind 4 writes no line, and kind 7 fails
    // silently.
    const Caso casos[] = {
        {Variant(), Variant(0.0), 1, true, ""},
        {Variant(100.0), Variant(200.0), 1, false,
         p + "No puede especificar valor para el índice 041010 columna C y al mismo tiempo valor para el índice 041020 "
             "columna D"},
        {Variant(-3.0), Variant(), 2, false, p + "El índice 041010 en la columna C debe contener un importe positivo"},
        {Variant(0.0), Variant(-2.0), 3, false,
         p + "El índice 041020 en la columna D debe contener un importe positivo"},
        {Variant(), Variant(), 1, false,
         p + "Debe especificar un importe o un cero en el índice 041010, columna C o en el índice 041020 columna D"},
        {Variant(), Variant(), 3, false,
         p + "Debe especificar un importe positivo o un cero en el índice 041010, columna C o en el índice 041020 "
             "columna D"},
        {Variant(), Variant(), 4, false, ""},
        {Variant(std::string("n/a")), Variant(9.0), 2, true, ""},
        {Variant(5.0), Variant(), 7, false, ""},
    };
    for (const auto& c : casos) {
        LibroPrueba l;
        l.anexo(4, {{"041010", {{3, c.a}}}, {"041020", {{4, c.b}}}});
        l.abre_min();
        EXPECT_EQ(l.validacion.ValidaIndicesExcluyentes(4, "041010", 3, "041020", 4, c.tipo), c.respuesta);
        // A failing case without a message writes nothing at all, not even an empty line.
        EXPECT_EQ(l.min(), c.linea.empty() ? "" : c.linea + "\r\n");
    }
}

// A catalogue with the two tables that the added-row rule reads.
db::Database catalogo_agregados(const std::filesystem::path& ruta) {
    // TIPOS_INDICE rows give a dictamen, a type, an annex, a key and a column; SeInserta names
    // keys by type and annex.
    db::Database cat = db::Database::create(ruta);
    cat.execute(
        "CREATE TABLE TIPOS_INDICE (imo_dic Integer, imo_tipo Integer, imo_ane Integer, imo_ind Text(20), imo_col "
        "Integer)");
    cat.execute("CREATE TABLE SeInserta (imo_tipo Integer, imo_ane Integer, imo_ind Text(20))");
    // Beside the two annex-131 rows for columns 3 and 4, there are rows for annexes 5, 6 and 7,
    // and rows that differ only in the first two fields. SeInserta holds annex 6's key, which the
    // comment in the test below marks as excluded.
    const char* filas[] = {
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 131, '131010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 5, 131, '131010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 131, '131010', 4)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 5, '051010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 3, 6, '061010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 2, 7, '071010', 3)",
        "INSERT INTO TIPOS_INDICE VALUES (2, 3, 7, '071010', 3)",
        "INSERT INTO SeInserta VALUES (1, 6, '061010')",
    };
    for (const char* f : filas) cat.execute(f);
    return cat;
}

TEST(ValidaIndicesAgregados, tests_the_added_rows_marked_A_by_the_kind_of_their_cell) {
    LibroPrueba l;
    common::giTipoDictamen = 1;
    // Builds an added row with its marker in column 101 and its values in columns C and D.
    auto fila = [](std::string clave, std::string marca, Variant c, Variant d = Variant()) {
        return FilaAnexo{std::move(clave), {{101, Variant(marca)}, {3, std::move(c)}, {4, std::move(d)}}};
    };
    // Sheet 13.1: key in row 3, added rows A, N, A, then an empty marker ends the block.
    l.anexo(131, {FilaAnexo{"131010", {{101, Variant(std::string("I"))}}}, fila("X1", "A", Variant(-1.0), Variant()),
                  fila("X2", "N", Variant(), Variant()), fila("X3", "A", Variant(), Variant(4.0)), FilaAnexo{"", {}},
                  fila("X4", "A", Variant(), Variant())});
    // Sheet 5 is coloured 46 and passed over; sheet 6's key is excluded by SeInserta.
    l.anexo(5, {FilaAnexo{"051010", {}}, fila("Y1", "A", Variant())}).set_tab_color_index(46);
    l.anexo(6, {FilaAnexo{"061010", {}}, fila("Z1", "A", Variant())});
    validation::DiccionarioOrdenado tipos;
    // Dictionary keys are annex_key_column and items are the ValidaIndice kind as text: 3 for
    // column C and 4 for column D of 131010.
    tipos.Add("131_131010_3", "3");
    tipos.Add("131_131010_4", "4");
    tipos.Add("5_051010_3", "4");
    tipos.Add("6_061010_3", "4");
    db::Database cat = catalogo_agregados(l.dir / "Catalo08.mdb");
    l.abre_min();
    EXPECT_FALSE(l.validacion.ValidaIndicesAgregados(cat, 1, tipos));
    const std::string p = "anexo 13.1:" + std::string(15, ' ');
    // Traced: column C under kind 3 fails X1 (negative) and X3 (empty). Column D under kind 4
    // fails X1 (empty) and passes X3 (4.0). X2 is marked N and X4 lies past the empty marker, so
    // neither is tested. All column-C lines come before the column-D lines.
    EXPECT_EQ(l.min(), p + "El índice X1 en la columna C debe contener un importe positivo.\r\n" + p +
                           "El índice X3 en la columna C debe contener un importe positivo o un cero.\r\n" + p +
                           "El índice X1 en la columna D debe ser evaluado, el campo es requerido.\r\n");
}

TEST(ValidaIndicesAgregados, a_key_the_dictionary_lacks_tests_nothing) {
    LibroPrueba l;
    l.anexo(131, {FilaAnexo{"131010", {}}, FilaAnexo{"X1", {{101, Variant(std::string("A"))}}}});
    l.anexo(5, {});
    l.anexo(6, {});
    db::Database cat = catalogo_agregados(l.dir / "Catalo08.mdb");
    l.abre_min();
    // Row X1 is marked A, but the empty dictionary gives its cells no kind, so nothing is tested
    // and no line is written.
    EXPECT_TRUE(l.validacion.ValidaIndicesAgregados(cat, 1, validation::DiccionarioOrdenado{}));
    EXPECT_EQ(l.min(), "");
}

TEST(OrderedDictionary, keeps_order_and_renames_in_place) {
    validation::DiccionarioOrdenado d;
    d.Add("b", "1");
    d.Add("a", "2");
    d.Add("c", "3");
    d.Key("a", "z");
    // A renamed key keeps its place: "a" becomes "z" and stays second.
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "z", "c"}));
    EXPECT_EQ(d.Item("z"), "2");
    // A missing key reads as an empty item and no exception is raised.
    EXPECT_EQ(d.Item("a"), "");
    EXPECT_FALSE(d.Exists("a"));
    // Adding a key already present throws, and so does renaming a key onto one already present;
    // the count stays at 3.
    EXPECT_THROW(d.Add("b", "9"), std::invalid_argument);
    EXPECT_THROW(d.Key("b", "c"), std::invalid_argument);
    EXPECT_EQ(d.Count(), 3u);
}

}  // namespace
}  // namespace korvel::testing
