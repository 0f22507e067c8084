#pragma once
// The two procedures that act on a report database as a whole: creating (or emptying) its
// general tables, and deleting one index's stored data row and formulas of an annex.
// Every open goes through the header lock (common/base_lock.h) and is closed and locked again
// on every path, errors included.
#include <cstdint>
#include <string>

#include "common/motor_libro.h"

namespace korvel::common {

// The general tables of a report database, in the order CreaBaseDatos builds them.
inline constexpr const char* kTablasGenerales[] = {"cuantitativos", "EMPRESA", "PERSONA", "DESPACHO", "CARTA"};

// The engine's CreaBaseDatos for the workbook at `sLibro` (a registered report's workbook):
// sets gsBaseDictamen to the report database that the register names for the workbook's folder
// and short name (fnTraeMdb, year gsEjercicio), creates that file when missing, then creates
// each general table with its layout for gsEjercicio (PERSONA with PER_MAIL and PER_STATUS
// above 2007, cuantitativos with CLAVE from 2008) or empties it when present, and writes the
// CUA_DICT row of cuantitativos: the last two characters of gsEjercicio, in CUA_DES.
// Returns 0 with `sLibro` as it was on entry. Any failure (a missing workbook or register row
// among them) is logged ("clsExcelN:CreaBaseDatos"), ends the engine's application
// (motor.CierraExcel) and returns 1 with `sLibro` holding the report's short name; tables
// built before the failure stay as they are. Never throws.
int16_t CreaBaseDatos(MotorLibro& motor, std::string& sLibro);

// The annex key of a sheet name, which names the sheet's tables in the report database: the
// name without its points; when only digits remain, the number in at least three digits
// ("5" -> "005", "13.1" -> "131"); any other name as it is ("1e2" stays "1e2").
std::string annex_key(const std::string& hoja);

// Deletes, from the report database gsBaseDictamen, the data row of index `indice` of the
// annex sheet named `hoja` (table: the name without its points, as a number in at least three
// digits, "1.2" -> 012; column IND_NUM) and, when the database has a table formulasexc, that
// index's formulas (ANEXO the sheet name as the formula writer stores it, INDICE the index in
// decimal). Returns 0. Throws the layer's VbError: 3078 when the data table is missing or the
// sheet name cannot name a data table, 3343 for a locked or foreign file, and any other error
// of the engine; the database is closed and locked again first.
int16_t pfBorraFormulas(int32_t& indice, const std::string& hoja);

}  // namespace korvel::common
