#include "package/window/qt/qt_printer.h"

#include <filesystem>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "common/globals.h"
#include "common/program_names.h"

#include "platform/text/vb_error.h"

namespace korvel::package {

bool hay_impresora() { return !QPrinterInfo::defaultPrinter().isNull(); }

bool al_papel(const std::string& pdf, const std::function<bool()>& hay) { return pdf.empty() && hay(); }

std::string nombre_de_pdf(const std::string& trabajo) {
    // The report's name comes from the user: no separator nor control character may take the
    // file out of Salida or give it a name that cannot be made.
    std::string nombre;
    for (const char c : trabajo)
        if (c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 32) nombre += c;
    if (nombre.empty() || nombre == "." || nombre == "..") nombre = "Korvel";
    return nombre + ".pdf";
}

std::string elige_salida(QPrinter& printer, const std::string& trabajo, const std::string& pdf,
                         const std::function<bool()>& hay) {
    printer.setDocName(QString::fromStdString(trabajo));
    std::string salida = pdf;
    if (salida.empty() && !al_papel(pdf, hay)) {
        const std::string carpeta = common::program_folder(common::kCarpetaSalida);
        std::error_code ec;
        std::filesystem::create_directories(carpeta, ec);  // a failure shows when the file opens
        salida = carpeta + nombre_de_pdf(trabajo);
    }
    if (!salida.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(salida));
    }
    return salida;
}

ImpresoraQt::ImpresoraQt(const std::string& pdf, std::function<bool()> hay) : pdf_(pdf), hay_(std::move(hay)) {}

ImpresoraQt::~ImpresoraQt() {
    if (painter_ && painter_->isActive()) painter_->end();
}

void ImpresoraQt::Documento(const std::string& nombre) { documento_ = nombre; }

void ImpresoraQt::abre() {
    if (painter_) return;
    // The printer is set up at each document's first print: a program that prints nothing
    // never asks the system for it, and each document finds its own output.
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    destino_ = elige_salida(*printer_, documento_, pdf_, hay_);
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) {
        painter_.reset();
        throw VbError(482, "Printer error");
    }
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
    const bool hecho = painter_->end();
    painter_.reset();
    x_ = y_ = 0;
    if (!hecho) throw VbError(482, "Printer error");
}

}  // namespace korvel::package
