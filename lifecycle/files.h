#pragma once
// File work shared by the backup, restore and conversion procedures: the quiet deletion that
// other subsystems call too, the reload of decoded flat tables, and the small file steps the
// procedures share (a copy that replaces its target only when whole, a temporary folder that
// removes itself, plain text files in the program's Windows-1252 form).
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::lifecycle {

// Deletes the file at `ruta`; "*" and "?" in its name delete every matching file of the folder
// (names compare without regard to case). Every failure is ignored; never throws.
void BorraArchivo(const std::string& ruta);

// Decodes the flat tables that an unpacked backup left in `carpeta` (ending in "/"): each
// "*.TXT" file (any letter case), in name order, is checked against its check line, its lines
// but the check line are decoded and written as Windows-1252 text with CR LF, and the result
// replaces the file of that name in carpeta + "txt/" (created when missing), the encoded file
// leaving `carpeta`. A file that fails its check shows "El archivo " + path + " no es válido,
// favor de verificar" and stops the work: that file and the ones not yet handled stay encoded,
// and the result is false. True when every file was handled. File errors are thrown as the
// layer's VbError.
bool pfCargaTextos(const std::string& carpeta);

// The path of an existing file or folder spelled without regard to case (as given when none).
std::string resolved_path(const std::string& ruta);
// True when a file (not a folder) exists at `ruta`, spelled without regard to case.
bool file_exists(const std::string& ruta);

// Copies `origen` to `destino` through a temporary file in the destination folder renamed
// over it, so `destino` is either the old file or the whole copy. Throws VbError 53 when the
// source is missing, 76 when the destination folder is missing, 75 for other failures.
void copy_file_replacing(const std::string& origen, const std::string& destino);
// Renames `origen` over `destino` (same file system). Throws VbError 75 on failure.
void rename_over(const std::string& origen, const std::string& destino);

// The file that a report's file named `nombre` is put in place as: `nombre` itself, or, where it
// is a symbolic link to a file, the file at the end of its links, which then gets the new file
// while the link stays a link, as a save through the link does (files::followed_link); a link
// that reaches no file is replaced as a file would be. Throws VbError 75, saying so in Spanish,
// when `nombre` is something other than a file or a link (a folder).
std::string through_link(const std::string& nombre);
// Renames `origen` over `destino` as rename_over does; where `destino` lies on another file
// system (a link's file elsewhere), copies it over `destino` through a temporary beside it and
// removes `origen`. Throws VbError 75 on failure, `destino` then as it was.
void move_over(const std::string& origen, const std::string& destino);

// The lines of a Windows-1252 text file as UTF-8 (CR LF, CR or LF end a line). Throws VbError
// 53 when the file is missing, 75 when it cannot be read.
std::vector<std::string> read_text_lines(const std::string& ruta);
// Appends `bytes` to the file at `ruta`, made for its owner only (0600) when new: the lists and
// logs of backups and conversions name the user's files and carry a report's values. Throws
// VbError 75 when the file cannot be opened or written.
void append_private(const std::string& ruta, const std::string& bytes);

// Writes `lineas` as Windows-1252 text, each ended by CR LF, replacing the file safely.
// Throws VbError 76 for a missing folder, 75 for other failures.
void write_text_lines(const std::string& ruta, const std::vector<std::string>& lineas);

// Whether the file at `ruta` is an answer file as the program writes it ("0" or "1" on a line
// of its own, nothing else): only such a file is the program's to replace or remove; a user's
// file of that name is not. Never throws.
bool respuesta_del_programa(const std::filesystem::path& ruta);
// Writes a restore's answer `valor` ("0" or "1") into the program folder's answer file, unless a
// file the program did not write stands at that name: that file stays as it is. Throws as
// write_text_lines.
void escribe_respuesta(const std::string& valor);

}  // namespace korvel::lifecycle
