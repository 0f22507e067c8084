#include "common/bases_anteriores.h"

#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "platform/db/jet_import.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"

namespace korvel::common {

std::string base_propia(const std::string& archivo, const std::vector<std::string>& tablas) {
    const std::filesystem::path ruta = resolve_path(archivo);
    if (const std::string motivo = files::not_a_file(ruta); !motivo.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No se puede tomar " + archivo + ": " + motivo + ". No se tomó ni se reemplazó nada.", vbCritical,
               gsTitulo);
        return {};
    }
    if (db::jet_format(ruta) == db::JetFormat::None) return archivo;
    std::string base;
    std::string falta;
    // A refusal takes back the import it made: nothing is left beside the user's file.
    const auto retira_importada = [&base] {
        std::error_code ec;
        if (!base.empty()) std::filesystem::remove(base, ec);
    };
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
        MsgBox(base.empty()
                   ? std::string(e.what())
                   : "No se puede leer el archivo " + archivo + ": " + e.what() + ". No se tomó ni se reemplazó nada.",
               vbCritical, gsTitulo);
        retira_importada();
        return {};
    }
    if (!falta.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El archivo " + archivo + " no tiene la información que se busca: le falta la tabla " + falta +
                   ". No se tomó ni se reemplazó nada.",
               vbCritical, gsTitulo);
        retira_importada();
        return {};
    }
    return base;
}

}  // namespace korvel::common
