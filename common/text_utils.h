#pragma once
// Small procedures for text, dates, paths and worksheet columns that the whole program calls.
// Texts are UTF-8; positions and counts are in characters. Comparisons are case-sensitive
// and exact. Paths use "/" and the program folder always ends in "/".
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/variant.h"

namespace korvel::common {

// How many times `Cual` occurs in `CADENA`, overlapping occurrences included ("aaa" holds
// "aa" twice); an empty `Cual` gives the length of `CADENA` plus 1.
// Throws VbError 6 beyond 32767.
int16_t CuantosCaracteresTiene(const std::string& CADENA, const std::string& Cual);

// `CADENA` with every `que` replaced by `PonCadena` ("" deletes). After each replacement the
// search goes on where a new occurrence could begin, so text joined by a replacement is found
// too ("aab" without "ab" -> "b" for PonCadena "b"); when `PonCadena` itself holds `que` the
// search goes on after the inserted text instead. An empty `que` returns `CADENA`.
std::string QuitaCadena(const std::string& CADENA, const std::string& que, const std::string& PonCadena);

// Splits `texto` at the last occurrence of `caracter`: returns the part before it and sets
// `despues` to the part after it ("/a/b.txt" at "/" gives "/a" and "b.txt"). An empty text
// returns "" and leaves `despues`. When the character does not occur, shows "Se presento el
// error: " + the error's description (information icon, title gsTitulo) and returns "",
// leaving `despues`.
std::string fnBuscaCaracter(const std::string& texto, std::string& despues, const std::string& caracter);

// Cuts `texto` (trimmed) at the last blank within `ancho` characters: returns the part up to
// and including that blank and leaves the rest in `texto`. A text no longer than `ancho`
// returns "" and stays unchanged. Throws VbError 5 when the first `ancho` characters hold no
// blank.
std::string fnCortaTexto(std::string& texto, const Variant& ignorado, int16_t ancho);

// The name of Mexican state number 1..32 ("AGUASCALIENTES" ... "ZACATECAS"); "" otherwise.
std::string fnNombreEstado(int16_t estado);

// The weekday (Sunday = 1 ... Saturday = 7) of a ten-character date text written month
// first ("mm-dd-yyyy", any separators). Throws VbError 13 when it is not a date.
int16_t fnDiaSemana(const std::string& fecha);

// The operating system's version numbers from uname: `version` " major. minor" and `build`
// " high. low" (the two bytes of the release's third number), each number preceded by one
// blank. Never throws; unknown parts are 0.
void fnVersionWindows(std::string& version, std::string& build);

// The program folder: the data folder of default_program_folder(), trimmed, ending in exactly
// one "/".
std::string fnRutaAplicacion();

// Creates every folder level of an absolute path that is followed by "/" ("/a/b/" creates
// /a and /a/b, "/a/b" only /a); existing levels (in any letter case) are passed over.
// Returns a Variant holding Integer 0 when done, 1 when the path is refused (shorter than 4
// characters, not absolute, holding "//") or a level cannot be created.
Variant pfCreaRuta(const std::string& ruta);

// Writes the bytes of a binary field value (text is written as its bytes) to `archivo`,
// or to a new uniquely named file in the system's temporary folder when `archivo` is empty,
// replacing what the file held; returns the file's name. Ticks the progress window first.
// On failure shows "ERROR: " + the description (OK only, no title) and returns "".
std::string fnCampoAArchivo(const Variant& campo, const std::string& archivo);

// The number of an annex index key: the key without its points read as a whole number
// ("1.2.3" -> 123); a key beginning with "(FT" is read from after its second ")".
// Returns 1 on any failure (a number beyond 32767 among them).
int16_t fnLeeIndiceFT(const std::string& clave);

// A workbook's name without its extension: the text before the first ".xls" in any letter
// case ("ACME.XLS" gives "ACME", "a.xls.xls" gives "a"); nothing when there is no ".xls".
std::optional<std::string> sin_xls(const std::string& nombre);

// The letters of worksheet column `columna` (1 "A", 26 "Z", 27 "AA", 256 "IV"), "" beyond
// the sheet's last column. Throws VbError 5 for a column below 1.
std::string fnLetraColumna(int16_t columna);

}  // namespace korvel::common
