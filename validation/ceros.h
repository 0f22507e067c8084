#pragma once
// The sign rules of annex cells (report types 1 to 3, fiscal years 2004 to 2007): each group
// is every key with every column of its range; all rules are of kind 2 (not negative).
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel::validation::ceros {

struct GrupoCeros {
    int16_t tipo;
    int16_t anexo;
    std::span<const char* const> claves;
    int16_t col_desde;
    int16_t col_hasta;
    int16_t clase;
};

extern const std::span<const GrupoCeros> kGrupos;

// True when a rule names the cell (report type, annex, column, index key).
bool TieneRegla(int16_t tipo, int16_t anexo, int16_t columna, std::string_view clave);

}  // namespace korvel::validation::ceros
