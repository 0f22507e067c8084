#include "common/bases_anteriores.h"

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "platform/db/jet_import.h"
#include "platform/interaction/interaction.h"

namespace korvel::common {

std::string base_propia(const std::string& archivo, const std::vector<std::string>& tablas) {
    const std::filesystem::path ruta = resolve_path(archivo);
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
