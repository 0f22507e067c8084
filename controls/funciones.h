#pragma once
// Small procedures shared by the controls: days of a month for the day lists, and the month
// names for the month lists and the period title.
#include <cstdint>
#include <string>

#include "common/period_title.h"

namespace korvel::controls {

// The days of `mes` in `anio`: 31 for 1, 3, 5, 7, 8, 10, 12; 29 or 28 for 2 (Gregorian leap
// years); 30 for every other value, also outside 1..12.
int16_t fnDiasDelMes(int16_t mes, int16_t anio);

// The month names (NombreMes) are in common/period_title.h.

}  // namespace korvel::controls
