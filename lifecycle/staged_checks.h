#pragma once
// Checks of files unpacked or copied into a staging place, made before they replace anything
// of the user's: each answers an empty text when the file is sound, otherwise the reason in
// Spanish, naming the file, ready to be shown.
#include <initializer_list>
#include <string>

namespace korvel::lifecycle {

// The file opens as a workbook and its sheet "Contribuyente" names fiscal year `ejercicio` in
// H1. No macro or event runs.
std::string revisa_libro(const std::string& ruta, const std::string& ejercicio);

// The file opens as a database and holds every table of `tablas` (a report database keeps its
// general data in "cuantitativos"; one not yet installed also its register row in EMPRESA).
// Its header is locked again afterwards.
std::string revisa_base(const std::string& ruta, std::initializer_list<const char*> tablas);

}  // namespace korvel::lifecycle
