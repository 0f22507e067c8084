#include "lifecycle/master_records.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/value_check.h"
#include "lifecycle/staged_checks.h"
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

// What the closing message of a restore says between the value kept and the one brought.
constexpr std::string_view kEnlaceConservado = "se conserva; el dictamen restaurado traía";

// Names in `conservadas` (when given) the row of `tabla` keyed `clave` (and `tipo`) that the
// master database holds (`tenida`) and keeps, when the restored row `traida` differs from it.
void anota_conservada(std::string_view tabla, const std::string& clave, const std::string& tipo,
                      const db::Recordset& tenida, const db::Recordset& traida, std::vector<std::string>* conservadas) {
    if (!conservadas) return;
    const auto d = diferencias_de_fila(valores_de_fila(tenida), valores_de_fila(traida));
    if (!d.empty()) conservadas->push_back(linea_de_persona(quien_es(tabla, clave, tipo), d, kEnlaceConservado));
}

// Moves the first row of `tabla` (keyed by its column `columna_clave`, at position
// `posicion_clave`) into the master database; the table stays in the copy. A restore (mode 0)
// adds it only where the master database lacks its key: a row it holds stays as it is, and when
// its values differ it is named in `conservadas`. The preview (mode 1) writes its own key.
void mueve_primera_fila(const std::string& destino, db::Database& master, const char* tabla, const char* columna_clave,
                        int posicion_clave, int16_t modo, std::vector<std::string>* conservadas) {
    common::BaseAbierta origen(destino);
    auto rs = origen->open_recordset(std::string("select * from ") + tabla);
    if (rs.eof()) return;
    std::string clave = common::clave_rfc(rs[columna_clave].text_or_empty());
    if (modo == 1) clave = ClaveVista(clave);
    const Variant p[] = {Variant(clave)};
    const std::string sql = std::string("select * from ") + tabla + " where " + columna_clave + " = ?";
    if (modo != 1) {
        auto tenida = master.open_recordset(sql, RecordsetType::Snapshot, p);
        if (!tenida.eof()) {
            anota_conservada(tabla, clave, "", tenida, rs, conservadas);
            return;
        }
    }
    auto d = abre_para_escribir(master, sql, p);
    copia_fila(rs, d);
    d.set_field(posicion_clave, Variant(clave));
    d.update();
}

// True when the table `tabla` of the database at `ruta` holds a row.
bool tiene_filas(const std::string& ruta, const char* tabla) {
    common::BaseAbierta base(ruta);
    const bool filas = !base->open_recordset(std::string("select * from ") + tabla).eof();
    base.close();
    return filas;
}

// The EMPRESA step: the copy's row into the master under the report number. Returns the type.
int16_t registra_empresa(const std::string& destino, db::Database& master, int16_t id, const std::string& carpeta,
                         int16_t modo) {
    common::BaseAbierta origen(destino);
    auto rs = origen->open_recordset("select * from empresa");
    if (rs.eof()) return 0;
    const Variant& t = rs["DIC_TIPO"];
    const int16_t tipo = t.is_null() || t.is_empty() ? 0 : text::cint(t);
    const Variant p[] = {Variant(modo == 1 ? IdVista : id)};
    auto d = abre_para_escribir(master, "select * from empresa where emp_id = ?", p);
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
    origen.close();
    return tipo;
}

// The PERSONA rows of the open report database `origen` into the open master database, each
// keyed by its RFC in upper case. A restore (mode 0) adds a person (RFC and kind) only where the
// master database lacks it: one it holds stays as it is, named in `conservadas` when its values
// differ. The preview (mode 1) writes its own keys.
bool copia_personas(db::Database& origen, db::Database& master, int16_t modo, std::vector<std::string>* conservadas) {
    auto rs = origen.open_recordset("select * from persona");
    if (rs.eof()) return false;
    for (; !rs.eof(); rs.move_next()) {
        std::string clave = common::clave_rfc(rs["per_rfc"].text_or_empty());
        if (modo == 1) clave = ClaveVista(clave);
        const std::string tipo = rs["per_tpo"].text_or_empty();
        const Variant p[] = {Variant(tipo), Variant(clave)};
        const char* sql = "select * from persona where per_tpo = ? and per_rfc = ?";
        if (modo != 1) {
            auto tenida = master.open_recordset(sql, RecordsetType::Snapshot, p);
            if (!tenida.eof()) {
                anota_conservada("PERSONA", clave, tipo, tenida, rs, conservadas);
                continue;
            }
        }
        auto d = abre_para_escribir(master, sql, p);
        copia_fila(rs, d);
        d.set_field(0, Variant(clave));
        if (modo == 1 && text::ucase(tipo) == "C")
            d.set_field(1, Variant(valor_copia(rs.field(1), d.field_type(1)).text_or_empty() + "V"));
        d.update();
    }
    return true;
}

// The people and the audit firm of the report database at `base` into the open master
// database: PERSONA, ADIREPR (from 2004), ADICONTRI (after 2004), DESPACHO.
void mueve_personas(const std::string& base, db::Database& master, int16_t modo,
                    std::vector<std::string>* conservadas) {
    if (common::fnExisteTabla(base, "persona") == 1) {
        common::BaseAbierta origen(base);
        copia_personas(*origen, master, modo, conservadas);
        origen.close();
    }
    const double anio = text::val(common::gsEjercicio);
    if (anio >= 2004 && common::fnExisteTabla(base, "adirepr") == 1)
        mueve_primera_fila(base, master, "ADIREPR", "PER_RFC", 0, modo, conservadas);
    if (anio > 2004 && common::fnExisteTabla(base, "adicontri") == 1)
        mueve_primera_fila(base, master, "ADICONTRI", "PER_RFC", 0, modo, conservadas);
    if (common::fnExisteTabla(base, "despacho") == 1)
        mueve_primera_fila(base, master, "DESPACHO", "DES_RFC", 1, modo, conservadas);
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

// A backup's people database refused: the reason, in Spanish, naming the member.
struct PersonasRechazadas {
    std::string motivo;
};

// One row of a backup's people database: its table and its values by column.
struct FilaPersona {
    const TablaPersonas* tabla = nullptr;
    std::vector<std::pair<std::string, Variant>> valores;

    const Variant* valor(std::string_view columna) const {
        for (const auto& [nombre, v] : valores)
            if (text::same_name(nombre, columna)) return &v;
        return nullptr;
    }
    // The row's key as the user knows it (an RFC).
    std::string clave() const { return text::trim(valor(*tabla->clave.begin())->text_or_empty()); }
};

// The "IN (?, ?, ...)" of `n` values.
std::string marcas(std::size_t n) {
    std::string out = "(";
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out + ")";
}

// Reads the rows a restore takes from the people database at `ruta` (the member `nombre` of a
// backup): the PERSONA, ADICONTRI and ADIREPR rows of the RFCs `rfcs` and the DESPACHO rows of
// the audit firms those people name. Before any row is read, the file must hold tables only,
// each of kTablasPersonas it has with its key columns, and kMaxFilasPersonas rows at most in
// all of them. Throws PersonasRechazadas.
std::vector<FilaPersona> lee_personas(const std::string& ruta, const std::vector<std::string>& rfcs,
                                      const std::string& nombre) {
    const std::string su = "su miembro " + nombre;
    const PersonasRechazadas danado{su + " no es una base de datos válida o está dañado."};
    std::optional<common::BaseAbierta> base;
    try {
        base.emplace(ruta, db::OpenOptions{.read_only = true});
    } catch (const std::exception&) {
        throw danado;
    }
    std::vector<FilaPersona> filas;
    try {
        // A view or a trigger would run statements of the file's own when it is read.
        if (const std::string objeto = objeto_que_no_es_tabla(**base); !objeto.empty())
            throw PersonasRechazadas{su + " no trae solo tablas de datos: tiene " + objeto + "."};
        long total = 0;
        std::vector<std::string> contadas;  // the tables the limit counts, as the message names them
        for (const TablaPersonas& t : kTablasPersonas) {
            if (!(*base)->has_table(t.tabla)) continue;
            contadas.emplace_back(t.tabla);
            const std::vector<db::FieldDef> campos = (*base)->table_fields(t.tabla);
            for (const char* c : t.clave)
                if (std::none_of(campos.begin(), campos.end(),
                                 [&](const db::FieldDef& f) { return text::same_name(f.name, c); }))
                    throw PersonasRechazadas{su + " no trae las personas de un dictamen: a su tabla " + t.tabla +
                                             " le falta la columna " + c + "."};
            auto n = (*base)->open_recordset(std::string("SELECT COUNT(*) FROM [") + t.tabla + "]");
            total += static_cast<long>(n.field(0).to_double());
        }
        if (total > kMaxFilasPersonas) {
            std::string tablas;
            for (std::size_t i = 0; i < contadas.size(); ++i)
                tablas += (i == 0 ? "" : i + 1 == contadas.size() ? " y " : ", ") + contadas[i];
            throw PersonasRechazadas{su + " tiene " + std::to_string(total) + " filas en sus tablas " + tablas +
                                     ", más de las " + std::to_string(kMaxFilasPersonas) +
                                     " que pueden tener juntas las de un dictamen."};
        }
        std::vector<std::string> despachos;
        for (const TablaPersonas& t : kTablasPersonas) {
            if (!(*base)->has_table(t.tabla)) continue;
            const bool despacho = std::string_view(t.tabla) == "DESPACHO";
            const std::vector<std::string>& claves = despacho ? despachos : rfcs;
            if (claves.empty()) continue;
            std::vector<Variant> p;
            for (const std::string& c : claves) p.emplace_back(c);
            auto rs = (*base)->open_recordset(
                std::string("SELECT * FROM [") + t.tabla + "] WHERE [" + *t.clave.begin() + "] IN " + marcas(p.size()),
                RecordsetType::Snapshot, p);
            for (; !rs.eof(); rs.move_next()) {
                FilaPersona f{&t, {}};
                for (int i = 0; i < rs.field_count(); ++i) f.valores.emplace_back(rs.field_name(i), rs.field(i));
                // The audit firms the people name come along.
                if (const Variant* d = std::string_view(t.tabla) == "PERSONA" ? f.valor("DES_DES") : nullptr)
                    if (const std::string r = text::trim(d->text_or_empty());
                        !r.empty() && std::find(despachos.begin(), despachos.end(), r) == despachos.end())
                        despachos.push_back(r);
                filas.push_back(std::move(f));
            }
        }
        base->close();
    } catch (const PersonasRechazadas&) {
        throw;
    } catch (const std::exception&) {
        throw danado;
    }
    return filas;
}

// A text the engine takes as a number in a numeric column: digits with a sign, a point and an
// exponent, blanks around.
bool texto_numerico(const std::string& s, double& valor) {
    const std::string t = text::trim(s);
    if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* fin = nullptr;
    valor = std::strtod(t.c_str(), &fin);
    return fin == t.c_str() + t.size();
}

// Why the master database's column `campo` does not take `v`, ending the sentence; "" when it
// does. The same limits the column itself sets.
std::string revisa_valor(const db::FieldDef& campo, const Variant& v) {
    const std::string el = "el campo " + campo.name;
    if (v.is_null() || v.is_empty())
        return campo.required ? el + " vacío, que el registro de personas requiere." : std::string();
    switch (campo.type) {
        case db::FieldType::Text:
        case db::FieldType::Memo: {
            if (v.type() == VarType::Binary) return el + " con datos que no son texto.";
            const std::string t = text::cstr(v);
            if (t.empty() && !campo.allow_zero_length) return el + " vacío, que el registro de personas requiere.";
            if (campo.type == db::FieldType::Text && text::len(t) > campo.size)
                return el + " de " + std::to_string(text::len(t)) + " caracteres, y el registro de personas admite " +
                       std::to_string(campo.size) + ".";
            return "";
        }
        case db::FieldType::Binary:
        case db::FieldType::LongBinary: return "";
        default: break;
    }
    double n = 0;
    if (v.is_string() ? !texto_numerico(v.str(), n) : v.type() == VarType::Binary) {
        return el + " (" + text::left(v.is_string() ? v.str() : std::string(), 40) + "), que no es un número.";
    }
    if (!v.is_string()) n = v.to_double();
    const auto fuera = [&](double menor, double mayor) { return n < menor || n > mayor; };
    if ((campo.type == db::FieldType::Byte && fuera(0, 255)) ||
        (campo.type == db::FieldType::Integer && fuera(-32768, 32767)) ||
        (campo.type == db::FieldType::Long && fuera(-2147483648.0, 2147483647.0)))
        return el + " (" + format_vb_number(n) + "), fuera de los valores que admite.";
    return "";
}

// A value of the column `columna` as the master keeps it: an RFC (a person's, or the audit firm
// a person names) in upper case without blanks around, any other value as it is.
Variant en_mayusculas_si_rfc(const std::string& columna, const Variant& v) {
    for (const char* rfc : {"PER_RFC", "DES_DES", "DES_RFC"})
        if (text::same_name(columna, rfc) && v.is_string()) return Variant(common::clave_rfc(v.str()));
    return v;
}

}  // namespace

ValoresDeFila valores_de_fila(const db::Recordset& rs) {
    ValoresDeFila v;
    for (int i = 0; i < rs.field_count(); ++i) v.emplace_back(rs.field_name(i), rs.field(i));
    return v;
}

// The columns of a person's row that are not the person's data as a user types it.
constexpr const char* kNoSonDatos[] = {"PER_RFC", "PER_TPO", "DES_RFC", "PER_DES", "PER_STATUS"};

std::vector<Diferencia> diferencias_de_fila(const ValoresDeFila& tenida, const ValoresDeFila& traida) {
    const auto vacio = [](const Variant& v) { return v.is_null() || v.is_empty() || v.text_or_empty().empty(); };
    std::vector<Diferencia> out;
    for (const auto& fila : tenida) {
        const std::string& columna = fila.first;
        const Variant& a = fila.second;
        // The keys, and what no person sheet shows or writes: the program's version a report
        // database's copy of the representative carries (PER_DES) and the change mark (PER_STATUS).
        if (std::any_of(std::begin(kNoSonDatos), std::end(kNoSonDatos),
                        [&](const char* c) { return text::same_name(columna, c); }))
            continue;
        const auto b = std::find_if(traida.begin(), traida.end(),
                                    [&](const auto& c) { return text::same_name(c.first, columna); });
        if (b == traida.end()) continue;
        bool igual = false;
        if (vacio(a) || vacio(b->second)) {
            igual = vacio(a) && vacio(b->second);
        } else if (text::same_name(columna, "DES_DES")) {
            igual = common::clave_rfc(a.text_or_empty()) == common::clave_rfc(b->second.text_or_empty());
        } else if (!a.is_string() && !b->second.is_string()) {
            igual = a.to_double() == b->second.to_double();
        } else {
            igual = text::cstr(a) == text::cstr(b->second);
        }
        if (!igual)
            out.push_back({columna, vacio(a) ? std::string() : text::cstr(a),
                           vacio(b->second) ? std::string() : text::cstr(b->second)});
    }
    return out;
}

std::string quien_es(std::string_view tabla, const std::string& rfc, const std::string& tipo) {
    if (tabla == "ADICONTRI") return "Datos adicionales del contribuyente " + rfc;
    if (tabla == "ADIREPR") return "Datos adicionales del representante legal " + rfc;
    if (tabla == "DESPACHO") return "Despacho " + rfc;
    const std::string t = text::ucase(text::trim(tipo));
    if (t == "E") return "Contribuyente " + rfc;
    if (t == "C") return "Contador " + rfc;
    if (t == "R") return "Representante legal " + rfc;
    return "Persona " + rfc + " de tipo " + t;
}

std::string linea_de_persona(const std::string& quien, const std::vector<Diferencia>& diferencias,
                             std::string_view enlace) {
    std::string l = quien + ":";
    for (std::size_t i = 0; i < diferencias.size(); ++i)
        l += std::string(i ? ";" : "") + " " + diferencias[i].columna + " \"" + diferencias[i].tenido + "\" " +
             std::string(enlace) + " \"" + diferencias[i].traido + "\"";
    return l + ".";
}

std::string aviso_de_personas_conservadas(const std::vector<std::string>& lineas) {
    if (lineas.empty()) return "";
    std::string m =
        "\r\rEstas personas ya estaban registradas en este equipo con otros datos; se conservan los de este "
        "equipo, que los demás dictámenes del ejercicio también presentan, y el dictamen restaurado los muestra:";
    for (const std::string& l : lineas) m += "\r" + l;
    return m;
}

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

std::string revisa_personas(db::Database& master, const std::string& ruta, const std::vector<std::string>& rfcs,
                            const std::string& nombre) {
    try {
        std::map<std::string, std::vector<db::FieldDef>> columnas;
        for (const FilaPersona& fila : lee_personas(ruta, rfcs, nombre)) {
            if (!master.has_table(fila.tabla->tabla)) continue;
            auto [c, nueva] = columnas.try_emplace(fila.tabla->tabla);
            if (nueva) c->second = master.table_fields(fila.tabla->tabla);
            for (const db::FieldDef& campo : c->second) {
                const Variant* v = fila.valor(campo.name);
                if (!v) continue;
                if (const std::string falla = revisa_valor(campo, *v); !falla.empty())
                    return "su miembro " + nombre + " trae en la fila de " + fila.clave() + " de su tabla " +
                           fila.tabla->tabla + " " + falla;
            }
        }
        return "";
    } catch (const PersonasRechazadas& r) {
        return r.motivo;
    }
}

int agrega_personas(db::Database& master, const std::string& ruta, const std::vector<std::string>& rfcs,
                    const std::string& nombre, std::vector<std::string>* conservadas) {
    std::vector<FilaPersona> filas;
    try {
        filas = lee_personas(ruta, rfcs, nombre);
    } catch (const PersonasRechazadas& r) {
        throw VbError(kErrPathFileAccess, r.motivo);
    }
    int agregadas = 0;
    std::map<std::string, std::optional<std::vector<db::FieldDef>>> columnas;
    for (const FilaPersona& fila : filas) {
        auto [c, nueva] = columnas.try_emplace(fila.tabla->tabla);
        if (nueva && master.has_table(fila.tabla->tabla)) c->second = master.table_fields(fila.tabla->tabla);
        if (!c->second) continue;
        std::vector<Variant> clave;
        for (const char* k : fila.tabla->clave) clave.push_back(en_mayusculas_si_rfc(k, *fila.valor(k)));
        // A row without its key cannot be told from the master's: it is not added.
        if (std::any_of(clave.begin(), clave.end(),
                        [](const Variant& v) { return v.is_null() || v.is_empty() || v.text_or_empty().empty(); }))
            continue;
        auto d = master.open_recordset(consulta_por_clave(*fila.tabla), RecordsetType::Dynaset, clave);
        if (!d.eof()) {
            if (conservadas)
                if (const auto dif = diferencias_de_fila(valores_de_fila(d), fila.valores); !dif.empty()) {
                    const Variant* tipo = fila.valor("PER_TPO");
                    conservadas->push_back(linea_de_persona(
                        quien_es(fila.tabla->tabla, clave.front().text_or_empty(), tipo ? tipo->text_or_empty() : ""),
                        dif, kEnlaceConservado));
                }
            continue;
        }
        d.add_new();
        for (const db::FieldDef& campo : *c->second)
            if (const Variant* v = fila.valor(campo.name))
                d.set_field(campo.name, en_mayusculas_si_rfc(campo.name, *v));
        d.update();
        ++agregadas;
    }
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
    common::BaseAbierta master(master_actual());
    // Every person goes in one transaction: a run stopped halfway leaves all of them or none.
    db::Database::Transaction t(*master);
    const bool copiadas = copia_personas(*origen, *master, modo, nullptr);
    t.commit();
    master.close();
    origen.close();
    return copiadas ? "1" : "0";
}

int16_t register_master_records(db::Database& master, const std::string& destino, int16_t id,
                                const std::string& carpeta, int16_t modo, std::vector<std::string>* conservadas) {
    int16_t tipo = 0;
    // The copy's register row names the year whose master database takes the records.
    if (common::fnExisteTabla(destino, "empresa") == 1 && tiene_filas(destino, "empresa")) {
        common::gsEjercicio = common::fnNormalizaFecha(1, fnLeeCuaDict(destino), 1);
        tipo = registra_empresa(destino, master, id, carpeta, modo);
    }
    mueve_personas(destino, master, modo, conservadas);
    return tipo;
}

void drop_moved_tables(const std::string& destino) {
    for (const char* tabla : {"empresa", "persona", "despacho"}) borra_tabla(destino, tabla);
}

}  // namespace korvel::lifecycle
