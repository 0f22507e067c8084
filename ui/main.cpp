// The Korvel program: the main window runs the start-up and then offers the report commands.
#include <QApplication>

#include "common/globals.h"
#include "data/macros.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/visor/frm_reporte.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvel::data::register_template_macros();
    korvel::ui::QtInteraction interaction(nullptr, korvel::gsTitulo);
    korvel::xl::window::WorkbookWindows workbook_windows;
    korvel::ui::VisorReportesQt report_viewer;
    korvel::validation::VisorScope report_viewer_scope(&report_viewer);

    auto servicios = korvel::ui::ServiciosInicio::del_programa(QCoreApplication::applicationDirPath().toStdString());
    korvel::ui::frmPrincipal ventana(std::move(servicios), korvel::ui::EntradasSubsistemas{});
    interaction.set_progress(&ventana.progreso());
    if (!ventana.arranca()) return 1;
    ventana.show();
    return app.exec();
}
