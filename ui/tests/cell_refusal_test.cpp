// A value that a person sheet refuses, typed into the report's workbook window as a person
// types it: the program's own message box says so once, at the cell, and is answered through
// its button; the keyboard is back in the grid afterwards, so the next value typed lands whole
// in the next cell; and the sheet, the master database and the package's Persona.txt agree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "data/layout.h"
#include "package/tests/test_report.h"
#include "platform/components/components.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

// A person at the screen who reads each message box the program shows and presses its
// button `answer`.
class Reader {
public:
    Reader() {
        clock_.setInterval(5);
        QObject::connect(&clock_, &QTimer::timeout, [this] { look(); });
        clock_.start();
    }
    std::vector<std::string> read;  // the boxes' texts, in order
    QString answer = "Aceptar";

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last_) return;
        last_ = box;
        read.push_back(box->text().toStdString());
        QTimer::singleShot(0, [this, box = QPointer<QMessageBox>(box)] {
            if (!box) return;
            for (QAbstractButton* b : box->buttons())
                if (QString(b->text()).remove('&') == answer) return QTest::mouseClick(b, Qt::LeftButton);
            ADD_FAILURE() << "no " << answer.toStdString() << " on " << box->text().toStdString();
            box->reject();
        });
    }
    QTimer clock_;
    QPointer<QMessageBox> last_;
};

// A refused entry: on a report of `year` and `type`, the Representante's `field` first takes
// `kept` (stored), then `refused`, whose box must say `why`; then `next` is typed into the
// next field below (the RFC aside, holding an older value) without touching the mouse. The refused entry is ended by
// Enter, or by Ctrl+S (Guardar) with the cell's editor still open when `saved`.
struct Refusal {
    const char* name;
    int year;
    int type;
    const char* field;
    const char* kept;
    const char* stored;  // `kept` as the master database holds it
    const char* refused;
    const char* why;
    const char* next;
    bool saved = false;
};

const Refusal kRefusals[] = {
    {"nationality_2006_type_2", 2006, 2, "PER_RES", "NACIONAL", "N", "SI",
     "\"SI\" no es una nacionalidad: escriba NACIONAL o EXTRANJERA", "MARIA LOPEZ"},
    {"nationality_2007", 2007, 1, "PER_RES", "EXTRANJERA", "S", "N", "\"N\" no es una nacionalidad",
     "ROLM700101MNLDPR04"},
    {"nationality_2008", 2008, 1, "PER_RES", "NACIONAL", "N", "abc", "\"abc\" no es una nacionalidad",
     "ROLM700101MNLDPR04"},
    {"too_long_2006_type_2", 2006, 2, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "8183450000"},
    {"too_long_2008", 2008, 1, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "CALLE 2"},
    {"too_long_2008_saved", 2008, 1, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "CALLE 2", true},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CellRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CellRefusal, is_told_once_at_its_cell_and_the_next_typing_lands_in_the_next_cell) {
    const Refusal& c = GetParam();
    prueba::app();
    testing::ReportePrueba report(c.year, c.type);
    // The sheets store what is typed through the report data object.
    register_component("Tessar.clsExcel", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    const data::TemplateLayout& L = data::template_layout(c.year, c.type);
    const int col = L.value_column();
    const auto row_of = [&](const std::string& key) {
        for (const auto& r : L.representante)
            if (r.key == key) return r.row;
        ADD_FAILURE() << "no " << key;
        return 1;
    };
    const int row = row_of(c.field);
    int next_row = 0;
    std::string next_field;
    for (const auto& r : L.representante)
        if (r.row > row && r.key != "PER_RFC" && (!next_row || r.row < next_row)) next_row = r.row, next_field = r.key;
    ASSERT_GT(next_row, 0);

    {
        // The workbook as a new report's is built: its program folder in place, its boxes listed.
        workbook::clsExcelN builder;
        builder.hand_over = false;
        ASSERT_TRUE(builder.pfLlenaAnexoN(report.libro, static_cast<int16_t>(c.type))) << report.entorno.log();
    }
    for (const auto& app : xl::Application::instances()) app->quit();

    xl::window::WorkbookWindows windows;
    QtInteraction boxes(nullptr, common::gsTitulo);  // the program's own message boxes
    Reader user;
    workbook::clsExcelN& engine = report.dic.objExcelN();
    ASSERT_EQ(engine.AccesoExcel(report.libro, true), 0);
    xl::window::WorkbookWindow* w = windows.window_of(*engine.ExcApp);
    ASSERT_TRUE(w);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTabBar* tabs = w->tabs();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "Representante") QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    xl::Worksheet& sheet = w->controller().workbook()->sheet("Representante");
    ASSERT_EQ(&w->model()->sheet(), &sheet);

    // Keys go wherever the keyboard is, as a person's do. Once a box is gone, the window system
    // makes the window active again.
    const auto key = [&](auto k, Qt::KeyboardModifiers with = {}) {
        if (!QApplication::activeWindow()) {
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        }
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "nothing has the keyboard";
        QTest::keyClick(focus, k, with);
        QCoreApplication::processEvents();
    };
    const auto type = [&](const std::string& text, bool save = false) {
        for (char ch : text) ASSERT_NO_FATAL_FAILURE(key(ch));
        if (save)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
        else
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    };
    const auto click = [&](int r) {
        const QModelIndex cell = w->model()->index(r - 1, col - 1);
        w->grid()->scrollTo(cell);
        QTest::mouseClick(w->grid()->viewport(), Qt::LeftButton, {}, w->grid()->visualRect(cell).center());
    };
    const auto shown = [&](const std::string& key) { return sheet.cells(row_of(key), col).text(); };

    click(row_of("PER_RFC"));
    ASSERT_NO_FATAL_FAILURE(type("CCC030303CC3"));
    click(row);
    ASSERT_NO_FATAL_FAILURE(type(c.kept));
    click(next_row);
    ASSERT_NO_FATAL_FAILURE(type("ANTERIOR"));  // what the next value replaces
    ASSERT_EQ(user.read, std::vector<std::string>{}) << "a kept value is taken without a word";

    click(row);
    ASSERT_NO_FATAL_FAILURE(type(c.refused, c.saved));
    ASSERT_EQ(user.read.size(), 1u) << "the refusal is told; the boxes: " << ::testing::PrintToString(user.read);
    const std::string cell = std::string(1, static_cast<char>('A' + col - 1)) + std::to_string(row);
    EXPECT_NE(user.read[0].find("Celda " + cell), std::string::npos) << user.read[0];
    EXPECT_NE(user.read[0].find(c.why), std::string::npos) << user.read[0];
    EXPECT_EQ(shown(c.field), c.kept) << "the cell goes back to what is stored";

    // Down to the next field and its value typed, all from the keyboard.
    for (int r = c.saved ? row : row + 1; r < next_row; ++r) ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
    ASSERT_NO_FATAL_FAILURE(type(c.next));
    EXPECT_EQ(user.read.size(), 1u) << "told once: " << user.read.back();
    EXPECT_EQ(shown(next_field), c.next) << "the next value replaces the next cell";
    EXPECT_EQ(shown(c.field), c.kept);

    // The master database and the package's Persona.txt hold what the sheet shows.
    std::vector<std::string> columns;
    std::vector<std::string> held;
    {
        common::BaseAbierta master(report.master(), {.read_only = true});
        for (const auto& f : master->table_fields("PERSONA")) columns.push_back(f.name);
        const Variant rfc[] = {Variant(std::string("CCC030303CC3"))};
        auto rs = master->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = 'R'",
                                         db::RecordsetType::Snapshot, rfc);
        ASSERT_FALSE(rs.eof());
        for (const auto& name : columns) held.push_back(rs.field(name).text_or_empty());
    }
    const auto in_master = [&](const std::string& name) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return held[i];
        ADD_FAILURE() << "no column " << name;
        return std::string();
    };
    EXPECT_EQ(in_master(c.field), c.stored);
    EXPECT_EQ(in_master(next_field), c.next);
    ASSERT_TRUE(report.dic.SalvaDeMaster(common::gsRutaPlano, true));
    const auto people = testing::ReportePrueba::registros("Persona.txt");
    ASSERT_EQ(people.size(), 3u);
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == c.field || columns[i] == next_field) {
            EXPECT_EQ(people[2].at(i), held[i]) << columns[i] << " in Persona.txt";
        }
    // Closed without saving: the sheets' entries are in the master database already.
    user.answer = "No";
    engine.CierraExcel();
    for (int i = 0; i < 200 && user.read.size() < 2; ++i) QTest::qWait(10);
    ASSERT_EQ(user.read.size(), 2u) << "the save question";
    EXPECT_EQ(user.read[1], "¿Desea guardar los cambios efectuados en 'ACME.xls'?");
}

INSTANTIATE_TEST_SUITE_P(Entries, CellRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvel::ui
