// The Korvel program. The main window and its dialogs grow here; for now it prepares the
// program folder, installs the user-interaction and workbook windows, and opens a window that
// says which parts of the system are in place.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include "cleanup/limpieza.h"
#include "common/globals.h"
#include "data/macros.h"
#include "data/primer_inicio.h"
#include "platform/text/vb_error.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/visor/frm_reporte.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvel::gsRutaInstalacion = korvel::default_program_folder();
    korvel::gsTitulo = "Korvel";
    // An installed copy of the clean-up program is removed at every start; whether it was
    // there, or could be removed, is not examined.
    korvel::cleanup::BorraPardel(korvel::gsRutaInstalacion);
    try {
        korvel::data::prepare_program_folder(QCoreApplication::applicationDirPath().toStdString(),
                                             korvel::gsRutaInstalacion);
    } catch (const korvel::VbError& e) {
        QMessageBox::critical(nullptr, "Korvel",
                              QString::fromStdString("No se pudo preparar la carpeta del programa " +
                                                     korvel::gsRutaInstalacion + ":\n" + e.description()));
        return 1;
    }
    korvel::data::register_template_macros();
    korvel::ui::QtInteraction interaction(nullptr, korvel::gsTitulo);
    korvel::xl::window::WorkbookWindows workbook_windows;
    korvel::ui::VisorReportesQt report_viewer;
    korvel::validation::VisorScope report_viewer_scope(&report_viewer);

    QMainWindow window;
    window.setWindowTitle("Korvel");
    auto* label = new QLabel(QString::fromStdString(
        "Korvel: preparación del dictamen fiscal.\n\n"
        "Carpeta del programa: " + korvel::gsRutaInstalacion + "\n\n"
        "En construcción: la ventana principal y sus comandos."));
    label->setMargin(24);
    window.setCentralWidget(label);
    window.resize(640, 240);
    window.show();
    return app.exec();
}
