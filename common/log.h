#pragma once
// The two logs of the program: the log file Korvel.Log in the program folder, where every
// trapped error is recorded, and the progress window of the main window, where long runs
// report their steps.
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>

namespace korvel::common {

// Appends one line to the program folder's kArchivoLog (created when missing, never
// truncated): date, blank, time, blank, sEtiqueta, tab, sNumero, tab, sDescripcion, CR LF,
// written in UTF-8, as the program's other text files, in one write. By convention sEtiqueta is "Module:procedure",
// sNumero the error number and sDescripcion its description; no caller passes a password or
// other secret. Throws VbError 76 when the program folder does not exist, 75 when the file
// cannot be opened or written.
void pfEscribeArchivoLog(const std::string& sEtiqueta, const std::string& sNumero, const std::string& sDescripcion);

// The bytes of one log line for the moment `when` (local time): "dd/mm/yyyy hh:mm:ss " +
// the three texts separated by tabs + CR LF, in UTF-8. Never throws.
std::string format_log_line(const std::tm& when, const std::string& sEtiqueta, const std::string& sNumero,
                            const std::string& sDescripcion);

// Appends `line` (bytes, already formatted) to `file` in one write. Throws as
// pfEscribeArchivoLog does.
void append_log_line(const std::filesystem::path& file, const std::string& line);

// A caught error as it is logged: a VbError's own number and description; a file-system
// error's number as VB gives it for the system's error code, with its text; any other error
// 5 (invalid procedure call) with its text.
struct CaughtError {
    long number;
    std::string description;
};
CaughtError caught_error(const std::exception& e);

// Writes the log line of a caught error: sEtiqueta ("Module:procedure"), its number and its
// description as caught_error gives them, or, for a disk that refused a file, the Spanish words
// of falla_de_disco. A log that cannot be written is no second failure:
// these never throw.
void log_error(const std::string& sEtiqueta, const std::exception& e) noexcept;
void log_error(const std::string& sEtiqueta, long numero, const std::string& sDescripcion) noexcept;
// The same with the number already as text (a query object's error text, for example).
void log_error(const std::string& sEtiqueta, const std::string& sNumero, const std::string& sDescripcion) noexcept;

// Passes texto and bGira to the progress window's EscribeWinLog while that window is
// visible; otherwise (or when the program has no progress window) does nothing.
void pfEscribeLog(const std::string& texto, bool bGira);

// Ends the current long run in the progress window (its HabilitaClick), visible or not; does
// nothing when the program has no progress window.
void HabilitaClick();

}  // namespace korvel::common
