#include "common/bases_anteriores.h"

#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "platform/db/jet_import.h"
#include "platform/interaction/interaction.h"

namespace korvel::common {

namespace {

// What keeps the entry at `ruta` from being read as a database file: a folder, a FIFO or a
// device, a link to nothing. Empty for a regular file or a name that does not exist (the
// caller's own checks name that). Asked without opening anything, so it answers at once.
std::string no_es_archivo(const std::filesystem::path& ruta) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status propio = fs::symlink_status(ruta, ec);
    if (ec || !fs::exists(propio)) return "";
    const fs::file_status destino = fs::status(ruta, ec);
    if (!fs::exists(destino)) return "es un enlace a un archivo que no existe";
    if (fs::is_directory(destino)) return "es una carpeta, no un archivo";
    if (!fs::is_regular_file(destino)) return "es una tubería o un dispositivo, no un archivo";
    return "";
}

}  // namespace

std::string base_propia(const std::string& archivo, const std::vector<std::string>& tablas) {
    const std::filesystem::path ruta = resolve_path(archivo);
    if (const std::string motivo = no_es_archivo(ruta); !motivo.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No se puede tomar " + archivo + ": " + motivo + ". No se tomó ni se reemplazó nada.", vbCritical,
               gsTitulo);
        return {};
    }
    if (db::jet_format(ruta) == db::JetFormat::None) return archivo;
    std::string base;
    std::string falta;
    try {
        base = db::import_if_jet(ruta).string();
        BaseAbierta abierta(base, {.read_only = true});
        for (const std::string& tabla : tablas) {
            if (!abierta->has_table(tabla)) {
                falta = tabla;
                break;
            }
        }
    } catch (const VbError& e) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(base.empty() ? std::string(e.what()) : "No se puede leer el archivo " + base + ": " + e.what(),
               vbCritical, gsTitulo);
        return {};
    }
    if (!falta.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El archivo " + archivo + " no tiene la información que se busca: le falta la tabla " + falta +
                   ". No se tomó ni se reemplazó nada.",
               vbCritical, gsTitulo);
        return {};
    }
    return base;
}

}  // namespace korvel::common
