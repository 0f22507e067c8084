#include "common/fallas_de_disco.h"

#include <filesystem>

#include "platform/db/errors.h"
#include "platform/files/files.h"

namespace korvel::common {

std::string falla_de_disco(int causa, const std::string& ruta) { return files::write_failure(causa, ruta); }

std::string falla_de_disco(const VbError& error) { return files::write_failure(error); }

std::string libro_solo_lectura(const std::string& libro) {
    if (!files::is_read_only(libro)) return {};
    return "el libro " + libro +
           " es de solo lectura (el archivo no admite cambios, o no tiene permiso para escribir en él)";
}

std::string falla_de_base(const std::exception& error, const std::string& ruta) {
    const std::string base = "la base de datos " + std::filesystem::path(ruta).filename().string();
    const auto* vb = dynamic_cast<const VbError*>(&error);
    if (!vb) return base + " no aceptó los datos";
    if (const std::string disco = falla_de_disco(*vb); !disco.empty()) return disco;
    switch (vb->number()) {
        case db::kErrFileInUse: return base + " está en uso por otro programa";
        case db::kErrUnrecognizedFormat:
        case db::kErrCannotOpen: return base + " está bloqueada o dañada";
        case db::kErrFileNotFound: return "no se encontró " + base;
        case db::kErrReadOnly:
        case db::kErrCannotOpenFile: return "no se puede escribir en " + base;
        default: return base + " no aceptó los datos (error " + std::to_string(vb->number()) + ")";
    }
}

std::string falla_de_disco(const std::exception& error) {
    if (const auto* vb = dynamic_cast<const VbError*>(&error)) return files::write_failure(*vb);
    // A copy or move of the standard library names its destination second: that is the file written.
    if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const std::filesystem::path& escrito = fe->path2().empty() ? fe->path1() : fe->path2();
        return escrito.empty() ? std::string() : files::write_failure(fe->code().value(), escrito.string());
    }
    return {};
}

}  // namespace korvel::common
