/*
 * Builds a dialog that shows a report file's text read-only and unwrapped in the system
 * fixed-width font, with a Cerrar button that closes it. VisorReportesQt opens one such parentless
 * dialog per call and marks it for deletion when closed.
 */
#include "ui/visor/frm_reporte.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/interaction/pantalla.h"

namespace korvel::ui {

FrmReporte::FrmReporte(const std::filesystem::path& archivo, QWidget* parent) : QDialog(parent) {
    setObjectName("FrmReporte");
    setWindowTitle(QString::fromStdString(archivo.filename().string()));
    txt_ = new QPlainTextEdit(this);
    txt_->setObjectName("txtReporte");
    txt_->setReadOnly(true);
    txt_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    try {
        txt_->setPlainText(QString::fromStdString(validation::LeeReporte(archivo)));
    } catch (const std::exception& e) {
        txt_->setPlainText(QString::fromStdString(e.what()));
    }
    auto* cerrar = new QPushButton("Cerrar", this);
    cerrar->setObjectName("cmdCerrar");
    connect(cerrar, &QPushButton::clicked, this, &QDialog::close);
    auto* capa = new QVBoxLayout(this);
    capa->addWidget(txt_);
    capa->addWidget(cerrar, 0, Qt::AlignRight);
    // Room for the widest report line (about 130 characters) and 30 lines.
    const QFontMetrics m(txt_->font());
    // The width fits 130 zeros plus 40 pixels of margin; the height fits 30 line heights, the
    // button's height and 40 pixels.
    resize(m.horizontalAdvance(QString(130, '0')) + 40, m.lineSpacing() * 30 + cerrar->sizeHint().height() + 40);
    mantiene_en_pantalla(*this);
}

void VisorReportesQt::Muestra(const std::filesystem::path& archivo) {
    auto* w = new FrmReporte(archivo);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace korvel::ui
