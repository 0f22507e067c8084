#pragma once
// What the user is told when a report's workbook cannot be taken because of what stands at
// its lock name: another program's live lock (named with its holder), or something that is
// not a lock file at all (named for what it is).
#include <string>

#include "platform/xl/lock_file.h"

namespace korvel::common {

// The refusal of the report open for a workbook that a window or another program holds open,
// naming no program: what holds it is said after it where its lock tells.
inline constexpr const char* kLibroEnUso =
    "El libro que desea abrir ya está abierto; ciérrelo donde lo tenga abierto y vuelva a intentarlo";

// Who a lock file or a turn names, in words: "ana en el equipo oficina desde 13.12.2026 09:15";
// "otro usuario" for a holder without a user.
std::string quien(const xl::LockHolder& h);

// The message for a workbook whose lock `site` stands: `mostrado` followed by who holds it, as
// its lock file says (or that it says nobody), or that it is held under another of its names;
// for anything that is not a lock file, what stands there and that it must go; for a lock file
// that cannot be read, whose file it is; for a lock that could not be placed, why; for a lock
// left by a program that ended which cannot be removed, whom it names, that its program is not
// running and why it stays. `mostrado` alone when nothing stands there.
std::string negativa_de_libro(const xl::LockSite& site, const std::string& mostrado = kLibroEnUso);

}  // namespace korvel::common
