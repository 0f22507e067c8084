#pragma once
// Showing a validation report to the user: a read-only window of the program that decodes the
// report's Windows-1252 text. Validation only asks for it through this interface; the program
// installs its window at start-up and tests install a recorder.
#include <filesystem>
#include <string>

namespace korvel::validation {

class VisorReportes {
public:
    virtual ~VisorReportes() = default;
    // Shows the text file `archivo` without waiting for the user to close it.
    virtual void Muestra(const std::filesystem::path& archivo) = 0;
};

// Installs `visor` for its lifetime and restores the previous one afterwards.
class VisorScope {
public:
    explicit VisorScope(VisorReportes* visor);
    ~VisorScope();
    VisorScope(const VisorScope&) = delete;
    VisorScope& operator=(const VisorScope&) = delete;

private:
    VisorReportes* anterior_;
};

// Shows `archivo` in the installed viewer; does nothing when none is installed.
void MuestraReporte(const std::filesystem::path& archivo);

// What a viewer shows of a report: its Windows-1252 bytes as UTF-8, lines ended by LF.
// Throws VbError 53 when the file cannot be read.
std::string LeeReporte(const std::filesystem::path& archivo);

}  // namespace korvel::validation
