// Cross-checks: one entry and its .cru line, the restatement answer, and the constant lists.
#include <gtest/gtest.h>

#include <set>

#include "validation/cross_check_lists.h"
#include "validation/tests/test_workbook.h"

namespace korvel::testing {
namespace {

namespace cruces = validation::cruces;

// Sheet Generales as the lists read it: CUA_REXP in hidden column F of row 12, its answer in
// column B, the last row in H3; the sheet protected.
void generales(LibroPrueba& l, const Variant& respuesta, bool con_clave = true) {
    // H3 holds 14, which becomes the last row of the range D11:F14 that the check reads.
    xl::Worksheet& g = l.hoja("Generales", {});
    g.cells(3, 8).set_value(Variant(14.0));
    g.cells(11, 6).set_value(Variant(std::string("CUA_FECINI")));
    if (con_clave) g.cells(12, 6).set_value(Variant(std::string("CUA_REXP")));
    g.cells(12, 2).set_value(respuesta);
    for (int32_t c = 4; c <= 6; ++c) g.set_column_hidden(c, true);
    // The sheet is protected before the check, so the checks below prove that it ends protected
    // again.
    l.motor.Protege("Generales");
}

TEST(ValidaCruce, amounts_compare_exactly_and_a_disagreement_writes_its_fields) {
    struct Caso {
        // An entry counts as two-cell when clave3 is empty and annex3 and col3 are 0, as in the
        // call below.
        Variant a, b, c;  // c Empty with clave3 "": a two-cell entry
        bool tres;
        std::string linea;  // "" when the entry agrees
    };
    // A disagreement writes tab-separated key and column pairs ending in CRLF: two pairs for a
    // two-cell entry, three for a three-cell one.
    const std::string dos = "021010\t3\t131860\t5\r\n";
    const std::string seis = "021010\t3\t131860\t5\t046900\t7\r\n";
    // Empty, "n/a" and 0 all agree. The text "1,500" is taken as equal to 1. A difference of 0.004
    // already disagrees, so there is no tolerance. In a three-cell entry, any one unequal cell
    // writes all six fields.
    const Caso casos[] = {
        {Variant(), Variant(), Variant(), false, ""},
        {Variant(std::string("n/a")), Variant(0.0), Variant(), false, ""},
        {Variant(std::string("n/a")), Variant(), Variant(), false, ""},
        {Variant(std::string("1,500")), Variant(1.0), Variant(), false, ""},
        {Variant(1000.004), Variant(1000.0), Variant(), false, dos},
        {Variant(5.0), Variant(5.0), Variant(5.0), true, ""},
        {Variant(5.0), Variant(5.0), Variant(6.0), true, seis},
        {Variant(5.0), Variant(6.0), Variant(6.0), true, seis},
    };
    for (const auto& c : casos) {
        LibroPrueba l;
        l.anexo(2, {{"021010", {{3, c.a}}}});
        l.anexo(131, {{"131860", {{5, c.b}}}});
        l.anexo(4, {{"046900", {{7, c.c}}}});
        l.abre_cru();
        const bool r = l.validacion.ValidaCruce(2, "021010", 3, 131, "131860", 5, c.tres ? 4 : 0,
                                                c.tres ? "046900" : "", c.tres ? 7 : 0);
        // ValidaCruce returns true exactly when it wrote no line.
        EXPECT_EQ(r, c.linea.empty()) << c.linea;
        EXPECT_EQ(lee_archivo(l.validacion.ArchivoCru()), c.linea);
    }
}

TEST(ValidaCruce, keys_missing_from_their_sheets_agree) {
    LibroPrueba l;
    l.anexo(2, {});
    l.abre_cru();
    // Annex 21 does not exist and key 029999 is absent from annex 2: neither counts as a
    // disagreement.
    EXPECT_TRUE(l.validacion.ValidaCruce(2, "029999", 3, 21, "219999", 5, 0, "", 0));
    EXPECT_EQ(l.cru(), "");
}

TEST(ReexpresaB10, reads_the_answer_and_leaves_generales_hidden_and_protected) {
    struct Caso {
        Variant respuesta;
        bool clave;
        bool si;
    } casos[] = {{Variant(std::string("si")), true, true},   {Variant(std::string("SI")), true, true},
                 {Variant(std::string("NO")), true, false},  {Variant(), true, false},
                 {Variant(std::string(" SI")), true, false}, {Variant(std::string("SI")), false, false}};
    for (const auto& c : casos) {
        LibroPrueba l;
        generales(l, c.respuesta, c.clave);
        EXPECT_EQ(l.validacion.ReexpresaB10(), c.si) << c.respuesta.text_or_empty();
        xl::Worksheet& g = l.libro->sheet("Generales");
        // Whatever the answer, columns D to F end hidden, and both the sheet contents and the
        // workbook structure end protected.
        for (int32_t col = 4; col <= 6; ++col) EXPECT_TRUE(g.column_hidden(col));
        EXPECT_TRUE(g.protect_contents());
        EXPECT_TRUE(l.libro->protect_structure());
    }
}

TEST(ReexpresaB10, a_failure_half_way_still_hides_the_columns_and_protects_the_sheet) {
    LibroPrueba l;
    generales(l, Variant(std::string("SI")));
    // With H3 empty the range becomes "D11:F0", so reading it fails.
    l.libro->sheet("Generales").cells(3, 8).set_value(Variant());  // "D11:F0" is no range
    EXPECT_FALSE(l.validacion.ReexpresaB10());
    xl::Worksheet& g = l.libro->sheet("Generales");
    for (int32_t col = 4; col <= 6; ++col) EXPECT_TRUE(g.column_hidden(col));
    EXPECT_TRUE(g.protect_contents());
}

TEST(CrossCheckLists, hold_the_entries_of_each_list) {
    struct Lista {
        const char* nombre;
        std::span<const validation::EntradaCruce> entradas;
        size_t total, tres;
    } listas[] = {
        {"2005 tipo 1", cruces::k2005FijoTipo1, 24, 1}, {"2005 tipo 1 extra", cruces::k2005ExtraTipo1, 79, 0},
        {"2005 tipo 2", cruces::k2005FijoTipo2, 19, 2}, {"2007 lista 1", cruces::k2007Lista1, 23, 1},
        {"2007 lista 1R", cruces::k2007Lista1R, 85, 0}, {"2007 lista 2", cruces::k2007Lista2, 6, 3},
        {"2007 lista 2R", cruces::k2007Lista2R, 59, 0},
    };
    // The 2005 lists add up to 24 + 79 + 19 = 122 entries and the 2007 lists to 23 + 85 + 6 + 59 =
    // 173.
    size_t total2005 = 0, total2007 = 0;
    for (const auto& l : listas) {
        EXPECT_EQ(l.entradas.size(), l.total) << l.nombre;
        size_t tres = 0;
        std::set<std::string> vistas;
        for (const auto& e : l.entradas) {
            // An entry is counted as three-cell when its third key is not empty.
            tres += std::string(e.clave3).empty() ? 0 : 1;
            // Every key is six digits whose first two are its annex.
            for (auto [anexo, clave] : {std::pair{e.anexo1, e.clave1}, {e.anexo2, e.clave2}, {e.anexo3, e.clave3}}) {
                const std::string k = clave;
                if (k.empty()) {
                    EXPECT_EQ(anexo, 0);
                    continue;
                }
                ASSERT_EQ(k.size(), 6u) << l.nombre << " " << k;
                EXPECT_EQ(std::stoi(k.substr(0, 2)), anexo) << l.nombre << " " << k;
            }
            // Within one list, no two entries share both key and column pairs.
            EXPECT_TRUE(
                vistas.insert(std::string(e.clave1) + std::to_string(e.col1) + e.clave2 + std::to_string(e.col2))
                    .second)
                << l.nombre << " repeats " << e.clave1;
        }
        EXPECT_EQ(tres, l.tres) << l.nombre;
        (std::string(l.nombre).starts_with("2005") ? total2005 : total2007) += l.entradas.size();
    }
    EXPECT_EQ(total2005, 122u);
    EXPECT_EQ(total2007, 173u);
    // The R lists compare column 3 of annexes 1 and 2 with column 5 of annex 21 (1R) or 13 (2R).
    for (const auto& e : cruces::k2007Lista1R) EXPECT_TRUE(e.col1 == 3 && e.anexo2 == 21 && e.col2 == 5) << e.clave1;
    for (const auto& e : cruces::k2007Lista2R) EXPECT_TRUE(e.col1 == 3 && e.anexo2 == 13 && e.col2 == 5) << e.clave1;
    // Where the years differ: entry 081050 column 6 against 091130 column 4 (2005) and 5 (2007).
    EXPECT_EQ(cruces::k2005FijoTipo1[14].col2, 4);
    EXPECT_EQ(cruces::k2007Lista1[13].col2, 5);
    EXPECT_EQ(std::string(cruces::k2007Lista2R.back().clave2), "132500");
}

// Every cell of every entry holds a different amount, so each entry disagrees.
void todo_distinto(LibroPrueba& l, std::initializer_list<std::span<const validation::EntradaCruce>> listas) {
    std::map<int, std::vector<FilaAnexo>> filas;
    // n only grows, so no two cells end up with the same amount, even when a cell shared by two
    // entries is overwritten.
    double n = 1;
    std::set<std::string> puestas;
    for (const auto& lista : listas)
        for (const auto& e : lista)
            for (auto [anexo, clave, col] :
                 {std::tuple{e.anexo1, e.clave1, e.col1}, {e.anexo2, e.clave2, e.col2}, {e.anexo3, e.clave3, e.col3}}) {
                if (std::string(clave).empty()) continue;
                auto& v = filas[anexo];
                const auto buscada = clave;  // clang 14 cannot capture a structured binding
                auto it = std::find_if(v.begin(), v.end(), [&](const FilaAnexo& f) { return f.clave == buscada; });
                // Rows are created per annex in the order their keys are first seen.
                if (it == v.end()) it = v.insert(v.end(), FilaAnexo{clave, {}});
                it->valores[col] = Variant(n++);
            }
    for (const auto& [anexo, f] : filas) l.anexo(anexo, f);
}

size_t lineas(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(ValidaCrucesdeInformacion, runs_the_lists_of_the_year_and_type) {
    struct Caso {
        int anio;
        int16_t tipo;
        Variant rexp;
        size_t entradas;
    } casos[] = {
        {2007, 1, Variant(std::string("si")), 108}, {2007, 1, Variant(std::string("NO")), 23},
        {2007, 2, Variant(std::string("SI")), 65},  {2007, 2, Variant(), 6},
        {2005, 1, Variant(std::string("SI")), 103}, {2006, 1, Variant(std::string("NO")), 24},
        {2005, 2, Variant(std::string("SI")), 19},  {2007, 3, Variant(std::string("SI")), 0},
    };
    for (const auto& c : casos) {
        LibroPrueba l;
        // Visible progress makes each tick get recorded in progress_calls.
        l.usuario.progress_visible = true;
        todo_distinto(l, {cruces::k2005FijoTipo1, cruces::k2005ExtraTipo1, cruces::k2005FijoTipo2, cruces::k2007Lista1,
                          cruces::k2007Lista1R, cruces::k2007Lista2, cruces::k2007Lista2R});
        generales(l, c.rexp);
        l.abre_cru();
        const bool r = c.anio == 2007   ? l.validacion.ValidaCrucesdeInformacion2007(c.tipo)
                       : c.anio == 2006 ? l.validacion.ValidaCrucesdeInformacion2006(c.tipo)
                                        : l.validacion.ValidaCrucesdeInformacion2005(c.tipo);
        // The function returns true only when no entry disagreed.
        EXPECT_EQ(r, c.entradas == 0);
        const std::string cru = l.cru();
        EXPECT_EQ(lineas(cru), c.entradas) << c.anio << " " << c.tipo;
        // One tick per entry, one more from the restatement question (types 1 and 2, but
        // type 2 of 2005 asks none).
        const bool pregunta = c.tipo == 1 || (c.tipo == 2 && c.anio == 2007);
        EXPECT_EQ(l.usuario.progress_calls.size(), c.entradas + (pregunta ? 1 : 0)) << c.anio << " " << c.tipo;
        if (c.anio == 2007 && c.tipo == 1) {
            // The first 2007 type 1 entry is a three-cell entry.
            EXPECT_TRUE(cru.starts_with("012100\t3\t141060\t3\t181170\t3\r\n"));
        }
    }
}

TEST(ValidaCrucesdeInformacion, a_run_time_failure_is_not_a_disagreement) {
    LibroPrueba l;
    todo_distinto(l, {cruces::k2007Lista1});
    generales(l, Variant());
    // The report is not open: the first disagreeing entry fails and the list stops there.
    EXPECT_THROW(l.validacion.ValidaCrucesdeInformacion2007(1), std::exception);
}

}  // namespace
}  // namespace korvel::testing
