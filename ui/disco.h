#pragma once
// The older form of a report's submission: a folder standing for the diskette receives a
// copy of the report database with the report's company, people and audit-firm rows and its
// free-text files under the type's file code; then the diskette labels and the list of its
// files can be printed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel::ui {

// The four-letter file code of a report type for fiscal year `ejercicio`.
std::string ClaveTipoDic(int tipo, const std::string& ejercicio);

// A date "dd/mm/yyyy" or "d/mm/yyyy" written out ("1 DE ENERO DE 2008"); "" for another
// length. The period joins start and end with " AL " (10-character end) or " A " (9).
std::string texto_periodo(const std::string& inicio, const std::string& fin);

// What the printed forms need of a printer, in twips.
class Impresora {
public:
    virtual ~Impresora() = default;
    virtual void fuente(const std::string& nombre, double puntos, bool negrita) = 0;
    virtual void negrita(bool si) = 0;
    virtual void tamano(double puntos) = 0;
    virtual void posicion(long x, long y) = 0;
    virtual long x() const = 0;
    // Prints `texto`; with `fin_de_linea` the next print starts a new line at the left margin
    // (or at the x set before the line began).
    virtual void imprime(const std::string& texto, bool fin_de_linea = true) = 0;
    // Moves to print column `columna` (counted from 1, in average characters).
    virtual void columna(int columna) = 0;
    virtual long ancho(const std::string& texto) const = 0;
    virtual void termina() = 0;
    // Whether the job goes to a printer, into which the user puts the paper (false: a PDF).
    virtual bool al_papel() const { return true; }
};

// The services of the routine that tests replace.
struct ServiciosDisco {
    // The report chooser: 0 with the workbook path, 1 cancelled.
    std::function<int16_t(std::string&)> elige;
    // The folder that stands for the diskette ("" cancelled).
    std::function<std::string()> carpeta;
    // A printer for one print job named `trabajo`.
    std::function<std::unique_ptr<Impresora>(const std::string& trabajo)> impresora;
    // The backup through the support script when the diskette is full.
    std::function<void(const std::string& base, long& resultado)> copia_base;
};

// The whole routine: chooser, checks, copies, labels and file list.
void GeneraDisco(const ServiciosDisco& s);

}  // namespace korvel::ui
