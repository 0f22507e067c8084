#pragma once
// The value type codes of an annex's columns, read from the layout table of the fiscal year's
// catalogue database, and the text width that each type code gives a column of an annex data
// table (C01, C02, ...).
#include <array>
#include <cstdint>
#include <string>

#include "platform/db/database.h"

namespace korvel::common {

// Type codes of one annex, element n for column n (element 0 unused), as callers size them.
using CodigosColumna = std::array<int16_t, 101>;

// Reads the type codes of the layout table "C" + `tipo` as three digits + `sufijo` of the
// catalogue database of `ejercicio` (program folder + "catalo" + its last two characters +
// ".mdb"): the second field of the n-th row goes into codigos[n], n from 1; no other element
// changes. Returns the number of codes read, or 0 after an error, which is logged
// ("ModConver:CargaYCuenta"); codes read before the error stay. A suffix that could not name a
// layout table (anything but letters and digits) is such an error. Never throws.
int16_t CargaYCuenta(CodigosColumna& codigos, const std::string& ejercicio, int16_t tipo, const std::string& sufijo);

// The same on the catalogue database `catalogo`, held open by a caller that reads many layouts
// (opening a catalogue reads the definitions of its hundreds of tables).
int16_t CargaYCuenta(CodigosColumna& codigos, db::Database& catalogo, int16_t tipo, const std::string& sufijo);

// The catalogue database of `ejercicio`: program folder + "catalo" + its last two characters +
// ".mdb".
std::string ruta_catalogo(const std::string& ejercicio);

// The field width of a type code given as text (read as its leading number, blanks skipped);
// 40 for any code without a width of its own.
int32_t fnLongitudTipo(const std::string& tipo);

}  // namespace korvel::common
