#include "workbook/cls_excel_n.h"

namespace korvel {

// The person sheets of 2008 and later are filled from the master database by these members;
// until they are written the template's own data stays in the sheets.
void clsExcelN::llenarDatosContribuyente(const std::string&) {}
void clsExcelN::llenarDatosContador(const std::string&) {}
void clsExcelN::llenarDatosRepresentante(const std::string&) {}

}  // namespace korvel
