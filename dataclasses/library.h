#pragma once
// The data classes library's own procedures behind the report data object: the per-thread
// database folder and fiscal year, the SeInserta lookup, the month names and the period title.
#include <cstdint>
#include <string>

#include "common/period_title.h"
#include "platform/text/variant.h"

namespace korvel::dataclasses {

// This thread's database folder (ending in "/") and fiscal year (four digits), as the report
// data object's ElPath and Ejercicio last set them on this thread. Empty at first.
std::string& ruta_libreria();
std::string& ejercicio_libreria();

// 1 when the catalogue ruta_libreria() + "Catalo" + last two characters of `strEjercicio` +
// ".mdb" has no row of table SeInserta for that report type, annex and index key; 0 when it
// has one. The catalogue is locked again afterwards. Throws the layer's VbError (3024 for a
// missing catalogue, 3078 for a missing table).
int16_t fnSeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                    const std::string& strTexto);

// The values the period title reads and writes.
struct DatosPeriodo {
    std::string ElPath;
    std::string Ejercicio;
    std::string FechaInicioAct;
    std::string FechaFinalAct;
    std::string FechaInicioAnt;
    std::string FechaFinalAnt;
    std::string Paso;
};

// Builds the period title of annex `piAnexo` of report type `Tipodedictamen`: the kind ("A" to
// "E") comes from C_PERIODO of the year's catalogue in d.ElPath; the title goes to d.Paso, and
// for kind "A" to `psConcepto` too. Empty dates become kFechaVacia. A heading of 1993, or one
// whose last five characters hold neither two "0" nor two "9", changes nothing; so does an
// unknown kind or no catalogue row. Throws VbError 6 (year beyond 16 bits), 13 (year not a
// number), 94 (Null heading or kind), 3075 (annex not a number) and the layer's errors for a
// missing catalogue or table; the catalogue is locked again in every case.
void PonPeriodo(DatosPeriodo& d, Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo);

}  // namespace korvel::dataclasses
