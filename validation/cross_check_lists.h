#pragma once
// The constant cross-check lists, one unit per list: entries in the order they run.
#include <span>

#include "validation/validacion.h"

namespace korvel::validation::cruces {

// 2005 and 2006 (one list): report type 1 fixed and extra group, report type 2 fixed group.
extern const std::span<const EntradaCruce> k2005FijoTipo1;
extern const std::span<const EntradaCruce> k2005ExtraTipo1;
extern const std::span<const EntradaCruce> k2005FijoTipo2;
// 2007: list 1 and 1R of report type 1, list 2 and 2R of report type 2.
extern const std::span<const EntradaCruce> k2007Lista1;
extern const std::span<const EntradaCruce> k2007Lista1R;
extern const std::span<const EntradaCruce> k2007Lista2;
extern const std::span<const EntradaCruce> k2007Lista2R;

}  // namespace korvel::validation::cruces
