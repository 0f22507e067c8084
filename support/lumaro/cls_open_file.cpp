#include "support/lumaro/cls_open_file.h"

#include <QApplication>
#include <QPointer>

#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "support/lumaro/frm_muestra_archivo.h"

namespace korvel::lumaro {
namespace {

// The library's one window; null until shown and again once the user has closed it.
QPointer<frmMuestraArchivo>& ventana() {
    static QPointer<frmMuestraArchivo> v;
    return v;
}

}  // namespace

int16_t clsOpenFile::Ruta() {
    pfMuestraArchivo();
    return 0;
}

void clsOpenFile::pfMuestraArchivo() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!ventana()) ventana() = new frmMuestraArchivo();
    // Found without regard to case ("MANUAL/ANEXO_6_....PDF"), as every file of the program is.
    const std::string documento = common::path_in(common::fnRutaAplicacion(), kDocumentoAnexo);
    ventana()->set_Tag(QString::fromStdString(documento));
    ventana()->show();
    ventana()->raise();
}

}  // namespace korvel::lumaro
