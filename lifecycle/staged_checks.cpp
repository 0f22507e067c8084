#include "lifecycle/staged_checks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/value_check.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"

namespace korvel::lifecycle {

std::string revisa_libro(const std::string& ruta, const std::string& ejercicio, int tipo) {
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
        else if (const std::string clase = hoja->cells(2, 8).text();
                 tipo >= 0 && (!text::is_numeric(Variant(clase)) || text::val(clase) != tipo))
            motivo = "El libro " + nombre + " es de un dictamen de tipo " +
                     (clase.empty() ? std::string("(vacío)") : clase) + " y no de tipo " + std::to_string(tipo) + ".";
        app->quit();
        return motivo;
    } catch (const std::exception& e) {
        if (app) app->quit();
        return "El archivo " + nombre + " no es un libro de Excel válido o está dañado.";
    }
}

bool es_libro_binario(const std::string& ruta) {
    static constexpr char kFirma[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::ifstream in(ruta, std::ios::binary);
    char cabeza[8] = {};
    return in.read(cabeza, sizeof cabeza) && std::equal(cabeza, cabeza + 8, kFirma);
}

std::string revisa_anio_base(const std::string& ruta, const std::string& ejercicio) {
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    try {
        common::BaseAbierta base(ruta, {.read_only = true});
        auto rs = base->open_recordset("SELECT Cua_Des FROM [cuantitativos] WHERE atributo='Cua_Dict'");
        // A database that states no year has none to disagree with.
        const std::string dicho = rs.eof() ? std::string() : text::trim(rs.field(0).text_or_empty());
        rs.close();
        base.close();
        if (dicho.empty()) return "";
        const std::string anio = common::fnNormalizaFecha(1, dicho, 1);
        if (anio != ejercicio)
            return "La base de datos " + nombre + " es del ejercicio " + (anio.empty() ? dicho : anio) +
                   " y no del ejercicio " + ejercicio + ".";
        return "";
    } catch (const std::exception&) {
        return "La base de datos " + nombre + " no es la de un dictamen: no se puede leer su ejercicio fiscal.";
    }
}

std::string revisa_base(const std::string& ruta, std::initializer_list<const char*> tablas, const std::string& como) {
    const std::string nombre = como.empty() ? std::filesystem::path(ruta).filename().string() : como;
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
