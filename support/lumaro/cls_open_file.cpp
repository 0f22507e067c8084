#include "support/lumaro/cls_open_file.h"

#include <QApplication>
#include <QPointer>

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
    ventana()->set_Tag(QString::fromStdString(fnRutaAplicacion() + kDocumentoAnexo));
    ventana()->show();
    ventana()->raise();
}

}  // namespace korvel::lumaro
