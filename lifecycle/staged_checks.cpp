#include "lifecycle/staged_checks.h"

#include <filesystem>

#include "common/base_lock.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"

namespace korvel::lifecycle {

std::string revisa_libro(const std::string& ruta, const std::string& ejercicio) {
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    std::shared_ptr<xl::Application> app;
    try {
        app = xl::Application::create();
        app->set_enable_events(false);
        auto libro = app->workbooks().open(ruta);
        xl::Worksheet* hoja = libro->find_sheet("Contribuyente");
        std::string motivo;
        if (!hoja)
            motivo = "El archivo " + nombre + " no es el libro de un dictamen: le falta la hoja Contribuyente.";
        else if (const std::string anio = hoja->cells(1, 8).text(); anio != ejercicio)
            motivo = "El libro " + nombre + " es del ejercicio " + (anio.empty() ? std::string("(vacío)") : anio) +
                     " y no del ejercicio " + ejercicio + ".";
        app->quit();
        return motivo;
    } catch (const std::exception& e) {
        if (app) app->quit();
        return "El archivo " + nombre + " no es un libro de Excel válido o está dañado.";
    }
}

std::string revisa_base(const std::string& ruta, std::initializer_list<const char*> tablas) {
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    try {
        common::BaseAbierta base(ruta);
        for (const char* tabla : tablas)
            if (!base->has_table(tabla))
                return "La base de datos " + nombre + " no es la de un dictamen: le falta la tabla " + tabla + ".";
        base.close();
        return "";
    } catch (const std::exception&) {
        return "El archivo " + nombre + " no es una base de datos válida o está dañado.";
    }
}

}  // namespace korvel::lifecycle
