#pragma once
// The sign rules of annex cells (report types 1 to 3, fiscal years 2004 to 2007): each group
// is every key with every column of its range; all rules are of kind 2 (not negative).
#include <cstdint>
#include <span>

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

}  // namespace korvel::validation::ceros
