// The Korvel program: the main window runs the start-up and then offers the report commands.
#include <QApplication>

#include "common/globals.h"
#include "data/macros.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/visor/frm_reporte.h"
#include "workbook/cls_excel_n.h"

namespace {

// The subsystems the menu commands hand their work to, as far as the program holds them.
korvel::ui::EntradasSubsistemas entradas() {
    korvel::ui::EntradasSubsistemas e;
    // The rebuild of a report's workbook from its database, by an engine object of its own
    // (the rebuilt workbook stays open for the user when the object goes).
    e.pfLlenaAnexoA = [](const std::string& master, const std::string& carpeta, const std::string& id,
                         const std::string& libro, int tipo, int vista) -> long {
        korvel::clsExcelN motor;
        return motor.pfLlenaAnexoA(master, carpeta, id, libro, static_cast<int16_t>(tipo), static_cast<int16_t>(vista));
    };
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvel::data::register_template_macros();
    korvel::ui::QtInteraction interaction;
    korvel::xl::window::WorkbookWindows workbook_windows;
    korvel::ui::VisorReportesQt report_viewer;
    korvel::validation::VisorScope report_viewer_scope(&report_viewer);

    auto servicios = korvel::ui::ServiciosInicio::del_programa(QCoreApplication::applicationDirPath().toStdString());
    korvel::ui::frmPrincipal ventana(std::move(servicios), entradas());
    interaction.set_progress(&ventana.progreso());
    if (!ventana.arranca()) return 1;
    ventana.show();
    return app.exec();
}
