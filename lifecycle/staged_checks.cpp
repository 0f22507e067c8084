#include "lifecycle/staged_checks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/program_names.h"
#include "common/value_check.h"
#include "lifecycle/files.h"
#include "platform/db/database.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calculation_bound.h"

namespace korvel::lifecycle {

std::string calculo_excesivo(const std::string& nombre) {
    return "El libro " + nombre +
           " no se puede calcular en un tiempo razonable: sus fórmulas piden mucho más cálculo del que requiere un "
           "libro de su tamaño.";
}

std::string revisa_libro(const std::string& ruta, const std::string& ejercicio, int tipo) {
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    std::shared_ptr<xl::Application> app;
    // Its formulas are calculated as its save will calculate them, under the bound of a workbook
    // taken in from outside.
    xl::CalculationBound acotado;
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
        if (motivo.empty()) libro->calculate();
        app->quit();
        return motivo;
    } catch (const xl::CalculationTooLong&) {
        if (app) app->quit();
        return calculo_excesivo(nombre);
    } catch (const std::exception& e) {
        if (app) app->quit();
        return "El archivo " + nombre + " no es un libro de Excel válido o está dañado.";
    }
}

std::string revisa_que_abre(const std::string& ruta) {
    try {
        xl::check_workbook_opens(ruta);
        return "";
    } catch (const std::exception&) {
        return "El libro " + std::filesystem::path(ruta).filename().string() +
               " que se preparó no se podría volver a abrir: pasa de lo que puede tener un libro o está dañado.";
    }
}

bool es_libro_binario(const std::string& ruta) {
    static constexpr char kFirma[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::ifstream in(ruta, std::ios::binary);
    char cabeza[8] = {};
    return in.read(cabeza, sizeof cabeza) && std::equal(cabeza, cabeza + 8, kFirma);
}

std::string revisa_anio_base(const std::string& ruta, const std::string& ejercicio, const std::string& como) {
    const std::string nombre = como.empty() ? std::filesystem::path(ruta).filename().string() : como;
    try {
        common::BaseAbierta base(ruta, {.read_only = true});
        auto rs = base->open_recordset("SELECT Cua_Des FROM [cuantitativos] WHERE atributo='Cua_Dict'");
        const std::string dicho = rs.eof() ? std::string() : text::trim(rs.field(0).text_or_empty());
        rs.close();
        base.close();
        // Every report database states its year: one that does not would be read as of 1997, a
        // year it was never of and that has no template.
        if (dicho.empty())
            return "La base de datos " + nombre +
                   " no indica de qué ejercicio fiscal es (su dato CUA_DICT en cuantitativos falta o está vacío): "
                   "se leería como del ejercicio 1997, para el que no hay plantilla de dictamen.";
        const std::string anio = common::fnNormalizaFecha(1, dicho, 1);
        if (!ejercicio.empty() && anio != ejercicio)
            return "La base de datos " + nombre + " es del ejercicio " + (anio.empty() ? dicho : anio) +
                   " y no del ejercicio " + ejercicio + ".";
        return "";
    } catch (const std::exception&) {
        return "La base de datos " + nombre + " no es la de un dictamen: no se puede leer su ejercicio fiscal.";
    }
}

namespace {

// The annex number of a report database's annex table ("012", "T012", "I012"); -1 for any other
// table.
int anexo_de_tabla(const std::string& tabla) {
    std::string_view t(tabla);
    if (t.size() == 4 && (t[0] == 'T' || t[0] == 't' || t[0] == 'I' || t[0] == 'i')) t.remove_prefix(1);
    if (t.size() != 3 || t.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    return (t[0] - '0') * 100 + (t[1] - '0') * 10 + (t[2] - '0');
}

}  // namespace

std::string revisa_tipo_base(const std::string& ruta, int tipo, const std::string& ejercicio,
                             const std::string& como) {
    const std::string nombre = como.empty() ? std::filesystem::path(ruta).filename().string() : como;
    const std::string de_tipo = " y no de tipo " + std::to_string(tipo) + ".";
    try {
        std::vector<std::string> tablas;
        std::optional<int> dicho;
        {
            common::BaseAbierta base(ruta, {.read_only = true});
            tablas = base->table_names();
            // Its register row, where it still has one (a database not yet installed).
            if (base->has_table("EMPRESA")) {
                auto rs = base->open_recordset("SELECT DIC_TIPO FROM EMPRESA");
                if (!rs.eof() && !rs.field(0).is_null() && !rs.field(0).is_empty())
                    dicho = static_cast<int>(text::val(rs.field(0).text_or_empty()));
            }
            base.close();
        }
        if (dicho && *dicho != tipo)
            return "La base de datos " + nombre + " es de un dictamen de tipo " + std::to_string(*dicho) + de_tipo;
        // Its annex tables: each must be of an annex the type has in the year's catalogue.
        const std::string catalogo = common::program_path(common::catalogue_name(ejercicio));
        char tabla_anexos[8];
        std::snprintf(tabla_anexos, sizeof tabla_anexos, "A%03d", tipo < 0 || tipo > 999 ? 0 : tipo);
        if (!file_exists(catalogo) || common::fnExisteTabla(catalogo, tabla_anexos) != 1) return "";
        std::set<int> anexos;
        {
            common::BaseAbierta cat(catalogo, {.read_only = true});
            for (auto rs = cat->open_recordset(std::string("SELECT ane_tipo FROM ") + tabla_anexos); !rs.eof();
                 rs.move_next())
                anexos.insert(static_cast<int>(text::val(rs.field(0).text_or_empty())));
            cat.close();
        }
        for (const std::string& t : tablas)
            if (const int a = anexo_de_tabla(t); a >= 0 && !anexos.count(a))
                return "La base de datos " + nombre + " tiene el anexo " + std::to_string(a) +
                       ", que no es de un dictamen de tipo " + std::to_string(tipo) + " del ejercicio " + ejercicio +
                       ": es de otro tipo de dictamen.";
        return "";
    } catch (const std::exception&) {
        return "La base de datos " + nombre + " no es la de un dictamen: no se puede leer su tipo de dictamen.";
    }
}

std::string objeto_que_no_es_tabla(db::Database& base) {
    const auto otros = base.other_objects();
    if (otros.empty()) return "";
    const auto& [clase, objeto] = otros.front();
    return (clase == "view" ? "la vista " : clase == "trigger" ? "el disparador " : "la tabla virtual ") + objeto;
}

namespace {

// A column a restore reads from a report database's table; `lugar` its position where the copy
// by position needs it there (from 0), -1 anywhere.
struct ColumnaLeida {
    const char* nombre;
    int lugar;
};
struct TablaLeida {
    const char* tabla;
    std::initializer_list<ColumnaLeida> columnas;
};
const TablaLeida kTablasLeidas[] = {
    {"EMPRESA", {{"EMP_ID", -1}, {"DIC_TIPO", -1}, {"EMP_RUTA", -1}, {"EMP_NCORTO", -1}}},
    {"PERSONA", {{"PER_RFC", 0}, {"DES_DES", 1}, {"PER_TPO", -1}}},
    {"ADIREPR", {{"PER_RFC", 0}}},
    {"ADICONTRI", {{"PER_RFC", 0}}},
    {"DESPACHO", {{"DES_RFC", 1}}},
    {"CUANTITATIVOS", {{"ATRIBUTO", -1}, {"CUA_DES", -1}}},
};

}  // namespace

std::string revisa_tablas_del_dictamen(const std::string& ruta, const std::string& como) {
    const std::string nombre = como.empty() ? std::filesystem::path(ruta).filename().string() : como;
    const std::string la_base = "La base de datos " + nombre;
    try {
        common::BaseAbierta base(ruta, {.read_only = true});
        std::string motivo;
        // A view in a table's place cannot be dropped as one once its rows have moved, and a
        // trigger would run statements of the file's own as the report is used.
        if (const std::string objeto = objeto_que_no_es_tabla(*base); !objeto.empty())
            motivo = la_base + " no trae solo tablas de datos: tiene " + objeto + ".";
        for (const TablaLeida& t : kTablasLeidas) {
            if (!motivo.empty()) break;
            if (!base->has_table(t.tabla)) continue;
            const std::vector<db::FieldDef> campos = base->table_fields(t.tabla);
            for (const ColumnaLeida& c : t.columnas) {
                const auto en = std::find_if(campos.begin(), campos.end(),
                                             [&](const db::FieldDef& f) { return text::same_name(f.name, c.nombre); });
                if (en == campos.end()) {
                    motivo = la_base + " no es la de un dictamen: a su tabla " + t.tabla + " le falta la columna " +
                             c.nombre + ".";
                } else if (c.lugar >= 0 && en - campos.begin() != c.lugar) {
                    motivo = la_base + " no es la de un dictamen: su tabla " + t.tabla + " tiene la columna " +
                             c.nombre + " en el lugar " + std::to_string(en - campos.begin() + 1) +
                             " y no en el " + std::to_string(c.lugar + 1) + ", donde se lee.";
                }
                if (!motivo.empty()) break;
            }
        }
        base.close();
        return motivo;
    } catch (const std::exception&) {
        return "El archivo " + nombre + " no es una base de datos válida o está dañado.";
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
