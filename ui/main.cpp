// The Korvel program: the main window runs the start-up and then offers the report commands.
#include <QApplication>

#include "common/catalogue.h"
#include "data/macros.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"
#include "ui/visor/frm_reporte.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program speaks Spanish: Qt's own buttons, dialogs and menus too.
    korvel::ui::load_qt_spanish(app);
    korvel::data::register_template_macros();
    korvel::ui::QtInteraction interaction(nullptr, korvel::common::kTituloAplicacion);
    korvel::xl::window::WorkbookWindows workbook_windows;
    korvel::ui::VisorReportesQt report_viewer;
    korvel::validation::VisorScope report_viewer_scope(&report_viewer);

    korvel::ui::Programa programa;
    korvel::ui::frmPrincipal ventana(programa.inicio(QCoreApplication::applicationDirPath().toStdString()),
                                     programa.entradas());
    programa.pon_ventana(ventana);
    interaction.set_progress(&ventana.progreso());
    if (!ventana.arranca()) return 1;
    ventana.show();
    return app.exec();
}
