#pragma once
// Index rows added below the last index row of an annex, so that a benchmark's report reaches
// the size of a large real one: a key and a concept, a value in every annex column, and the
// control columns that mark them as index rows (CV index number, CW kind, CZ marker).
// The rows' values are made apart from their writing, so that a benchmark can leave making
// what the user brings out of the program's time.
#include <chrono>
#include <cstdint>
#include <utility>
#include <string>

#include "data/layout.h"
#include "platform/xl/detail.h"
#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"

namespace korvel::bench {

// The values of `extra` rows for the annex `a`; `n` counts the values made.
struct Renglones {
    int32_t ultima = 0;  // the annex's last index row, below which they go
    int extra = 0;
    xl::Block datos, control;
};

inline Renglones prepara_renglones(const data::AnnexLayout& a, int extra, long& n) {
    Renglones r;
    if (extra <= 0 || a.rows.empty()) return r;
    r.ultima = a.rows.back().sheet_row;
    r.extra = extra;
    r.datos = xl::Block(extra, a.last_col);
    r.control = xl::Block(extra, 5);
    for (int k = 0; k < extra; ++k) {
        std::string clave = "X";  // appended: GCC 12 warns wrongly of an overlap in "X" + text
        clave += std::to_string(k);
        r.datos.at(k, 0) = Variant(std::move(clave));
        r.datos.at(k, 1) = Variant("Renglón añadido " + std::to_string(k));
        for (const auto& c : a.columns)
            r.datos.at(k, c.col - 1) = c.numeric() ? Variant(1234567.25 + static_cast<double>(++n))
                                                   : Variant("Texto " + std::to_string(++n));
        r.control.at(k, 0) = Variant(900000.0 + k);
        r.control.at(k, 1) = Variant(std::string("I"));
        r.control.at(k, 4) = Variant(std::string("M"));
    }
    return r;
}

// Inserts the rows below the annex's last index row on its sheet `h` and writes them.
inline void escribe_renglones(xl::Worksheet& h, const data::AnnexLayout& a, const Renglones& r) {
    if (r.extra <= 0) return;
    h.insert_rows(r.ultima + 1, r.extra);
    h.range(h.cells(r.ultima + 1, 1), h.cells(r.ultima + r.extra, a.last_col)).set_values(r.datos);
    h.range(h.cells(r.ultima + 1, 100), h.cells(r.ultima + r.extra, 104)).set_values(r.control);
    h.cells(4, 104).set_value(Variant(static_cast<double>(a.last_row() + r.extra)));
}

// The number of values of row `k` of the rows `r`.
inline size_t valores_del_renglon(const Renglones& r, int k) {
    size_t n = 0;
    for (const xl::Block* b : {&r.datos, &r.control})
        for (int32_t c = 0; c < b->cols; ++c) n += b->at(k, c).is_empty() ? 0 : 1;
    return n;
}

// The floor of storing the rows `r` in a sheet: the heap readied for them as the sheets ready it
// for rows they insert (their nodes, the tree's links and their cells), then each row made once
// at its final size, in the sheet's own layout (a row map of cells in column order, numbers in
// place, texts as they are held), below the annex's last index row in `filas`. Returns the
// seconds taken.
inline double almacena_renglones(const Renglones& r, xl::detail::RowMap& filas) {
    const auto t = std::chrono::steady_clock::now();
    if (r.extra > 0)
        xl::detail::ready_heap(static_cast<size_t>(r.extra) * (sizeof(xl::detail::RowMap::value_type) + 64 +
                                                               valores_del_renglon(r, 0) * sizeof(xl::detail::Cell)));
    for (int k = 0; k < r.extra; ++k) {
        const size_t n = valores_del_renglon(r, k);
        auto& cells = filas.emplace_hint(filas.end(), r.ultima + 1 + k, xl::detail::Row{})->second.cells;
        cells.reserve(n);
        for (const auto& [b, primera] : {std::pair{&r.datos, 1}, {&r.control, 100}})
            for (int32_t c = 0; c < b->cols; ++c) {
                const Variant& v = b->at(k, c);
                if (const double* d = v.if_double()) {
                    cells.emplace_back(primera + c, 0, *d);
                } else if (v.is_string()) {
                    xl::detail::Cell& celda = cells.emplace_back();
                    celda.col = static_cast<uint16_t>(primera + c);
                    celda.set_text(v.str());
                }
            }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Both at once; `n` counts the values written.
inline void agrega_renglones(xl::Worksheet& h, const data::AnnexLayout& a, int extra, long& n) {
    escribe_renglones(h, a, prepara_renglones(a, extra, n));
}

}  // namespace korvel::bench
