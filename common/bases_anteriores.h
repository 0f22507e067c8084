#pragma once
// Databases a user brings from the old platform. A Jet file is imported beside itself first
// (platform/db/jet_import.h) and the caller goes on with the import; either way the database
// must hold the tables the caller reads before it is taken.
#include <string>
#include <vector>

namespace korvel::common {

// The tables a report database holds whatever its year, which a restore reads first.
inline const std::vector<std::string> kTablasDictamen{"EMPRESA", "PERSONA", "CUANTITATIVOS"};

// The database to go on with for `archivo`: the file itself when it is not a Jet file (the
// caller's own checks apply, also to a name that does not exist), else its import beside it.
// Empty, after telling the user why (naming the file), at once for a folder, a FIFO, a device
// or a link to nothing, and when the Jet file cannot be read or its import lacks one of `tablas`.
std::string base_propia(const std::string& archivo, const std::vector<std::string>& tablas);

}  // namespace korvel::common
