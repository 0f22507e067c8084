// A template as a user first sees it in the workbook window: inside the screen, the parameter
// cells out of sight, and the captions of the forms read whole.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTabBar>

#include "data/layout.h"
#include "data/sheet_columns.h"
#include "data/tests/data_set.h"
#include "platform/xl/window/workbook_window.h"
#include "testing/qt_application.h"

namespace korvel::data {
namespace {

TEST(TemplateInTheWindow, hides_the_parameter_column_and_shows_the_captions_whole) {
    korvel::testing::ensure_qt_application();
    test::Scratch scratch;
    const auto file = test::unpack_template(test::data_set() / templates_file(2008), 2008, 1, scratch.path());
    ASSERT_FALSE(file.empty());
    {
        xl::window::WorkbookWindows windows;
        test::App app;
        app->set_visible(true);
        app->workbooks().open(file);
        xl::window::WorkbookWindow* w = windows.window_of(*app.app);
        ASSERT_NE(w, nullptr);
        // A workbook of many sheets and controls still opens inside the screen.
        EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()));
        const TemplateLayout& L = template_layout(2008, 1);
        const struct {
            const char* sheet;
            const std::vector<DataRow>& rows;
        } forms[] = {{"Contribuyente", L.contribuyente}, {"Generales", L.generales}, {"Carta", L.carta}};
        for (const auto& f : forms) {
            for (int i = 0; i < w->tabs()->count(); ++i)
                if (w->tabs()->tabText(i) == f.sheet) w->tabs()->setCurrentIndex(i);
            ASSERT_EQ(w->tabs()->tabText(w->tabs()->currentIndex()), f.sheet);
            for (int col = kColDataType; col <= kColParams; ++col)
                EXPECT_TRUE(w->grid()->isColumnHidden(col - 1)) << f.sheet << " column " << col;
            const QFontMetrics fm = w->grid()->fontMetrics();
            for (const auto& r : f.rows)
                EXPECT_GE(w->grid()->columnWidth(0), fm.horizontalAdvance(QString::fromStdString(r.label)))
                    << f.sheet << ": " << r.label;
        }
        // The free-text box of Notas and its list of notes stand apart.
        for (int i = 0; i < w->tabs()->count(); ++i)
            if (w->tabs()->tabText(i) == "Notas") w->tabs()->setCurrentIndex(i);
        QWidget* texto = w->control_widget("txtNotas");
        QWidget* lista = w->control_widget("ListBoxNotasIA");
        ASSERT_TRUE(texto && lista);
        EXPECT_FALSE(texto->geometry().intersects(lista->geometry()))
            << "text box " << texto->geometry().right() << ", list from " << lista->geometry().left();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace korvel::data
