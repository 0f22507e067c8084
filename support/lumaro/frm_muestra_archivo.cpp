#include "support/lumaro/frm_muestra_archivo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QResizeEvent>
#include <QTimer>

namespace korvel::lumaro {
namespace {

// 13125 by 8205 twips at 15 twips a pixel.
constexpr int kAncho = 875;
constexpr int kAlto = 547;
// The viewer keeps 10 twips (one pixel) free at the right and bottom edges.
constexpr int kMargen = 1;

}  // namespace

frmMuestraArchivo::frmMuestraArchivo() : documento_(new QPdfDocument(this)), WebBrowser_(new QPdfView(this)) {
    setObjectName("frmMuestraArchivo");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(" Apertura de Archivo Anexo 6 RMF 2007 DOF030507"));
    WebBrowser_->setObjectName("WebBrowser");
    WebBrowser_->setPageMode(QPdfView::PageMode::MultiPage);
    WebBrowser_->setDocument(documento_);
    WebBrowser_->move(0, 0);
    resize(kAncho, kAlto);
}

void frmMuestraArchivo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize cliente = event->size();
    QSize tam = WebBrowser_->size();
    if (cliente.width() > 0) tam.setWidth(cliente.width() - kMargen);
    if (cliente.height() > 0) tam.setHeight(cliente.height() - kMargen);
    WebBrowser_->resize(tam);
    // A missing or unreadable file leaves the viewer empty; nothing is reported.
    documento_->load(tag_);
}

void frmMuestraArchivo::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // One Enter key press goes to the window that is active once this one has gone.
    QTimer::singleShot(0, qApp, [] {
        QWidget* destino = QApplication::focusWidget();
        if (!destino) destino = QApplication::activeWindow();
        if (!destino) return;
        QApplication::postEvent(destino, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
        QApplication::postEvent(destino, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
    });
}

}  // namespace korvel::lumaro
