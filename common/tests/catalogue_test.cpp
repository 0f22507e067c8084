/*
 * Checks message lookup in the catalogue, the filling of report, situation and fiscal-year lists,
 * and the report-type keys. ProgramaPrueba builds a program folder with catalogue and master
 * databases for each test. ScriptedInteraction answers message boxes and windows and records what
 * was shown. Globals such as giTipoDictamen, gsDictamenElegido and gsEjercicio carry choices into
 * the functions, so tests that set them clear them again or overwrite them.
 */
#include "common/catalogue.h"

#include <gtest/gtest.h>

#include "common/tests/test_program.h"
#include "platform/interaction/scripted_interaction.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedInteraction;
using testing::ProgramaPrueba;

TEST(Messages, text_style_line_breaks_and_the_generales_wording) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    // Row 20 holds an underscore and the word Cuantitativos; the expected text shows the
    // underscore turned into a line break and that word replaced by Generales.
    const std::string cat = prog.catalogo(2008, {{20, "Anexo Cuantitativos_revise la hoja", 36}});
    std::string texto;
    // With true, nothing is shown: the text comes back in the argument and the row's style is
    // returned. A number with no row returns 0 and empties the argument.
    EXPECT_EQ(common::fnObtenMensaje(20, texto, true), 36);
    EXPECT_EQ(texto, "Anexo Generales\nrevise la hoja");
    texto = "sin cambio";
    EXPECT_EQ(common::fnObtenMensaje(99, texto, true), 0);
    EXPECT_EQ(texto, "");

    // With false, the function shows a box of the row text plus the passed suffix, using the row's
    // style and gsTitulo as title, and returns the scripted answer.
    usuario.answer_message(vbNo);
    std::string sufijo = " de prueba";
    EXPECT_EQ(common::fnObtenMensaje(20, sufijo, false), vbNo);
    EXPECT_EQ(usuario.boxes().at(0).prompt, "Anexo Generales\nrevise la hoja de prueba");
    EXPECT_EQ(usuario.boxes().at(0).style, 36);
    EXPECT_EQ(usuario.boxes().at(0).title, common::gsTitulo);

    // A number without a row shows the suffix alone with an OK button.
    usuario.answer_message(vbOK);
    sufijo = "solo esto";
    EXPECT_EQ(common::fnObtenMensaje(99, sufijo, false), vbOK);
    EXPECT_EQ(usuario.boxes().at(1).prompt, "solo esto");
    EXPECT_EQ(usuario.boxes().at(1).style, 0);
    // bloqueada is expected to hold for the catalogue after both kinds of lookup.
    EXPECT_TRUE(ProgramaPrueba::bloqueada(cat));
}

// The phrase is added only when the suffix ends in REPRESENTANTE LEGAL, in any case, or has at
// most four characters after it. Five trailing characters or another ending gets no phrase.
TEST(Messages, foreign_residents_sentence_follows_a_closing_legal_representative) {
    const std::string frase = ", en el caso de residentes en el extranjero";
    struct Caso {
        std::string sufijo;
        bool con_frase;
    } casos[] = {
        {" EL RFC DEL REPRESENTANTE LEGAL", true},  // ends with the phrase
        {" DEL representante legal ABC", true},     // four characters after it
        {" DEL REPRESENTANTE LEGAL ABCD", false},   // five
        {" DEL CONTADOR", false},
    };
    ProgramaPrueba prog;
    prog.catalogo(2008, {{30, "Falta", 48}});
    for (const auto& c : casos) {
        ScriptedInteraction usuario;
        usuario.answer_message(vbOK);
        std::string s = c.sufijo;
        common::fnObtenMensaje(30, s, false);
        EXPECT_EQ(usuario.boxes().at(0).prompt.find(frase) != std::string::npos, c.con_frase) << c.sufijo;
    }
}

// No catalogue was created, so the lookup returns 0, shows nothing and leaves the pointer at
// Default.
TEST(Messages, a_missing_catalogue_gives_zero_without_a_box) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    std::string s = "x";
    EXPECT_EQ(common::fnObtenMensaje(10, s, false), 0);
    EXPECT_TRUE(usuario.boxes().empty());
    EXPECT_EQ(usuario.pointer, MousePointer::Default);
}

// Only rows whose last argument matches giTipoDictamen (1) are listed, and the old item is removed
// first. The row added with 3 comes first. Each line is 108 characters: the name padded to 16, the
// first 60 characters of the path, blanks up to column 100, then the 3 left-aligned in eight
// columns.
TEST(Lists, reports_of_the_current_type_in_the_list_layout) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    ProgramaPrueba::agrega_reporte(m, 12, "/datos/b/", "SEGUNDO", 1);
    const std::string larga = "/datos/" + std::string(60, 'a') + "/";
    ProgramaPrueba::agrega_reporte(m, 3, larga, "NOMBRE DE QUINC", 1);
    ProgramaPrueba::agrega_reporte(m, 4, "/datos/c/", "OTRO TIPO", 2);
    common::giTipoDictamen = 1;
    common::MemoryList lista;
    lista.AddItem("viejo");
    common::fnLlenaListaDictamenes(lista);
    ASSERT_EQ(lista.ListCount(), 2);
    const std::string linea = lista.List(0);
    EXPECT_EQ(linea.size(), 108u);
    EXPECT_EQ(linea.substr(0, 16), "NOMBRE DE QUINC ");
    EXPECT_EQ(linea.substr(16, 61), larga.substr(0, 60) + " ");
    EXPECT_EQ(linea.substr(76, 24), std::string(24, ' '));
    EXPECT_EQ(linea.substr(100), "3       ");
    EXPECT_EQ(lista.List(1).substr(0, 7), "SEGUNDO");
    EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
}

// With no master database, message 14 is shown and the list keeps its earlier item untouched.
TEST(Lists, a_missing_master_database_shows_message_14) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    prog.catalogo(2008, {{14, "El archivo del ejercicio", 48}});
    common::MemoryList lista;
    lista.AddItem("queda");
    usuario.answer_message(vbOK, "El archivo del ejercicio actual no existe, consulte con el proveedor");
    common::fnLlenaListaDictamenes(lista);
    EXPECT_EQ(lista.ListCount(), 1);
}

// Named FrmAbrir so that the when_shown hook below matches it.
struct Dialogo : HostedWindow {
    std::string name() const override { return "FrmAbrir"; }
};

// The first two characters of the choice are dropped and the rest becomes the path, cut to 100
// characters. An empty choice returns 1 with an empty path. The window is closed after each call
// and shown modally.
TEST(Lists, the_open_report_choice_becomes_the_workbook_path) {
    ScriptedInteraction usuario;
    Dialogo frm;
    const std::string largo(120, 'x');
    struct Caso {
        std::string eleccion, archivo;
        int16_t resultado;
    } casos[] = {{"02/datos/a/ACME.xls", "/datos/a/ACME.xls", 0}, {"", "", 1}, {"16" + largo, largo.substr(0, 100), 0}};
    for (const auto& c : casos) {
        usuario.when_shown("FrmAbrir", [&](HostedWindow&) { common::gsDictamenElegido = c.eleccion; });
        std::string archivo = "previo";
        EXPECT_EQ(common::fnSeleccionaDictamen(archivo, frm), c.resultado);
        EXPECT_EQ(archivo, c.archivo);
        EXPECT_TRUE(usuario.windows_open.empty());
    }
    common::gsDictamenElegido.clear();
    EXPECT_EQ(usuario.windows_shown.back().second, ShowMode::Modal);
}

// Entries 1 to 6 carry ItemData 0 to 5, and 0 is returned.
TEST(Lists, special_situations_with_their_values) {
    common::MemoryList cbo;
    cbo.AddItem("ya estaba");
    EXPECT_EQ(common::fnLlenaCboEspecial(cbo), 0);
    ASSERT_EQ(cbo.ListCount(), 7);
    EXPECT_EQ(cbo.List(1), "NINGUNO");
    EXPECT_EQ(cbo.List(6), "ASOC. EN PARTICIPACION");
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(cbo.ItemData(i), i - 1);
}

TEST(Lists, fiscal_years_from_the_master_files) {
    ProgramaPrueba prog;
    for (const char* f : {"Master08.mdb", "MASTER04.MDB", "Master97.mdb", "Maestra.mdb", "Masterxx.mdb"})
        ProgramaPrueba::escribe(prog.path() / f);
    fs::create_directories(prog.path() / "Master05.mdb.d");
    common::MemoryList cbo;
    EXPECT_TRUE(common::fnLlenaCboEjercicio(cbo));
    EXPECT_EQ(cbo.items(), (std::vector<std::string>{"2004", "2008", "2000"}));
    EXPECT_EQ(cbo.ListIndex(), 1);
    common::gsEjercicio = "2006";
    EXPECT_TRUE(common::fnLlenaCboEjercicio(cbo));
    EXPECT_EQ(cbo.ListIndex(), -1);
}

// Only 1, 9 and 16 have their own keys; any other text, empty or fractional included, gives EXTR.
// Unreadable codes such as 0 or abc order as 9.
TEST(Keys, report_type_keys_and_index_order_codes) {
    const std::pair<std::string, std::string> claves[] = {{"1", "DFEF"},  {"9", "DFSF"}, {"16", "DFSC"},
                                                          {"17", "EXTR"}, {"", "EXTR"},  {"1.5", "EXTR"}};
    for (const auto& [t, k] : claves) EXPECT_EQ(common::fnClaveTipoDic(t), k) << t;
    const std::pair<std::string, std::string> ordenes[] = {{"61", "1"},  {"47", "2"},  {"40", "9"}, {"0", "9"},
                                                           {"abc", "9"}, {"56", "32"}, {"8", "16"}, {"75", "31"}};
    for (const auto& [c, o] : ordenes) EXPECT_EQ(common::fnOrdenIndice(c), o) << c;
}

// The name is padded to 100 columns, then a bar, then the code, and fnTipoDeItem reads what
// follows the bar. An item too short to hold a bar gives an empty code, and a name over 100
// characters throws VbError.
TEST(Keys, report_type_items_carry_the_code_at_column_102) {
    const std::string item = common::ItemTipoDic("DONATARIAS", 2);
    EXPECT_EQ(item.size(), 102u);
    EXPECT_EQ(item.substr(100, 1), "|");
    EXPECT_EQ(common::fnTipoDeItem(item), "2");
    EXPECT_EQ(common::fnTipoDeItem(common::ItemTipoDic("CONSOLIDACIÓN", 16)), "16");
    EXPECT_EQ(common::fnTipoDeItem("corto"), "");
    EXPECT_THROW(common::ItemTipoDic(std::string(101, 'N'), 1), VbError);
}

}  // namespace
}  // namespace korvel
