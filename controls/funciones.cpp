/*
 * Counts a month's days for the day lists: a fixed length by month number, with February following
 * the Gregorian leap-year rule.
 */
#include "controls/funciones.h"

#include <array>

namespace korvel::controls {

int16_t fnDiasDelMes(int16_t mes, int16_t anio) {
    switch (mes) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12: return 31;
        case 2: {
            // For example, 1900 is divisible by 100 but not by 400, so it gets 28; 2000 gets 29.
            const bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
            return bisiesto ? 29 : 28;
        }
        default: return 30;
    }
}

}  // namespace korvel::controls
