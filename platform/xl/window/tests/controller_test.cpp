// The workbook window's logic, driven without a window: typing, protection, paste, copy,
// undo, controls, save and the closing and leaving of the workbook with its events.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb_error.h"
#include "platform/xl/tests/scratch.h"
#include "platform/xl/window/workbook_controller.h"
#include "testing/full_disk.h"

namespace korvel::xl::window {
namespace {

using test::changes;

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.app->set_visible(true);
        book = test::report_workbook(*engine.app, dir / "Dictamen.xls");
        ctrl = std::make_unique<WorkbookController>(*engine.app);
        sheet = &book->sheet(1);
    }
    Variant at(const char* address) { return sheet->range(address).value(); }

    test::ScratchDir dir;
    test::Engine engine;
    std::shared_ptr<Workbook> book;
    std::unique_ptr<WorkbookController> ctrl;
    Worksheet* sheet = nullptr;
};

TEST_F(ControllerTest, typing_into_an_unlocked_cell_recalculates_and_runs_the_change_handler) {
    ASSERT_TRUE(ctrl->attached());
    EXPECT_TRUE(ctrl->edit(3, 2, "1,234.50"));
    EXPECT_EQ(at("B3"), Variant(1234.5));
    EXPECT_EQ(at("B6"), Variant(1234.5));
    EXPECT_TRUE(ctrl->edit(4, 2, "=B3*2"));
    EXPECT_EQ(sheet->range("B6").text(), "3,703.50");
    // Each edit ran the handler inside the call, with the new value already shown.
    EXPECT_EQ(changes(), (std::vector<std::string>{"Anexo 1!$B$3=1,234.50", "Anexo 1!$B$4=2,469.00"}));
    EXPECT_EQ(at("CZ5"), Variant("*"));
    EXPECT_EQ(sheet->cells(4, 108).value(), Variant("U"));
    EXPECT_FALSE(book->saved());
    EXPECT_EQ(ctrl->status(), "");
}

// A formula that reads its own result is named to the user with its cells, once; its cells
// show #VALUE! until the user breaks the cycle.
TEST_F(ControllerTest, a_circular_reference_is_named_once_with_its_cells) {
    test_support::ScriptedInteraction user;
    user.answer_message(vbOK, "Referencia circular: ");
    EXPECT_TRUE(ctrl->edit(3, 2, "=B6"));
    ASSERT_EQ(user.boxes().size(), 1u);
    const std::string& told = user.boxes()[0].prompt;
    EXPECT_NE(told.find("Anexo 1!B3"), std::string::npos) << told;
    EXPECT_NE(told.find("Anexo 1!B6"), std::string::npos) << told;
    EXPECT_EQ(at("B6"), Variant(CellError::Value));
    // Typing again inside the cycle calculates it again, without a second word.
    EXPECT_TRUE(ctrl->edit(4, 2, "5"));
    EXPECT_EQ(user.boxes().size(), 1u);
    EXPECT_EQ(at("B3"), Variant(CellError::Value));
    EXPECT_TRUE(ctrl->edit(3, 2, "1"));
    EXPECT_EQ(at("B6"), Variant(6.0));
    EXPECT_EQ(user.boxes().size(), 1u);
}

// A 3-D reference, an intersection or a union typed or pasted is refused at entry with a
// message naming the form; the cell keeps what it held and no change handler runs.
TEST_F(ControllerTest, forms_the_calculator_does_not_compute_are_refused_at_entry) {
    ASSERT_TRUE(ctrl->edit(3, 2, "7"));
    changes().clear();
    const struct {
        const char* typed;
        const char* named;
    } cases[] = {{"=SUM(H1:H3!A1)", "(3-D)"}, {"=B3:B4 B4:B5", "intersección"}, {"=SUM((B3,B4))", "unión"}};
    for (const auto& c : cases) {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, c.named);
        EXPECT_FALSE(ctrl->edit(3, 2, c.typed)) << c.typed;
        EXPECT_NE(ctrl->status().find(c.named), std::string::npos) << ctrl->status();
        user.answer_message(vbOK, c.named);
        EXPECT_FALSE(ctrl->paste(4, 2, std::string("1\n") + c.typed)) << c.typed;  // refused whole
    }
    EXPECT_EQ(at("B3"), Variant(7.0));
    EXPECT_EQ(at("B4"), Variant());
    EXPECT_TRUE(changes().empty());
}

TEST_F(ControllerTest, typed_text_is_read_as_the_layer_reads_it) {
    struct Case {
        const char* typed;
        Variant value;
    } cases[] = {
        {"12", Variant(12.0)}, {"1,000,000", Variant(1000000.0)}, {"A-1", Variant("A-1")}, {"'12", Variant("12")},
        {"", Variant()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ctrl->edit(5, 2, c.typed)) << c.typed;
        EXPECT_EQ(at("B5"), c.value) << c.typed;
    }
    EXPECT_TRUE(ctrl->edit(5, 2, "15/03/2008"));
    EXPECT_EQ(at("B5").type(), VarType::Date);
}

TEST_F(ControllerTest, a_locked_cell_of_a_protected_sheet_is_refused_with_a_message) {
    EXPECT_FALSE(ctrl->editable(6, 2));
    EXPECT_FALSE(ctrl->edit(6, 2, "5"));
    EXPECT_NE(ctrl->status().find("protegida"), std::string::npos);
    EXPECT_TRUE(sheet->range("B6").has_formula());
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(book->saved());
    // The same cell is editable once the sheet is unprotected.
    sheet->unprotect(test::kPassword);
    EXPECT_TRUE(ctrl->editable(6, 2));
    EXPECT_TRUE(ctrl->edit(6, 2, "5"));
    EXPECT_EQ(at("B6"), Variant(5.0));
}

TEST_F(ControllerTest, input_is_ignored_while_the_program_switched_it_off) {
    engine.app->set_interactive(false);
    EXPECT_FALSE(ctrl->edit(3, 2, "1"));
    EXPECT_FALSE(ctrl->paste(3, 2, "1\n2"));
    ctrl->choose(*sheet->control("cboaut"), 0);
    EXPECT_TRUE(at("B3").is_empty());
    EXPECT_EQ(sheet->control("cboaut")->list_index(), -1);
    EXPECT_TRUE(changes().empty());
    engine.app->set_interactive(true);
    EXPECT_TRUE(ctrl->edit(3, 2, "1"));
}

TEST_F(ControllerTest, a_tab_separated_block_pastes_as_typed_and_undoes_in_one_step) {
    ctrl->edit(3, 2, "1");
    EXPECT_TRUE(ctrl->paste(4, 2, "2,000\r\n3.5\r\n"));
    EXPECT_EQ(at("B4"), Variant(2000.0));
    EXPECT_EQ(at("B5"), Variant(3.5));
    EXPECT_EQ(at("B6"), Variant(2004.5));
    EXPECT_EQ(changes().size(), 3u);
    ASSERT_TRUE(ctrl->undo());
    EXPECT_TRUE(at("B4").is_empty());
    EXPECT_TRUE(at("B5").is_empty());
    EXPECT_EQ(at("B3"), Variant(1.0));
    EXPECT_EQ(at("B6"), Variant(1.0));
    EXPECT_EQ(changes().size(), 5u);  // undo is an edit too: the handler saw both cells
}

TEST_F(ControllerTest, a_paste_that_reaches_a_locked_cell_writes_nothing) {
    EXPECT_FALSE(ctrl->paste(5, 2, "7\n8"));  // B6 is locked
    EXPECT_TRUE(at("B5").is_empty());
    EXPECT_NE(ctrl->status().find("protegida"), std::string::npos);
    EXPECT_FALSE(ctrl->paste(3, 1, "x\ty"));  // A3 is locked
    EXPECT_EQ(at("A3"), Variant("Ventas"));
    EXPECT_FALSE(ctrl->can_undo());
}

TEST_F(ControllerTest, undo_restores_texts_numbers_and_formulas_as_they_were) {
    sheet->unprotect(test::kPassword);
    sheet->range("C3").set_formula("'0012");  // text that looks like a number
    ASSERT_EQ(sheet->range("C3").value(), Variant("0012"));
    sheet->range("C4").set_value(Variant(2.25));
    ctrl->paste(3, 3, "x\ny\nz");
    ctrl->edit(6, 2, "9");
    ASSERT_TRUE(ctrl->undo());
    EXPECT_EQ(sheet->range("B6").formula(), "=SUM(B3:B5)");
    ASSERT_TRUE(ctrl->undo());
    EXPECT_EQ(sheet->range("C3").value(), Variant("0012"));
    EXPECT_EQ(sheet->range("C4").value(), Variant(2.25));
    EXPECT_TRUE(sheet->range("C5").value().is_empty());
    EXPECT_FALSE(ctrl->undo());
}

TEST_F(ControllerTest, copy_gives_the_displayed_texts_tab_separated) {
    ctrl->edit(3, 2, "1234.5");
    EXPECT_EQ(ctrl->copy(3, 1, 4, 2), "Ventas\t1,234.50\n\t\n");
    // What was copied pastes back to the same values.
    sheet->unprotect(test::kPassword);
    ctrl->paste(3, 3, ctrl->copy(3, 2, 3, 2));
    EXPECT_EQ(at("C3"), Variant(1234.5));
}

TEST_F(ControllerTest, choosing_in_a_combo_box_sets_its_list_index) {
    Control& combo = *sheet->control("cboaut");
    ctrl->choose(combo, 1);
    EXPECT_EQ(combo.list_index(), 1);
    EXPECT_EQ(combo.text(), "2 - Despacho");
    EXPECT_FALSE(book->saved());
    ctrl->choose(combo, 7);
    EXPECT_EQ(combo.list_index(), 1);
    EXPECT_FALSE(ctrl->status().empty());
    Control& notes = *sheet->control("txtNotas");
    EXPECT_TRUE(ctrl->set_control_text(notes, "línea 1\nlínea 2"));
    EXPECT_EQ(notes.text(), "línea 1\nlínea 2");
    // A character the text files cannot hold is refused, named; the box keeps its text.
    test_support::ScriptedInteraction user;
    user.answer_message(vbOK, "El carácter «✓» no cabe");
    EXPECT_FALSE(ctrl->set_control_text(notes, "línea 1 ✓"));
    EXPECT_EQ(notes.text(), "línea 1\nlínea 2");
    EXPECT_NE(ctrl->status().find("Windows-1252"), std::string::npos);
}

TEST_F(ControllerTest, save_writes_the_file_and_marks_the_workbook_saved) {
    ctrl->edit(3, 2, "10");
    ASSERT_TRUE(ctrl->save());
    EXPECT_TRUE(book->saved());
    // Read from a copy: the shown workbook holds its lock.
    std::filesystem::copy_file(dir / "Dictamen.xls", dir / "Copia.xls");
    auto other = Application::create();
    auto copy = other->workbooks().open(dir / "Copia.xls");
    EXPECT_EQ(copy->sheet(1).range("B6").value(), Variant(10.0));
    other->quit();
}

// A workbook file of another user that may not be written (mode 0444) opens read-only, as
// the title and the status say: its save writes nothing there and offers "Guardar como", where
// another name keeps the changes.
TEST_F(ControllerTest, a_read_only_file_opens_read_only_and_its_save_offers_another_name) {
    const std::filesystem::path file = dir / "Ajeno.xls";
    {
        test::Engine e;
        test::report_workbook(*e.app, file);
        e.end();
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);  // another user's
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const std::string before = files::read_file(file);
    test::Engine e;
    e.app->set_visible(true);
    auto wb = e.app->workbooks().open(file);
    WorkbookController ctl(*e.app);
    EXPECT_TRUE(wb->read_only());
    EXPECT_EQ(ctl.title(), "Ajeno.xls [Solo lectura]");
    EXPECT_NE(ctl.status().find(file.string() + " es de solo lectura"), std::string::npos) << ctl.status();
    ASSERT_TRUE(ctl.edit(3, 2, "10"));
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbCancel, "\"Guardar como\"");
        EXPECT_FALSE(ctl.save());
    }
    EXPECT_FALSE(wb->saved());
    EXPECT_EQ(files::read_file(file), before);
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "es de solo lectura").answer_save_file((dir / "Copia.xls").string());
        EXPECT_TRUE(ctl.save());
    }
    EXPECT_TRUE(wb->saved());
    EXPECT_FALSE(wb->read_only()) << "the copy is the user's own";
    EXPECT_EQ(files::read_file(file), before);
    e.end();
    auto other = Application::create();
    EXPECT_EQ(other->workbooks().open(dir / "Copia.xls")->sheet(1).range("B6").value(), Variant(10.0));
    other->quit();
}

// A save that the disk cannot take is told in the user's words, naming the file and the full
// disk, and the file saved before stays as it was. The disk is a small one of its own, filled.
TEST_F(ControllerTest, a_save_on_a_full_disk_says_so_and_keeps_the_file) {
    korvel::testing::DiscoLleno disco(dir / "disco");
    if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    const std::filesystem::path file = dir / "disco" / "Lleno.xls";
    test::Engine e;
    e.app->set_visible(true);
    auto wb = test::report_workbook(*e.app, file);
    const std::string before = files::read_file(file);
    disco.llena();
    WorkbookController ctl(*e.app);
    ctl.edit(3, 2, "10");
    EXPECT_FALSE(ctl.save());
    EXPECT_EQ(ctl.status(), "No se pudo guardar el libro: no se pudo escribir " + file.string() +
                                ": el disco está lleno, no queda espacio para el archivo.");
    EXPECT_FALSE(wb->saved());
    EXPECT_EQ(files::read_file(file), before);
    e.end();
}

// A save after the workbook's folder name was pointed at another folder names in the status bar
// the file it wrote, not the one that name leads to now.
TEST_F(ControllerTest, the_status_after_a_save_names_the_file_written) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "uno");
    fs::create_directories(dir / "dos");
    fs::create_directory_symlink(dir / "uno", dir / "Bases08");
    test::Engine e;
    e.app->set_visible(true);
    auto wb = test::report_workbook(*e.app, dir / "Bases08" / "GAMMA.xls");
    fs::copy_file(dir / "uno" / "GAMMA.xls", dir / "dos" / "GAMMA.xls");
    fs::remove(dir / "Bases08");
    fs::create_directory_symlink(dir / "dos", dir / "Bases08");
    const std::string antes_uno = files::read_file(dir / "uno" / "GAMMA.xls");
    const std::string antes_dos = files::read_file(dir / "dos" / "GAMMA.xls");
    WorkbookController ctl(*e.app);
    ctl.edit(3, 2, "10");
    ASSERT_TRUE(ctl.save()) << ctl.status();
    const std::string prefijo = "Libro guardado en ";
    ASSERT_EQ(ctl.status().rfind(prefijo, 0), 0u) << ctl.status();
    const fs::path nombrado = ctl.status().substr(prefijo.size());
    EXPECT_NE(nombrado, dir / "Bases08" / "GAMMA.xls");
    const fs::path escrito = files::read_file(dir / "uno" / "GAMMA.xls") != antes_uno ? dir / "uno" / "GAMMA.xls"
                                                                                      : dir / "dos" / "GAMMA.xls";
    EXPECT_NE(files::read_file(escrito), escrito == dir / "uno" / "GAMMA.xls" ? antes_uno : antes_dos);
    EXPECT_TRUE(fs::equivalent(nombrado, escrito)) << nombrado << " names another file than " << escrito;
    e.end();
}

TEST_F(ControllerTest, closing_with_unsaved_changes_asks_and_cancel_keeps_it_open) {
    ctrl->edit(3, 2, "10");
    test_support::ScriptedInteraction user;
    user.answer_message(vbCancel, "Dictamen.xls");
    EXPECT_FALSE(ctrl->request_close());
    EXPECT_EQ(engine.before_close, 0);
    EXPECT_TRUE(ctrl->attached());
}

TEST_F(ControllerTest, closing_raises_before_close_and_the_engine_may_quit_inside_it) {
    struct Case {
        int16_t answer;  // 0: no question (DisplayAlerts off)
        bool saved_file_has_the_edit;
    } cases[] = {{vbNo, false}, {vbYes, true}, {0, false}};
    for (const auto& c : cases) {
        test::Engine e;
        e.app->set_visible(true);
        e.app->set_display_alerts(c.answer != 0);
        auto wb = test::report_workbook(*e.app, dir / "Cierre.xls");
        WorkbookController ctl(*e.app);
        ctl.edit(3, 2, "77");
        {
            test_support::ScriptedInteraction user;
            if (c.answer) user.answer_message(c.answer, "Cierre.xls");
            EXPECT_TRUE(ctl.request_close());
            EXPECT_EQ(user.boxes().size(), c.answer ? 1u : 0u);
        }
        EXPECT_EQ(e.before_close, 1);
        EXPECT_FALSE(e.app);  // the handler quit the application inside the close
        EXPECT_FALSE(ctl.attached());
        EXPECT_FALSE(ctl.left_unsaved());  // the user has had their say
        auto reader = Application::create();
        auto back = reader->workbooks().open(dir / "Cierre.xls");
        EXPECT_EQ(back->sheet(1).range("B3").value().is_empty(), !c.saved_file_has_the_edit) << c.answer;
        reader->quit();
    }
}

TEST_F(ControllerTest, activating_another_workbook_raises_deactivate_on_the_shown_one) {
    auto a = engine.app;
    a->on_workbook_deactivate([this](Workbook& wb) { changes().push_back("deactivate " + wb.name()); });
    a->workbooks().add();
    book->activate();
    ctrl->sync();
    ASSERT_EQ(ctrl->workbook(), book.get());
    changes().clear();
    ctrl->activate_workbook(2);
    EXPECT_EQ(changes(), std::vector<std::string>{"deactivate Dictamen.xls"});
    EXPECT_NE(ctrl->workbook(), book.get());
    ASSERT_EQ(ctrl->workbook_names().size(), 2u);
}

TEST_F(ControllerTest, changes_left_behind_by_a_quit_can_still_be_saved) {
    ctrl->edit(3, 2, "42");
    engine.app->workbooks().add();  // leaving the report: the engine quits the application
    ASSERT_FALSE(engine.app);
    ASSERT_TRUE(ctrl->left_unsaved());
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbNo, "Dictamen.xls");
        WorkbookController::offer_to_save(ctrl->shared_workbook());
    }
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbYes, "Dictamen.xls");
        WorkbookController::offer_to_save(ctrl->shared_workbook());
    }
    EXPECT_FALSE(ctrl->left_unsaved());
    auto reader = Application::create();
    auto back = reader->workbooks().open(dir / "Dictamen.xls");
    EXPECT_EQ(back->sheet(1).range("B3").value(), Variant(42.0));
    reader->quit();
}

TEST_F(ControllerTest, opening_another_file_from_the_window_leaves_the_shown_workbook) {
    {
        auto other = Application::create();
        auto wb = other->workbooks().add();
        wb->save_as(dir / "Otro.xls");
        other->quit();
    }
    test_support::ScriptedInteraction user;
    user.answer_open_file((dir / "Otro.xls").string());
    ctrl->open_other();
    EXPECT_EQ(engine.deactivate, 1);
    EXPECT_FALSE(engine.app);
    EXPECT_FALSE(ctrl->attached());
}

TEST_F(ControllerTest, the_shown_sheets_are_the_visible_ones_in_order) {
    book->unprotect();
    book->add_sheet("Oculta").set_visible(false);
    book->add_sheet("Carta");
    std::vector<std::string> names;
    for (Worksheet* ws : ctrl->sheets()) names.push_back(ws->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Anexo 1", "Carta"}));
    ctrl->select_tab(1);
    EXPECT_EQ(ctrl->current_sheet()->name(), "Carta");
    EXPECT_EQ(&book->active_sheet(), ctrl->current_sheet());
    EXPECT_TRUE(ctrl->edit(1, 1, "libre"));  // Carta is not protected
    EXPECT_EQ(book->sheet("Carta").range("A1").value(), Variant("libre"));
}

// A workbook another program calculated with a function this program does not: on showing it,
// the user is told once which cells keep that program's results, and why.
TEST(ControllerKeptResults, the_user_is_told_once_which_cells_keep_results_of_another_program) {
    test::ScratchDir dir;
    const auto file = dir / "Ajeno.xls";
    {
        auto maker = Application::create();
        maker->workbooks().add()->save_as(file);
        maker->quit();
    }
    xl::test::put_part(file, "xl/worksheets/sheet1.xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                       "<row r=\"1\"><c r=\"A1\"><v>4</v></c><c r=\"B1\"><f>GCD(A1,6)</f><v>2</v></c>"
                       "<c r=\"C1\"><f>Tasa*A1</f><v>0.64</v></c><c r=\"D1\"><f>SUM(A:A)</f><v>4</v></c>"
                       "<c r=\"E1\"><f>SUM(A1:B1 B1:C1)</f><v>2</v></c></row>"
                       "</sheetData></worksheet>");
    auto app = Application::create();
    app->set_visible(true);
    auto wb = app->workbooks().open(file);
    std::unique_ptr<WorkbookController> ctrl;
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "conservan el resultado que calculó otro programa");
        ctrl = std::make_unique<WorkbookController>(*app);
        ASSERT_EQ(user.boxes().size(), 1u);
        // Each cell with its own reason.
        const std::string& told = user.boxes()[0].prompt;
        const std::string s = wb->sheet(1).name() + "!";
        for (const std::string& line :
             {s + "B1: usa la función GCD, que este programa no calcula",
              s + "C1: usa el nombre Tasa, que este programa no calcula",
              s + "D1: su texto usa una forma que este programa no lee", s + "E1: usa la intersección de rangos"})
            EXPECT_NE(told.find(line), std::string::npos) << line << " in " << told;
        EXPECT_EQ(told.find("matricial"), std::string::npos) << told;
    }
    test_support::ScriptedInteraction user;  // no further message
    EXPECT_TRUE(ctrl->edit(1, 1, "10"));
    EXPECT_EQ(wb->sheet(1).range("B1").value(), Variant(2.0));
    app->workbooks().add();
    ctrl->sync();
    wb->activate();
    ctrl->sync();
    EXPECT_EQ(ctrl->workbook(), wb.get());
    EXPECT_TRUE(user.boxes().empty());
    app->quit();
}

// A workbook holding what a save cannot keep (a chart on a sheet of its own, macros): on showing
// it, the user is told once, naming each, before anything is saved.
TEST(ControllerKeptResults, the_user_is_told_once_what_a_save_will_not_keep) {
    test::ScratchDir dir;
    const auto file = dir / "Con macros.xls";
    {
        auto maker = Application::create();
        maker->workbooks().add()->save_as(file);
        maker->quit();
    }
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    xl::test::put_part(file, "xl/workbook.xml",
                       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                       "<sheet name=\"Hoja1\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Gráfico1\" sheetId=\"2\" "
                       "r:id=\"rId9\"/></sheets></workbook>");
    xl::test::put_part(
        file, "xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"" +
            rel +
            "styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId9\" Type=\"" +
            rel +
            "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId10\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
            "Target=\"vbaProject.bin\"/></Relationships>");
    auto app = Application::create();
    app->set_visible(true);
    auto wb = app->workbooks().open(file);
    EXPECT_EQ(wb->sheet_count(), 1);
    std::unique_ptr<WorkbookController> ctrl;
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "que este programa no conserva");
        ctrl = std::make_unique<WorkbookController>(*app);
        ASSERT_EQ(user.boxes().size(), 1u);
        const std::string& told = user.boxes()[0].prompt;
        for (const char* what :
             {"al guardarlo se perderá", "la hoja «Gráfico1», que no es una hoja de celdas", "las macros del libro"})
            EXPECT_NE(told.find(what), std::string::npos) << what << " in " << told;
    }
    test_support::ScriptedInteraction user;  // no further message
    EXPECT_TRUE(ctrl->edit(1, 1, "10"));
    app->workbooks().add();
    ctrl->sync();
    wb->activate();
    ctrl->sync();
    EXPECT_TRUE(user.boxes().empty());
    app->quit();
}

}  // namespace
}  // namespace korvel::xl::window
