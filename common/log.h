#pragma once
// The two logs of the program: the log file Korvel.Log in the program folder, where every
// trapped error is recorded, and the progress window of the main window, where long runs
// report their steps.
#include <ctime>
#include <filesystem>
#include <string>

namespace korvel {

// Appends one line to gsRutaInstalacion + "Korvel.Log" (created when missing, never
// truncated): date, blank, time, blank, sEtiqueta, tab, sNumero, tab, sDescripcion, CR LF,
// written in Windows-1252 in one write. By convention sEtiqueta is "Module:procedure",
// sNumero the error number and sDescripcion its description; no caller passes a password or
// other secret. Throws VbError 76 when the program folder does not exist, 75 when the file
// cannot be opened or written.
void pfEscribeArchivoLog(const std::string& sEtiqueta, const std::string& sNumero,
                         const std::string& sDescripcion);

// The bytes of one log line for the moment `when` (local time): "dd/mm/yyyy hh:mm:ss " +
// the three texts separated by tabs + CR LF, in Windows-1252. Never throws.
std::string format_log_line(const std::tm& when, const std::string& sEtiqueta,
                            const std::string& sNumero, const std::string& sDescripcion);

// Appends `line` (bytes, already formatted) to `file` in one write. Throws as
// pfEscribeArchivoLog does.
void append_log_line(const std::filesystem::path& file, const std::string& line);

// Passes texto and bGira to the progress window's EscribeWinLog while that window is
// visible; otherwise (or when the program has no progress window) does nothing.
void pfEscribeLog(const std::string& texto, bool bGira);

// Ends the current long run in the progress window (its HabilitaClick), visible or not; does
// nothing when the program has no progress window.
void HabilitaClick();

}  // namespace korvel
