// Pardel: removes the outdated shared data classes library, then shows its window until the
// user accepts. It takes no command line.
#include <QApplication>

#include "cleanup/component_cleanup.h"
#include "cleanup/window/frm_presentacion.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvel::cleanup::frmPresentacion ventana(korvel::cleanup::fnCarpetaPropia());
    ventana.Form_Load();
    ventana.show();
    return app.exec();
}
