#pragma once
// The backup archive of a report (".kor") and its restore.
//
// A backup archive is a ZIP archive of the report's workbook (folder + short name + ".xls"),
// its register text "Empresa.txt" (a flat table: one coded line with the fiscal year and the 13
// columns of its EMPRESA row, then the check line) and, when present, its report database
// (folder + id in four digits + ".mdb"), its free texts (id + "D1.TXT", "IA.TXT", "IN.TXT",
// "N1.TXT", "OP.TXT") and its people ("Personas.dat": the master database's rows of the RFCs its
// register row names and of the audit firms they name), each stored under its path in the
// report's folder without the root.
// Archives of earlier versions carry instead, beside the workbook, a plain register text of the
// workbook's name with ".txt" (one value a line, twelve or fourteen lines), and may carry the
// database and the free-text files (names ending in D1, IA, IN, N1, OP + ".TXT").
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::lifecycle {

// Backs up the report with folder `carpeta` (ending in "/") and short name `nombre` of the
// register of gsEjercicio into `archivo` + ".kor". The register row is refreshed from the
// workbook and exported first (report object), with the report's people ("Personas.dat"),
// into a scratch folder of the program folder that is this backup's alone ("TMP" + seconds +
// "-" + six characters, held while it runs and removed at every end); they are stored as if
// they lay in the report's folder, which keeps whatever files it holds. The archive is written
// whole under a temporary name and then replaces any file of that name, so an older archive
// never mixes in. Returns 0 backed up, 1 not backed up, 2 empty short name; `mensaje` receives
// the sentence for the user (nothing is shown here). `ejercicio` is not read. A report without
// a register row is not backed up.
uint8_t pfRespaldaDictamen(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                           const std::string& archivo, std::string& mensaje);

// The register values of a backup's register text, indexed 1..15 (element 0 unused), after
// the restore's adjustments (13 the folio, empty when shorter than 15 characters; 14 the
// special situation, "0" when blank), and the fiscal year the text names.
struct RegisterText {
    std::vector<std::string> valores = std::vector<std::string>(16);
    std::string ejercicio;
};
// The RFCs a register text names (PER_RFC to PER_RFC7), trimmed, blank ones left out: the
// people a backup carries and a restore takes.
std::vector<std::string> rfcs_del_registro(const RegisterText& r);
// Reads the decoded current-form register text (first line: year, then fields, each followed
// by the character of code 1; blank fields become " "). Throws VbError 53 when missing.
RegisterText read_register_text(const std::string& ruta);
// Reads an older register text of twelve or fourteen lines. Throws VbError 53 when missing.
RegisterText read_register_lines(const std::string& ruta);

// Restores the report of the backup archive `archivo` into the report folder of the archive's
// fiscal year (year_folder of common/program_names.h, returned in `carpeta` as spelled on disk), and registers it
// in that year's master database (the row of its short name, or a new one). Unsafe archives
// (members outside their folder, no plain ".xls" workbook name) are refused with nothing
// written, and so is an archive whose workbook does not open as a workbook of the archive's
// year or whose database does not open as a report database (the message names the member and
// the fault). Files are staged in the destination folder and renamed into place before the
// register row is written. gsEjercicio becomes the archive's year once its register text is
// read. Shows its own messages. Returns 0 when restored, -1 otherwise. `ejercicio` and `aux`
// are not read.
int16_t pfRestauraRespaldo(const std::string& archivo, std::string& carpeta, const std::string& ejercicio,
                           const std::string& aux);

}  // namespace korvel::lifecycle
