#pragma once
// Names that tie an annex or questionnaire sheet of a report workbook to its tables in the
// report database, shared by the save path and the fill steps so that both always agree.
//
//   sheet "5"                -> annex key "5"       tables T005, I005, 005   formulas ANEXO "5"
//   sheet "CDF" (a questionnaire) -> key "X_CDF"    tables TX_CDF, IX_CDF, X_CDF, ANEXO "X_CDF"
//
// Every table name built here is checked against these two forms before it reaches SQL, and
// the callers quote it ("[...]"), since questionnaire names may hold a blank.
#include <cstdint>
#include <string>

namespace korvel::workbook::annex_keys {

// True when `hoja` is one of the questionnaire sheets of the templates ("CDF", "CMPT",
// "CPRMPT", "Cuestionario DF", "Cuestionario PT", "MPT", "RCPRMPT"), compared without
// regard to case.
bool es_cuestionario(const std::string& hoja);

// The annex key of a sheet: "X_" + the name for a questionnaire; otherwise the name without
// its points.
std::string clave_de_hoja(const std::string& hoja);

// The sheet of an annex key: the key with every "X_" removed.
std::string hoja_de_clave(const std::string& clave);

// The suffix of the key's tables: a numeric key as at least three digits ("5" -> "005"),
// any other key as it is. Throws VbError 3078 for a key that names no annex table (neither
// digits nor "X_" + a questionnaire).
std::string sufijo_tablas(const std::string& clave);

// The sheet that annex `numero` of report type `tipo` bears in fiscal year `anio`: the
// questionnaire's own name for the questionnaire annexes of 2008, the number otherwise.
std::string hoja_de_anexo(int anio, int16_t tipo, int numero);

}  // namespace korvel::workbook::annex_keys
