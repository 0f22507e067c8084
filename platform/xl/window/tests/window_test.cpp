// The real workbook window, offscreen: a visible workbook opens in it, the keyboard types
// into cells and combo boxes, a paste lands, and closing raises the engine's event.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "fixture.h"
#include "platform/interaction/interaction.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/xl/window/workbook_window.h"
#include "testing/keyboard.h"
#include "testing/qt_application.h"

namespace korvel::xl::window {
namespace {

using korvel::testing::keyboard;
using korvel::testing::press;
using test::changes;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        korvel::testing::ensure_qt_application();
        {
            auto maker = Application::create();
            test::report_workbook(*maker, dir / "Dictamen.xls");
            maker->quit();
        }
        changes().clear();
        windows = std::make_unique<WorkbookWindows>();
        engine.app->set_visible(true);
        book = engine.app->workbooks().open(dir / "Dictamen.xls");
        window = windows->window_of(*engine.app);
    }
    void TearDown() override {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QModelIndex cell(int row, int col) { return window->model()->index(row - 1, col - 1); }
    void go(int row, int col) {
        window->grid()->selectionModel()->setCurrentIndex(cell(row, col), QItemSelectionModel::ClearAndSelect);
    }
    // Types into the current cell as a user does and presses Enter.
    void type(const QString& text) {
        QTest::keyClick(window->grid(), text.at(0).toLatin1());
        auto* editor = window->grid()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << "no editor opened";
        QTest::keyClicks(editor, text.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old editor
    }
    Variant at(const char* address) { return book->sheet(1).range(address).value(); }
    // The program adds a second sheet, "Carta", after the annex (protected again), and the
    // window is the active one.
    void add_letter_sheet_and_activate() {
    book->unprotect();
    book->add_sheet("Carta");
    book->sheet("Anexo 1").protect(test::kPassword);
    window->sync();
    ASSERT_EQ(window->tabs()->count(), 2);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Types `text` and Enter, as a person does, into whatever has the keyboard.
    static void type_and_enter(const QString& text) {
        ASSERT_NO_FATAL_FAILURE(korvel::testing::type_keys(text));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
    }

    test::ScratchDir dir;
    std::unique_ptr<WorkbookWindows> windows;
    test::Engine engine;
    std::shared_ptr<Workbook> book;
    WorkbookWindow* window = nullptr;
};

TEST_F(WindowTest, a_visible_workbook_opens_with_its_sheets_widths_and_controls) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Dictamen.xls");
    ASSERT_EQ(window->tabs()->count(), 1);
    EXPECT_EQ(window->tabs()->tabText(0), "Anexo 1");
    // 14 characters: digits of the grid's font, plus a margin.
    EXPECT_EQ(window->grid()->columnWidth(1), 14 * window->grid()->fontMetrics().horizontalAdvance('0') + 5);
    EXPECT_TRUE(window->grid()->isColumnHidden(103));  // CZ
    EXPECT_EQ(window->model()->headerData(103, Qt::Horizontal, Qt::DisplayRole).toString(), "CZ");
    EXPECT_NE(dynamic_cast<QComboBox*>(window->control_widget("CBOAUT")), nullptr);
    EXPECT_NE(dynamic_cast<QPlainTextEdit*>(window->control_widget("txtNotas")), nullptr);
    EXPECT_EQ(window->model()->data(cell(3, 1), Qt::DisplayRole).toString(), "Ventas");
    EXPECT_EQ(window->model()->data(cell(6, 2), Qt::DisplayRole).toString(), "0.00");
    // Numbers right, text left; the merged, wrapped title spans its four columns.
    EXPECT_TRUE(window->model()->data(cell(6, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_TRUE(window->model()->data(cell(3, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);
    EXPECT_EQ(window->grid()->columnSpan(0, 0), 4);
    EXPECT_TRUE(window->model()->data(cell(1, 1), SheetModel::WrapRole).toBool());
    EXPECT_FALSE(window->model()->data(cell(3, 1), SheetModel::WrapRole).toBool());
}

TEST_F(WindowTest, the_window_opens_inside_the_available_screen_area) {
    // The offscreen screen is 800 x 600, smaller than the window's design size.
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << area.width() << "x" << area.height() << " holds " << window->frameGeometry().width() << "x"
        << window->frameGeometry().height();
    EXPECT_GE(window->width(), window->fontMetrics().averageCharWidth() * 80);
}

TEST_F(WindowTest, cells_paint_their_fill_and_border_lines) {
    ASSERT_NE(window, nullptr);
    QAbstractItemModel* m = window->model();
    EXPECT_EQ(m->data(cell(3, 2), Qt::BackgroundRole).value<QBrush>().color(), QColor(0xFF, 0xFF, 0xCC));
    EXPECT_FALSE(m->data(cell(6, 2), Qt::BackgroundRole).isValid());
    EXPECT_EQ(m->data(cell(6, 2), SheetModel::BordersRole).toInt(), kBorderAll);
    EXPECT_EQ(m->data(cell(3, 3), SheetModel::BordersRole).toInt(), 0);

    // What the grid really paints: the fill inside B4, dark lines on its right edge and on the
    // edge it shares with A4 (drawn once, by A4), and no line on the unstyled D4.
    go(8, 5);  // the current cell away from the cells looked at
    window->grid()->viewport()->repaint();
    const QImage shot = window->grid()->viewport()->grab().toImage();
    const QRect a4 = window->grid()->visualRect(cell(4, 1));
    const QRect b4 = window->grid()->visualRect(cell(4, 2));
    const QRect d4 = window->grid()->visualRect(cell(4, 4));
    ASSERT_TRUE(shot.rect().contains(a4) && shot.rect().contains(b4) && shot.rect().contains(d4));
    const int y = b4.center().y();
    auto dark = [&](int x) { return shot.pixelColor(x, y).lightness() < 64; };
    EXPECT_EQ(shot.pixelColor(b4.center()), QColor(0xFF, 0xFF, 0xCC));
    EXPECT_TRUE(dark(b4.right()));
    EXPECT_TRUE(dark(a4.right()));
    EXPECT_FALSE(dark(b4.left()));
    EXPECT_FALSE(dark(d4.left()));
    EXPECT_FALSE(dark(d4.right()));
}

TEST_F(WindowTest, typing_into_an_unlocked_cell_updates_the_total_and_moves_down) {
    ASSERT_NE(window, nullptr);
    go(3, 2);
    type("1,234.5");
    EXPECT_EQ(at("B3"), Variant(1234.5));
    EXPECT_EQ(window->model()->data(cell(6, 2), Qt::DisplayRole).toString(), "1,234.50");
    EXPECT_EQ(changes(), std::vector<std::string>{"Anexo 1!$B$3=1,234.50"});
    EXPECT_EQ(window->grid()->currentIndex(), cell(4, 2));  // Enter moved down
    EXPECT_EQ(engine.app->active_cell().row(), 4);          // and macros see it
    go(3, 2);
    type("9");  // typing replaces what the cell held
    EXPECT_EQ(at("B3"), Variant(9.0));
    EXPECT_EQ(changes().size(), 2u);
}

// Values typed faster than the window takes them, every key waiting before the first is
// taken, end each in its own cell: Enter ends an entry before the keys behind it are taken.
TEST_F(WindowTest, values_typed_ahead_land_each_in_its_own_cell) {
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    go(3, 2);
    korvel::testing::QuickTypist typist(*window);
    typist.type("1\n22\n333\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return typist.done(); }));
    QCoreApplication::processEvents();
    const auto shown = [&](int row) { return window->model()->data(cell(row, 2), Qt::DisplayRole).toString().toStdString(); };
    EXPECT_EQ(shown(3), "1.00");
    EXPECT_EQ(shown(4), "22.00");
    EXPECT_EQ(shown(5), "333.00");
    EXPECT_EQ(shown(6), "356.00");
    EXPECT_EQ(window->grid()->currentIndex(), cell(6, 2));
    EXPECT_EQ(typist.lost, 0);
}

TEST_F(WindowTest, the_grid_follows_sheets_the_program_adds_and_hides) {
    ASSERT_NE(window, nullptr);
    book->unprotect();
    book->add_sheet("Carta").set_tab_color_index(46);
    book->sheet("Anexo 1").range("A3").set_value(Variant("Compras"));  // written by the program
    window->sync();
    ASSERT_EQ(window->tabs()->count(), 2);
    EXPECT_FALSE(window->tabs()->tabIcon(1).isNull());  // the tab colour
    EXPECT_EQ(window->model()->data(cell(3, 1), Qt::DisplayRole).toString(), "Compras");
    window->tabs()->setCurrentIndex(1);
    EXPECT_EQ(&window->model()->sheet(), book->find_sheet("Carta"));
    EXPECT_EQ(&book->active_sheet(), book->find_sheet("Carta"));
    // Ctrl+PgUp and Ctrl+PgDn from the grid step through the sheets and stop at either end.
    struct Caso { Qt::Key tecla; const char* hoja; };
    for (const Caso& c : {Caso{Qt::Key_PageUp, "Anexo 1"}, Caso{Qt::Key_PageUp, "Anexo 1"},
                          Caso{Qt::Key_PageDown, "Carta"}, Caso{Qt::Key_PageDown, "Carta"}}) {
        QTest::keyClick(window->grid(), c.tecla, Qt::ControlModifier);
        EXPECT_EQ(&book->active_sheet(), book->find_sheet(c.hoja)) << c.hoja;
    }
}

TEST_F(WindowTest, typing_into_a_locked_cell_is_refused_with_a_status_message) {
    ASSERT_NE(window, nullptr);
    go(6, 2);
    QTest::keyClick(window->grid(), '5');
    EXPECT_EQ(window->grid()->findChild<QLineEdit*>(), nullptr);
    EXPECT_TRUE(window->statusBar()->currentMessage().contains("protegida"));
    EXPECT_TRUE(book->sheet(1).range("B6").has_formula());
}

TEST_F(WindowTest, the_cell_editor_line_shows_the_reference_and_the_cell_as_typed) {
    ASSERT_NE(window, nullptr);
    go(3, 2);
    type("300.456");
    go(3, 2);
    // The grid shows the value through its format; the line shows what the cell holds.
    EXPECT_EQ(window->model()->data(cell(3, 2), Qt::DisplayRole).toString(), "300.46");
    EXPECT_EQ(window->reference_box()->text(), "B3");
    EXPECT_EQ(window->formula_bar()->text(), "300.456");
    EXPECT_FALSE(window->formula_bar()->isReadOnly());
    // A text that would read as a number shows as it must be typed to stay text, and an
    // edit committed unchanged leaves it text.
    go(5, 2);
    type("'0012");
    ASSERT_EQ(at("B5"), Variant("0012"));
    go(5, 2);
    EXPECT_EQ(window->formula_bar()->text(), "'0012");
    QTest::keyClick(window->grid(), Qt::Key_F2);
    auto* editor = window->grid()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "'0012");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor commits once back in the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(at("B5"), Variant("0012"));
    go(6, 2);
    EXPECT_EQ(window->reference_box()->text(), "B6");
    EXPECT_EQ(window->formula_bar()->text(), "=SUM(B3:B5)");
    EXPECT_TRUE(window->formula_bar()->isReadOnly());  // locked on a protected sheet
}

TEST_F(WindowTest, the_cell_editor_line_commits_as_typing_into_the_grid_does) {
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QLineEdit* line = window->formula_bar();
    go(4, 2);
    line->setFocus();
    QTest::keyClicks(line, "2.5");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(at("B4"), Variant(2.5));
    EXPECT_EQ(window->model()->data(cell(6, 2), Qt::DisplayRole).toString(), "2.50");  // recalculated
    EXPECT_EQ(changes(), std::vector<std::string>{"Anexo 1!$B$4=2.50"});               // the change marks ran
    EXPECT_EQ(at("CZ5"), Variant("*"));
    EXPECT_EQ(window->grid()->currentIndex(), cell(5, 2));  // Enter moved down
    EXPECT_TRUE(window->grid()->hasFocus());

    // Escape gives up what was typed; leaving the line for another cell commits it.
    go(3, 2);
    line->setFocus();
    QTest::keyClicks(line, "77");
    QTest::keyClick(line, Qt::Key_Escape);
    EXPECT_TRUE(at("B3").is_empty());
    EXPECT_EQ(line->text(), "");
    line->setFocus();
    QTest::keyClicks(line, "=B4*2");
    window->grid()->setFocus();
    EXPECT_EQ(at("B3"), Variant(5.0));
    go(5, 2);
    EXPECT_EQ(changes().size(), 2u);

    // Undo takes back the line's edit like any other.
    QTest::keyClick(window->grid(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(at("B3").is_empty());
}

// Both ways a window goes without the user while the editor line holds typing: the engine
// quits the application, or the program ends and its windows with it.
TEST_F(WindowTest, a_window_taken_away_while_the_line_holds_typing_goes_cleanly) {
    for (const char* way : {"the engine quits", "the program ends"}) {
        SCOPED_TRACE(way);
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        go(3, 2);
        window->formula_bar()->setFocus();
        QTest::keyClicks(window->formula_bar(), "12");
        ASSERT_TRUE(window->formula_bar()->hasFocus());
        QPointer<WorkbookWindow> watch(window);
        if (way == std::string("the program ends")) {
            windows.reset();
        } else {
            engine.end();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(at("B3").is_empty());  // nothing was committed on the way out
        if (!windows) break;
        // Again with a fresh application showing the same workbook file.
        engine.app = Application::create();
        engine.app->set_visible(true);
        book = engine.app->workbooks().open(dir / "Dictamen.xls");
        window = windows->window_of(*engine.app);
    }
}

TEST_F(WindowTest, the_cell_editor_line_refuses_a_locked_cell_as_the_grid_does) {
    ASSERT_NE(window, nullptr);
    go(6, 2);
    QLineEdit* line = window->formula_bar();
    line->setFocus();
    QTest::keyClick(line, '5');
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(line->text(), "=SUM(B3:B5)");
    EXPECT_TRUE(window->statusBar()->currentMessage().contains("protegida"));
    EXPECT_EQ(book->sheet(1).range("B6").formula(), "=SUM(B3:B5)");
    EXPECT_TRUE(changes().empty());
}

TEST_F(WindowTest, a_long_text_runs_on_over_the_empty_cells_to_its_right) {
    ASSERT_NE(window, nullptr);
    const std::string label = "OBLIGADO POR NUMERO DE TRABAJADORES (ART. 32-A FRACC. I C.F.F.)";
    Worksheet& ws = book->sheet(1);
    ws.range("A15").set_value(Variant(label));  // B15 and on are empty
    ws.range("A17").set_value(Variant(label));
    ws.range("B17").set_value(Variant(5.0));  // a filled neighbour cuts the text
    window->sync();
    go(2, 6);  // the current cell away from the cells looked at
    window->grid()->viewport()->repaint();
    const QImage shot = window->grid()->viewport()->grab().toImage();
    // Dark pixels inside a rectangle of the grid, its edges left out.
    auto inked = [&](QRect r) {
        r.adjust(1, 1, -2, -2);
        int dark = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y) dark += shot.pixelColor(x, y).lightness() < 128;
        return dark;
    };
    auto at_cell = [&](int row, int col) { return window->grid()->visualRect(cell(row, col)); };
    ASSERT_GT(inked(at_cell(15, 1)), 0);
    EXPECT_GT(inked(at_cell(15, 2)), 0);  // the text goes on over B15
    EXPECT_GT(inked(at_cell(15, 3)), 0);  // and C15
    // It stops at the filled B17: nothing in C17, nor left of the number in B17.
    EXPECT_EQ(inked(at_cell(17, 3)), 0);
    const QRect b17 = at_cell(17, 2);
    EXPECT_EQ(inked(QRect(b17.left(), b17.top(), b17.width() / 2, b17.height())), 0);
}

TEST_F(WindowTest, the_keyboard_chooses_in_a_combo_box) {
    ASSERT_NE(window, nullptr);
    auto* combo = dynamic_cast<QComboBox*>(window->control_widget("cboaut"));
    ASSERT_NE(combo, nullptr);
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    Control& control = *book->sheet(1).control("cboaut");
    EXPECT_EQ(control.list_index(), 1);
    EXPECT_EQ(control.text(), "2 - Despacho");
}

// The keyboard as a spreadsheet user works it, keys going to whatever has the focus: the
// window opens with the keyboard in the grid; Tab, Shift+Tab and Esc always leave a box, a
// box takes keys only while its focus frame shows, and F4 or Alt+Down on the cell under a box
// opens its list. After each road, what is typed lands in the highlighted cell.
TEST_F(WindowTest, the_keyboard_goes_between_the_grid_and_the_boxes_as_in_a_spreadsheet) {
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(add_letter_sheet_and_activate());
    EXPECT_EQ(keyboard(), window->grid()) << "the window opens with the keyboard in the grid";
    ASSERT_FALSE(window->focus_frame()->isVisible());

    const Control& chosen = *book->sheet(1).control("cboaut");
    // A click on a box gives it the keyboard (a combo box's list, opened by the click, is
    // closed again with Esc), and its frame shows. The boxes are made anew with their sheet.
    const auto click_box = [&](const char* name) {
        QWidget* box = window->control_widget(name);
        ASSERT_NE(box, nullptr);
        // The click lands on what is under the pointer (a text box's text area).
        const QPoint middle = box->rect().center();
        QWidget* under = box->childAt(middle) ? box->childAt(middle) : box;
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(box, middle));
        if (QApplication::activePopupWidget()) press(Qt::Key_Escape);

        ASSERT_EQ(keyboard(), box);
        EXPECT_TRUE(window->focus_frame()->isVisible()) << "a box with the keyboard shows its frame";
        EXPECT_TRUE(window->focus_frame()->geometry().contains(box->geometry()));
    };
    const auto click_line = [&] {
        QTest::mouseClick(window->formula_bar(), Qt::LeftButton);
        ASSERT_EQ(keyboard(), window->formula_bar());
    };
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    const Qt::KeyboardModifiers none{}, shift{Qt::ShiftModifier}, ctrl{Qt::ControlModifier}, alt{Qt::AltModifier};
    struct Road {
        const char* name;
        std::function<void()> start;  // after a click on B4
        Keys keys;
        const char* focus;     // who has the keyboard afterwards
        const char* box_text;  // what the combo box shows afterwards; nullptr: as before
    };
    // From B4 down to B8, where the combo box stands, and back.
    const Keys to_b8(4, {Qt::Key_Down, none}), back_to_b4(4, {Qt::Key_Up, none});
    // The keys of `a`, then those of `b`, then those of `c`.
    const auto then = [](Keys a, const Keys& b, const Keys& c) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    const Road roads[] = {
        {"Shift+Tab from the cell editor line", click_line, {{Qt::Key_Backtab, shift}}, "grdHoja", nullptr},
        {"the page keys after Shift+Tab from the cell editor line", click_line,
         {{Qt::Key_Backtab, shift}, {Qt::Key_Down, none}, {Qt::Key_Up, none}, {Qt::Key_PageDown, ctrl},
          {Qt::Key_PageUp, ctrl}},
         "grdHoja", nullptr},
        {"Tab from the last box", [&] { click_box("txtNotas"); }, {{Qt::Key_Tab, none}}, "grdHoja", nullptr},
        {"Ctrl+Tab from the last box", [&] { click_box("txtNotas"); }, {{Qt::Key_Tab, ctrl}}, "grdHoja", nullptr},
        {"Shift+Tab from the first box", [&] { click_box("cboaut"); }, {{Qt::Key_Backtab, shift}}, "grdHoja", nullptr},
        {"Tab from the first box", [&] { click_box("cboaut"); }, {{Qt::Key_Tab, none}}, "txtNotas", nullptr},
        {"Esc in a box", [&] { click_box("cboaut"); }, {{Qt::Key_Escape, none}}, "grdHoja", nullptr},
        {"keys a box does not use", [&] { click_box("cboaut"); },
         {{Qt::Key_Left, none}, {Qt::Key_Right, none}, {Qt::Key_Return, none}}, "cboaut", nullptr},
        {"Ctrl+PgDn in a box, then Ctrl+PgUp", [&] { click_box("cboaut"); },
         {{Qt::Key_PageDown, ctrl}, {Qt::Key_PageUp, ctrl}}, "grdHoja", nullptr},
        {"Alt+Down on the boxed cell, the list closed with Esc", [] {},
         then(to_b8, {{Qt::Key_Down, alt}, {Qt::Key_Escape, none}}, back_to_b4),
         "grdHoja", nullptr},
        {"F4 on the boxed cell, an entry chosen", [] {},
         then(to_b8, {{Qt::Key_F4, none}, {Qt::Key_2, none}, {Qt::Key_Return, none}}, back_to_b4),
         "grdHoja", "2 - Despacho"},
    };
    int typed = 0;
    const auto walk = [&](const Road& r) {
        // Each road starts on the first sheet with B4 clicked, whatever the road before left.
        if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
        QTest::mouseClick(window->tabs(), Qt::LeftButton, {}, window->tabs()->tabRect(0).center());
        QTest::mouseClick(window->grid()->viewport(), Qt::LeftButton, {}, window->grid()->visualRect(cell(4, 2)).center());
        ASSERT_EQ(keyboard(), window->grid());
        const std::string box_before = chosen.text();
        ASSERT_NO_FATAL_FAILURE(r.start());
        for (const auto& [key, mods] : r.keys) ASSERT_NO_FATAL_FAILURE(press(key, mods));
        ASSERT_NE(keyboard(), nullptr);
        EXPECT_EQ(keyboard()->objectName().toStdString(), r.focus);
        const std::string box_after = r.box_text ? r.box_text : box_before;
        EXPECT_EQ(chosen.text(), box_after) << "the box changed under the keyboard";
        EXPECT_EQ(&window->model()->sheet(), &book->sheet(1));
        EXPECT_EQ(window->grid()->currentIndex(), cell(4, 2)) << "the highlighted cell moved";
        const bool in_box = std::string(r.focus) != "grdHoja";
        EXPECT_EQ(window->focus_frame()->isVisible(), in_box) << "the frame shows where the keys go";
        if (in_box) {
            ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Escape));
            ASSERT_EQ(keyboard(), window->grid());
        }
        const Variant b3 = at("B3"), b5 = at("B5");
        ++typed;
        ASSERT_NO_FATAL_FAILURE(type_and_enter(QString::number(typed)));
        EXPECT_EQ(at("B4"), Variant(double(typed))) << "typed into the highlighted cell";
        EXPECT_EQ(at("B3"), b3);
        EXPECT_EQ(at("B5"), b5);
        EXPECT_EQ(chosen.text(), box_after);
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        walk(r);
    }
}

// A report opened again while its window is open: the window comes to the front.
TEST_F(WindowTest, an_open_workbook_is_brought_to_the_front_by_its_file_name) {
    ASSERT_NE(window, nullptr);
    QWidget otra;
    otra.show();
    otra.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&otra));
    EXPECT_FALSE(Application::bring_to_front("Otro.xls"));
    EXPECT_TRUE(Application::bring_to_front("DICTAMEN.XLS"));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::activeWindow(), window);
}

// Enter steps down the same column without scrolling sideways, also when the cell is wider than
// what the grid shows of it.
TEST_F(WindowTest, enter_steps_down_without_scrolling_the_labels_out_of_sight) {
    ASSERT_NE(window, nullptr);
    window->show();
    auto* grid = window->grid();
    window->resize(grid->columnViewportPosition(1) + grid->columnWidth(1) / 2 + grid->verticalHeader()->width() + 40,
                   window->height());
    QApplication::processEvents();
    go(3, 2);
    grid->horizontalScrollBar()->setValue(0);
    type("5");
    EXPECT_EQ(grid->currentIndex(), cell(4, 2));
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0) << "column A stays in sight";
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->currentIndex(), cell(5, 2));
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
}

// A sheet whose active cell lies far to the right opens again (its tab chosen anew) at its first
// column, where its captions stand; the active cell is still the one it had.
TEST_F(WindowTest, a_sheet_shown_again_opens_at_its_first_column) {
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_NO_FATAL_FAILURE(add_letter_sheet_and_activate());
    for (int c = 2; c <= 12; ++c) book->sheet(1).set_column_width(c, 60);
    window->tabs()->setCurrentIndex(1);
    window->tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    auto* grid = window->grid();
    ASSERT_GT(grid->horizontalScrollBar()->maximum(), 0) << "the columns are wider than the grid";
    go(3, 12);
    ASSERT_GT(grid->horizontalScrollBar()->value(), 0);
    window->tabs()->setCurrentIndex(1);
    window->tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(grid->currentIndex(), cell(3, 12));
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0) << "column A in sight";
}

// A padded item shows without its blanks and hidden code; choosing it chooses the whole item.
TEST_F(WindowTest, a_combo_item_shows_without_its_padded_code) {
    ASSERT_NE(window, nullptr);
    auto* combo = dynamic_cast<QComboBox*>(window->control_widget("cboaut"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(3), "Acapulco");
    EXPECT_EQ(combo->itemText(1), "2 - Despacho");
    combo->setCurrentIndex(3);
    emit combo->activated(3);
    EXPECT_EQ(book->sheet(1).control("cboaut")->text(), "Acapulco" + std::string(30, ' ') + "|01");
}

TEST_F(WindowTest, a_multi_line_text_box_takes_long_free_text) {
    ASSERT_NE(window, nullptr);
    auto* notes = dynamic_cast<QPlainTextEdit*>(window->control_widget("txtNotas"));
    ASSERT_NE(notes, nullptr);
    QTest::keyClicks(notes, "Primera");
    QTest::keyClick(notes, Qt::Key_Return);
    QTest::keyClicks(notes, "segunda");
    EXPECT_EQ(book->sheet(1).control("txtNotas")->text(), "Primera\nsegunda");
    EXPECT_FALSE(book->saved());
}

// A character the Windows-1252 text files cannot hold is refused at the text box, named in a
// message: the box and its control keep the text they held.
TEST_F(WindowTest, a_text_box_refuses_characters_outside_windows_1252_naming_them) {
    ASSERT_NE(window, nullptr);
    auto* notes = dynamic_cast<QPlainTextEdit*>(window->control_widget("txtNotas"));
    ASSERT_NE(notes, nullptr);
    QTest::keyClicks(notes, "Texto");
    notes->insertPlainText(QString::fromUtf8(" año €"));  // what Windows-1252 holds passes
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "Los caracteres «Ł», «Ω», «漢», «✓» no caben");
        notes->insertPlainText(QString::fromUtf8(" ŁΩ漢 ✓"));  // as a paste of them
    }
    EXPECT_EQ(book->sheet(1).control("txtNotas")->text(), "Texto año €");
    EXPECT_EQ(notes->toPlainText().toStdString(), "Texto año €");
    EXPECT_NE(window->statusBar()->currentMessage().toStdString().find("«Ł»"), std::string::npos);
}

TEST_F(WindowTest, a_tab_separated_block_from_the_clipboard_pastes_at_the_current_cell) {
    ASSERT_NE(window, nullptr);
    QGuiApplication::clipboard()->setText("5\n6\n");
    go(4, 2);
    QTest::keyClick(window->grid(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(at("B4"), Variant(5.0));
    EXPECT_EQ(at("B5"), Variant(6.0));
    EXPECT_EQ(window->model()->data(cell(6, 2), Qt::DisplayRole).toString(), "11.00");
    QTest::keyClick(window->grid(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(at("B4").is_empty());
}

TEST_F(WindowTest, ctrl_s_saves_the_workbook_and_says_so_in_the_status_bar) {
    ASSERT_NE(window, nullptr);
    go(3, 2);
    type("6");
    ASSERT_FALSE(book->saved());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->grid(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(book->saved());
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Libro guardado en " + QString::fromStdString((dir / "Dictamen.xls").string()));
    // The next edit takes the message away: it no longer describes the file.
    go(4, 2);
    type("7");
    EXPECT_EQ(window->statusBar()->currentMessage(), "");
}

// Text left in the grid's cell editor, without Enter, belongs to the cell before the window
// saves, closes or shows another sheet; an editor opened and left unchanged changes nothing.
TEST_F(WindowTest, text_left_in_a_cell_editor_is_committed_before_save_close_and_a_sheet_switch) {
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(add_letter_sheet_and_activate());
    // Opens the editor on B3 with a first key and types the rest, leaving it open.
    const auto leave_typed = [&](const QString& text) -> QLineEdit* {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // editors closed before
        go(3, 2);
        window->grid()->setFocus();
        QTest::keyClick(window->grid(), text.at(0).toLatin1());
        auto* editor = window->grid()->viewport()->findChild<QLineEdit*>();
        if (!editor) return nullptr;
        QTest::keyClicks(editor, text.mid(1));
        return editor;
    };
    const auto saved_b3 = [&] {
        // Read from a copy: the shown workbook holds its lock.
        std::filesystem::copy_file(dir / "Dictamen.xls", dir / "Leido.xls",
                                   std::filesystem::copy_options::overwrite_existing);
        auto reader = Application::create();
        const Variant v = reader->workbooks().open(dir / "Leido.xls")->sheet(1).range("B3").value();
        reader->quit();
        return v;
    };
    struct Way {
        const char* name;
        std::function<void(QLineEdit*)> act;
        double expected;
    };
    const Way saves[] = {
        {"Ctrl+S", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier); }, 41},
        {"Archivo > Guardar",
         [&](QLineEdit*) {
             for (QAction* a : window->findChildren<QAction*>())
                 if (a->text() == "&Guardar") a->trigger();
         },
         42},
    };
    for (const Way& w : saves) {
        SCOPED_TRACE(w.name);
        QLineEdit* editor = leave_typed(QString::number(w.expected));
        ASSERT_NE(editor, nullptr);
        w.act(editor);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(at("B3"), Variant(w.expected));
        EXPECT_TRUE(book->saved());
        EXPECT_EQ(saved_b3(), Variant(w.expected));
        EXPECT_EQ(window->grid()->viewport()->findChild<QLineEdit*>(), nullptr) << "the editor is closed";
    }

    // Another sheet's tab: the text stays on the sheet it was typed on.
    ASSERT_NE(leave_typed("43"), nullptr);
    QTest::mouseClick(window->tabs(), Qt::LeftButton, {}, window->tabs()->tabRect(1).center());
    ASSERT_EQ(&window->model()->sheet(), book->find_sheet("Carta"));
    EXPECT_EQ(at("B3"), Variant(43.0));
    window->tabs()->setCurrentIndex(0);

    // Ctrl+W with the editor open asks about the changes; Cancel keeps the window and the text.
    window->save();
    ASSERT_TRUE(book->saved());
    QLineEdit* editor = leave_typed("44");
    ASSERT_NE(editor, nullptr);
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbCancel, "Dictamen.xls");
        QTest::keyClick(editor, Qt::Key_W, Qt::ControlModifier);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(at("B3"), Variant(44.0));

    // An editor opened and left as the cell was makes no change to ask about.
    window->save();
    go(3, 2);
    QTest::keyClick(window->grid(), Qt::Key_F2);
    ASSERT_NE(window->grid()->viewport()->findChild<QLineEdit*>(), nullptr);
    QPointer<WorkbookWindow> watch(window);
    window->close();  // a question here would find no scripted answer and fail the test
    EXPECT_EQ(engine.before_close, 1);
}

TEST_F(WindowTest, closing_the_window_raises_before_close_and_the_engine_quits_inside_it) {
    ASSERT_NE(window, nullptr);
    QPointer<WorkbookWindow> watch(window);
    go(3, 2);
    type("8");
    test_support::ScriptedInteraction user;
    user.answer_message(vbNo, "Dictamen.xls");
    window->close();
    EXPECT_EQ(engine.before_close, 1);
    EXPECT_FALSE(engine.app);
    QCoreApplication::processEvents();  // no second question about the same changes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(WindowTest, leaving_the_workbook_asks_before_the_quit_loses_its_changes) {
    ASSERT_NE(window, nullptr);
    go(3, 2);
    type("8");
    test_support::ScriptedInteraction user;
    user.answer_message(vbYes, "Dictamen.xls");
    engine.app->workbooks().add();  // the report is deactivated and the engine quits
    EXPECT_EQ(engine.deactivate, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(book->saved());
    auto reader = Application::create();
    EXPECT_EQ(reader->workbooks().open(dir / "Dictamen.xls")->sheet(1).range("B3").value(), Variant(8.0));
    reader->quit();
}

TEST_F(WindowTest, a_large_sheet_scrolls_through_the_model_without_a_widget_per_cell) {
    ASSERT_NE(window, nullptr);
    test::Engine big;
    big.app->set_visible(true);
    auto wb = big.app->workbooks().add();
    Block block(2000, 100);
    for (int32_t r = 0; r < 2000; ++r)
        for (int32_t c = 0; c < 100; ++c) block.at(r, c) = Variant(double(r * 100 + c));
    wb->sheet(1).range("A1").resize(2000, 100).set_values(block);
    WorkbookWindow* w = windows->window_of(*big.app);
    ASSERT_NE(w, nullptr);
    w->sync();
    EXPECT_GE(w->model()->rowCount(), 2000);
    w->grid()->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->model()->data(w->model()->index(1999, 99), Qt::DisplayRole).toString(), "199999");
    EXPECT_LT(w->grid()->viewport()->children().size(), 10);
}

}  // namespace
}  // namespace korvel::xl::window
