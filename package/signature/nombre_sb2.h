#pragma once
// The file name of the second-signature file, formed from the completed signature record.
#include <string>

namespace korvel::package {

// The name (no folder) for the 46-character signature record: the taxpayer's RFC (characters
// 1-13 trimmed, with "_" in front unless 13 long), the year (37-38), the day number of the
// period's end (39-46, ddmmyyyy; at least three digits), the signing combination of the marks at
// 27-28 ("11" 1, "12" 2, "21" 3, "22" 4, anything else nothing), the special situation (33) and
// ".SB2". When the name cannot be formed (characters 39-46 not a date, or an RFC, year or
// situation holding anything but upper-case letters, "Ñ", "&" and digits) writes the log line
// "ModWeb:ObtenNombreSB2" and returns "".
std::string ObtenNombreSB2(const std::string& folioFirma);

// Whether `clave` (UTF-8) holds only upper-case letters, "Ñ", "&" and digits, as an RFC, a year
// or a situation code of the record does; anything else read from a signed file could make a
// name reach outside its folder.
bool EsClaveDeRegistro(const std::string& clave);

}  // namespace korvel::package
