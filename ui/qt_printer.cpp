/*
 * Prints the report forms through Qt. Each ImpresoraQt serves one job: the constructor chooses
 * between the printer and a PDF, starts painting and scales the painter so that all positions are
 * in twips. imprime draws text in runs broken at tabs, keeps the pen position in x_/y_, and
 * returns to the margin at each line end. termina ends the job; the destructor calls it as well.
 */
#include "ui/qt_printer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include "package/window/qt/qt_printer.h"

namespace korvel::ui {
namespace {

class ImpresoraQt final : public Impresora {
public:
    ImpresoraQt(const std::string& trabajo, const std::string& pdf, const std::function<bool()>& hay)
        : printer_(QPrinter::HighResolution) {
        // elige_salida returns the PDF path, or "" when output goes to the printer; al_papel
        // relies on that.
        pdf_ = package::elige_salida(printer_, trabajo, pdf, hay);
        painter_.begin(&printer_);
        // Logical units are twips.
        const double escala = printer_.resolution() / 1440.0;
        // At 1200 dpi the scale is 1200/1440 ≈ 0.833, so 1440 twips draw as 1200 device pixels,
        // which is one inch.
        painter_.scale(escala, escala);
        fuente_ = QFont("Times New Roman");
        fuente_.setPointSizeF(10);
        aplica();
    }
    ~ImpresoraQt() override { termina(); }
    bool al_papel() const override { return pdf_.empty(); }

    void fuente(const std::string& nombre, double puntos, bool negrita) override {
        fuente_.setFamily(QString::fromStdString(nombre));
        fuente_.setPointSizeF(puntos);
        fuente_.setBold(negrita);
        aplica();
    }
    void negrita(bool si) override {
        fuente_.setBold(si);
        aplica();
    }
    void tamano(double puntos) override {
        fuente_.setPointSizeF(puntos);
        aplica();
    }
    void posicion(long x, long y) override {
        // Sets the left margin as well as the pen, so later line ends return to this x. A negative
        // y keeps the current line.
        x_ = margen_ = x;
        if (y >= 0) y_ = y;
    }
    long x() const override { return x_; }
    void imprime(const std::string& texto, bool fin_de_linea) override {
        // Once the job has ended, or if painting never began, nothing is drawn.
        if (!painter_.isActive()) return;
        const QFontMetricsF fm(fuente_, painter_.device());
        // Font metrics come in device pixels; k converts them to twips. At 600 dpi, k = 2.4.
        const double k = 1440.0 / painter_.device()->logicalDpiY();
        const double tab = fm.averageCharWidth() * 8 * k;
        QString trozo;
        const auto suelta = [&] {
            if (trozo.isEmpty()) return;
            // y_ is the top of the line, so the ascent is added to put the baseline where the
            // glyphs sit.
            painter_.drawText(QPointF(x_, y_ + fm.ascent() * k), trozo);
            x_ += static_cast<long>(fm.horizontalAdvance(trozo) * k);
            trozo.clear();
        };
        for (QChar c : QString::fromStdString(texto)) {
            if (c == '\t') {
                suelta();
                // Moves to the next multiple of tab, always forward. With tab = 960, both x_ =
                // 1000 and x_ = 960 go to 1920.
                x_ = static_cast<long>((static_cast<long>(x_ / tab) + 1) * tab);
            } else {
                trozo += c;
            }
        }
        suelta();
        if (fin_de_linea) {
            y_ += static_cast<long>(fm.lineSpacing() * k);
            x_ = margen_;
        }
    }
    void columna(int c) override {
        const QFontMetricsF fm(fuente_, painter_.device());
        // Columns count from 1: column 1 is x = 0, and column c is c-1 average character widths,
        // in twips.
        x_ = static_cast<long>((c - 1) * fm.averageCharWidth() * 1440.0 / painter_.device()->logicalDpiX());
    }
    long ancho(const std::string& texto) const override {
        const QFontMetricsF fm(fuente_, const_cast<QPainter&>(painter_).device());
        // Measures only and draws nothing; the result is in twips.
        return static_cast<long>(fm.horizontalAdvance(QString::fromStdString(texto)) * 1440.0 /
                                 const_cast<QPainter&>(painter_).device()->logicalDpiX());
    }
    void termina() override {
        // A second call does nothing, so both termina and the destructor may run.
        if (painter_.isActive()) painter_.end();
    }

private:
    void aplica() {
        // While not painting, the font is only stored; metrics still use fuente_.
        if (painter_.isActive()) painter_.setFont(fuente_);
    }
    QPrinter printer_;
    std::string pdf_;  // the PDF file the job goes into, "" for the printer
    QPainter painter_;
    QFont fuente_;
    long x_ = 0, y_ = 0, margen_ = 0;
};

}  // namespace

std::unique_ptr<Impresora> impresora_qt(const std::string& trabajo, const std::string& pdf,
                                        const std::function<bool()>& hay) {
    return std::make_unique<ImpresoraQt>(trabajo, pdf, hay);
}

}  // namespace korvel::ui
