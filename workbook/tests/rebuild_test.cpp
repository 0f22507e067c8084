// A report workbook filled as a user fills it, saved into its report database and rebuilt
// from there: the rebuilt workbook must show what was saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/schema.h"
#include "common/value_check.h"
#include "data/layout.h"
#include "platform/text/vb.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// The report type used for every layout lookup in this file. The constructor stores it in
// common::giTipoDictamen for the whole test, and the destructor puts the earlier value back.
constexpr int16_t kTipo = 1;
// Each row holds a sheet name, the name of its text box, and the one-letter code that guarda
// passes to SalvaInfAdi for that sheet. foto and llena_generales use only the first two columns.
const char* const kTextos[][3] = {{"Notas", "txtNotas", "N"},
                                  {"Declaratoria", "txtDeclaratoria", "L"},
                                  {"Opinion", "txtOpinion", "O"},
                                  {"Informe", "txtInforme", "I"},
                                  {"Información Adicional", "txtInfAdicional", "A"}};

// What a user sees of a workbook, cell by cell: "sheet!row,col" -> text | formula | locked. Annex sheets: the index
// area from row 3 to CZ4, columns A to the last data column and the row's key and kind; the data sheets their rows;
// text sheets their boxes; the authority boxes their choice.
using Foto = std::map<std::string, std::string>;

// A sheet whose CZ3 (row 3, column 104) reads as 3 or more is taken as an annex. It records rows 3
// to the CZ4 row across columns 1 to CZ3, with the lock state from column 3 on, plus columns 100
// and 101. Any other sheet records its listed text box, rows 4 to its limit row across columns 1
// to 3, and the chosen index of cboaut or cbolocales where those exist.
Foto foto(xl::Workbook& wb) {
    Foto f;
    // The key is "sheet!row,col" and the value is "text | formula | lock". For example, a locked
    // cell on sheet 2 at row 5, column 3, holding 12 and no formula, gives "2!5,3" = "12 |  | L".
    auto pon = [&](xl::Worksheet& h, int r, int c, bool bloqueo) {
        xl::Range celda = h.cells(r, c);
        std::string texto = celda.text();
        // A title's indentation is presentation, not data.
        if (c == 2) texto = text::trim(texto);
        std::string v = texto + " | " + (celda.has_formula() ? celda.formula() : std::string()) + " | " +
                        (bloqueo ? (celda.locked() ? "L" : "-") : "");
        // Empty cells count for their lock state only.
        if (texto.empty() && !celda.has_formula() && !bloqueo) return;
        f[h.name() + "!" + std::to_string(r) + "," + std::to_string(c)] = v;
    };
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        xl::Worksheet& h = wb.sheet(i);
        const std::string n = h.name();
        const int ultima_col = static_cast<int>(text::val(h.cells(3, 104).value().text_or_empty()));
        if (ultima_col >= 3) {
            const int ultima = static_cast<int>(text::val(h.cells(4, 104).value().text_or_empty()));
            // CZ4 is recorded on its own, so a rebuilt annex with a different row count is
            // reported even where its cells match.
            f[n + "!CZ4"] = std::to_string(ultima);
            for (int r = 3; r <= ultima; ++r) {
                for (int c = 1; c <= ultima_col; ++c) pon(h, r, c, c >= 3);
                pon(h, r, 100, false);
                pon(h, r, 101, false);
            }
            continue;
        }
        for (const auto& t : kTextos)
            if (n == t[0]) f[n + "!" + t[1]] = h.control(t[1])->text();
        // Carta keeps its last-row limit in G3 and the other sheets keep theirs in H3. These are
        // the same cells that pfDesHabilitaH reads.
        const int ultima = static_cast<int>(text::val(h.cells(3, n == "Carta" ? 7 : 8).value().text_or_empty()));
        for (int r = 4; r <= ultima; ++r)
            for (int c = 1; c <= 3; ++c) pon(h, r, c, false);
        for (const char* caja : {"cboaut", "cbolocales"})
            if (xl::Control* k = h.control(caja)) f[n + "!" + caja] = std::to_string(k->list_index());
    }
    return f;
}

class RoundTrip : public ::testing::TestWithParam<int> {
protected:
    RoundTrip() : anio(GetParam()), entorno({GetParam()}, std::to_string(GetParam())) {
        tipo_guardado = common::giTipoDictamen;
        common::giTipoDictamen = kTipo;
        carpeta = entorno.carpeta("Dictamenes");
        base = carpeta + "0012.mdb";
        libro = carpeta + "0012.xls";
        maestra = entorno.programa() + data::master_file(anio);
        // Creates the year's report database and stores its path in the global gsBaseDictamen
        // before any workbook work starts.
        common::schema::crea_base_dictamen(base, anio);
        common::gsBaseDictamen = base;
        common::BaseAbierta m(maestra);
        // The short name '0012' matches the file names used here, and EMP_ID 12 is the key the
        // test passes to pfSelecCombosExc.
        m->execute(
            "INSERT INTO EMPRESA (EMP_ID, PER_RFC, DIC_TIPO, EMP_NCORTO) VALUES (12, 'AAA010101AAA', 1, '0012')");
        m->execute(
            "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_EDO, PER_DEL, PER_COL, PER_COD, PER_DOM, PER_POB, "
            "PER_TEL, PER_EXT) VALUES ('AAA010101AAA', 'E', 'ACME SA', 7, 'TUXTLA', 'CENTRO', '29000', "
            "'CALLE 1', 'TUXTLA', '961 100 2000', '1121 - CULTIVO DE JITOMATE')");
    }
    ~RoundTrip() override { common::giTipoDictamen = tipo_guardado; }

    // Works only after AccesoExcel has opened the workbook, because it goes through the engine's
    // ExcApp.
    xl::Worksheet& hoja(const std::string& n) { return motor.ExcApp->worksheets(n); }
    // Types into a cell as a user does (the template's change marks follow).
    void teclea(const std::string& n, int r, int c, const std::string& v) { hoja(n).user_edit(r, c, v); }

    // Values of every type code the year's annex columns use, on every index row; an added
    // index row and an added note on annex 2, with a formula.
    void llena_anexos() {
        // Fills each 'I' row's columns that have no template formula. Type code 40 gets SI on odd
        // rows and NO on even rows. Other columns get sheet_row*13+col, so row 10, column 3 gets
        // "133". Each code that is filled goes into codigos.
        const data::TemplateLayout& L = data::template_layout(anio, kTipo);
        for (const data::AnnexLayout& a : L.annexes) {
            for (const data::AnnexRow& row : a.rows) {
                if (row.kind != 'I') continue;
                for (const data::AnnexColumn& col : a.columns) {
                    if (row.formulas.count(col.col)) continue;
                    const std::string v = col.type_code == 40 ? (row.sheet_row % 2 ? "SI" : "NO")
                                                              : std::to_string(row.sheet_row * 13 + col.col);
                    teclea(a.sheet, row.sheet_row, col.col, v);
                    codigos.insert(col.type_code);
                }
            }
        }
        // Two added rows between the first two index rows of annex 2 whose keys leave room.
        const data::AnnexLayout* a2 = L.annex(2);
        ASSERT_NE(a2, nullptr);
        const data::AnnexRow* antes = nullptr;
        // Takes the first pair of neighbouring 'I' rows whose keys differ by more than 2. With
        // keys 10 and 20, the added rows get 11 and 12. A gap of exactly 2 (10 and 12) is skipped,
        // because the second added key would equal the next row's.
        for (size_t i = 0; i + 1 < a2->rows.size(); ++i)
            if (a2->rows[i].kind == 'I' && a2->rows[i + 1].kind == 'I' &&
                a2->rows[i + 1].ind_num - a2->rows[i].ind_num > 2) {
                antes = &a2->rows[i];
                break;
            }
        ASSERT_NE(antes, nullptr);
        xl::Worksheet& h = hoja("2");
        // The row inserts and control-column writes happen with sheet 2 unprotected. It is
        // protected again at the end.
        motor.DesProtege("2");
        const int fila = antes->sheet_row + 1;
        struct Agregada {
            const char* codigo;
            const char* texto;
            const char* tipo;
        };
        const Agregada agregadas[] = {{"020999", "CONCEPTO AGREGADO", "A"}, {"NOTA", "UNA NOTA DEL CONTADOR", "N"}};
        for (int k = 0; k < 2; ++k) {
            const int r = fila + k;
            h.cells(r, 1).insert_entire_rows();
            // Each inserted row raises the CZ4 last-row count by one, so foto covers the new rows.
            h.cells(4, 104).set_value(Variant(text::val(h.cells(4, 104).value().text_or_empty()) + 1));
            h.cells(r, 100).set_value(Variant(static_cast<double>(antes->ind_num + 1 + k)));
            h.cells(r, 101).set_value(Variant(agregadas[k].tipo));
            h.cells(r, 1).set_value(Variant(agregadas[k].codigo));
            h.cells(r, 2).set_value(Variant(agregadas[k].texto));
            h.cells(r, 105).set_value(Variant("I"));
        }
        // Only the first added row gets a value and a formula. The snapshot then checks that a
        // formula in a hand-added row survives the rebuild.
        h.cells(fila, 3).set_value(Variant("4321"));
        h.cells(fila, 4).set_formula("=2*3");
        h.cells(fila, 108).set_value(Variant("I"));
        h.cells(5, 104).set_value(Variant("*"));
        motor.Protege("2");
    }

    void llena_generales() {
        const data::TemplateLayout& L = data::template_layout(anio, kTipo);
        const int col = L.value_column();
        for (const data::DataRow& r : L.generales) {
            // CUA_AUTOCOM and the Generales cboaut (below) are filled only from 2004 on, so the
            // 2003 instance leaves them untouched.
            if (r.key == "CUA_DIC1") teclea("Generales", r.row, col, "SI");
            if (r.key == "CUA_CONDORA") teclea("Generales", r.row, col, "ALFA SA");
            if (r.key == "CUA_AUTOCOM" && anio >= 2004) teclea("Generales", r.row, col, "3");
        }
        for (const data::DataRow& r : L.carta) {
            if (r.key == "CAR_NOESCRITURA") teclea("Carta", r.row, 2, "1234");
            if (r.key == "CAR_CONEFI") teclea("Carta", r.row, 2, "SI");
            if (r.key == "CAR_AUTOCOM") {
                teclea("Carta", r.row, 2, "3");
                hoja("Carta").control("cboaut")->set_list_index(2);
            }
        }
        if (anio >= 2004) hoja("Generales").control("cboaut")->set_list_index(2);
        for (const auto& t : kTextos)
            hoja(t[0]).control(t[1])->set_text(std::string("Texto de ") + t[0] + "\r\ncon dos líneas");
    }

    void guarda() {
        // OK is registered as the answer to the save's completion message before SalvarTodo runs.
        entorno.usuario.answer_message(vbOK, "El proceso de Guardar terminó satisfactoriamente");
        motor.SalvarTodo();
        ASSERT_EQ(motor.SalvaCarta(hoja("Carta")), 0);
        ASSERT_EQ(motor.SalvaDatGen(hoja("Generales")), 0);
        for (const auto& t : kTextos) ASSERT_EQ(motor.SalvaInfAdi(hoja(t[0]), t[2]), 0);
    }

    int anio;
    Entorno entorno;
    int16_t tipo_guardado = 0;
    std::string carpeta, base, libro, maestra;
    std::set<int> codigos;
    workbook::clsExcelN motor;
};

// Builds the workbook from the template, fills it, saves it and takes a snapshot. It then rebuilds
// the workbook from the database with pfLlenaAnexoA and compares both snapshots, in both
// directions.
TEST_P(RoundTrip, a_saved_report_rebuilds_to_the_workbook_that_was_saved) {
    ASSERT_TRUE(motor.pfLlenaAnexoN(libro, kTipo));
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    ASSERT_EQ(motor.pfSelecCombosExc(maestra, "12", carpeta), 0);
    motor.ExcApp->run("LlenadoExterno");  // before 2008 the chosen person fills its sheet
    llena_anexos();
    llena_generales();
    guarda();
    // Both type codes must be present, which shows the fill reached each kind of annex column.
    EXPECT_EQ(codigos, (std::set<int>{19, 40}));
    motor.ExcApp->active_workbook()->save();
    // The snapshot is taken after the save, so it shows the workbook as it is on disk.
    const Foto guardada = foto(*motor.ExcApp->active_workbook());
    ASSERT_TRUE(motor.CierraExcel());

    ASSERT_EQ(motor.pfLlenaAnexoA(maestra, carpeta, "0012", "0012.xls", kTipo, 0), 0) << entorno.log();
    EXPECT_FALSE(motor.ExcApp) << "the rebuilt workbook is the user's";
    std::shared_ptr<xl::Workbook> rehecho;
    // The engine no longer holds the rebuilt workbook, so it is looked up by name across all
    // running Application instances.
    for (const auto& app : xl::Application::instances())
        for (int i = 1; i <= app->workbooks().count(); ++i)
            if (app->workbooks().item(i)->name() == "0012.xls") rehecho = app->workbooks().item(i);
    ASSERT_TRUE(rehecho);
    const Foto reconstruida = foto(*rehecho);
    for (const auto& [celda, valor] : guardada) {
        auto it = reconstruida.find(celda);
        // A cell missing from the rebuilt workbook shows as "(nada)", and its key appears in the
        // failure message.
        EXPECT_EQ(it == reconstruida.end() ? std::string("(nada)") : it->second, valor) << celda;
    }
    for (const auto& [celda, valor] : reconstruida)
        if (!guardada.count(celda)) ADD_FAILURE() << celda << " only in the rebuilt workbook: " << valor;
    EXPECT_TRUE(Entorno::bloqueada(base));
    EXPECT_FALSE(fs::exists(carpeta + "~0012.xls")) << "the scratch workbook is gone";
    // The test quits the rebuilt workbook's own application, because nothing else holds it.
    rehecho->application()->quit();
}

INSTANTIATE_TEST_SUITE_P(Years, RoundTrip, ::testing::Values(2008, 2003));

}  // namespace
}  // namespace korvel
