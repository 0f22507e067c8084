#include "package/window/qt/qt_printer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include "platform/text/vb_error.h"

namespace korvel::package {

ImpresoraQt::ImpresoraQt(const std::string& pdf) : pdf_(pdf) {}

ImpresoraQt::~ImpresoraQt() {
    if (painter_ && painter_->isActive()) painter_->end();
}

void ImpresoraQt::abre() {
    if (painter_) return;
    // The printer is set up at the first print: a program that prints nothing never asks the
    // system for it.
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        if (!pdf_.empty()) {
            printer_->setOutputFormat(QPrinter::PdfFormat);
            printer_->setOutputFileName(QString::fromStdString(pdf_));
        }
    }
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) throw VbError(482, "Printer error");
}

void ImpresoraQt::Fuente(const std::string& nombre) { fuente_ = nombre; }
void ImpresoraQt::Tamano(double puntos) { puntos_ = puntos; }
void ImpresoraQt::Negrita(bool activa) { negrita_ = activa; }

void ImpresoraQt::Imprime(const std::string& texto, bool sigue) {
    abre();
    QFont f(QString::fromStdString(fuente_));
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(puntos_);
    f.setBold(negrita_);
    painter_->setFont(f);
    const QFontMetricsF m(f, printer_.get());
    const QRectF pagina = printer_->pageLayout().paintRectPixels(printer_->resolution());
    if (x_ == 0 && y_ + m.height() > pagina.height()) {
        printer_->newPage();
        y_ = 0;
    }
    const QString t = QString::fromStdString(texto);
    painter_->drawText(QPointF(x_, y_ + m.ascent()), t);
    if (sigue) {
        x_ += m.horizontalAdvance(t);
    } else {
        x_ = 0;
        y_ += m.height();
    }
}

void ImpresoraQt::Termina() {
    abre();
    if (!painter_->end()) throw VbError(482, "Printer error");
    painter_.reset();
    x_ = y_ = 0;
}

}  // namespace korvel::package
