/*
 * Maps a workbook sheet to the annex key and table suffix that the save path and the fill steps
 * use, and maps back. Questionnaire sheets take the "X_" prefix and keep their own name, while
 * other sheets are reduced to their name without points. sufijo_tablas only lets a digits-only key
 * or "X_" plus a questionnaire through, and throws for anything else. hoja_de_anexo turns a report
 * type and annex number into a sheet name, with a lookup table used for 2008 only.
 */
#include "workbook/annex_keys.h"

#include <algorithm>
#include <cctype>

#include "common/path_resolver.h"
#include "common/report_db.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::workbook::annex_keys {

namespace {

constexpr const char* kCuestionarios[] = {"CDF", "CMPT", "CPRMPT", "Cuestionario DF", "Cuestionario PT",
                                          "MPT", "RCPRMPT"};

// An empty string is not numeric, so "" never passes as a numbered annex key. The cast to unsigned
// char keeps isdigit defined for bytes above 127.
bool solo_digitos(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The questionnaire annexes of 2008: report type, annex number, sheet.
struct AnexoCuestionario {
    int16_t tipo;
    int numero;
    const char* hoja;
};
// The table is searched in order and the first matching type and number wins. Each pair appears
// once, so the order of the rows does not change the result.
constexpr AnexoCuestionario kCuestionarios2008[] = {
    {1, 41, "CDF"},  {1, 42, "CMPT"},  {2, 14, "Cuestionario DF"}, {3, 40, "Cuestionario DF"},
    {3, 41, "Cuestionario PT"},        {4, 36, "CDF"},             {4, 37, "RCPRMPT"},
    {5, 35, "CDF"},  {5, 36, "RCPRMPT"}, {7, 35, "CDF"},            {7, 36, "RCPRMPT"},
    {6, 36, "CDF"},  {6, 37, "CPRMPT"},  {8, 44, "CDF"},            {8, 45, "CMPT"},
    {9, 37, "CDF"},  {9, 38, "MPT"},     {10, 37, "CDF"},           {10, 38, "RCPRMPT"},
    {14, 33, "CDF"}, {14, 34, "RCPRMPT"}, {15, 11, "CDF"},          {16, 57, "CDF"},
    {16, 58, "CMPT"},
};

}  // namespace

bool es_cuestionario(const std::string& hoja) {
    return std::any_of(std::begin(kCuestionarios), std::end(kCuestionarios),
                       [&](const char* c) { return text::same_name(hoja, c); });
}

std::string clave_de_hoja(const std::string& hoja) {
    // The name keeps the case it had on the sheet. For example, "cdf" becomes "X_cdf", because the
    // questionnaire test ignores case.
    if (es_cuestionario(hoja)) return "X_" + hoja;
    return common::QuitaCadena(hoja, ".", "");
}

std::string hoja_de_clave(const std::string& clave) { return common::QuitaCadena(clave, "X_", ""); }

std::string sufijo_tablas(const std::string& clave) {
    if (solo_digitos(clave)) return common::annex_key(clave);
    // rfind at position 0 tests for the prefix, and substr(2) strips it before the check. "X_CDF"
    // passes and is returned as it is, while "X_5" or "ABC" throws.
    if (clave.rfind("X_", 0) == 0 && es_cuestionario(clave.substr(2))) return clave;
    throw VbError(db::kErrTableNotFound, "No se encuentra la tabla del anexo '" + clave + "'.");
}

std::string hoja_de_anexo(int anio, int16_t tipo, int numero) {
    // Only 2008 consults the table. Type 4, annex 37 gives "RCPRMPT", while type 4, annex 38, or
    // any other year, gives "38".
    if (anio == 2008)
        for (const auto& c : kCuestionarios2008)
            if (c.tipo == tipo && c.numero == numero) return c.hoja;
    return std::to_string(numero);
}

}  // namespace korvel::workbook::annex_keys
