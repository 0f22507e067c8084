#include "package/window/file_helpers.h"

#include <filesystem>

#include "common/path_resolver.h"
#include "platform/files/files.h"

namespace fs = std::filesystem;

namespace korvel::package {

bool fnExisteCarpeta(const std::string& ruta) {
    std::error_code ec;
    return !ruta.empty() && fs::is_directory(common::resolve_path(ruta), ec);
}

bool fnExisteArchivoFso(const std::string& ruta) {
    std::error_code ec;
    return !ruta.empty() && fs::is_regular_file(common::resolve_path(ruta), ec);
}

bool fnEliminaArchivo(const std::string& ruta) {
    // A deletion never follows a name whose folder differs in case: that file is someone else's.
    const auto archivo = common::resolve_for_removal(ruta);
    std::error_code ec;
    if (!archivo || !fs::is_regular_file(fs::symlink_status(*archivo, ec))) return false;
    return fs::remove(*archivo, ec) && !ec;
}

bool fnCreaCarpeta(const std::string& ruta) {
    if (ruta.empty()) return false;
    std::error_code ec;
    return fs::create_directory(common::resolve_path(ruta), ec) && !ec;
}

void mueve_reemplazando(const std::string& de, const std::string& a) {
    std::error_code ec;
    fs::rename(de, a, ec);
    if (!ec) {
        // The file was flushed when it was made; its new name reaches the disk now.
        files::sync_folder(fs::absolute(a).parent_path());
        return;
    }
    files::copy_file(de, a);
    fs::remove(de, ec);
}

std::string fnNombreArchivo(const std::string& ruta) {
    const auto barra = ruta.find_last_of('/');
    return barra == std::string::npos ? ruta : ruta.substr(barra + 1);
}

}  // namespace korvel::package
