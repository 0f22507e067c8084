#pragma once
// The text reports of a validation run (.cru, .min, .err beside the report workbook): lines
// written in Windows-1252, each ended by CR LF, so that older programs and the authority's
// tools read them as they always did. Widths and padding count characters, not bytes.
#include <cstdio>
#include <filesystem>
#include <string>

namespace korvel::validation {

// The run's report handle: one file open for appending at a time (.cru during the
// cross-checks, .min during the minimum data). Every rule member writes through it in call
// order. Closes itself on destruction.
class ArchivoReporte {
public:
    ArchivoReporte() = default;
    ~ArchivoReporte() { cierra(); }
    ArchivoReporte(const ArchivoReporte&) = delete;
    ArchivoReporte& operator=(const ArchivoReporte&) = delete;

    // Opens `archivo` for appending (creating it), closing any file open before.
    // Throws VbError 75 when the file cannot be opened.
    void abre(const std::filesystem::path& archivo);
    // Appends `linea` (UTF-8) as Windows-1252 followed by CR LF and flushes it.
    // Throws VbError 52 when no file is open, 75 when the write fails.
    void escribe(const std::string& linea);
    // Closes the file; closing a closed handle does nothing.
    void cierra();
    bool abierto() const { return f_ != nullptr; }
    // Lines written since the file was opened (title lines included).
    long lineas() const { return lineas_; }

private:
    std::FILE* f_ = nullptr;
    long lineas_ = 0;
};

// Appends one line (UTF-8 -> Windows-1252, CR LF) to `archivo`, opening and closing it for
// this line alone. Throws VbError 75 when the file cannot be written.
void AgregaLinea(const std::filesystem::path& archivo, const std::string& linea);

// `texto` followed by blanks up to `ancho` characters (unchanged when already as wide).
std::string Rellena(const std::string& texto, std::size_t ancho);

// The prefix of a rule line of the .min report: "anexo " + annex + ":" filled with blanks
// to 26 characters.
std::string PrefijoAnexo(const std::string& anexo);

// Removes `archivo` when it exists; a missing file is no error. Throws VbError 70 when an
// existing file cannot be removed.
void BorraSiExiste(const std::filesystem::path& archivo);

}  // namespace korvel::validation
