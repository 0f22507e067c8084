// Cell checks and sign checks, with their exact .err lines.
#include <gtest/gtest.h>

#include <numeric>

#include "validation/ceros.h"
#include "validation/tests/test_workbook.h"

namespace korvel::testing {
namespace {

using validation::Rellena;

// The four title lines of a new .err file, with the date and time left out.
void titulos(const std::string& err) {
    // The file opens with one CRLF before the first title, so the prefix must match byte for byte
    // up to the date label; the date value itself is not compared.
    ASSERT_TRUE(err.starts_with("\r\nResúmen de inconsistencias en el archivo : PRUEBA.xls\r\nFecha validación : "))
        << err;
    // The search starts past the opening CRLF; the first blank line found is the one that closes
    // the title block.
    const auto fin = err.find("\r\n\r\n", 2);
    ASSERT_NE(fin, std::string::npos);
    // " Hora : " must sit 16 characters before that blank line: its 8 characters plus 8 characters
    // left for the time value, which is never compared.
    EXPECT_EQ(err.substr(fin - 16, 8), " Hora : ") << err;
}
// The lines after the title lines.
std::string cuerpo(const std::string& err) {
    titulos(err);
    // The +4 skips the CRLF pair of the blank line, so the body starts at the first finding.
    return err.substr(err.find("\r\n\r\n", 2) + 4);
}

// A data sheet row: value in B, type in D, maximum in E.
void fila_datos(xl::Worksheet& h, int32_t fila, const Variant& valor, const Variant& tipo, const Variant& largo) {
    LibroPrueba::pon(h, fila, 2, valor);
    LibroPrueba::pon(h, fila, 4, tipo);
    LibroPrueba::pon(h, fila, 5, largo);
}

// Row 12 fails on length, row 13 holds a value where type and maximum are empty, and row 14 fails
// type 11.
TEST(ValidaDatGen, writes_the_golden_line_and_title_lines_once) {
    LibroPrueba l;
    xl::Worksheet& h = l.hoja("Contador", {});
    fila_datos(h, 12, Variant(std::string("ABCDEFGHIJK")), Variant(2.0), Variant(10.0));
    fila_datos(h, 13, Variant(std::string("X")), Variant(), Variant());
    fila_datos(h, 14, Variant(std::string("12a")), Variant(11.0), Variant(10.0));
    l.guarda();
    std::string nombre = "Contador";
    // Each failing call returns false and appends one line.
    EXPECT_FALSE(l.validacion.ValidaDatGen(12, 2, nombre, h));
    EXPECT_FALSE(l.validacion.ValidaDatGen(13, 2, nombre, h));
    EXPECT_FALSE(l.validacion.ValidaDatGen(14, 2, nombre, h));
    // The sheet name is padded to 25 characters before " celda", and row and column print with two
    // digits ("12,02"). Messages are padded with blanks to 70 characters: the 36-character "no
    // data" message gets 34 blanks and the 65-character integer message gets 5. A single title
    // block heads all three lines.
    EXPECT_EQ(
        cuerpo(l.err()),
        "ERROR en hoja/anexo : Contador                  celda : 12,02 Valor : ABCDEFGHIJK Error : El dato debe "
        "ser alfanumérico con una longitud maxima de 10 posiciones\r\n"
        "ERROR en hoja/anexo : Contador                  celda : 13,02 Valor : X Error : En esta celda no pueden "
        "haber datos." +
            std::string(34, ' ') +
            "\r\n"
            "ERROR en hoja/anexo : Contador                  celda : 14,02 Valor : 12a Error : El dato debe ser entero "
            "con una longitud maxima de 10 posiciones." +
            std::string(5, ' ') + "\r\n");
}

// The 29-character sheet name prints as its first 25 characters, "Contribuyente con nombre ", so
// two blanks come before "celda".
TEST(ValidaDatGen, a_value_one_character_too_long_and_a_sheet_name_cut_at_25) {
    LibroPrueba l;
    const std::string largo_nombre = "Contribuyente con nombre larg";
    xl::Worksheet& h = l.hoja(largo_nombre, {});
    fila_datos(h, 11, Variant(std::string(101, 'A')), Variant(2.0), Variant(100.0));
    fila_datos(h, 12, Variant(std::string(100, 'A')), Variant(2.0), Variant(100.0));
    l.guarda();
    std::string nombre = largo_nombre;
    EXPECT_FALSE(l.validacion.ValidaDatGen(11, 2, nombre, h));
    // Exactly 100 characters against a maximum of 100 passes and writes nothing.
    EXPECT_TRUE(l.validacion.ValidaDatGen(12, 2, nombre, h));
    const std::string c = cuerpo(l.err());
    EXPECT_TRUE(c.starts_with("ERROR en hoja/anexo : Contribuyente con nombre  celda : 11,02 Valor : AAAA")) << c;
    // One newline in the body means only row 11 wrote a line.
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 1);
}

// Type 7 with a maximum of 13 takes the 13-character placeholder only at row 11; the same value at
// row 12 fails.
TEST(ValidaDatGen, the_placeholder_rfc_passes_only_in_its_own_row_and_never_hides_an_earlier_failure) {
    LibroPrueba l;
    xl::Worksheet& h = l.hoja("Representante", {});
    fila_datos(h, 11, Variant(std::string("REXT990101XXX")), Variant(7.0), Variant(13.0));
    fila_datos(h, 12, Variant(std::string("REXT990101XXX")), Variant(7.0), Variant(13.0));
    l.guarda();
    std::string nombre = "Representante";
    EXPECT_TRUE(l.validacion.ValidaDatGen(11, 2, nombre, h));
    // A check that passes creates no .err file at all.
    EXPECT_FALSE(std::filesystem::exists(l.dir / "PRUEBA.err"));
    EXPECT_FALSE(l.validacion.ValidaDatGen(12, 2, nombre, h));
    // A reference error in the formula of row 11 is kept even though the value is the placeholder.
    h.cells(11, 2).set_formula("=\"REXT990101XXX\"&#REF!");
    // This confirms the "#REF" text survives set_formula, so the failure below comes from the
    // formula and not from the value.
    EXPECT_NE(h.cells(11, 2).formula().find("#REF"), std::string::npos) << h.cells(11, 2).formula();
    EXPECT_FALSE(l.validacion.ValidaDatGen(11, 2, nombre, h));
}

// The names TD3_2 and NC3_2 point at cells (1,110) and (1,111), giving column 3 of annex 2 type 11
// and a maximum length of 2.
TEST(ValidaDatosN, lines_of_one_cell_come_formula_then_type_then_length_then_sign) {
    LibroPrueba l;
    l.hoja("Contribuyente", {}).cells(2, 8).set_value(Variant(std::string("1")));
    // The fiscal year is a global read during the walk, so it must be set before BusErrAne runs.
    common::gsEjercicio = "2006";
    // The annex builder puts the first index in row 3 and the second in row 4, which matches the
    // cells "04,03" in the expected lines.
    xl::Worksheet& h = l.anexo(2, {{"021060", {{3, Variant(-5.0)}}}, {"021070", {{3, Variant(std::string("abc"))}}}});
    l.libro->define_name("TD3_2", "2", 1, 110, 1, 110);
    l.libro->define_name("NC3_2", "2", 1, 111, 1, 111);
    h.cells(1, 110).set_value(Variant(11.0));
    h.cells(1, 111).set_value(Variant(2.0));
    h.cells(3, 104).set_value(Variant(3.0));
    // Row 4: "abc" fails type 11 and length 2, then the sign rule of 021070.
    l.guarda();
    // BusErrAne returns false once any line has been written.
    EXPECT_FALSE(l.validacion.BusErrAne(h));
    // This 64-character message gets 6 blanks, reaching the 70-character width.
    const std::string e =
        "Error : El dato debe ser entero con una longitud maxima de 2 posiciones." + std::string(6, ' ');
    // Row 3 writes only its sign line. Row 4 writes the type line and the length line, whose texts
    // are identical, and then its sign line, because "abc" fails the sign rule as a non-number.
    EXPECT_EQ(cuerpo(l.err()),
              "Anexo 2, índice 021060, columna 3: El importe manifestado en este índice debe ser positivo\r\n"
              "ERROR en hoja/anexo : 2                         celda : 04,03 Valor : abc " +
                  e + "\r\n" + "ERROR en hoja/anexo : 2                         celda : 04,03 Valor : abc " + e +
                  "\r\n" +
                  "Anexo 2, índice 021070, columna 3: El importe manifestado en este índice debe ser positivo\r\n");
}

// An annex may hold more than 32,767 rows: every row to the last is checked, and a finding
// names its own row.
TEST(BusErrAne, an_annex_past_32767_rows_is_checked_to_its_last_row) {
    LibroPrueba l;
    l.hoja("Contribuyente", {}).cells(2, 8).set_value(Variant(std::string("1")));
    common::gsEjercicio = "2003";
    xl::Worksheet& h = l.anexo(2, {{"021010", {{3, Variant(5.0)}}}});
    l.libro->define_name("TD3_2", "2", 1, 110, 1, 110);
    l.libro->define_name("NC3_2", "2", 1, 111, 1, 111);
    h.cells(1, 110).set_value(Variant(11.0));
    h.cells(1, 111).set_value(Variant(2.0));
    h.cells(3, 104).set_value(Variant(3.0));
    // 40000 in column 104 matches the row written below, which is past the 32,767 limit of a
    // 16-bit row number.
    h.cells(4, 104).set_value(Variant(40000.0));
    LibroPrueba::pon(h, 40000, 1, Variant(std::string("029999")));
    LibroPrueba::pon(h, 40000, 3, Variant(std::string("abc")));
    l.guarda();
    EXPECT_FALSE(l.validacion.BusErrAne(h));
    const std::string c = cuerpo(l.err());
    // The finding prints the full five-digit row.
    EXPECT_NE(c.find("celda : 40000,03 Valor : abc Error : El dato debe ser entero"), std::string::npos) << c;
    // Row 3 holds 5, an integer within 2 digits, so it writes no line.
    EXPECT_EQ(c.find("celda : 03,03"), std::string::npos) << c;
}

// Only column 4 of annex 5 gets TD and NC names. Column 3 has none, and column 4's type cell holds
// the word "numero".
TEST(ValidaDatosN, a_column_without_its_names_or_with_a_word_for_a_type_gets_a_line) {
    LibroPrueba l;
    xl::Worksheet& h = l.anexo(5, {{"051010", {{3, Variant(7.0)}, {4, Variant(8.0)}}}});
    LibroPrueba::pon(h, 3, 102, Variant());
    l.libro->define_name("TD4_5", "5", 1, 110, 1, 110);
    l.libro->define_name("NC4_5", "5", 1, 111, 1, 111);
    LibroPrueba::pon(h, 1, 110, Variant(std::string("numero")));
    h.cells(1, 111).set_value(Variant(5.0));
    l.guarda();
    std::string nombre = "5";
    EXPECT_FALSE(l.validacion.ValidaDatosN(3, 3, nombre, h));
    EXPECT_FALSE(l.validacion.ValidaDatosN(3, 4, nombre, h));
    const std::string c = cuerpo(l.err());
    EXPECT_NE(c.find("celda : 03,03 Valor : 7 Error : La columna no declara su tipo de dato ni su longitud (TD3_5"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("celda : 03,04 Valor : 8 Error : El tipo de dato declarado para esta celda no es un número."),
              std::string::npos)
        << c;
}

// Rows and columns are padded to at least two digits and are never cut: 1500 prints four digits
// and 100 prints three.
TEST(LlenaArchivoError, rows_and_columns_print_with_at_least_two_digits) {
    LibroPrueba l;
    xl::Worksheet& h = l.hoja("Contador", {});
    l.guarda();
    std::string nombre = "Contador";
    const std::string texto = "x";
    const struct {
        int16_t fila, columna;
        const char* celda;
    } casos[] = {{1, 2, "01,02"}, {10, 9, "10,09"}, {99, 100, "99,100"}, {1500, 104, "1500,104"}};
    std::string esperado;
    for (const auto& c : casos) {
        l.validacion.LlenaArchivoError(c.fila, c.columna, nombre, h, &texto);
        esperado += "ERROR en hoja/anexo : Contador                  celda : " + std::string(c.celda) +
                    " Valor :  Error : " + Rellena(texto, 70) + "\r\n";
    }
    EXPECT_EQ(cuerpo(l.err()), esperado);
}

TEST(BuscarDifeArchRen, a_structure_difference_names_the_cell_and_the_template_value) {
    LibroPrueba l;
    xl::Worksheet& h = l.hoja("Contribuyente", {});
    auto plantilla = xl::Application::create();
    auto guia_libro = plantilla->workbooks().add();
    xl::Worksheet& g = guia_libro->add_sheet("Contribuyente");
    // The workbook sheet and the template sheet start identical: H3, D12 and F13.
    for (xl::Worksheet* s : {&h, &g}) {
        s->cells(3, 8).set_value(Variant(13.0));
        LibroPrueba::pon(*s, 12, 4, Variant(std::string("2")));
        LibroPrueba::pon(*s, 13, 6, Variant(std::string("per_rfc")));
    }
    // Blanks around the text and a change of case must not count as a difference.
    LibroPrueba::pon(h, 13, 6, Variant(std::string(" PER_RFC ")));
    // The check reads the template application and the sheet name from these fields, so both are
    // set before the call.
    l.validacion.appPlantilla = plantilla;
    l.validacion.sHoja = "Contribuyente";
    l.guarda();
    // The arguments are row 12 and columns 4 to 6; true means no difference was found.
    EXPECT_TRUE(l.validacion.BuscarDifeArchRen(12, 4, 6)) << "blanks and case do not count";
    // Before 2003 a difference beside a cell holding "per_col" is tolerated; from 2003 it is not.
    common::gsEjercicio = "2002";
    // D12 now differs from the template ("7" against "2"), while E12 holds "per_col" in both
    // sheets.
    LibroPrueba::pon(h, 12, 4, Variant(std::string("7")));
    LibroPrueba::pon(h, 12, 5, Variant(std::string("per_col")));
    LibroPrueba::pon(g, 12, 5, Variant(std::string("per_col")));
    EXPECT_TRUE(l.validacion.BuscarDifeArchRen(12, 4, 6));
    common::gsEjercicio = "2003";
    // From 2003 on, the "per_col" neighbour no longer excuses the difference, so the 12,04 line is
    // written.
    EXPECT_FALSE(l.validacion.BuscarDifeArchRen(12, 4, 6));
    h.cells(3, 8).set_value(Variant(14.0));
    // With H3 also different, this call writes only the 03,08 line; the expected body holds just
    // one 12,04 line.
    EXPECT_FALSE(l.validacion.BuscarDifeArchRen(12, 4, 6));
    EXPECT_EQ(cuerpo(l.err()), "ERROR en hoja/anexo : Contribuyente             celda : 12,04 Valor : 7 Error : " +
                                   Rellena("Difiere del formato guia, que contiene: 2", 70) + "\r\n" +
                                   "ERROR en hoja/anexo : Contribuyente             celda : 03,08 Valor : 14 Error : " +
                                   Rellena("Difiere del formato guia, que contiene: 13", 70) + "\r\n");
    // The template application was created here, so the test closes it.
    plantilla->quit();
}

// The Contribuyente sheet matches the template and writes nothing; only annexes 2 and 5 produce
// lines.
TEST(IniciaValidaciones, the_lines_of_every_sheet_follow_one_title_block) {
    LibroPrueba l;
    common::gsEjercicio = "2006";
    auto plantilla = xl::Application::create();
    auto guia_libro = plantilla->workbooks().add();
    // A data sheet that agrees with the template, then two annexes with findings.
    xl::Worksheet& c = l.hoja("Contribuyente", {});
    xl::Worksheet& g = guia_libro->add_sheet("Contribuyente");
    for (xl::Worksheet* s : {&c, &g}) {
        s->cells(3, 8).set_value(Variant(12.0));
        LibroPrueba::pon(*s, 12, 4, Variant(std::string("2")));
    }
    LibroPrueba::pon(c, 2, 8, Variant(std::string("1")));
    l.anexo(2, {{"021060", {{3, Variant(-5.0)}}}, {"021070", {{3, Variant(std::string("abc"))}}}})
        .cells(3, 104)
        .set_value(Variant(3.0));
    l.libro->define_name("TD3_2", "2", 1, 110, 1, 110);
    l.libro->define_name("NC3_2", "2", 1, 111, 1, 111);
    l.libro->sheet("2").cells(1, 110).set_value(Variant(11.0));
    l.libro->sheet("2").cells(1, 111).set_value(Variant(2.0));
    l.anexo(5, {{"051010", {{3, Variant(7.0)}}}}).cells(3, 104).set_value(Variant(3.0));
    // Each template annex sheet gets 3 in cell (4,104).
    for (const char* anexo : {"2", "5"}) guia_libro->add_sheet(anexo).cells(4, 104).set_value(Variant(3.0));
    l.validacion.appPlantilla = plantilla;
    l.guarda();

    // The whole run returns false because the annexes wrote findings.
    EXPECT_FALSE(l.validacion.IniciaValidaciones());
    // A line written after the walk goes to the same file, without a second title block.
    std::string nombre = "5";
    const std::string texto = "Otra linea";
    // A line added after IniciaValidaciones lands after the walk's lines and under the same title
    // block.
    l.validacion.LlenaArchivoError(3, 3, nombre, l.libro->sheet("5"), &texto);
    const std::string e =
        "Error : El dato debe ser entero con una longitud maxima de 2 posiciones." + std::string(6, ' ');
    EXPECT_EQ(
        cuerpo(l.err()),
        "Anexo 2, índice 021060, columna 3: El importe manifestado en este índice debe ser positivo\r\n"
        "ERROR en hoja/anexo : 2                         celda : 04,03 Valor : abc " +
            e + "\r\n" + "ERROR en hoja/anexo : 2                         celda : 04,03 Valor : abc " + e + "\r\n" +
            "Anexo 2, índice 021070, columna 3: El importe manifestado en este índice debe ser positivo\r\n" +
            "ERROR en hoja/anexo : 5                         celda : 03,03 Valor : 7 Error : " +
            Rellena("La columna no declara su tipo de dato ni su longitud (TD3_5, NC3_5).", 70) + "\r\n" +
            "ERROR en hoja/anexo : 5                         celda : 03,03 Valor : 7 Error : " + Rellena(texto, 70) +
            "\r\n");
    // This closes the template application opened for the run.
    l.validacion.CierraPlantilla();
}

// Each group expands into one rule per key and per column in its range. The totals by type are 217
// + 89 + 110 = 416, every one distinct, with class 2 and a key whose first two digits are its
// annex.
TEST(SignRules, hold_416_rules_217_89_110_by_type) {
    std::map<int, size_t> por_tipo;
    std::set<std::tuple<int, int, std::string, int>> unicas;
    for (const auto& g : validation::ceros::kGrupos)
        for (const char* k : g.claves)
            for (int c = g.col_desde; c <= g.col_hasta; ++c) {
                ++por_tipo[g.tipo];
                EXPECT_EQ(std::stoi(std::string(k).substr(0, 2)), g.anexo) << k;
                EXPECT_EQ(g.clase, 2);
                EXPECT_TRUE(unicas.insert({g.tipo, g.anexo, k, c}).second);
            }
    EXPECT_EQ(por_tipo, (std::map<int, size_t>{{1, 217}, {2, 89}, {3, 110}}));
    EXPECT_EQ(unicas.size(), 416u);
}

// Empty and zero pass. Thousands separators are read ("12,345.50" passes and "-1,000" fails).
// Annex 10 only checks column 15 of these three. Type 2 and type 4 have no rule for 021060. A key
// with a trailing blank matches no rule.
TEST(ValidaCeros, amounts_against_the_sign_rules) {
    struct Caso {
        int16_t tipo, anexo, columna;
        std::string clave, valor;
        bool pasa;
    } casos[] = {
        {1, 2, 3, "021060", "", true},          {1, 2, 3, "021060", "0", true},
        {1, 2, 3, "021060", "-0.01", false},    {1, 2, 3, "021060", "N/A", false},
        {1, 2, 3, "021060", "12,345.50", true}, {1, 2, 3, "021060", "-1,000", false},
        {1, 10, 15, "104210", "-3", false},     {1, 10, 16, "104210", "-3", true},
        {1, 10, 2, "104210", "-3", true},       {2, 2, 3, "021060", "-3", true},
        {1, 2, 3, "021060 ", "-3", true},       {4, 2, 3, "021060", "-3", true},
        {3, 8, 6, "082150", "-1", false},
    };
    for (const auto& c : casos) {
        // A fresh workbook for each case makes the existence of the .err file reflect that case
        // alone.
        LibroPrueba l;
        l.guarda();
        EXPECT_EQ(l.validacion.ValidaCeros(c.tipo, c.anexo, c.columna, c.clave, c.valor), c.pasa)
            << c.tipo << " " << c.clave << " " << c.valor;
        // The .err file exists exactly when the check fails.
        EXPECT_EQ(std::filesystem::exists(l.dir / "PRUEBA.err"), !c.pasa);
    }
    LibroPrueba l;
    l.guarda();
    // Two failures share one title block and write one line each, in call order.
    l.validacion.ValidaCeros(1, 2, 3, "021060", "-1");
    l.validacion.ValidaCeros(1, 2, 3, "021070", "-1");
    EXPECT_EQ(cuerpo(l.err()),
              "Anexo 2, índice 021060, columna 3: El importe manifestado en este índice debe ser positivo\r\n"
              "Anexo 2, índice 021070, columna 3: El importe manifestado en este índice debe ser positivo\r\n");
}

}  // namespace
}  // namespace korvel::testing
