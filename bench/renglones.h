#pragma once
// Index rows added below the last index row of an annex, so that a benchmark's report reaches
// the size of a large real one: a key and a concept, a value in every annex column, and the
// control columns that mark them as index rows (CV index number, CW kind, CZ marker).
#include <cstdint>
#include <string>

#include "data/layout.h"
#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"

namespace korvel::bench {

// Adds `extra` rows to the annex `a` on its sheet `h`; `n` counts the values written.
inline void agrega_renglones(xl::Worksheet& h, const data::AnnexLayout& a, int extra, long& n) {
    if (extra <= 0 || a.rows.empty()) return;
    const int32_t ultima = a.rows.back().sheet_row;
    h.insert_rows(ultima + 1, extra);
    xl::Block datos(extra, a.last_col);
    xl::Block control(extra, 5);
    for (int k = 0; k < extra; ++k) {
        datos.at(k, 0) = Variant(std::string("X") + std::to_string(k));
        datos.at(k, 1) = Variant(std::string("Renglón añadido ") + std::to_string(k));
        for (const auto& c : a.columns)
            datos.at(k, c.col - 1) = c.numeric() ? Variant(1234567.25 + static_cast<double>(++n))
                                                 : Variant(std::string("Texto ") + std::to_string(++n));
        control.at(k, 0) = Variant(900000.0 + k);
        control.at(k, 1) = Variant(std::string("I"));
        control.at(k, 4) = Variant(std::string("M"));
    }
    h.range(h.cells(ultima + 1, 1), h.cells(ultima + extra, a.last_col)).set_values(datos);
    h.range(h.cells(ultima + 1, 100), h.cells(ultima + extra, 104)).set_values(control);
    h.cells(4, 104).set_value(Variant(static_cast<double>(a.last_row() + extra)));
}

}  // namespace korvel::bench
