#pragma once
// The period title of an annex ("AL 31 DE DICIEMBRE DE  2008 Y DE 2007"), shared by the period
// selector of the controls library, the report data object and the period title class: the
// month names, the heading check, the period kind of the catalogue and the wording of each kind.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/variant.h"

namespace korvel::common {

// The placeholder of an empty period date.
inline constexpr const char* kFechaVacia = "  /  /  ";

// "ENERO" ... "DICIEMBRE" for 1 to 12, upper case without accents; one blank otherwise.
std::string NombreMes(int16_t que);

// True when heading `encabezado` gets a period title: not "1993", and its last five characters
// hold two "0" or two "9" (a year of the late 1990s or the 2000s).
bool lleva_titulo_periodo(const std::string& encabezado);

// The four dates of a period title, texts "dd/mm/yyyy"; empty ones become kFechaVacia.
struct FechasPeriodo {
    std::string& inicio_act;
    std::string& final_act;
    std::string& inicio_ant;
    std::string& final_ant;
    void completa() const;
};

// The period kind (PERIODO) of annex `anexo` of report type `tipo` in table C_PERIODO of the
// catalogue at `catalogo`, opened under its header lock; "" when there is no row. Both values
// go to the query as parameters and must be numbers: anything else is the engine's 3075.
// Throws VbError 94 for a Null kind and the layer's errors for a missing catalogue or table.
std::string tipo_periodo(const std::string& catalogo, const Variant& tipo, const Variant& anexo);

// The title of kind `tipo` ("A" to "E", and "F" when `con_f`) for the dates `f`, with the
// current and previous years `actual` and `anterior` (which the end dates replace when they are
// valid dates); nothing for another kind, or for any kind when the current end is empty.
std::optional<std::string> titulo_periodo(const std::string& tipo, const FechasPeriodo& f, int16_t actual,
                                          int16_t anterior, bool con_f);

}  // namespace korvel::common
