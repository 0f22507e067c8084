#pragma once
// The fixed required-index rule sets of 2004 to 2007: per fiscal year, one ordered list of
// entries per report type. Every year's file holds its lists in this one shape.
#include <cstdint>
#include <span>

namespace korvel::validation::reglas {

enum class Forma : uint8_t {
    Indice,       // one cell: ValidaIndice(anexo, clave, col, clase)
    Columnas,     // ValidaIndice on columns 3 to 15 of the key
    Excluyentes,  // ValidaIndicesExcluyentes(anexo, clave, col, clave2, col2, clase)
    Grupo,        // at least one of `grupo` (column C) holds a number, else `linea`
};

struct Regla {
    Forma forma;
    int16_t anexo;
    const char* clave;
    int16_t col;
    int16_t clase;
    const char* clave2 = "";
    int16_t col2 = 0;
    std::span<const char* const> grupo = {};
    const char* linea = "";
};

struct ListaTipo {
    int16_t tipo;
    std::span<const Regla> reglas;
};

struct ReglasAnio {
    int anio;
    // The 2004 set gives one progress tick before it chooses its list.
    bool marca_inicial;
    std::span<const ListaTipo> listas;
};

// The rule set of a fiscal year, or nullptr when the year has none built into the program.
const ReglasAnio* ReglasDe(int anio);

}  // namespace korvel::validation::reglas
