#pragma once
// What the template macros share to read and write a report workbook's sheets.
#include <cmath>
#include <string>

#include "common/excel_checks.h"
#include "platform/text/variant.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {

// A parameter cell's value as a whole number (rounded); 0 when it holds no number.
inline int number_in(const Variant& v) {
    try {
        return static_cast<int>(std::lround(v.to_double()));
    } catch (...) {
        return 0;
    }
}

// Runs `body` on `sheet` with its protection lifted, and protects it again afterwards, also
// when `body` throws.
template <class F>
void unprotected(xl::Worksheet& sheet, F&& body) {
    const bool was = sheet.protect_contents();
    const std::string password = common::worksheet_password();
    if (was) sheet.unprotect(password);
    try {
        body();
    } catch (...) {
        if (was) sheet.protect(password);
        throw;
    }
    if (was) sheet.protect(password);
}

}  // namespace korvel::data
