#pragma once
// Small helpers shared by the members of the report object (not part of its interface).
#include <string>

#include "common/log.h"
#include "platform/text/variant.h"
#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"

namespace korvel::package::detail {

// A new line of the progress window.
inline void linea(const std::string& texto) { common::pfEscribeLog(texto, false); }
// Text added to the current line of the progress window ("." turns the spinner).
inline void agrega(const std::string& texto) { common::pfEscribeLog(texto, true); }

// A cell's value as text the way the flat files carry it (VB's CStr of the value: 15
// significant digits, "." decimal point, no grouping, dates dd/mm/yyyy; Empty and Null "").
inline std::string celda(xl::Worksheet& hoja, int32_t fila, int32_t col) {
    return hoja.cells(fila, col).value().text_or_empty();
}

// The last row or column number that a control cell holds, read as a 16-bit integer (VB's
// CInt): throws VbError 13 when the cell is not a number, 6 when it does not fit.
int16_t entero_de(xl::Worksheet& hoja, int32_t fila, int32_t col);
// The same read as a 32-bit integer (VB's CLng), for a row count that may pass 32,767: throws
// VbError 13 when the cell is not a number, 6 when it does not fit.
int32_t entero_largo_de(xl::Worksheet& hoja, int32_t fila, int32_t col);

// The text box of a free-text sheet as the templates name it: "txt" + the sheet name, where a
// name with a blank first loses every "ormación " (txtNotas, txtInfAdicional). The workbook
// engine loads the same boxes from the same files.
std::string caja_de(const std::string& hoja);

}  // namespace korvel::package::detail
