#pragma once
// A report of the real installation data, registered and built from its template, open in an
// engine, with a recording report viewer.
#include <gtest/gtest.h>

#include "common/catalogue.h"
#include "common/register.h"
#include "validation/tests/test_workbook.h"
#include "workbook/tests/fixture.h"

namespace korvel::testing {

// A registered report "ACME" of the year and type, built from its template and open in `motor`.
struct Reporte {
    Reporte(int anio, int16_t tipo) : entorno({anio}, std::to_string(anio)) {
        carpeta = entorno.carpeta("Dictamenes");
        ruta = carpeta + "ACME.xls";
        EXPECT_EQ(common::ValidaRegNuevo(carpeta, "ACME", std::to_string(anio), common::ItemTipoDic("NOMBRE", tipo)),
                  1);
        workbook::clsExcelN constructor;
        EXPECT_TRUE(constructor.pfLlenaAnexoN(ruta, tipo)) << entorno.log();
        EXPECT_EQ(motor.AccesoExcel(ruta, false), 0);
        entorno.corridas.clear();
    }
    ~Reporte() {
        if (motor.ExcApp) motor.CierraExcel();
    }
    // Writes an amount into column `col` of the row of `clave` on an annex sheet.
    void importe(const std::string& hoja, const std::string& clave, int32_t col, double valor) {
        xl::Worksheet& h = motor.ExcApp->worksheets(hoja);
        for (int32_t fila = 3; fila < 600; ++fila)
            if (h.cells(fila, 1).value().text_or_empty() == clave) {
                h.cells(fila, col).set_value(Variant(valor));
                return;
            }
        ADD_FAILURE() << clave << " is not on sheet " << hoja;
    }
    std::string texto(const std::string& ext) const { return LibroPrueba::text_of(carpeta + "ACME" + ext); }
    bool existe(const std::string& ext) const { return std::filesystem::exists(carpeta + "ACME" + ext); }

    Entorno entorno;
    VisorPrueba visor;
    validation::VisorScope visor_scope{&visor};
    std::string carpeta, ruta;
    workbook::clsExcelN motor;
};

}  // namespace korvel::testing
