// The people of a report carried into the next fiscal year's master database.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/person_queries.h"
#include "lifecycle/conversion.h"
#include "lifecycle/master_records.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"

namespace korvel::lifecycle {
namespace {

using db::RecordsetType;

// One table copied for one key: the selection on the source, and the key column.
struct Copia {
    const char* tabla;
    const char* columna;
};
constexpr Copia kPersona{"PERSONA", "PER_RFC"};
constexpr Copia kAdicontri{"ADICONTRI", "PER_RFC"};
constexpr Copia kAdirepr{"ADIREPR", "PER_RFC"};
constexpr Copia kDespacho{"DESPACHO", "DES_RFC"};

db::Recordset selecciona(db::Database& base, const Copia& c, const std::string& clave) {
    const Variant p[] = {Variant(clave)};
    return base.open_recordset(std::string("SELECT * FROM [") + c.tabla + "] WHERE " + c.columna + " = ?",
                               RecordsetType::Dynaset, p);
}

bool es_persona(const Copia& c) { return std::string_view(c.tabla) == "PERSONA"; }

// The kind of a PERSONA row, as compared.
std::string tipo_de(const db::Recordset& rs) { return text::ucase(text::trim(rs["PER_TPO"].text_or_empty())); }

// Replaces the target's rows of `clave` with the source's rows `filas` (already selected and
// not empty), keyed by `clave`. In PERSONA only the rows of the kinds the source holds for that
// RFC go: a row of another kind is another report's person and stays. Each row the target held
// whose values the source's replace is named in `reemplazadas` (when given). A row the target
// refuses is dropped, as a statement run without failing on errors drops it.
void copia(db::Database& destino, const Copia& c, const std::string& clave, db::Recordset& filas,
           std::vector<std::string>* reemplazadas) {
    std::set<std::string> tipos;
    if (es_persona(c))
        for (filas.move_first(); !filas.eof(); filas.move_next()) tipos.insert(tipo_de(filas));
    {
        auto tenidas = selecciona(destino, c, clave);
        for (; !tenidas.eof(); tenidas.move_next()) {
            const std::string tipo = es_persona(c) ? tipo_de(tenidas) : std::string();
            if (es_persona(c) && !tipos.count(tipo)) continue;
            if (reemplazadas) {
                // Compared with the source's row of the same kind.
                for (filas.move_first(); !filas.eof(); filas.move_next())
                    if (!es_persona(c) || tipo_de(filas) == tipo) break;
                if (!filas.eof())
                    if (const auto d = diferencias_de_fila(valores_de_fila(tenidas), valores_de_fila(filas));
                        !d.empty())
                        reemplazadas->push_back(
                            linea_de_persona(quien_es(c.tabla, clave, tipo), d, "se reemplazó por"));
            }
            tenidas.remove();
        }
    }
    auto nuevas = selecciona(destino, c, clave);
    for (filas.move_first(); !filas.eof(); filas.move_next()) {
        try {
            nuevas.add_new();
            const int n = std::min(filas.field_count(), nuevas.field_count());
            for (int i = 0; i < n; ++i) nuevas.set_field(i, filas.field(i));
            nuevas.set_field(c.columna, Variant(clave));
            if (es_persona(c) && filas["DES_DES"].is_string())
                nuevas.set_field("DES_DES", Variant(common::clave_rfc(filas["DES_DES"].str())));
            nuevas.update();
        } catch (const VbError&) {
            nuevas.cancel_update();
        }
    }
    filas.move_first();
}

// The representative's rows of `rfc` in the target keep a nationality of the target's list: a
// letter that is neither of the two (nor empty) is stored as the one every reader takes it for.
void unifica_nacionalidad(db::Database& destino, const std::string& rfc, std::vector<std::string>* cambios) {
    const Variant p[] = {Variant(rfc)};
    auto filas = destino.open_recordset("SELECT PER_RES FROM [PERSONA] WHERE PER_RFC = ? AND PER_TPO = 'R'",
                                        RecordsetType::Dynaset, p);
    for (; !filas.eof(); filas.move_next()) {
        const Variant letra = filas.field(0);
        const std::string l = letra.text_or_empty();
        if (common::nombre_de_nacionalidad(letra).empty() || l == common::kNacional || l == common::kExtranjera)
            continue;
        // Any other letter reads as foreign.
        filas.edit();
        filas.set_field(0, Variant(std::string(common::kExtranjera)));
        filas.update();
        if (cambios)
            cambios->push_back("Representante " + rfc + ", NACIONALIDAD: \"" + l + "\" se guarda como " +
                               common::kNacionalidades[0]);
    }
}

}  // namespace

bool CopiarPersona(const std::string& origen, const std::string& destino, int32_t id, std::string& extension) {
    common::BaseAbierta src(origen);
    common::BaseAbierta dst(destino);
    // Every person of the report is written in one transaction: one durable commit, not one
    // per row.
    db::Database::Transaction tx(*dst);
    CopiarPersona(*src, *dst, id, extension);
    tx.commit();
    src.close();
    dst.close();
    return true;
}

bool CopiarPersona(db::Database& src, db::Database& dst, int32_t id, std::string& extension,
                   std::vector<std::string>* cambios, std::vector<std::string>* reemplazadas) {
    const Variant pid[] = {Variant(id)};
    auto empresa = src.open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", RecordsetType::Dynaset, pid);
    if (empresa.eof()) return true;
    const double anio = text::val(common::gsEjercicio);
    // Each person is keyed in the target by its RFC in upper case, blanks around dropped.
    const std::string contribuyente = common::clave_rfc(empresa["PER_RFC"].text_or_empty()),
                      contador = common::clave_rfc(empresa["PER_RFC2"].text_or_empty()),
                      representante = common::clave_rfc(empresa["PER_RFC3"].text_or_empty());

    if (!contribuyente.empty()) {
        auto filas = selecciona(src, kPersona, contribuyente);
        if (!filas.eof()) {
            // A taxpayer without an extension counts as sector 0.
            const Variant& ext = filas["Per_Ext"];
            extension = ext.is_null() ? "0" : ext.text_or_empty();
            copia(dst, kPersona, contribuyente, filas, reemplazadas);
        }
        if (anio > 2004) {
            auto extra = selecciona(src, kAdicontri, contribuyente);
            if (!extra.eof()) copia(dst, kAdicontri, contribuyente, extra, reemplazadas);
        }
    }
    std::string despacho;
    if (!contador.empty()) {
        auto filas = selecciona(src, kPersona, contador);
        if (!filas.eof()) {
            copia(dst, kPersona, contador, filas, reemplazadas);
            // An empty audit firm stays empty.
            despacho = common::clave_rfc(filas["DES_DES"].text_or_empty());
        }
    }
    if (!despacho.empty()) {
        auto filas = selecciona(src, kDespacho, despacho);
        if (!filas.eof()) copia(dst, kDespacho, despacho, filas, reemplazadas);
    }
    if (!representante.empty()) {
        auto filas = selecciona(src, kPersona, representante);
        if (!filas.eof()) {
            copia(dst, kPersona, representante, filas, reemplazadas);
            unifica_nacionalidad(dst, representante, cambios);
        }
        if (anio >= 2004) {
            auto extra = selecciona(src, kAdirepr, representante);
            if (!extra.eof()) copia(dst, kAdirepr, representante, extra, reemplazadas);
        }
    }
    return true;
}

}  // namespace korvel::lifecycle
