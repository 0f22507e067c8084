#include "common/schema.h"

#include <cctype>

#include "common/base_lock.h"
#include "common/program_names.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"

namespace korvel::common::schema {
namespace {

using db::FieldDef;
using db::FieldType;
using db::TableDef;

// One column of a layout: name, type and (for text) width. Every column accepts Null and
// zero-length text unless the table says otherwise.
struct Col {
    const char* name;
    FieldType type;
    int size = 0;
};

constexpr FieldType T = FieldType::Text;

TableDef make(const char* name, std::initializer_list<Col> cols) {
    TableDef t{name, {}, {}};
    for (const auto& c : cols) {
        FieldDef f;
        f.name = c.name;
        f.type = c.type;
        f.size = c.type == T ? c.size : 0;
        f.allow_zero_length = c.type == T || c.type == FieldType::Memo;
        t.fields.push_back(std::move(f));
    }
    return t;
}

void erase_field(TableDef& t, std::string_view name) {
    std::erase_if(t.fields, [&](const FieldDef& f) { return f.name == name; });
}

void crea(const std::string& ruta, const std::vector<TableDef>& tablas) {
    db::Database base = db::Database::create(ruta);
    try {
        db::Database::Transaction t(base);
        for (const auto& def : tablas) base.create_table(def);
        t.commit();
    } catch (...) {
        CierraBase(base);
        throw;
    }
    CierraBase(base);
}

}  // namespace

TableDef tabla_empresa(bool con_folio) {
    TableDef t = make("EMPRESA", {{"EMP_ID", FieldType::Integer},
                                  {"PER_RFC", T, 15},
                                  {"PER_RFC2", T, 15},
                                  {"PER_RFC3", T, 15},
                                  {"DIC_TIPO", FieldType::Integer},
                                  {"EMP_RUTA", T, 80},
                                  {"PER_RFC4", T, 15},
                                  {"PER_RFC5", T, 15},
                                  {"PER_RFC6", T, 15},
                                  {"PER_RFC7", T, 15},
                                  {"EMP_NCORTO", T, 15},
                                  {"FOLIO_ENV", T, 20},
                                  {"ESP_TIPO", FieldType::Integer}});
    if (!con_folio) {
        erase_field(t, "FOLIO_ENV");
        erase_field(t, "ESP_TIPO");
    }
    return t;
}

TableDef tabla_persona(int ejercicio, bool con_curp) {
    const int lugar = ejercicio < 2003 ? 50 : 100;
    TableDef t = make("PERSONA", {{"PER_RFC", T, 15},
                                  {"DES_DES", T, 15},
                                  {"PER_NOM", T, 100},
                                  {"PER_DOM", T, 100},
                                  {"PER_COL", T, lugar},
                                  {"PER_DEL", T, lugar},
                                  {"PER_POB", T, lugar},
                                  {"PER_COD", T, 8},
                                  {"PER_TEL", T, 25},
                                  {"PER_EDO", FieldType::Integer},
                                  {"PER_TPO", T, 1},
                                  {"PER_EXT", T, 255},
                                  {"PER_DES", T, 15},
                                  {"PER_RES", T, 1},
                                  {"PER_CURP", T, 20},
                                  {"PER_MAIL", T, 80},
                                  {"PER_STATUS", FieldType::Byte}});
    if (ejercicio <= 2007) {
        erase_field(t, "PER_MAIL");
        erase_field(t, "PER_STATUS");
    }
    if (!con_curp) erase_field(t, "PER_CURP");
    return t;
}

TableDef tabla_adicontri() {
    return make("ADICONTRI", {{"PER_RFC", T, 15},
                              {"CONTRI_RAZON", T, 100},
                              {"CONTRI_DOM", T, 100},
                              {"CONTRI_PAIS", T, 100},
                              {"CONTRI_IDENT", T, 100},
                              {"CONTRI_ACTIVIDAD", T, 100},
                              {"CONTRI_SECTOR", T, 100}});
}

TableDef tabla_adirepr() {
    return make("ADIREPR", {{"PER_RFC", T, 15},
                            {"REPR_NOESCRITURA", T, 20},
                            {"REPR_NONOTARIA", T, 20},
                            {"REPR_FECCERTPOD", T, 20},
                            {"REPR_NOFIREP", T, 20},
                            {"REPR_FECAPOSTILLA", T, 20},
                            {"REPR_ENTIDADNOT", T, 50}});
}

TableDef tabla_despacho() {
    return make("DESPACHO", {{"DES_NUM", FieldType::Double},
                             {"DES_RFC", T, 18},
                             {"DES_NOM", T, 100},
                             {"DES_COL", T, 100},
                             {"DES_TEL", T, 25}});
}

TableDef tabla_cuantitativos(int ejercicio) {
    TableDef t = make("cuantitativos", {{"ATRIBUTO", T, 20}, {"CLAVE", T, 150}, {"CUA_DES", T, 100}});
    if (ejercicio < 2008) erase_field(t, "CLAVE");
    for (std::size_t k = 0; k < t.fields.size(); ++k) t.fields[k].allow_zero_length = k == 1;
    return t;
}

TableDef tabla_carta(bool reconstruida) {
    return make("Carta", {{"ATRIBUTO", T, reconstruida ? 18 : 20}, {"CUA_DES", T, 100}});
}

TableDef tabla(std::string_view nombre, int ejercicio) {
    if (text::same_name(nombre, "EMPRESA")) return tabla_empresa();
    if (text::same_name(nombre, "PERSONA")) return tabla_persona(ejercicio);
    if (text::same_name(nombre, "ADICONTRI")) return tabla_adicontri();
    if (text::same_name(nombre, "ADIREPR")) return tabla_adirepr();
    if (text::same_name(nombre, "DESPACHO")) return tabla_despacho();
    if (text::same_name(nombre, "CUANTITATIVOS")) return tabla_cuantitativos(ejercicio);
    if (text::same_name(nombre, "CARTA")) return tabla_carta();
    throw db::jet_error(db::kErrItemNotFound);
}

std::string nombre_maestra(int ejercicio) {
    if (ejercicio == 1997) return std::string(kBaseMaestra);
    const int yy = ((ejercicio % 100) + 100) % 100;
    const char digitos[] = {static_cast<char>('0' + yy / 10), static_cast<char>('0' + yy % 10), '\0'};
    return master_name(digitos);
}

void crea_maestra(const std::string& ruta, int ejercicio) {
    crea(ruta, {tabla_empresa(), tabla_persona(ejercicio), tabla_adicontri(), tabla_adirepr(), tabla_despacho()});
}

void crea_base_dictamen(const std::string& ruta, int ejercicio) {
    crea(ruta,
         {tabla_empresa(), tabla_persona(ejercicio), tabla_despacho(), tabla_cuantitativos(ejercicio), tabla_carta()});
}

}  // namespace korvel::common::schema
