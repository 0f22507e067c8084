#pragma once
// The printer as a text device over Qt: lines drawn in the chosen font on the default printer,
// or into a PDF file. A new page begins when a line would pass the bottom margin.
#include <functional>
#include <memory>
#include <string>

#include "package/generation/genera_dic.h"

class QPainter;
class QPrinter;

namespace korvel::package {

// Whether the machine has a default printer (Qt's printer list).
bool hay_impresora();

// Whether a job goes to the printer: no PDF file `pdf` asked for, and a printer there (`hay`).
bool al_papel(const std::string& pdf, const std::function<bool()>& hay = hay_impresora);

// The name in Salida of the PDF that stands in for the printer for the job `trabajo`: the job's
// name without path separators or control characters, and ".pdf".
std::string nombre_de_pdf(const std::string& trabajo);

// Points `printer` at the output of the job `trabajo`: the PDF file `pdf` when given, else the
// default printer, else (no printer: `hay` answers false) a PDF named after the job in the
// program's Salida folder (nombre_de_pdf). Returns the PDF's path, or "" for the printer.
std::string elige_salida(QPrinter& printer, const std::string& trabajo, const std::string& pdf,
                         const std::function<bool()>& hay = hay_impresora);

class ImpresoraQt final : public ImpresoraTexto {
public:
    // `pdf` empty: the system's default printer, or a PDF per document in Salida when there is
    // none (`hay` tells); otherwise every document into the PDF file at that path.
    explicit ImpresoraQt(const std::string& pdf = "", std::function<bool()> hay = hay_impresora);
    ~ImpresoraQt() override;
    void Documento(const std::string& nombre) override;
    void Fuente(const std::string& nombre) override;
    void Tamano(double puntos) override;
    void Negrita(bool activa) override;
    void Imprime(const std::string& texto, bool sigue = false) override;
    // Throws VbError 482 when the printer or the PDF file could not be opened.
    void Termina() override;
    std::string Destino() const override { return destino_; }
    bool AlPapel() const override { return al_papel(pdf_, hay_); }

private:
    void abre();
    std::string pdf_;
    std::function<bool()> hay_;
    std::string documento_ = "Korvel";
    std::string destino_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::string fuente_ = "Courier New";
    double puntos_ = 10;
    bool negrita_ = false;
    double x_ = 0, y_ = 0;
};

}  // namespace korvel::package
