// The fixed required-index rule lists: their shape against the tables they are built from,
// and a run over a real template.
#include "validation/rules/reglas.h"

#include <gtest/gtest.h>

#include <set>

#include "data/layout.h"
#include "validation/tests/test_report.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::testing {
namespace {

using validation::reglas::Forma;
using validation::reglas::Regla;

// Expected tally for one type's list. After the type come the counts of single entries, column
// runs, exclusive pairs and groups, and last the total keys held by all groups together. The field
// order is the order of the brace rows in the tables below.
struct Conteo {
    int tipo;
    int indice, columnas, excluyentes, grupos, busquedas;
};

// Returns nullptr both when the year has no rules and when no list carries the type, so callers
// cannot tell the two cases apart. The tests after forma_de dereference the result directly, which
// relies on forma_de having already shown that the list exists.
const validation::reglas::ListaTipo* lista(int anio, int tipo) {
    const auto* r = validation::reglas::ReglasDe(anio);
    if (!r) return nullptr;
    for (const auto& l : r->listas)
        if (l.tipo == tipo) return &l;
    return nullptr;
}

// Counts, order, kinds and keys of every list of a year.
// Keys ascend within an annex only in the 2007 list; earlier lists order by annex alone.
void forma_de(int anio, const std::vector<Conteo>& conteos) {
    // Only the 2007 list is held to key order inside an annex; every year is held to annex order.
    const bool orden_claves = anio == 2007;
    const auto* r = validation::reglas::ReglasDe(anio);
    ASSERT_NE(r, nullptr) << anio;
    EXPECT_EQ(r->listas.size(), conteos.size());
    // These types must have no list. Together with the size check above, this means the conteos
    // table names exactly the types that have one.
    for (int sin_lista : {11, 12, 13, 0, 17}) EXPECT_EQ(lista(anio, sin_lista), nullptr);
    for (const auto& c : conteos) {
        const auto* l = lista(anio, c.tipo);
        ASSERT_NE(l, nullptr) << anio << " " << c.tipo;
        // The type is copied so that seen and expected tallies share a layout; every count starts
        // at zero for each type.
        Conteo visto{c.tipo, 0, 0, 0, 0, 0};
        const Regla* anterior = nullptr;
        const auto& plantilla = data::template_layout(anio, c.tipo);
        for (const Regla& e : l->reglas) {
            switch (e.forma) {
                case Forma::Indice: ++visto.indice; break;
                case Forma::Columnas: ++visto.columnas; break;
                case Forma::Excluyentes: ++visto.excluyentes; break;
                // A group adds one to grupos and its key count to busquedas. For example, type 1
                // of 2007 expects 2 groups holding 6 keys between them.
                case Forma::Grupo: ++visto.grupos; visto.busquedas += static_cast<int>(e.grupo.size()); break;
            }
            // Annexes ascending; within an annex, keys ascending (one key in two columns: lower first).
            const std::string clave = e.forma == Forma::Grupo ? e.grupo[0] : e.clave;
            // The first rule of a list has nothing before it, so comparisons start with the second
            // rule.
            if (anterior) {
                const std::string previa = anterior->forma == Forma::Grupo ? anterior->grupo[0] : anterior->clave;
                EXPECT_LE(anterior->anexo, e.anexo) << anio << " " << c.tipo << " " << clave;
                if (orden_claves && anterior->anexo == e.anexo) {
                    // Keys are compared as strings, so "021010" sorts before "021020"; this holds
                    // because keys of one annex share the same length and prefix style.
                    EXPECT_LE(previa, clave) << anio << " " << c.tipo;
                    if (previa == clave) {
                        // The same key twice in one annex passes only if its column grows
                        // strictly, for example column C (3) and then column D (4).
                        EXPECT_LT(anterior->col, e.col) << anio << " " << c.tipo << " " << clave;
                    }
                }
            }
            // This points into l->reglas, which nothing changes during the walk, so the pointer
            // stays valid for the next step.
            anterior = &e;
            // Every key names a row of the annex sheet in the template.
            const data::AnnexLayout* hoja = plantilla.annex(e.anexo);
            // An ASSERT leaves forma_de at once, so an annex missing from the template stops the
            // checks of this type and of every type listed after it for that year.
            ASSERT_NE(hoja, nullptr) << anio << " " << c.tipo << " annex " << e.anexo;
            std::vector<std::string> claves;
            // A group contributes all its keys. Every other kind contributes clave, and a pair
            // also contributes clave2, so both halves of a pair must name template rows.
            if (e.forma == Forma::Grupo) claves.assign(e.grupo.begin(), e.grupo.end());
            else claves.push_back(e.clave);
            if (e.forma == Forma::Excluyentes) claves.push_back(e.clave2);
            for (const auto& k : claves) EXPECT_NE(hoja->row_of(k), nullptr) << anio << " " << c.tipo << " " << k;
        }
        // These run only after the whole list has been walked, so a failure names the count that
        // differs rather than the rule that caused it.
        EXPECT_EQ(visto.indice, c.indice) << anio << " type " << c.tipo;
        EXPECT_EQ(visto.columnas, c.columnas) << anio << " type " << c.tipo;
        EXPECT_EQ(visto.excluyentes, c.excluyentes) << anio << " type " << c.tipo;
        EXPECT_EQ(visto.grupos, c.grupos) << anio << " type " << c.tipo;
        EXPECT_EQ(visto.busquedas, c.busquedas) << anio << " type " << c.tipo;
    }
}

// Each row reads {type, single, column runs, pairs, groups, group keys}. For example, type 3 has
// 38 single entries, 6 column runs, one pair and two groups over 6 keys.
TEST(Rules2007, counts_order_and_keys_of_every_type) {
    forma_de(2007, {{1, 47, 0, 3, 2, 6},  {2, 17, 0, 0, 0, 0},  {3, 38, 6, 1, 2, 6},  {4, 19, 0, 4, 0, 0},
                    {5, 16, 0, 4, 1, 2},  {6, 19, 0, 4, 1, 3},  {7, 18, 0, 4, 1, 3},  {8, 23, 0, 5, 1, 3},
                    {9, 17, 0, 4, 0, 0},  {10, 18, 0, 4, 1, 4}, {14, 17, 0, 2, 1, 5}, {15, 10, 0, 1, 1, 5},
                    {16, 23, 0, 5, 1, 3}});
}

TEST(Rules2004To2006, counts_order_and_keys_of_every_type) {
    // ValidaIndice entries / column runs / pairs / groups (lookups) per type and year.
    const std::vector<Conteo> comunes = {{4, 5, 0, 3, 0, 0},  {5, 8, 0, 3, 0, 0},  {8, 8, 0, 2, 0, 0},
                                         {9, 11, 0, 2, 0, 0}, {10, 9, 0, 3, 0, 0}, {14, 5, 0, 3, 0, 0},
                                         {15, 4, 0, 1, 0, 0}, {16, 4, 0, 1, 0, 0}};
    // Takes the year's own rows by value and appends the eight types common to all three years.
    // Five plus eight gives 13 lists per year, the same number of types that 2007 lists.
    auto anio = [&](std::vector<Conteo> propios) {
        propios.insert(propios.end(), comunes.begin(), comunes.end());
        return propios;
    };
    forma_de(2004, anio({{1, 15, 0, 4, 2, 6}, {2, 5, 0, 0, 0, 0}, {3, 10, 0, 1, 2, 6}, {6, 9, 0, 5, 0, 0}, {7, 9, 0, 5, 0, 0}}));
    // Besides larger single counts, 2005 is the only one of these years with column runs in types
    // 1 and 2 (15 and 6). 2006 raises the pairs of types 6 and 7 from 5 to 6.
    forma_de(2005, anio({{1, 47, 15, 4, 2, 6}, {2, 20, 6, 0, 0, 0}, {3, 43, 6, 1, 2, 6}, {6, 9, 0, 5, 0, 0}, {7, 9, 0, 5, 0, 0}}));
    forma_de(2006, anio({{1, 45, 0, 4, 2, 6}, {2, 16, 0, 0, 0, 0}, {3, 42, 6, 1, 2, 6}, {6, 9, 0, 6, 0, 0}, {7, 9, 0, 6, 0, 0}}));
}

TEST(Rules2004To2006, kinds_groups_and_the_year_differences) {
    for (int anio : {2004, 2005, 2006}) {
        for (const auto& l : validation::reglas::ReglasDe(anio)->listas)
            for (const Regla& e : l.reglas) {
                if (e.forma == Forma::Indice) {
                    // The highest class a single entry may have is 3 in 2006 and 2 in 2004 and
                    // 2005; class 0 never passes.
                    EXPECT_TRUE(e.clase >= 1 && e.clase <= (anio == 2006 ? 3 : 2)) << anio << " " << e.clave;
                }
                if (e.forma == Forma::Columnas) {
                    // Column runs exist only in annex 10, and always with class 2.
                    EXPECT_TRUE(e.anexo == 10 && e.clase == 2);
                }
                if (e.forma == Forma::Excluyentes) {
                    // 033030 G/H is kind 1 everywhere; types 4 to 16 are kind 1 before 2006.
                    const int esperada = std::string(e.clave) == "033030" ? 1 : (l.tipo <= 3 || anio == 2006) ? 2 : 1;
                    EXPECT_EQ(e.clase, esperada) << anio << " " << l.tipo << " " << e.clave;
                }
            }
        const auto& t1 = lista(anio, 1)->reglas;
        // The entry carrying this line moves from index 2 in 2004 to index 3 later. Lines are
        // compared byte for byte, so the padding and wording must match exactly.
        EXPECT_EQ(t1[anio == 2004 ? 2 : 3].linea,
                  std::string("anexo 2:                  Debe especificar un importe o un cero en al menos uno de los índices 021010, 021020, 021030 columna C"));
        // Type 3 words the same rule differently and has two blanks before "columna"; it is the
        // first entry of its list in every year.
        EXPECT_EQ(lista(anio, 3)->reglas[0].linea,
                  std::string("anexo 2:                  Debe especificar un importe o un cero cuando menos para uno de los índices 021010, 021020, 021030  columna C"));
        // The last entry of type 16 lies in annex 11 in 2004 and in annex 12 in 2005 and 2006.
        EXPECT_EQ(lista(anio, 16)->reglas.back().anexo, anio == 2004 ? 11 : 12);
        // marca_inicial is set only for 2004.
        EXPECT_EQ(validation::reglas::ReglasDe(anio)->marca_inicial, anio == 2004);
    }
    // The type 6 keys of 2004 have twelve characters.
    for (const Regla& e : lista(2004, 6)->reglas)
        if (e.forma == Forma::Excluyentes && e.anexo == 1) {
            // Every annex-1 pair of type 6 in 2004 uses this one key as its first key.
            EXPECT_STREQ(e.clave, "A00000002150");
        }
}

// The K-key entries: annex 15 in 2004, annex 11 from 2005, for exactly the types 5, 6, 7, 9 and 14;
// the J keys of types 9 and 10 spread over annexes 11 to 14 in 2004 and stand in annex 10 later.
TEST(Rules2004To2006, k_and_j_keys_move_between_the_years) {
    // The expected (annex, key) pairs of one year and type, in list order.
    struct Caso { int anio, tipo; std::vector<std::pair<int, std::string>> claves; };
    const std::vector<Caso> casos = {
        {2004, 5,  {{15, "K0000090"}, {15, "K0000200"}}},
        {2004, 6,  {{15, "K00000000090"}, {15, "K00000000200"}}},
        {2004, 7,  {{15, "K000001010"}, {15, "K000001020"}}},
        {2004, 9,  {{11, "J0000260"}, {12, "J0000500"}, {13, "J0000710"}, {14, "J0000810"}, {15, "K0000090"}, {15, "K0000200"}}},
        {2004, 10, {{11, "J0000260"}, {12, "J0000500"}, {13, "J0000710"}, {14, "J0000810"}}},
        {2004, 14, {{15, "K0000090"}, {15, "K0000200"}}},
        {2005, 5,  {{11, "K0000090"}, {11, "K0000200"}}},
        {2005, 6,  {{11, "K0000090"}, {11, "K0000200"}}},
        {2005, 7,  {{11, "K000001010"}, {11, "K000001020"}}},
        {2005, 9,  {{10, "J0000260"}, {10, "J0000500"}, {10, "J0000710"}, {10, "J0000810"}, {11, "K0000090"}, {11, "K0000200"}}},
        {2005, 10, {{10, "J0000260"}, {10, "J0000500"}, {10, "J0000710"}, {10, "J0000810"}}},
        {2005, 14, {{11, "K0000090"}, {11, "K0000200"}}},
        {2006, 6,  {{11, "K0000090"}, {11, "K0000200"}}},
        {2006, 7,  {{11, "K000001010"}, {11, "K000001020"}}},
    };
    for (const auto& c : casos) {
        std::vector<std::pair<int, std::string>> vistas;
        // Only single entries whose key starts with K or J are gathered, in list order. The whole
        // sequence is then compared, so a missing, extra or reordered entry fails the case.
        for (const Regla& e : lista(c.anio, c.tipo)->reglas)
            if (e.forma == Forma::Indice && (e.clave[0] == 'K' || e.clave[0] == 'J')) vistas.emplace_back(e.anexo, e.clave);
        EXPECT_EQ(vistas, c.claves) << c.anio << " type " << c.tipo;
    }
    // No list of these years names a key of annex 15's own letter.
    for (int anio : {2004, 2005, 2006})
        for (const auto& l : validation::reglas::ReglasDe(anio)->listas)
            for (const Regla& e : l.reglas) EXPECT_NE(e.clave[0], 'O') << anio << " " << l.tipo << " " << e.clave;
}

// Columns I, L, Q and S are read from annex 3 of the types whose annex-3 amount lies there; with
// C, E to H, K to P and AA they are every column that the lists of each year name.
TEST(Rules2004To2006, annex_3_entries_and_the_columns_the_lists_use) {
    // The one annex-3 single entry expected for a type: its key and its column number.
    struct Caso { int tipo; std::string clave; int col; };
    const std::vector<Caso> anexo3 = {
        {1, "033900", 3}, {4, "C000000320", 27}, {5, "C0001010", 19}, {8, "033900", 12}, {9, "C0001010", 9},
        {10, "C0001010", 19}, {14, "C0000580", 17}, {15, "C0000580", 17},
    };
    // Columns given by number: 3 is C, 5 to 8 are E to H, 9 is I, 11 to 16 are K to P, 17 is Q, 19
    // is S and 27 is AA.
    const std::set<int> columnas_de_la_lista = {3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19, 27};
    for (int anio : {2004, 2005, 2006}) {
        for (const auto& c : anexo3) {
            std::vector<std::pair<std::string, int>> vistas;
            for (const Regla& e : lista(anio, c.tipo)->reglas)
                if (e.forma == Forma::Indice && e.anexo == 3) vistas.emplace_back(e.clave, e.col);
            EXPECT_EQ(vistas, (std::vector<std::pair<std::string, int>>{{c.clave, c.col}})) << anio << " type " << c.tipo;
        }
        std::set<int> usadas;
        for (const auto& l : validation::reglas::ReglasDe(anio)->listas)
            for (const Regla& e : l.reglas) {
                // Column runs are left out of the gathered columns, since their span is not given
                // by col alone.
                if (e.forma == Forma::Columnas) continue;
                usadas.insert(e.col);
                if (e.forma == Forma::Excluyentes) usadas.insert(e.col2);
            }
        // Each of I, L, Q and S must be used somewhere in the year; the next check keeps every
        // used column inside the allowed set.
        for (int col : {9, 12, 17, 19}) EXPECT_TRUE(usadas.count(col)) << anio << " column " << col;
        for (int col : usadas) EXPECT_TRUE(columnas_de_la_lista.count(col)) << anio << " column " << col;
    }
}

TEST(Rules2007, kinds_closing_block_groups_and_type_15) {
    std::map<std::pair<Forma, int>, int> clases;
    for (const auto& l : validation::reglas::ReglasDe(2007)->listas)
        for (const Regla& e : l.reglas) ++clases[std::pair{e.forma == Forma::Columnas ? Forma::Indice : e.forma, static_cast<int>(e.clase)}];
    // With the counts below, 288 entries are single entries or column runs and 41 are pairs, split
    // by class.
    EXPECT_EQ((clases[{Forma::Indice, 1}]), 147);
    EXPECT_EQ((clases[{Forma::Indice, 2}]), 137);
    EXPECT_EQ((clases[{Forma::Indice, 3}]), 4);
    EXPECT_EQ((clases[{Forma::Excluyentes, 3}]), 39);
    EXPECT_EQ((clases[{Forma::Excluyentes, 1}]), 2);
    // The closing block: a pair of one annex, five single entries of it, two of the next.
    for (auto [tipo, anexo] : std::vector<std::pair<int, int>>{{4, 12}, {5, 12}, {6, 12}, {7, 12}, {8, 15}, {9, 12},
                                                               {10, 12}, {14, 12}, {16, 14}}) {
        const auto& r = lista(2007, tipo)->reglas;
        ASSERT_GE(r.size(), 8u);
        // b points at the eighth entry from the end. Entries 1 to 5 after it lie in the pair's
        // annex and entries 6 and 7 in the next one; for type 8 that is annex 15, then annex 16.
        const Regla* b = &r[r.size() - 8];
        EXPECT_TRUE(b[0].forma == Forma::Excluyentes && b[0].anexo == anexo && b[0].clase == 3 && b[0].col == 3) << tipo;
        for (int i = 1; i <= 7; ++i)
            EXPECT_TRUE(b[i].forma == Forma::Indice && b[i].col == 3 && b[i].clase == 1 &&
                        b[i].anexo == (i <= 5 ? anexo : anexo + 1))
                << tipo << " " << i;
    }
    // Type 5 of 2007 ends on a K key, and type 8 ends on a key of its own annex 16.
    EXPECT_STREQ(lista(2007, 5)->reglas.back().clave, "K0000200");
    EXPECT_STREQ(lista(2007, 8)->reglas.back().clave, "161400");
    // Group lines, with their own spacing.
    const std::map<int, std::string> lineas = {
        {1, "anexo 2:                  Debe especificar un importe o un cero en al menos uno de los índices 021010, 021020, 021030 columna C"},
        {3, "anexo 2:                  Debe especificar un importe o un cero cuando menos para uno de los índices 021010, 021020, 021030  columna C"},
        {10, "anexo 2:                  Debe especificar un importe o un cero en al menos uno de los índices B0000010, B0000020, B0000030, B0000040  columna C "},
        {14, "anexo 2:                  Debe especificar un importe o un cero en al menos uno de los índices B0000020, B0000040, B0000060, B0000080, B0000100   columna C"},
    };
    // A type passes if any of its groups carries the exact line, including its spacing and, for
    // type 10, a trailing blank.
    for (const auto& [tipo, linea] : lineas) {
        bool hallada = false;
        for (const Regla& e : lista(2007, tipo)->reglas)
            if (e.forma == Forma::Grupo && e.linea == linea) hallada = true;
        EXPECT_TRUE(hallada) << tipo;
    }
    // Type 15 runs exactly the first twelve entries of type 14.
    const auto& t14 = lista(2007, 14)->reglas;
    const auto& t15 = lista(2007, 15)->reglas;
    // Only key, column and kind are compared; annex and class may differ between the two types.
    ASSERT_EQ(t15.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_STREQ(t15[i].clave, t14[i].clave);
        EXPECT_EQ(t15[i].col, t14[i].col);
        EXPECT_EQ(t15[i].forma, t14[i].forma);
    }
}

// Derives from Validacion with its constructors and adds no members.
struct Reglas : validation::Validacion {
    using Validacion::Validacion;
};

TEST(ValidaIndicesRequeridos2007, type_3_on_its_template) {
    Reporte r(2007, 3);
    r.entorno.usuario.progress_visible = true;
    // Fill every single cell and pair so that only the cases below fail.
    for (const Regla& e : lista(2007, 3)->reglas) {
        if (e.forma == Forma::Indice) r.importe(validation::NombreHojaAnexo(e.anexo), e.clave, e.col, 1);
        if (e.forma == Forma::Excluyentes) r.importe(validation::NombreHojaAnexo(e.anexo), e.clave, e.col, 1);
    }
    // A zero counts as a value, so this group of annex 8 passes.
    r.importe("8", "082010", 3, 0);      // the annex-8 group holds a zero: satisfied
    // Column 15 is O; the line below shows that a negative amount fails the run.
    r.importe("10", "101700", 15, -4);  // a negative amount in column O of a column run
    // The validator opens the .min report before the run and closes it after, so the written lines
    // can be read back through r.texto.
    Reglas v(r.motor);
    v.FijaRuta(r.ruta);
    v.reporte.abre(v.ArchivoMin());
    EXPECT_FALSE(v.ValidaIndicesRequeridos2007(3));
    v.reporte.cierra();
    // Only two lines appear: the type-3 annex-2 group and the annex-10 run, in list order, each
    // ending in CRLF.
    EXPECT_EQ(r.texto(".min"),
              "anexo 2:                  Debe especificar un importe o un cero cuando menos para uno de los índices "
              "021010, 021020, 021030  columna C\r\n"
              "anexo 10:                 El índice 101700 en la columna O debe contener un importe positivo.\r\n");
    // 116 ValidaIndice calls, one tick each.
    EXPECT_EQ(r.entorno.usuario.progress_calls.size(), 116u);
}

TEST(ValidaIndicesRequeridos2007, a_type_without_a_list_passes_and_an_error_stops_the_list) {
    LibroPrueba l;
    l.abre_min();
    // Type 12 has no list in 2007, so there is nothing to check and the call passes.
    EXPECT_TRUE(l.validacion.ValidaIndicesRequeridos2007(12));
    // Quitting the application and resetting its pointer leaves no workbook to read, so type 2's
    // list ends with a failure.
    l.motor.ExcApp->quit();
    l.motor.ExcApp.reset();
    EXPECT_FALSE(l.validacion.ValidaIndicesRequeridos2007(2)) << "no workbook: a run-time error ends the list";
}

}  // namespace
}  // namespace korvel::testing
