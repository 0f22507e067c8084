// The workbooks of a report converted into 2008 and of a report rebuilt from its database,
// on the paths where they fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/schema.h"
#include "data/layout.h"
#include "platform/text/vb.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// Walks every live application's workbooks by their 1-based index and returns the first one whose
// name matches, or null if none does. The tests use it to find a workbook that the engine left
// open after releasing its own handle.
std::shared_ptr<xl::Workbook> libro_abierto(const std::string& nombre) {
    for (const auto& app : xl::Application::instances())
        for (int i = 1; i <= app->workbooks().count(); ++i)
            if (app->workbooks().item(i)->name() == nombre) return app->workbooks().item(i);
    return nullptr;
}

class Workbooks : public ::testing::Test {
protected:
    // Saves the global report type so the destructor can put it back. It then builds an empty 2008
    // report database 0012.mdb in the Dic folder and points the global report base at it, so the
    // engine's fills read this database.
    Workbooks() : entorno({2008}, "2008") {
        tipo_guardado = common::giTipoDictamen;
        common::giTipoDictamen = 1;
        carpeta = entorno.carpeta("Dic");
        base = carpeta + "0012.mdb";
        common::schema::crea_base_dictamen(base, 2008);
        common::gsBaseDictamen = base;
    }
    // Runs after each test and quits every application so no shown workbook carries over into the
    // next test. It also restores the global report type and clears the engine's current command.
    ~Workbooks() override {
        // Workbooks left open for the user go with the test.
        for (const auto& app : xl::Application::instances()) app->quit();
        common::giTipoDictamen = tipo_guardado;
        motor.ComandoActual = Variant();
    }
    // Opens the report database just for this statement, so nothing holds it open when the engine
    // is called afterwards. The values in p fill the ? placeholders in order.
    void sql(const std::string& texto, std::vector<Variant> p = {}) {
        common::BaseAbierta b(base);
        b->execute(texto, p);
    }

    Entorno entorno;
    // Holds the global report type that was in force before the test.
    int16_t tipo_guardado = 0;
    std::string carpeta, base;
    workbook::clsExcelN motor;
};

TEST_F(Workbooks, a_report_converted_into_2008_gets_its_data_and_locked_indices) {
    // Picks the first annex 1 row of kind 'I' that has no formulas. A value written there should
    // show as stored, because no formula on that row would replace it.
    const data::TemplateLayout& L = data::template_layout(2008, 1);
    const data::AnnexLayout* a1 = L.annex(1);
    ASSERT_NE(a1, nullptr);
    const data::AnnexRow* fila = nullptr;
    for (const auto& r : a1->rows)
        if (r.kind == 'I' && r.formulas.empty()) {
            fila = &r;
            break;
        }
    ASSERT_NE(fila, nullptr);
    // What the conversion carried over: a value of annex 1 and an answer of questionnaire CDF.
    sql("CREATE TABLE [001] (IND_NUM SINGLE, C01 TEXT(40), C02 TEXT(40), C03 TEXT(40), C04 TEXT(40), C05 TEXT(40), "
        "C06 TEXT(40))");
    // Stores 4500 in C01 for that row. The check further down expects it as "4,500" in sheet
    // column 3, so C01 lands in column C.
    sql("INSERT INTO [001] (IND_NUM, C01) VALUES (?, '4500')", {Variant(static_cast<double>(fila->ind_num))});
    const data::AnnexLayout* cdf = L.sheet("CDF");
    ASSERT_NE(cdf, nullptr);
    // The last row of the CDF layout serves as the questionnaire answer being checked.
    const data::AnnexRow& pregunta = cdf->rows.back();
    sql("CREATE TABLE [X_CDF] (IND_NUM SINGLE, C01 TEXT(40))");
    sql("INSERT INTO [X_CDF] VALUES (?, 'NO')", {Variant(static_cast<double>(pregunta.ind_num))});
    motor.ComandoActual = Variant(1.0);

    // Zero means the fill succeeded; the fixture's log is printed only when the assertion fails.
    ASSERT_EQ(motor.pfLlenaAnexoC(entorno.programa() + "Master08.mdb", carpeta, "0012", "0012.xls", 1), 0)
        << entorno.log();
    // The engine has let go of the application, yet the workbook stays open and visible, which is
    // why it is looked up by name.
    EXPECT_FALSE(motor.ExcApp);
    auto wb = libro_abierto("0012.xls");
    ASSERT_TRUE(wb);
    EXPECT_TRUE(wb->application()->visible());
    xl::Worksheet& h1 = wb->sheet("1");
    EXPECT_EQ(h1.cells(fila->sheet_row, 3).text(), "4,500");
    xl::Worksheet& hc = wb->sheet("CDF");
    EXPECT_EQ(hc.cells(pregunta.sheet_row, 3).text(), "NO");
    EXPECT_TRUE(hc.protect_contents());
    // The catalogue's locked index of annex 1 (row of number 1900, columns C and D).
    const data::AnnexRow* bloqueada = nullptr;
    // There is no break here, so if several rows have number 1900, the last one is the row
    // checked.
    for (const auto& r : a1->rows)
        if (r.kind == 'I' && r.number == 1900) bloqueada = &r;
    ASSERT_NE(bloqueada, nullptr);
    EXPECT_TRUE(h1.cells(bloqueada->sheet_row, 3).locked());
    EXPECT_TRUE(h1.cells(bloqueada->sheet_row, 4).locked());
    // The row of carried-over data stays editable even though the sheet is protected.
    EXPECT_FALSE(h1.cells(fila->sheet_row, 3).locked());
    EXPECT_TRUE(h1.protect_contents());
    EXPECT_TRUE(Entorno::bloqueada(base));
    // Quitting and then reopening in a fresh application shows that the filled report was saved to
    // disk, not merely shown.
    wb->application()->quit();
    // What the user reopens is the filled report, not the empty template.
    auto app = xl::Application::create();
    auto en_disco = app->workbooks().open(carpeta + "0012.xls");
    EXPECT_EQ(en_disco->sheet("1").cells(fila->sheet_row, 3).text(), "4,500");
    app->quit();
}

// The controls of a workbook as a user meets them, whatever they hold: sheet, name, kind,
// anchor, size, whether shown and usable, and the list (its length and its entries' digest).
std::vector<std::string> controles(xl::Workbook& wb) {
    // Each control becomes one string, so two workbooks compare equal only if they have the same
    // controls in the same order across sheets 1 to sheet_count.
    std::vector<std::string> out;
    for (int i = 1; i <= wb.sheet_count(); ++i)
        for (const xl::Control* c : wb.sheet(i).controls()) {
            std::string entradas;
            // Entries are joined with a newline before hashing, so {"ab","c"} and {"a","bc"} give
            // different digests. std::hash only has to agree within a single run, and that is the
            // only way it is used.
            for (const auto& e : c->list()) entradas += e + "\n";
            out.push_back(wb.sheet(i).name() + "!" + c->name() + " kind " + std::to_string(static_cast<int>(c->kind())) +
                          " at " + std::to_string(c->row()) + "," + std::to_string(c->column()) + " size " +
                          std::to_string(c->width()) + "x" + std::to_string(c->height()) +
                          (c->visible() ? " shown" : " hidden") + (c->enabled() ? " usable" : " disabled") +
                          (c->multi_line() ? " multi-line" : "") + " list " + std::to_string(c->list_count()) + " " +
                          std::to_string(std::hash<std::string>{}(entradas)));
        }
    return out;
}

// The cells that a choice of another entry in each combo box of a workbook writes.
std::vector<std::string> celdas_de_cajas(xl::Workbook& wb) {
    std::vector<std::string> out;
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        xl::Worksheet& h = wb.sheet(i);
        for (xl::Control* c : h.controls()) {
            // Skips anything that is not a combo box, boxes with fewer than two entries (there is
            // no other entry to choose), and disabled boxes.
            if (c->kind() != xl::ControlKind::ComboBox || c->list_count() < 2 || !c->enabled()) continue;
            auto leer = [&] {
                std::vector<std::string> v;
                // Snapshots rows 1 to 60 of columns B and C in row-major order, two cells per row,
                // so index k is (row-1)*2 + (col-2).
                for (int f = 1; f <= 60; ++f)
                    for (int col = 2; col <= 3; ++col) v.push_back(h.cells(f, col).text());
                return v;
            };
            const auto antes = leer();
            // Picks index 0 if the box is at 1, and index 1 otherwise, so the choice always
            // differs from the current one.
            h.user_choose(*c, c->list_index() == 1 ? 0 : 1);
            const auto despues = leer();
            std::string escritas;
            for (size_t k = 0; k < antes.size(); ++k)
                if (antes[k] != despues[k])
                    escritas += " " + std::string(1, static_cast<char>('A' + 1 + k % 2)) + std::to_string(k / 2 + 1);
            out.push_back(h.name() + "!" + c->name() + " writes" + escritas);
        }
    }
    return out;
}

// A workbook converted into 2008 has the controls of a new 2008 report of its type on every
// sheet, each answering the same cell, with the people's data in them; so has one rebuilt from
// its database.
TEST_F(Workbooks, a_converted_or_rebuilt_2008_workbook_has_the_controls_of_a_new_one) {
    const std::string maestra = entorno.programa() + "Master08.mdb";
    {
        common::BaseAbierta m(maestra);
        // The company points at the test folder and names three people. Their rows below supply
        // the state 7 and the notary state '09' that the boxes are later expected to show as list
        // indices 7 and 9.
        m->execute("INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) "
                   "VALUES (12, 'AAA010101AAA', 'CCC010101CCC', 'RRR010101RRR', 1, ?, 'ACME')",
                   std::vector<Variant>{Variant(carpeta)});
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_EDO, PER_EXT) VALUES "
                   "('AAA010101AAA', 'E', 'ALFA SA', 7, '1121 - CULTIVO DE JITOMATE')");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_EDO, PER_EXT) VALUES "
                   "('CCC010101CCC', 'C', 'CARLOS', 9, '12345')");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_EDO, PER_RES) VALUES "
                   "('RRR010101RRR', 'R', 'ROSA', 1, 'N')");
        m->execute("INSERT INTO ADIREPR (PER_RFC, REPR_ENTIDADNOT) VALUES ('RRR010101RRR', '09')");
    }
    // A freshly built report serves as the reference that both paths must match; pfLlenaAnexoN
    // reports success as true.
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "NUEVO.xls", 1)) << entorno.log();
    std::vector<std::string> esperados, celdas_esperadas;
    {
        auto app = xl::Application::create();
        // Events are switched on so that choosing an entry in a box runs what the workbook
        // attaches to it, as it would for a user.
        app->set_enable_events(true);
        auto nuevo = app->workbooks().open(carpeta + "NUEVO.xls");
        esperados = controles(*nuevo);
        // Controls are recorded while the sheets are still protected. Only then is every sheet
        // unprotected with the shared password, so the box choices can change cells. The two paths
        // below follow the same order.
        for (int i = 1; i <= nuevo->sheet_count(); ++i) nuevo->sheet(i).unprotect(common::worksheet_password());
        celdas_esperadas = celdas_de_cajas(*nuevo);
        app->quit();
    }
    // Requiring at least six controls keeps two empty lists from passing as equal.
    ASSERT_GE(esperados.size(), 6u);

    // The name feeds SCOPED_TRACE, and the function runs one way of building 0012.xls and returns
    // 0 on success.
    struct Camino { const char* nombre; std::function<int16_t()> construye; };
    const Camino caminos[] = {
        {"converted", [&] { return motor.pfLlenaAnexoC(maestra, carpeta, "0012", "0012.xls", 1); }},
        {"rebuilt",   [&] { return motor.pfLlenaAnexoA(maestra, carpeta, "0012", "0012.xls", 1, 0); }},
    };
    // The choices below carry into the master database: each road starts from the same people.
    const std::string copia = entorno.carpeta("copia") + "Master08.mdb";
    fs::copy_file(maestra, copia);
    for (const Camino& c : caminos) {
        SCOPED_TRACE(c.nombre);
        // The master database is restored before every path, the first included, so the box
        // choices made on one path cannot change what the next one reads.
        fs::copy_file(copia, maestra, fs::copy_options::overwrite_existing);
        motor.ComandoActual = Variant(1.0);
        ASSERT_EQ(c.construye(), 0) << entorno.log();
        auto wb = libro_abierto("0012.xls");
        ASSERT_TRUE(wb);
        EXPECT_EQ(controles(*wb), esperados);
        // The people's data stand in the boxes: the state, the notary's state, the nationality.
        EXPECT_EQ(wb->sheet("Contribuyente").control("cboEstado")->list_index(), 7);
        EXPECT_EQ(wb->sheet("Representante").control("cboEntidad")->list_index(), 9);
        EXPECT_EQ(wb->sheet("Representante").control("cboNacional")->text(), "NACIONAL");
        for (int i = 1; i <= wb->sheet_count(); ++i) wb->sheet(i).unprotect(common::worksheet_password());
        EXPECT_EQ(celdas_de_cajas(*wb), celdas_esperadas);
        // Quitting here leaves libro_abierto on the next path to find only the workbook that path
        // built.
        wb->application()->quit();
    }
}

TEST_F(Workbooks, a_failed_rebuild_leaves_the_users_workbook_as_it_was) {
    const std::string libro = carpeta + "0012.xls";
    // A plain-text file stands in for the user's workbook; all that matters is that its first line
    // comes through unchanged.
    std::ofstream(libro) << "el libro del usuario";
    // The annex table of annex 1 has fewer value fields than the sheet: its data step fails.
    const data::AnnexLayout* a1 = data::template_layout(2008, 1).annex(1);
    ASSERT_NE(a1, nullptr);
    sql("CREATE TABLE [001] (IND_NUM SINGLE, C01 TEXT(40))");
    sql("INSERT INTO [001] VALUES (?, '1')", {Variant(static_cast<double>(a1->rows.back().ind_num))});
    // The scripted user answers OK to this exact message; the engine must show it for the failed
    // data step.
    entorno.usuario.answer_message(vbOK, "Error al generar el archivo de excel");
    EXPECT_EQ(motor.pfLlenaAnexoA(entorno.programa() + "Master08.mdb", carpeta, "0012", "0012.xls", 1, 0), -1);
    std::ifstream in(libro);
    std::string contenido;
    std::getline(in, contenido);
    EXPECT_EQ(contenido, "el libro del usuario");
    // Neither a file nor an open workbook named ~0012.xls is left behind after the failure.
    EXPECT_FALSE(fs::exists(carpeta + "~0012.xls"));
    EXPECT_FALSE(motor.ExcApp) << "the half-built workbook is closed";
    EXPECT_FALSE(libro_abierto("~0012.xls"));
    // The fixture counts calls that re-enable clicks, and the failure path must make at least one
    // of them.
    EXPECT_GE(entorno.usuario.habilita_click_calls, 1);
}

TEST_F(Workbooks, a_workbook_open_elsewhere_is_not_rebuilt) {
    const std::string libro = carpeta + "0012.xls";
    std::ofstream(libro) << "el libro del usuario";
    // Another holder's lock file exists for this whole scope, so deleting the user's workbook is
    // expected to fail with the message scripted below.
    xl::LockFile otro(libro);
    entorno.usuario.answer_message(vbOK, "Error al borrar el archivo " + libro + " Verifique que no este en uso");
    EXPECT_EQ(motor.pfLlenaAnexoA(entorno.programa() + "Master08.mdb", carpeta, "0012", "0012.xls", 1, 0), -1);
    EXPECT_EQ(entorno.usuario.boxes().at(0).title, "Rutina llenar Excel");
}

TEST_F(Workbooks, a_preview_is_locked_whole) {
    // The final argument 1, against 0 in the other rebuild calls, asks for a preview: every sheet
    // must be protected and every control disabled.
    ASSERT_EQ(motor.pfLlenaAnexoA(entorno.programa() + "Master08.mdb", carpeta, "0012", "0012.xls", 1, 1), 0)
        << entorno.log();
    auto wb = libro_abierto("0012.xls");
    ASSERT_TRUE(wb);
    for (int i = 1; i <= wb->sheet_count(); ++i) {
        EXPECT_TRUE(wb->sheet(i).protect_contents()) << wb->sheet(i).name();
        for (xl::Control* c : wb->sheet(i).controls()) EXPECT_FALSE(c->enabled()) << c->name();
    }
    wb->application()->quit();
}

TEST_F(Workbooks, the_package_lock_saves_only_a_locked_workbook) {
    // Builds a new report, opens it hidden and locks it. saved() being true shows that locking
    // left no unsaved change, and Generales must end up protected.
    ASSERT_TRUE(motor.pfLlenaAnexoN(carpeta + "0012.xls", 1));
    ASSERT_EQ(motor.AccesoExcel(carpeta + "0012.xls", false), 0);
    motor.BloqueaExcel();
    EXPECT_TRUE(motor.ExcApp->active_workbook()->saved());
    EXPECT_TRUE(motor.ExcApp->worksheets("Generales").protect_contents());
    motor.CierraExcel();
}

TEST_F(Workbooks, the_save_progress_counts_on_the_progress_window) {
    // Opens progress with a range of 0 to 3, steps twice and hides it. That gives a value of 2 and
    // four recorded calls (show, two steps, hide), with the text carried by the first call.
    motor.fncMuestraPro(entorno.usuario, 0, 3, "Guardando anexos");
    motor.fncIncrementaPro(entorno.usuario);
    motor.fncIncrementaPro(entorno.usuario);
    motor.fncOcultaPro(entorno.usuario);
    EXPECT_EQ(motor.ProgresoValor, 2);
    EXPECT_EQ(motor.ProgresoMaximo, 3);
    ASSERT_EQ(entorno.usuario.progress_calls.size(), 4u);
    EXPECT_EQ(entorno.usuario.progress_calls[0].texto, "Guardando anexos");
}

}  // namespace
}  // namespace korvel
