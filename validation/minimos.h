#pragma once
// Pieces shared by the minimum-data checks of every year.
#include <string>

namespace korvel::validation::minimos {

// The 26-character prefix of a minimum-data line about a sheet: "En la hoja " + name + ":"
// filled with blanks and cut to 26 characters.
std::string Prefijo(const std::string& hoja);

// The period line is due: the start and end years (four digits) against the fiscal year
// under special situation `especial` (3: any period; 1 or 2: within one year; otherwise the
// fiscal year itself).
bool PeriodoIncorrecto(const std::string& inicio, const std::string& fin, int especial, const std::string& ejercicio);

// The year of a date answer as four digits. Throws VbError 13 when the answer is no date.
std::string AnioDe(const std::string& fecha);

}  // namespace korvel::validation::minimos
