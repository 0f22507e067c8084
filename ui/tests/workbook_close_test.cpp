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
#include <functional>
#include <string>

#include "common/catalogue.h"
#include "common/register.h"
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

constexpr const char* kPregunta = "¿Desea guardar los cambios efectuados en 'CIE.xls'?";

xl::window::WorkbookWindow* libro_abierto() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmLibro" && w->isVisible()) return dynamic_cast<xl::window::WorkbookWindow*>(w);
    return nullptr;
}

void dispara(QWidget& w, const char* accion) {
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == accion) return a->trigger();
    ADD_FAILURE() << "no action " << accion;
}

// The roads by which a person closes the window; `editor` holds the typing.
struct Camino {
    const char* nombre;
    std::function<void(ProgramaKorvel&, xl::window::WorkbookWindow&, QLineEdit* editor)> cierra;
    bool sale;  // the program's exit: its own question comes first
};

const Camino kCaminos[] = {
    {"Ctrl+F4", [](auto&, auto&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_F4, Qt::ControlModifier); }, false},
    {"Ctrl+W", [](auto&, auto&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_W, Qt::ControlModifier); }, false},
    {"Archivo > Cerrar", [](auto&, auto& w, QLineEdit*) { dispara(w, "&Cerrar"); }, false},
    // The window system's close button: a close request delivered to the window.
    {"close button", [](auto&, auto& w, QLineEdit*) { w.windowHandle()->close(); }, false},
    {"Salir of the main window",
     [](ProgramaKorvel& k, auto&, QLineEdit*) {
         QTest::mouseClick(k.ventana().findChild<QPushButton*>("picComandos_3"), Qt::LeftButton);
     },
     true},
    // The window system's close button of the main window.
    {"close button of the main window", [](ProgramaKorvel& k, auto&, QLineEdit*) { k.ventana().windowHandle()->close(); },
     true},
};

struct Respuesta {
    const char* nombre;
    int16_t codigo;
};
const Respuesta kRespuestas[] = {{"Sí", vbYes}, {"No", vbNo}, {"Cancelar", vbCancel}};

TEST(CierreDelLibro, TextLeftInACellEditorIsAskedAboutOnceOnEveryRoadAndTheAnswerHolds) {
    Escena e;
    e.instala();
    // A saved 2008 report, CIE.
    const std::string carpeta = e.ruta() + "Bases08/";
    const std::string libro = carpeta + "CIE.xls";
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "CIE", "2008", common::ItemTipoDic("E", 1)), 1);
    {
        workbook::clsExcelN m;
        m.hand_over = false;
        ASSERT_TRUE(m.pfLlenaAnexoN(libro, 1)) << e.archivo("Korvel.Log");
    }
    for (const auto& app : xl::Application::instances()) app->quit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const auto guardado = [&](const std::string& hoja, int fila, int col) {
        auto lector = xl::Application::create();
        const Variant v = lector->workbooks().open(libro)->sheet(hoja).cells(fila, col).value();
        lector->quit();
        return v;
    };
    int n = 0;
    for (const Camino& camino : kCaminos)
        for (const Respuesta& r : kRespuestas) {
            SCOPED_TRACE(std::string(camino.nombre) + ", " + r.nombre);
            const std::string tecleado = std::to_string(4100 + ++n);
            // The program started afresh for each row: a confirmed exit ends it.
            ProgramaKorvel k(Escena::compilados().string());
            test_support::ScriptedInteraction usuario;  // answers in place of the program's own boxes
            ASSERT_TRUE(k.arranca());
            int terminado = 0;
            k.ventana().al_terminar = [&] { ++terminado; };
            // "3. Modificar un Dictamen": CIE chosen in the chooser opens in its window.
            usuario.when_shown("FrmAbrir", [](HostedWindow& h) {
                auto* lista = static_cast<QtHostedWindow&>(h).widget()->findChild<QListWidget*>("lstDictamen");
                ASSERT_TRUE(lista);
                const auto lineas = lista->findItems("CIE", Qt::MatchContains);
                ASSERT_EQ(lineas.size(), 1);
                QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(lineas[0]).center());
            });
            QTest::mouseClick(k.ventana().findChild<QLabel*>("lblMenu_2"), Qt::LeftButton);
            xl::window::WorkbookWindow* w = libro_abierto();
            ASSERT_TRUE(w) << e.archivo("Korvel.Log");
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));

            // The first input cell of the first annex sheet; typed into, Enter not pressed.
            QTabBar* tabs = w->tabs();
            int tab = 0;
            while (tab < tabs->count() && tabs->tabText(tab) != "1") ++tab;
            ASSERT_LT(tab, tabs->count());
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
            int fila = 0, col = 0;
            for (int f = 1; f <= 60 && !fila; ++f)
                for (int c = 3; c <= 6 && !fila; ++c)
                    if (w->controller().editable(f, c)) fila = f, col = c;
            ASSERT_GT(fila, 0);
            const std::string hoja = tabs->tabText(tab).toStdString();
            auto* grid = w->grid();
            const QModelIndex celda = grid->model()->index(fila - 1, col - 1);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(celda).center());
            QTest::keyClick(grid, tecleado[0]);
            auto* editor = grid->viewport()->findChild<QLineEdit*>();
            ASSERT_TRUE(editor);
            QTest::keyClicks(editor, QString::fromStdString(tecleado.substr(1)));

            const size_t antes = usuario.boxes().size();
            if (camino.sale) usuario.answer_message(vbYes, "¿ Desea salir de KORVEL ?");
            usuario.answer_message(r.codigo, kPregunta);
            QPointer<xl::window::WorkbookWindow> ventana(w);
            camino.cierra(k, *w, editor);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            const auto preguntas = std::count_if(usuario.boxes().begin() + static_cast<long>(antes), usuario.boxes().end(),
                                                 [](const auto& b) { return b.prompt == kPregunta; });
            EXPECT_EQ(preguntas, 1) << "the question comes exactly once";
            EXPECT_EQ(usuario.pending(), 0u);
            if (camino.sale) {
                EXPECT_EQ(terminado, r.codigo == vbCancel ? 0 : 1) << "the program ends";
            }
            const Variant en_archivo = guardado(hoja, fila, col);
            if (r.codigo == vbCancel) {
                ASSERT_TRUE(ventana && ventana->isVisible()) << "Cancelar keeps the window";
                EXPECT_EQ(text::cstr(ventana->controller().workbook()->sheet(hoja).cells(fila, col).value()), tecleado)
                    << "and the text in its cell";
                EXPECT_NE(text::cstr(en_archivo), tecleado) << "nothing saved";
                // Closed without saving, for the next road.
                usuario.answer_message(vbNo, kPregunta);
                ventana->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            } else if (r.codigo == vbYes) {
                EXPECT_EQ(text::cstr(en_archivo), tecleado) << "Sí saves what the editor held";
            } else {
                EXPECT_NE(text::cstr(en_archivo), tecleado) << "No saves nothing";
            }
            EXPECT_FALSE(libro_abierto()) << "the window is closed";
        }
    EXPECT_EQ(n, 18);
}

}  // namespace
}  // namespace korvel::ui
