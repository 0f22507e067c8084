#include "common/fallas_de_disco.h"

#include "platform/files/files.h"

namespace korvel::common {

std::string falla_de_disco(int causa, const std::string& ruta) { return files::write_failure(causa, ruta); }

std::string falla_de_disco(const VbError& error) { return files::write_failure(error); }

std::string falla_de_disco(const std::exception& error) {
    const auto* vb = dynamic_cast<const VbError*>(&error);
    return vb ? files::write_failure(*vb) : std::string();
}

}  // namespace korvel::common
