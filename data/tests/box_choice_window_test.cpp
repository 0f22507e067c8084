// A choice made in a selection box of a template, through the workbook window's own widgets,
// lands in the cell that the change handler, the validation, the package and the rebuild read;
// on the person sheets it reaches the year's master database with the state counted from 0.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/schema.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/macros.h"
#include "data/sheet_columns.h"
#include "data/tests/data_set.h"
#include "platform/db/database.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/control.h"
#include "platform/xl/window/workbook_window.h"
#include "platform/xl/worksheet.h"
#include "testing/keyboard.h"
#include "testing/qt_application.h"

namespace korvel::data {
namespace {

namespace fs = std::filesystem;

// A report workbook of `year` made from the installation's template, open in the workbook
// window, with the program folder (Contribuyente H4) holding an empty master database.
class BoxChoices : public ::testing::Test {
protected:
    void open(int year, int type) {
        korvel::testing::ensure_qt_application();
        register_template_macros();
        year_ = year;
        master_ = (scratch_.path() / master_file(year)).string();
        common::schema::crea_maestra(master_, year);
        const auto file = test::unpack_template(test::data_set() / templates_file(year), year, type, scratch_.path());
        ASSERT_FALSE(file.empty());
        windows_ = std::make_unique<xl::window::WorkbookWindows>();
        app_->set_visible(true);
        book_ = app_->workbooks().open(file);
        xl::Worksheet& c = book_->sheet("Contribuyente");
        c.unprotect(common::worksheet_password());
        c.cells(4, kColParams).set_value(Variant(scratch_.path().string() + "/"));  // as the engine writes it
        c.protect(common::worksheet_password());
        w_ = windows_->window_of(*app_.app);
        ASSERT_NE(w_, nullptr);
    }
    void TearDown() override {
        windows_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void tab(const std::string& sheet) {
        QTabBar* tabs = w_->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i).toStdString() == sheet)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), sheet);
    }
    // Types into a cell as a person does: a click on it, the text into the formula bar, Enter;
    // the cell then shows `shows` (the text typed when null).
    void type(const std::string& sheet, int row, int col, const std::string& text, const char* shows = nullptr) {
        ASSERT_NO_FATAL_FAILURE(tab(sheet));
        const QModelIndex cell = w_->grid()->model()->index(row - 1, col - 1);
        w_->grid()->scrollTo(cell);
        QTest::mouseClick(w_->grid()->viewport(), Qt::LeftButton, {}, w_->grid()->visualRect(cell).center());
        QLineEdit* bar = w_->formula_bar();
        bar->selectAll();
        QTest::keyClicks(bar, QString::fromStdString(text));
        QTest::keyClick(bar, Qt::Key_Return);
        ASSERT_EQ(cell_text(sheet, row, col), shows ? std::string(shows) : text);
    }
    QComboBox* box(const std::string& sheet, const std::string& name) {
        tab(sheet);
        return qobject_cast<QComboBox*>(w_->control_widget(name));
    }
    // Chooses in a closed box with the keyboard: the first letters of the entry when they hold
    // no blank (a blank opens the list), otherwise Home and Down until the entry shows.
    void choose(const std::string& sheet, const std::string& name, const std::string& wanted) {
        QComboBox* b = box(sheet, name);
        ASSERT_NE(b, nullptr) << name;
        b->setFocus();
        const auto shows = [&] { return b->currentText().startsWith(QString::fromStdString(wanted)); };
        if (wanted.find(' ') == std::string::npos) {
            QTest::keyClicks(b, QString::fromStdString(wanted));
        } else {
            QTest::keyClick(b, Qt::Key_Home);
            for (int i = 0; i < b->count() && !shows(); ++i) QTest::keyClick(b, Qt::Key_Down);
        }
        ASSERT_TRUE(shows()) << name << " shows " << b->currentText().toStdString();
    }
    std::string cell_text(const std::string& sheet, int row, int col) {
        return book_->sheet(sheet).cells(row, col).value().text_or_empty();
    }
    // The row of a key in column F of a data sheet.
    int row_of(const std::string& sheet, const std::string& key) {
        xl::Worksheet& s = book_->sheet(sheet);
        for (int r = 1; r <= 80; ++r)
            if (s.cells(r, kColDataKey).value().text_or_empty() == key) return r;
        return 0;
    }
    // A field of the person of that RFC and kind in the master database, as text ("<null>").
    std::string stored(const std::string& table, const std::string& field, const std::string& rfc,
                       const std::string& kind = "") {
        common::BaseAbierta m(master_, {.read_only = true});
        std::string sql = "SELECT " + field + " FROM " + table + " WHERE PER_RFC = ?";
        std::vector<Variant> keys{Variant(rfc)};
        if (!kind.empty()) {
            sql += " AND PER_TPO = ?";
            keys.emplace_back(kind);
        }
        auto rs = m->open_recordset(sql, db::RecordsetType::Snapshot, keys);
        if (rs.eof()) return "<no row>";
        return rs.field(0).is_null() ? "<null>" : rs.field(0).text_or_empty();
    }

    int year_ = 0;
    test::Scratch scratch_;
    std::string master_;
    test::App app_;
    std::unique_ptr<xl::window::WorkbookWindows> windows_;
    std::shared_ptr<xl::Workbook> book_;
    xl::window::WorkbookWindow* w_ = nullptr;
};

TEST_F(BoxChoices, person_sheet_choices_fill_their_cells_and_reach_the_master_database) {
    ASSERT_NO_FATAL_FAILURE(open(2008, 1));
    struct Choice {
        const char* sheet;
        const char* box;
        const char* typed;     // what the person types into the closed box
        const char* key;       // the row it answers (column F)
        const char* shown;     // the cell's value afterwards
        const char* table;     // where the master database keeps it
        const char* field;
        const char* kept;      // as kept there
    };
    const Choice choices[] = {
        // States are kept as their position counted from 0: the first and the last entries too.
        {"Contribuyente", "cboEstado", "NUEVO", "PER_EDO", "NUEVO LEON", "PERSONA", "PER_EDO", "18"},
        {"Contribuyente", "cboGiro", "3211", "PER_EXT", "3211 - FABRICACION DE ESTRUCTURAS METALICAS", "PERSONA",
         "PER_EXT", "3211 - FABRICACION DE ESTRUCTURAS METALICAS"},
        {"Contador", "cboEstado", "AGUAS", "PER_EDO", "AGUASCALIENTES", "PERSONA", "PER_EDO", "0"},
        {"Representante", "cboEstado", "ZAC", "PER_EDO", "ZACATECAS", "PERSONA", "PER_EDO", "31"},
        {"Representante", "cboEntidad", "NUEVO", "REPR_ENTIDADNOT", "NUEVO LEON", "ADIREPR", "REPR_ENTIDADNOT", "18"},
        {"Representante", "cboNacional", "N", "PER_RES", "NACIONAL", "PERSONA", "PER_RES", "N"},
    };
    const std::pair<const char*, const char*> people[] = {
        {"Contribuyente", "ACM010101AB1"}, {"Contador", "PEGJ7605101P8"}, {"Representante", "ROLM7001019K5"}};
    for (const auto& [sheet, rfc] : people) ASSERT_NO_FATAL_FAILURE(type(sheet, row_of(sheet, "PER_RFC"), 3, rfc));

    for (const Choice& c : choices) {
        SCOPED_TRACE(std::string(c.sheet) + " " + c.box);
        ASSERT_NO_FATAL_FAILURE(choose(c.sheet, c.box, c.typed));
        EXPECT_EQ(cell_text(c.sheet, row_of(c.sheet, c.key), 3), c.shown);
        std::string rfc, kind;
        for (const auto& [sheet, r] : people)
            if (std::string(sheet) == c.sheet) rfc = r;
        if (std::string(c.table) == "PERSONA") kind = std::string(c.sheet) == "Contribuyente" ? "E"
                                                     : std::string(c.sheet) == "Contador"    ? "C"
                                                                                             : "R";
        EXPECT_EQ(stored(c.table, c.field, rfc, kind), c.kept);
        EXPECT_TRUE(book_->sheet(c.sheet).protect_contents()) << "protected again";
    }

    // Saved, the workbook keeps the choices and their cells.
    w_->save();
    const fs::path file = book_->full_name();
    book_->close(false);
    test::App again;
    auto copy = again->workbooks().open(file);
    for (const Choice& c : choices) {
        EXPECT_EQ(copy->sheet(c.sheet).cells(row_of(c.sheet, c.key), 3).value().text_or_empty(), c.shown) << c.box;
        EXPECT_TRUE(copy->sheet(c.sheet).control(c.box)->text().starts_with(c.shown)) << c.box;
    }
}

// Typed instead of chosen, the nationality is read by its name as the box lists it and kept as
// the same letter; another text is refused with a message, and the letter kept stands and
// shows again in its cell.
TEST_F(BoxChoices, a_nationality_typed_in_2008_is_read_as_the_box_reads_it) {
    ASSERT_NO_FATAL_FAILURE(open(2008, 1));
    const int rfc = row_of("Representante", "PER_RFC"), res = row_of("Representante", "PER_RES");
    ASSERT_NO_FATAL_FAILURE(type("Representante", rfc, 3, "ROLM7001019K5"));
    ASSERT_NO_FATAL_FAILURE(type("Representante", res, 3, "extranjera"));
    EXPECT_EQ(stored("PERSONA", "PER_RES", "ROLM7001019K5", "R"), "S");
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "\"SI\" no es una nacionalidad: escriba NACIONAL o EXTRANJERA");
        // The cell shows what is stored again.
        ASSERT_NO_FATAL_FAILURE(type("Representante", res, 3, "SI", "EXTRANJERA"));
    }
    EXPECT_EQ(stored("PERSONA", "PER_RES", "ROLM7001019K5", "R"), "S");
    ASSERT_NO_FATAL_FAILURE(type("Representante", res, 3, "NACIONAL"));
    EXPECT_EQ(stored("PERSONA", "PER_RES", "ROLM7001019K5", "R"), "N");
}

// With the keyboard alone on the 2008 person sheets: the window opens with the keys in the
// grid, Shift+Tab from the cell editor line and the arrow and page keys change no box, and
// from the cell where a box stands, beside the answer, F4 or Alt+Down opens the box's list:
// the entry chosen there fills the answer cell and the keys are back in the grid.
TEST_F(BoxChoices, the_keyboard_alone_chooses_in_every_box_of_the_2008_person_sheets) {
    using korvel::testing::keyboard;
    using korvel::testing::press;
    ASSERT_NO_FATAL_FAILURE(open(2008, 1));
    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w_; }));
    EXPECT_EQ(keyboard(), w_->grid()) << "a new report opens with the keys in the grid";
    const auto click_cell = [&](int row, int col) {
        const QModelIndex cell = w_->grid()->model()->index(row - 1, col - 1);
        w_->grid()->scrollTo(cell);
        QTest::mouseClick(w_->grid()->viewport(), Qt::LeftButton, {}, w_->grid()->visualRect(cell).center());
        ASSERT_EQ(w_->grid()->currentIndex(), cell);
    };

    ASSERT_NO_FATAL_FAILURE(tab("Contribuyente"));
    const int activity = row_of("Contribuyente", "PER_EXT");
    ASSERT_NO_FATAL_FAILURE(click_cell(10, 3));
    QTest::mouseClick(w_->formula_bar(), Qt::LeftButton);
    const Qt::KeyboardModifiers none{};
    for (auto [key, mods] : {std::pair{Qt::Key_Backtab, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                             {Qt::Key_Down, none}, {Qt::Key_Up, none}, {Qt::Key_PageDown, none},
                             {Qt::Key_PageUp, none}, {Qt::Key_Home, none}})
        ASSERT_NO_FATAL_FAILURE(press(key, mods));
    EXPECT_EQ(keyboard(), w_->grid());
    EXPECT_EQ(cell_text("Contribuyente", activity, 3), "") << "the activity changed under the keys";
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_PageDown, Qt::ControlModifier));
    EXPECT_NE(w_->tabs()->tabText(w_->tabs()->currentIndex()), "Contribuyente") << "Ctrl+PgDn goes to the next sheet";
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_PageUp, Qt::ControlModifier));
    EXPECT_EQ(w_->tabs()->tabText(w_->tabs()->currentIndex()), "Contribuyente");
    EXPECT_EQ(cell_text("Contribuyente", activity, 3), "");

    struct Choice {
        const char* sheet;
        const char* box;
        const char* key;    // the row it answers (column F)
        Qt::Key opens;      // F4 or Alt+Down
        const char* typed;  // typed into the open list
        const char* shown;  // the answer cell afterwards
    };
    const Choice choices[] = {
        {"Contribuyente", "cboEstado", "PER_EDO", Qt::Key_F4, "NUEVO", "NUEVO LEON"},
        {"Contribuyente", "cboGiro", "PER_EXT", Qt::Key_Down, "3211", "3211 - FABRICACION DE ESTRUCTURAS METALICAS"},
        {"Contador", "cboEstado", "PER_EDO", Qt::Key_Down, "AGUAS", "AGUASCALIENTES"},
        {"Representante", "cboEstado", "PER_EDO", Qt::Key_F4, "ZAC", "ZACATECAS"},
        {"Representante", "cboEntidad", "REPR_ENTIDADNOT", Qt::Key_F4, "NUEVO", "NUEVO LEON"},
        {"Representante", "cboNacional", "PER_RES", Qt::Key_Down, "EXT", "EXTRANJERA"},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(std::string(c.sheet) + " " + c.box);
        ASSERT_NO_FATAL_FAILURE(tab(c.sheet));
        const int row = row_of(c.sheet, c.key);
        ASSERT_NO_FATAL_FAILURE(click_cell(row, 3));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Right));  // past the hidden columns, to the box's cell
        ASSERT_EQ(w_->grid()->currentIndex().column() + 1, kColBoxes);
        ASSERT_NO_FATAL_FAILURE(press(c.opens, c.opens == Qt::Key_Down ? Qt::AltModifier : Qt::NoModifier));
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the list opens";
        ASSERT_NO_FATAL_FAILURE(korvel::testing::type_keys(c.typed));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
        EXPECT_EQ(cell_text(c.sheet, row, 3), c.shown);
        EXPECT_EQ(keyboard(), w_->grid());
        EXPECT_EQ(w_->grid()->currentIndex().row() + 1, row);
    }
}

// The authority's number (its position from 1) and the local office (code and name) go to the
// answer column of their sheet: Carta up to 2003, Generales from 2004, column C from 2008.
TEST_F(BoxChoices, authority_choices_answer_in_the_column_of_their_year) {
    struct Case {
        int year;
        const char* sheet;
        const char* authority;
        const char* office;
        int col;
        const char* office_text;
    };
    const Case cases[] = {
        {2003, "Carta", "CAR_AUTOCOM", "CAR_ALAF", 2, "34  ADMINISTRACION LOCAL DE AUDITORIA FISCAL DE MONTERREY"},
        {2005, "Generales", "CUA_AUTOCOM", "CUA_ALAF", 2, "34 ADMINISTRACION LOCAL DE AUDITORIA FISCAL DE MONTERREY"},
        {2008, "Generales", "CUA_AUTOCOM", "CUA_ALAF", 3, "34 ADMINISTRACION LOCAL DE AUDITORIA FISCAL DE MONTERREY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(open(c.year, 1));
        QComboBox* aut = box(c.sheet, "cboaut");
        ASSERT_NE(aut, nullptr);
        aut->setFocus();
        QTest::keyClick(aut, Qt::Key_End);  // the third authority, the local audit office
        EXPECT_EQ(cell_text(c.sheet, row_of(c.sheet, c.authority), c.col), "3");
        ASSERT_NO_FATAL_FAILURE(choose(c.sheet, "cbolocales", "ADMINISTRACION LOCAL DE AUDITORIA FISCAL DE MONTERREY"));
        EXPECT_EQ(cell_text(c.sheet, row_of(c.sheet, c.office), c.col), c.office_text);
        // Choosing again replaces the answer; nothing chosen leaves the cell empty.
        QTest::keyClick(aut, Qt::Key_Home);
        EXPECT_EQ(cell_text(c.sheet, row_of(c.sheet, c.authority), c.col), "1");
        EXPECT_TRUE(book_->sheet(c.sheet).protect_contents());
        book_->close(false);
    }
}

}  // namespace
}  // namespace korvel::data
