/*
 * Checks two calendar helpers against fixed tables: fnDiasDelMes for each month and the leap-year
 * rule, and NombreMes for the twelve names and its blank outside 1 to 12.
 */
#include "controls/funciones.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(FnDiasDelMes, DaysOfEveryMonthAndLeapYears) {
    struct Caso {
        int16_t mes, anio, dias;
    };
    const Caso casos[] = {
        {1, 2023, 31}, {3, 2023, 31},  {4, 2023, 30},  {5, 2023, 31},  {6, 2023, 30}, {7, 2023, 31},  {8, 2023, 31},
        {9, 2023, 30}, {10, 2023, 31}, {11, 2023, 30}, {12, 2023, 31}, {2, 2000, 29}, {2, 2004, 29},  {2, 2024, 29},
        {2, 1900, 28}, {2, 1990, 28},  {2, 2023, 28},  {2, 2100, 28},  {0, 2024, 30}, {13, 2000, 30}, {-1, 2000, 30},
    };
    for (const auto& c : casos) EXPECT_EQ(controls::fnDiasDelMes(c.mes, c.anio), c.dias) << c.mes << "/" << c.anio;
}

// NombreMes returns a single blank, not an empty string, for 0 and 13.
TEST(NombreMes, UpperCaseNamesAndABlankOutsideTheYear) {
    const char* nombres[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                             "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    for (int16_t m = 1; m <= 12; ++m) EXPECT_EQ(common::NombreMes(m), nombres[m - 1]);
    EXPECT_EQ(common::NombreMes(0), " ");
    EXPECT_EQ(common::NombreMes(13), " ");
}

}  // namespace
}  // namespace korvel
