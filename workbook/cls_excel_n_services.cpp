// The engine's members whose bodies belong to the shared services: they run there over the
// engine through the MotorLibro interface, which keeps the shared services free of a link to
// the engine.
#include "common/folio.h"
#include "common/motor_libro.h"
#include "common/report_db.h"
#include "workbook/cls_excel_n.h"

namespace korvel::workbook {

int16_t clsExcelN::CreaBaseDatos(std::string& sLibro) {
    common::MotorDe<clsExcelN> motor(*this);
    return korvel::common::CreaBaseDatos(motor, sLibro);
}

Variant clsExcelN::pfRegFolio() {
    common::MotorDe<clsExcelN> motor(*this);
    return korvel::common::pfRegFolio(motor);
}

bool clsExcelN::pfBuscaDic(const std::string& ruta, std::string& folio) {
    common::MotorDe<clsExcelN> motor(*this);
    return korvel::common::pfBuscaDic(motor, ruta, folio);
}

}  // namespace korvel::workbook
