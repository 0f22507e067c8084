#include "common/report_db.h"

#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/register.h"
#include "common/schema.h"
#include "common/text_utils.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/process/process.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::common {

namespace {

// Splits a workbook path into its folder (ending in "/") and its short name. The file must exist;
// for a missing one the folder is the whole path and the short name empty.
void parte_ruta(const std::string& libro, std::string& carpeta, std::string& corto) {
    const std::string nombre = fnExisteArchivo(libro);
    if (nombre.empty()) {
        carpeta = libro;
        corto.clear();
        return;
    }
    const auto barra = libro.rfind('/');
    carpeta = barra == std::string::npos ? std::string() : libro.substr(0, barra + 1);
    corto = libro.substr(barra == std::string::npos ? 0 : barra + 1);
    corto = sin_xls(corto).value_or(corto);
}

// A general table created with its layout for the year, under the literal name given.
db::TableDef layout(const std::string& nombre, int ejercicio) {
    db::TableDef def = schema::tabla(nombre, ejercicio);
    def.name = nombre;
    return def;
}

// Writes the CUA_DICT row: the year's last two digits, in CUA_DES (the column its readers take
// it from; the second column where a table lacks it).
void escribe_cua_dict(const std::string& ruta) {
    BaseAbierta base(ruta);
    auto rs = base->open_recordset("SELECT TOP 1 * FROM cuantitativos WHERE ATRIBUTO='CUA_DICT'");
    if (!rs.eof()) {
        rs.edit();
    } else {
        rs.add_new();
        rs.set_field(0, Variant("CUA_DICT"));
    }
    bool con_cua_des = false;
    for (int k = 0; k < rs.field_count(); ++k)
        if (text::same_name(rs.field_name(k), "CUA_DES")) con_cua_des = true;
    const Variant anio(text::right(gsEjercicio, 2));
    if (con_cua_des)
        rs.set_field("CUA_DES", anio);
    else
        rs.set_field(1, anio);
    rs.update();
    rs.close();
    base.close();
}

bool solo_digitos(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool es_identificador(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        // The blank of a questionnaire's name ("X_Cuestionario DF"); the name is quoted with [].
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ' '))
            return false;
    return true;
}

// The data table of an annex sheet: its annex key. Only names that can be a table name pass.
std::string tabla_de_datos(const std::string& hoja) {
    const std::string clave = annex_key(hoja);
    if (!solo_digitos(clave) && !es_identificador(clave)) throw db::jet_error(db::kErrTableNotFound, clave);
    return clave;
}

}  // namespace

std::string annex_key(const std::string& hoja) {
    const std::string clave = QuitaCadena(hoja, ".", "");
    if (!solo_digitos(clave)) return clave;
    std::string cifras = clave.substr(std::min(clave.find_first_not_of('0'), clave.size()));
    while (cifras.size() < 3) cifras.insert(cifras.begin(), '0');
    return cifras;
}

int16_t CreaBaseDatos(MotorLibro& motor, std::string& sLibro) {
    const std::string entrada = sLibro;
    try {
        process::yield_to_events();
        std::string carpeta, corto;
        parte_ruta(entrada, carpeta, corto);
        sLibro = corto;

        std::string numero;
        gsBaseDictamen = fnTraeMdb(carpeta, corto, gsEjercicio, numero);
        // No registered report for the workbook: there is no database to create.
        if (gsBaseDictamen.empty()) throw db::jet_error(db::kErrInvalidPath, gsBaseDictamen);
        if (fnExisteArchivo(gsBaseDictamen).empty()) {
            db::Database nueva = db::Database::create(gsBaseDictamen);
            CierraBase(nueva);
        }

        const int ejercicio = static_cast<int>(text::val(gsEjercicio));
        for (const std::string tabla : kTablasGenerales) {
            if (fnExisteTabla(gsBaseDictamen, tabla) == 1) {
                BaseAbierta base(gsBaseDictamen);
                base->execute("DELETE FROM " + tabla);
            } else {
                BaseAbierta base(gsBaseDictamen);
                base->create_table(layout(tabla, ejercicio));
            }
            if (tabla == "cuantitativos") escribe_cua_dict(gsBaseDictamen);
        }
        sLibro = entrada;
        return 0;
    } catch (const std::exception& e) {
        log_error("clsExcelN:CreaBaseDatos", e);
        motor.CierraExcel();
        return 1;
    }
}

int16_t pfBorraFormulas(int32_t& indice, const std::string& hoja) {
    const std::string tabla = tabla_de_datos(hoja);
    // Tested before the open, so that its own open and close never meet ours.
    const bool con_formulas = fnExisteTabla(gsBaseDictamen, "formulasexc") == 1;
    BaseAbierta base(gsBaseDictamen);
    if (!base->has_table(tabla)) throw db::jet_error(db::kErrTableNotFound, tabla);
    const std::vector<Variant> p{Variant(indice)};
    base->execute("DELETE FROM [" + tabla + "] WHERE IND_NUM = ?", p);
    if (con_formulas) {
        const std::vector<Variant> f{Variant(hoja), Variant(std::to_string(indice))};
        base->execute("DELETE FROM formulasexc WHERE anexo = ? and indice = ?", f);
    }
    base.close();
    return 0;
}

}  // namespace korvel::common
