// A report's workbook window closed with text still in a cell's editor, through the program
// itself and its real widgets: every road a person closes it by, each answer to the question.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "common/register.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

using prueba::Escena;

constexpr const char* kQuestion = "¿Desea guardar los cambios efectuados en 'CIE.xls'?";

xl::window::WorkbookWindow* shown_workbook_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmLibro" && w->isVisible()) return dynamic_cast<xl::window::WorkbookWindow*>(w);
    return nullptr;
}

void front(QWidget& w) {
    w.raise();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

void trigger_action(QWidget& w, const char* action) {
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == action) return a->trigger();
    ADD_FAILURE() << "no action " << action;
}

// "3. Modificar un Dictamen": report CIE, chosen in the chooser with a click, opens in its
// window, which is returned (nullptr when none shows).
xl::window::WorkbookWindow* opens_cie(ProgramaKorvel& k, test_support::ScriptedInteraction& user) {
    user.when_shown("FrmAbrir", [](HostedWindow& h) {
        auto* list = static_cast<QtHostedWindow&>(h).widget()->findChild<QListWidget*>("lstDictamen");
        ASSERT_TRUE(list);
        const auto lines = list->findItems("CIE", Qt::MatchContains);
        ASSERT_EQ(lines.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(lines[0]).center());
    });
    QTest::mouseClick(k.ventana().findChild<QLabel*>("lblMenu_2"), Qt::LeftButton);
    return shown_workbook_window();
}

// The roads by which a person closes the window; `editor` holds the typing.
struct Road {
    const char* name;
    std::function<void(ProgramaKorvel&, xl::window::WorkbookWindow&, QLineEdit* editor)> close;
    bool exits;  // the program's exit: its own question comes first
};

const Road kRoads[] = {
    {"Ctrl+F4", [](auto&, auto&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_F4, Qt::ControlModifier); }, false},
    {"Ctrl+W", [](auto&, auto&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_W, Qt::ControlModifier); }, false},
    {"Archivo > Cerrar", [](auto&, auto& w, QLineEdit*) { trigger_action(w, "&Cerrar"); }, false},
    // The window system's close button: a close request delivered to the window.
    {"close button", [](auto&, auto& w, QLineEdit*) { w.windowHandle()->close(); }, false},
    // A click on the main window brings it to the front first.
    {"Salir of the main window",
     [](ProgramaKorvel& k, auto&, QLineEdit*) {
         front(k.ventana());
         QTest::mouseClick(k.ventana().findChild<QPushButton*>("picComandos_3"), Qt::LeftButton);
     },
     true},
    // The window system's close button of the main window.
    {"close button of the main window",
     [](ProgramaKorvel& k, auto&, QLineEdit*) {
         front(k.ventana());
         k.ventana().windowHandle()->close();
     },
     true},
};

// Answers as the scripted user does, and notes the window each question about saving was
// asked over: the program's boxes open over the active window.
struct WhereAsked final : MessageBoxes {
    explicit WhereAsked(MessageBoxes& user) : user(user) {}
    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        if (prompt == kQuestion) over.push_back(QApplication::activeWindow());
        return user.show(prompt, style, title);
    }
    MessageBoxes& user;
    std::vector<QWidget*> over;
};

struct Answer {
    const char* name;
    int16_t code;
};
const Answer kAnswers[] = {{"Sí", vbYes}, {"No", vbNo}, {"Cancelar", vbCancel}};

TEST(WorkbookClose, TextLeftInACellEditorIsAskedAboutOnceOnEveryRoadAndTheAnswerHolds) {
    Escena e;
    e.instala();
    // A saved 2008 report, CIE.
    const std::string book = e.reporte_guardado("CIE");
    ASSERT_FALSE(HasFailure());

    const auto saved_value = [&](const std::string& sheet, int row, int col) {
        // Read from a copy: after Cancelar the shown workbook still holds its lock.
        const std::filesystem::path copy = std::filesystem::path(book).parent_path() / "Leido.xls";
        std::filesystem::copy_file(book, copy, std::filesystem::copy_options::overwrite_existing);
        auto reader = xl::Application::create();
        const Variant v = reader->workbooks().open(copy)->sheet(sheet).cells(row, col).value();
        reader->quit();
        return v;
    };
    int n = 0;
    for (const Road& road : kRoads)
        for (const Answer& r : kAnswers) {
            SCOPED_TRACE(std::string(road.name) + ", " + r.name);
            const std::string typed = std::to_string(4100 + ++n);
            // The program started afresh for each row: a confirmed exit ends it.
            ProgramaKorvel k(Escena::compilados().string());
            test_support::ScriptedInteraction user;  // answers in place of the program's own boxes
            WhereAsked where(user);
            InteractionScope boxes({&where, &user, &user, &user, &user, &user, ""});
            ASSERT_TRUE(k.arranca());
            int ended = 0;
            k.ventana().al_terminar = [&] { ++ended; };
            xl::window::WorkbookWindow* w = opens_cie(k, user);
            ASSERT_TRUE(w) << e.archivo("Korvel.Log");
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));

            // The first input cell of the first annex sheet; typed into, Enter not pressed.
            QTabBar* tabs = w->tabs();
            int tab = 0;
            while (tab < tabs->count() && tabs->tabText(tab) != "1") ++tab;
            ASSERT_LT(tab, tabs->count());
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
            int row = 0, col = 0;
            for (int f = 1; f <= 60 && !row; ++f)
                for (int c = 3; c <= 6 && !row; ++c)
                    if (w->controller().editable(f, c)) row = f, col = c;
            ASSERT_GT(row, 0);
            const std::string sheet = tabs->tabText(tab).toStdString();
            auto* grid = w->grid();
            const QModelIndex cell = grid->model()->index(row - 1, col - 1);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
            QTest::keyClick(grid, typed[0]);
            auto* editor = grid->viewport()->findChild<QLineEdit*>();
            ASSERT_TRUE(editor);
            QTest::keyClicks(editor, QString::fromStdString(typed.substr(1)));

            const size_t before = user.boxes().size();
            if (road.exits) user.answer_message(vbYes, "¿ Desea salir de KORVEL ?");
            user.answer_message(r.code, kQuestion);
            QPointer<xl::window::WorkbookWindow> window(w);
            road.close(k, *w, editor);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            const auto questions = std::count_if(user.boxes().begin() + static_cast<long>(before), user.boxes().end(),
                                                 [](const auto& b) { return b.prompt == kQuestion; });
            EXPECT_EQ(questions, 1) << "the question comes exactly once";
            EXPECT_EQ(where.over, std::vector<QWidget*>{w}) << "asked over the workbook it names";
            EXPECT_EQ(user.pending(), 0u);
            if (road.exits) {
                EXPECT_EQ(ended, r.code == vbCancel ? 0 : 1) << "the program ends";
            }
            const Variant in_file = saved_value(sheet, row, col);
            if (r.code == vbCancel) {
                ASSERT_TRUE(window && window->isVisible()) << "Cancelar keeps the window";
                EXPECT_EQ(text::cstr(window->controller().workbook()->sheet(sheet).cells(row, col).value()), typed)
                    << "and the text in its cell";
                EXPECT_NE(text::cstr(in_file), typed) << "nothing saved";
                // Closed without saving, for the next road.
                user.answer_message(vbNo, kQuestion);
                window->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            } else if (r.code == vbYes) {
                EXPECT_EQ(text::cstr(in_file), typed) << "Sí saves what the editor held";
            } else {
                EXPECT_NE(text::cstr(in_file), typed) << "No saves nothing";
            }
            EXPECT_FALSE(shown_workbook_window()) << "the window is closed";
        }
    EXPECT_EQ(n, 18);
}

// People typed on a person sheet and then discarded: after "No" to the save question, on every
// road that asks it, the master database holds the people as the saved workbook shows them, and
// so does a package made afterwards.
TEST(WorkbookClose, NoToTheQuestionLeavesThePeopleAsTheSavedWorkbookShowsThem) {
    Escena e;
    e.instala();
    const std::string folder = e.ruta() + "Bases08/";
    const std::string book = folder + "CIE.xls";
    ASSERT_EQ(common::ValidaRegNuevo(folder, "CIE", "2008", common::ItemTipoDic("E", 1)), 1);
    {
        workbook::clsExcelN m;
        m.hand_over = false;
        ASSERT_TRUE(m.pfLlenaAnexoN(book, 1)) << e.archivo("Korvel.Log");
    }
    for (const auto& app : xl::Application::instances()) app->quit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::string master = e.ruta() + "Master08.mdb";
    // Representante, 2008: the RFC in C10, the name in C11, the postal code in C19, the street in C20.
    constexpr int kRfc = 10, kNombre = 11, kCodigo = 19, kCalle = 20;
    const auto held = [&](const char* column) {
        common::BaseAbierta m(master, {.read_only = true});
        const Variant key[] = {Variant(std::string("ROLM7001019K5"))};
        auto rs = m->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = 'R'",
                                    db::RecordsetType::Snapshot, key);
        return rs.eof() ? std::string("(none)") : rs[column].text_or_empty();
    };
    const auto saved_text = [&](const std::string& sheet, int row) {
        auto reader = xl::Application::create();
        const std::string t = reader->workbooks().open(book)->sheet(sheet).cells(row, 3).text();
        reader->quit();
        return t;
    };

    int n = 0;
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        const std::string street = "CALZADA " + std::to_string(++n);
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        ASSERT_TRUE(k.arranca());
        // The program's end is noted, not carried out: QCoreApplication::exit would end every
        // event loop this test process starts later, the message boxes' of the next tests too.
        int ended = 0;
        k.ventana().al_terminar = [&] { ++ended; };
        xl::window::WorkbookWindow* w = opens_cie(k, user);
        ASSERT_TRUE(w) << e.archivo("Korvel.Log");
        front(*w);
        QTabBar* tabs = w->tabs();
        const auto show = [&](const char* sheet) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == sheet) QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            ASSERT_EQ(tabs->tabText(tabs->currentIndex()), sheet);
        };
        auto* grid = w->grid();
        QLineEdit* editor = nullptr;
        const auto type = [&](int row, const std::string& text, bool enter = true) {
            const QModelIndex cell = grid->model()->index(row - 1, 2);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
            QTest::keyClick(grid, text[0]);
            editor = grid->viewport()->findChild<QLineEdit*>();
            ASSERT_TRUE(editor);
            QTest::keyClicks(editor, QString::fromStdString(text.substr(1)));
            if (enter) QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        if (n == 1) {
            // The people as the first road's workbook is saved: the taxpayer, whom every package
            // needs, and the representative's RFC and name.
            ASSERT_NO_FATAL_FAILURE(show("Contribuyente"));
            ASSERT_NO_FATAL_FAILURE(type(kRfc, "AAA010101AAA"));
            ASSERT_NO_FATAL_FAILURE(type(kNombre, "CIE SA"));
            ASSERT_NO_FATAL_FAILURE(show("Representante"));
            ASSERT_NO_FATAL_FAILURE(type(kRfc, "ROLM7001019K5"));
            ASSERT_NO_FATAL_FAILURE(type(kNombre, "MARIA LOPEZ"));
            QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
            QCoreApplication::processEvents();
            ASSERT_EQ(held("PER_NOM"), "MARIA LOPEZ");
        }
        ASSERT_NO_FATAL_FAILURE(show("Representante"));
        ASSERT_NO_FATAL_FAILURE(type(kCodigo, "64000"));
        ASSERT_NO_FATAL_FAILURE(type(kCalle, street, false));  // still in its editor
        ASSERT_EQ(held("PER_COD"), "64000") << "the entry reached the master database";

        if (road.exits) user.answer_message(vbYes, "¿ Desea salir de KORVEL ?");
        user.answer_message(vbNo, kQuestion);
        road.close(k, *w, editor);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(shown_workbook_window()) << "the window is closed";
        EXPECT_EQ(user.pending(), 0u);
        EXPECT_EQ(ended, road.exits ? 1 : 0);

        // The saved workbook, the master database and the package agree.
        EXPECT_EQ(saved_text("Representante", kRfc), "ROLM7001019K5");
        EXPECT_EQ(saved_text("Representante", kCodigo), "");
        EXPECT_EQ(saved_text("Representante", kCalle), "");
        EXPECT_EQ(held("PER_NOM"), "MARIA LOPEZ");
        EXPECT_EQ(held("PER_COD"), "") << "discarded";
        EXPECT_EQ(held("PER_DOM"), "") << "discarded";
    }
    EXPECT_EQ(n, 6);

    // A package made afterwards takes the people the saved workbook names, as the master holds them.
    {
        common::BaseAbierta m(master, {.read_only = true});
        auto rs = m->open_recordset("SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'CIE'", db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        common::gsIdDictamen = rs.field(0).text_or_empty();
    }
    common::gsEjercicio = "2008";
    common::gsRutaPlano = e.ruta() + "PLANO/";
    std::filesystem::create_directories(common::gsRutaPlano);
    test_support::ScriptedInteraction user;
    package::clsGeneraDic dic;
    ASSERT_TRUE(dic.fnAbreExcel(book));
    ASSERT_TRUE(dic.SalvaEmpresa());
    ASSERT_TRUE(dic.SalvaDeMaster(common::gsRutaPlano, true)) << e.archivo("Korvel.Log");
    dic.fnCierraExcel(book);
    const auto lines = package::fnLineasPlano(package::binary_files::lee_archivo(common::gsRutaPlano + "Persona.txt"));
    bool found = false;
    for (const auto& l : lines) {
        const auto fields = package::fnCamposPlano(l);
        if (fields.empty() || fields[0] != "ROLM7001019K5") continue;
        found = true;
        common::BaseAbierta m(master, {.read_only = true});
        const auto columns = m->table_fields("PERSONA");
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
            if (columns[i].name == "PER_COD" || columns[i].name == "PER_DOM")
                EXPECT_EQ(fields[i], "") << columns[i].name;
            if (columns[i].name == "PER_NOM") EXPECT_EQ(fields[i], "MARIA LOPEZ");
        }
    }
    EXPECT_TRUE(found) << "the representative in Persona.txt";
}

}  // namespace
}  // namespace korvel::ui
