#pragma once
// The printer of the printed forms through Qt: a PDF file when a path is given, otherwise
// the default printer. Positions are in twips; tabs advance to the next stop of eight
// average characters.
#include <functional>
#include <memory>
#include <string>

#include "package/window/qt/qt_printer.h"
#include "ui/disco.h"

namespace korvel::ui {

// A printer for one job; `pdf` "" prints on the default printer (or, when the machine has
// none, as `hay` tells, into a PDF of that job's name in the program's Salida folder).
std::unique_ptr<Impresora> impresora_qt(const std::string& trabajo, const std::string& pdf = "",
                                        const std::function<bool()>& hay = package::hay_impresora);

}  // namespace korvel::ui
