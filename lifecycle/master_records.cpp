#include "lifecycle/master_records.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <span>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/value_check.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::lifecycle {
namespace {

using db::FieldType;
using db::RecordsetType;

// The value rule of the copies: a value with text is copied as it is; an empty or Null one
// becomes the empty text in a text column and Null in any other column (which cannot hold a
// text). PERSONA's one 16-bit integer column is the state, whose 0 is AGUASCALIENTES: a state
// left empty stays Null there too.
Variant valor_copia(const Variant& v, FieldType destino) {
    if (!v.is_null() && !v.is_empty() && text::len(v.text_or_empty()) > 0) return v;
    if (destino == FieldType::Text || destino == FieldType::Memo) return Variant(std::string());
    return Variant::null();
}

// Copies the current row of `origen` into the pending row of `destino` by position.
void copia_fila(const db::Recordset& origen, db::Recordset& destino) {
    const int n = std::min(origen.field_count(), destino.field_count());
    for (int i = 0; i < n; ++i) destino.set_field(i, valor_copia(origen.field(i), destino.field_type(i)));
}

// Opens the one row of `sql` (bound to `clave`) for writing: edits the first row, or adds one.
db::Recordset abre_para_escribir(db::Database& base, const std::string& sql, std::span<const Variant> clave) {
    auto rs = base.open_recordset(sql, RecordsetType::Dynaset, clave);
    if (rs.eof())
        rs.add_new();
    else
        rs.edit();
    return rs;
}

std::string master_actual() { return common::fnNombreMaster(common::gsEjercicio, "1"); }

void borra_tabla(const std::string& ruta, const char* tabla) {
    if (common::fnExisteTabla(ruta, tabla) != 1) return;
    common::BaseAbierta base(ruta);
    base->drop_table(tabla);
    base.close();
}

bool contiene(const std::string& s, const char* parte) { return text::ucase(s).find(parte) != std::string::npos; }

// Moves the first row of `tabla` (keyed by its column `columna_clave`, at position
// `posicion_clave`) into the master database; the table stays in the copy.
void mueve_primera_fila(const std::string& destino, const char* tabla, const char* columna_clave, int posicion_clave,
                        int16_t modo) {
    common::BaseAbierta origen(destino);
    auto rs = origen->open_recordset(std::string("select * from ") + tabla);
    if (rs.eof()) return;
    std::string clave = rs[columna_clave].text_or_empty();
    if (modo == 1) clave = ClaveVista(clave);
    common::BaseAbierta master(master_actual());
    const Variant p[] = {Variant(clave)};
    auto d = abre_para_escribir(*master, std::string("select * from ") + tabla + " where " + columna_clave + " = ?", p);
    copia_fila(rs, d);
    if (modo == 1) d.set_field(posicion_clave, Variant(clave));
    d.update();
    master.close();
}

// The EMPRESA step: the copy's row into the master under the report number. Returns the type.
int16_t registra_empresa(const std::string& destino, int16_t id, const std::string& carpeta, int16_t modo) {
    int16_t tipo = 0;
    {
        common::BaseAbierta origen(destino);
        auto rs = origen->open_recordset("select * from empresa");
        if (!rs.eof()) {
            const Variant& t = rs["DIC_TIPO"];
            tipo = t.is_null() || t.is_empty() ? 0 : text::cint(t);
            common::gsEjercicio = common::fnNormalizaFecha(1, fnLeeCuaDict(destino), 1);
            common::BaseAbierta master(master_actual());
            const Variant p[] = {Variant(modo == 1 ? IdVista : id)};
            auto d = abre_para_escribir(*master, "select * from empresa where emp_id = ?", p);
            const int n = std::min(rs.field_count(), d.field_count());
            for (int i = 0; i < n; ++i) {
                const std::string& nombre = d.field_name(i);
                Variant v = valor_copia(rs.field(i), d.field_type(i));
                if (modo != 1) {
                    if (contiene(nombre, "RUTA")) v = Variant(carpeta);
                    if (contiene(nombre, "EMP_ID")) v = Variant(id);
                } else if (i == 10) {
                    v = Variant(std::string(kPreviewShortName));
                } else if (i == 0) {
                    v = Variant(IdVista);
                } else if (contiene(nombre, "RFC")) {
                    const std::string r = text::trim(rs.field(i).text_or_empty());
                    v = Variant(r.empty() ? std::string(" ") : r + "V");
                } else if (contiene(nombre, "RUTA")) {
                    v = Variant(common::program_folder(common::kCarpetaVistaPrevia));
                }
                d.set_field(i, v);
            }
            d.update();
            master.close();
        }
        origen.close();
    }
    borra_tabla(destino, "empresa");
    return tipo;
}

// The SQL of the row of `t` whose key equals the values bound in order.
std::string consulta_por_clave(const TablaPersonas& t) {
    std::string sql = std::string("SELECT * FROM [") + t.tabla + "] WHERE ";
    bool primero = true;
    for (const char* c : t.clave) {
        sql += std::string(primero ? "" : " AND ") + "[" + c + "] = ?";
        primero = false;
    }
    return sql;
}

// The column of `rs` named `nombre` (without regard to case), or -1.
int columna(const db::Recordset& rs, const std::string& nombre) {
    for (int i = 0; i < rs.field_count(); ++i)
        if (text::same_name(rs.field_name(i), nombre)) return i;
    return -1;
}

// Copies the current row of `origen` into the pending row of `destino`, column by name; a column
// one of them lacks is passed over.
void copia_por_nombre(const db::Recordset& origen, db::Recordset& destino) {
    for (int i = 0; i < destino.field_count(); ++i)
        if (const int j = columna(origen, destino.field_name(i)); j >= 0) destino.set_field(i, origen.field(j));
}

}  // namespace

void exporta_personas(const std::string& master, int16_t id, const std::string& ruta) {
    common::BaseAbierta m(master, {.read_only = true});
    std::set<std::string> rfcs;
    {
        const Variant p[] = {Variant(id)};
        auto rs = m->open_recordset("SELECT * FROM EMPRESA WHERE EMP_ID = ?", RecordsetType::Snapshot, p);
        if (rs.eof()) return;
        for (int i = 0; i < rs.field_count(); ++i)
            if (contiene(rs.field_name(i), "RFC"))
                if (const std::string r = text::trim(rs.field(i).text_or_empty()); !r.empty()) rfcs.insert(r);
    }
    std::error_code ec;
    std::filesystem::remove(common::resolve_path(ruta), ec);
    db::Database salida = db::Database::create(common::resolve_path(ruta));
    db::Database::Transaction tx(salida);
    std::set<std::string> despachos;
    int filas = 0;
    for (const TablaPersonas& t : kTablasPersonas) {
        if (!m->has_table(t.tabla)) continue;
        salida.create_table({t.tabla, m->table_fields(t.tabla)});
        auto destino = salida.open_recordset(std::string("SELECT * FROM [") + t.tabla + "]", RecordsetType::Dynaset);
        const bool despacho = std::string_view(t.tabla) == "DESPACHO";
        for (const std::string& clave : despacho ? despachos : rfcs) {
            const Variant p[] = {Variant(clave)};
            auto rs = m->open_recordset(std::string("SELECT * FROM [") + t.tabla + "] WHERE [" + *t.clave.begin() +
                                            "] = ?",
                                        RecordsetType::Snapshot, p);
            for (; !rs.eof(); rs.move_next()) {
                destino.add_new();
                copia_por_nombre(rs, destino);
                destino.update();
                ++filas;
                if (const int d = columna(rs, "DES_DES"); d >= 0)
                    if (const std::string r = text::trim(rs.field(d).text_or_empty()); !r.empty()) despachos.insert(r);
            }
        }
    }
    tx.commit();
    salida.close();
    m.close();
    if (filas == 0) std::filesystem::remove(common::resolve_path(ruta), ec);
}

int agrega_personas(db::Database& master, const std::string& ruta) {
    common::BaseAbierta personas(ruta, {.read_only = true});
    int agregadas = 0;
    for (const TablaPersonas& t : kTablasPersonas) {
        if (!personas->has_table(t.tabla) || !master.has_table(t.tabla)) continue;
        auto rs = personas->open_recordset(std::string("SELECT * FROM [") + t.tabla + "]", RecordsetType::Snapshot);
        for (; !rs.eof(); rs.move_next()) {
            std::vector<Variant> clave;
            for (const char* c : t.clave) {
                const int i = columna(rs, c);
                if (i < 0) throw VbError(db::kErrItemNotFound, std::string("Item not found in this collection: ") + c);
                clave.push_back(rs.field(i));
            }
            // A row without its key cannot be told from the master's: it is not added.
            if (std::any_of(clave.begin(), clave.end(), [](const Variant& v) { return v.is_null() || v.is_empty(); }))
                continue;
            auto d = master.open_recordset(consulta_por_clave(t), RecordsetType::Dynaset, clave);
            if (!d.eof()) continue;
            d.add_new();
            copia_por_nombre(rs, d);
            d.update();
            ++agregadas;
        }
    }
    personas.close();
    return agregadas;
}

std::string ClaveVista(const std::string& rfc) { return text::left(rfc, 13) + "V"; }

std::string fnLeeEmpresaBase(const std::string& ruta, int16_t& id, int16_t& registrado, std::string& nombre) {
    registrado = 0;
    id = 0;
    try {
        std::string resultado;
        int16_t leido = 0;
        {
            common::BaseAbierta base(ruta, db::OpenOptions{.exclusive = true, .read_only = true});
            auto rs = base->open_recordset("SELECT * FROM empresa");
            if (rs.eof()) return "";
            resultado = rs["EMP_RUTA"].text_or_empty();
            leido = static_cast<int16_t>(text::val(rs["EMP_ID"].text_or_empty()));
            nombre = rs["EMP_NCORTO"].text_or_empty();
            auto cua = base->open_recordset("SELECT Atributo,Cua_Des FROM [cuantitativos] WHERE atributo='Cua_Dict'");
            const std::string anio = common::fnNormalizaFecha(1, cua["Cua_Des"].text_or_empty(), 1);
            common::gsEjercicio = anio.empty() ? "1997" : anio;
        }
        common::BaseAbierta master(master_actual(), db::OpenOptions{.exclusive = true, .read_only = true});
        const Variant p[] = {Variant(text::ucase(nombre))};
        auto rs =
            master->open_recordset("SELECT * FROM empresa where ucase(emp_ncorto) = ?", RecordsetType::Dynaset, p);
        for (; !rs.eof(); rs.move_next()) {
            leido = static_cast<int16_t>(text::val(rs["EMP_ID"].text_or_empty()));
            registrado = -1;
        }
        id = leido;
        return resultado;
    } catch (const std::exception&) {
        id = 0;
        return "";
    }
}

std::string fnLeeCuaDict(const std::string& ruta, const std::string&) {
    common::BaseAbierta base(ruta);
    auto rs = base->open_recordset("SELECT Atributo,Cua_Des FROM [cuantitativos] WHERE atributo='Cua_Dict'");
    const std::string v = rs["Cua_Des"].text_or_empty();
    base.close();
    return text::len(v) > 0 ? v : "1997";
}

std::string fnCopiaPersonasMaster(const std::string& ruta, int16_t modo) {
    common::BaseAbierta origen(ruta);
    auto rs = origen->open_recordset("select * from persona");
    if (rs.eof()) return "0";
    common::BaseAbierta master(master_actual());
    for (; !rs.eof(); rs.move_next()) {
        std::string clave = rs["per_rfc"].text_or_empty();
        if (modo == 1) clave = ClaveVista(clave);
        const std::string tipo = rs["per_tpo"].text_or_empty();
        const Variant p[] = {Variant(tipo), Variant(clave)};
        auto d = abre_para_escribir(*master, "select * from persona where per_tpo = ? and per_rfc = ?", p);
        copia_fila(rs, d);
        if (modo == 1) {
            d.set_field(0, Variant(clave));
            if (text::ucase(tipo) == "C")
                d.set_field(1, Variant(valor_copia(rs.field(1), d.field_type(1)).text_or_empty() + "V"));
        }
        d.update();
    }
    master.close();
    origen.close();
    return "1";
}

void register_people(const std::string& base, int16_t modo) {
    if (common::fnExisteTabla(base, "persona") == 1) fnCopiaPersonasMaster(base, modo);
    const double anio = text::val(common::gsEjercicio);
    if (anio >= 2004 && common::fnExisteTabla(base, "adirepr") == 1)
        mueve_primera_fila(base, "ADIREPR", "PER_RFC", 0, modo);
    if (anio > 2004 && common::fnExisteTabla(base, "adicontri") == 1)
        mueve_primera_fila(base, "ADICONTRI", "PER_RFC", 0, modo);
    if (common::fnExisteTabla(base, "despacho") == 1) mueve_primera_fila(base, "DESPACHO", "DES_RFC", 1, modo);
}

void registro_para_libro(const std::string& base, int16_t id, int16_t modo) {
    if (common::fnExisteTabla(base, "empresa") != 1) return;
    common::BaseAbierta b(base);
    auto rs = b->open_recordset("select * from empresa");
    if (rs.eof()) return;
    rs.edit();
    for (int i = 0; i < rs.field_count(); ++i) {
        const std::string& nombre = rs.field_name(i);
        if (contiene(nombre, "EMP_ID")) {
            rs.set_field(i, Variant(modo == 1 ? IdVista : id));
        } else if (modo == 1 && contiene(nombre, "RFC")) {
            const std::string r = text::trim(rs.field(i).text_or_empty());
            rs.set_field(i, Variant(r.empty() ? std::string(" ") : r + "V"));
        }
    }
    rs.update();
    rs.close();
    b.close();
}

int16_t register_master_records(const std::string& destino, int16_t id, const std::string& carpeta, int16_t modo) {
    int16_t tipo = 0;
    if (common::fnExisteTabla(destino, "empresa") == 1) tipo = registra_empresa(destino, id, carpeta, modo);
    if (common::fnExisteTabla(destino, "persona") == 1) {
        fnCopiaPersonasMaster(destino, modo);
        borra_tabla(destino, "persona");
    }
    const double anio = text::val(common::gsEjercicio);
    if (anio >= 2004 && common::fnExisteTabla(destino, "adirepr") == 1)
        mueve_primera_fila(destino, "ADIREPR", "PER_RFC", 0, modo);
    if (anio > 2004 && common::fnExisteTabla(destino, "adicontri") == 1)
        mueve_primera_fila(destino, "ADICONTRI", "PER_RFC", 0, modo);
    if (common::fnExisteTabla(destino, "despacho") == 1) {
        mueve_primera_fila(destino, "DESPACHO", "DES_RFC", 1, modo);
        borra_tabla(destino, "despacho");
    }
    return tipo;
}

}  // namespace korvel::lifecycle
