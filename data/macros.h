#pragma once
// The macro module of our report templates, "ModPlantilla", registered by name with the
// spreadsheet layer. Its macros, run by name through Application::run:
//   "Inicializacion" (Boolean)       prepares a workbook built from the template: the report
//                                     type's name on the letter, the year on Generales, and
//                                     before 2008 the RFC lists of the person boxes, taken from
//                                     the master database of the program folder in H4;
//   "AsignaIndicesGenerales" ()      numbers the attribute rows of Generales (column G);
//   "LlenadoExterno" ([0])           before 2008 fills each person sheet with the data of the
//                                     person chosen in its box (master database, as above);
//                                     brings the last-row cell (CZ4) of every annex and
//                                     questionnaire sheet up to date with its rows;
//   "DicEspecial" (code)             records the special situation in Contribuyente H9 and
//                                     answers "SI" to FIDEICOMISO (4) or to the association in
//                                     participation (5) on Generales;
//   "Mensaje" (text, style, title)   shows a message box through the user-interaction
//                                     interface and returns the button chosen (Integer).
// Its change handler keeps the change marks of annex and questionnaire sheets while the user
// edits: CZ5 "*" and the row's status in DA (texts) or DD (values), "U" unless already "I".
// It also carries what the user types on a person sheet into the year's master database, and
// puts back the entries of a workbook closed without saving (data/person_sheets.h). Its control
// handler fills a person sheet before 2008 when the user chooses an RFC in its box.
#include <string>

namespace korvel::data {

// Registers the module (replacing an earlier registration). Call once at program start,
// before any template workbook runs a macro; calling it again is harmless.
void register_template_macros();

}  // namespace korvel::data
