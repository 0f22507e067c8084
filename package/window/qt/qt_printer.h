#pragma once
// The printer as a text device over Qt: lines drawn in the chosen font on the default printer,
// or into a PDF file. A new page begins when a line would pass the bottom margin.
#include <memory>
#include <string>

#include "package/generation/genera_dic.h"

class QPainter;
class QPrinter;

namespace korvel::package {

class ImpresoraQt final : public ImpresoraTexto {
public:
    // `pdf` empty: the system's default printer; otherwise a PDF file at that path.
    explicit ImpresoraQt(const std::string& pdf = "");
    ~ImpresoraQt() override;
    void Fuente(const std::string& nombre) override;
    void Tamano(double puntos) override;
    void Negrita(bool activa) override;
    void Imprime(const std::string& texto, bool sigue = false) override;
    // Throws VbError 482 when the printer could not be opened.
    void Termina() override;

private:
    void abre();
    std::string pdf_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::string fuente_ = "Courier New";
    double puntos_ = 10;
    bool negrita_ = false;
    double x_ = 0, y_ = 0;
};

}  // namespace korvel::package
