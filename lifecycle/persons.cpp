// The people of a report carried into the next fiscal year's master database.
#include <span>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/person_queries.h"
#include "lifecycle/conversion.h"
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

// Replaces the target's rows of `clave` with the source's rows `filas` (already selected and
// not empty). A row the target refuses is dropped, as a statement run without failing on
// errors drops it.
void copia(db::Database& destino, const Copia& c, const std::string& clave, db::Recordset& filas) {
    const Variant p[] = {Variant(clave)};
    destino.execute(std::string("DELETE FROM [") + c.tabla + "] WHERE " + c.columna + " = ?", p);
    auto nuevas = selecciona(destino, c, clave);
    for (filas.move_first(); !filas.eof(); filas.move_next()) {
        try {
            nuevas.add_new();
            const int n = std::min(filas.field_count(), nuevas.field_count());
            for (int i = 0; i < n; ++i) nuevas.set_field(i, filas.field(i));
            nuevas.update();
        } catch (const VbError&) {
            nuevas.cancel_update();
        }
    }
    filas.move_first();
}

bool con_valor(const Variant& v) { return !v.is_null() && !v.is_empty() && !v.text_or_empty().empty(); }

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
                   std::vector<std::string>* cambios) {
    const Variant pid[] = {Variant(id)};
    auto empresa = src.open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", RecordsetType::Dynaset, pid);
    if (empresa.eof()) return true;
    const double anio = text::val(common::gsEjercicio);
    const Variant contribuyente = empresa["PER_RFC"], contador = empresa["PER_RFC2"],
                  representante = empresa["PER_RFC3"];

    if (con_valor(contribuyente)) {
        const std::string rfc = contribuyente.text_or_empty();
        auto filas = selecciona(src, kPersona, rfc);
        if (!filas.eof()) {
            // A taxpayer without an extension counts as sector 0.
            const Variant& ext = filas["Per_Ext"];
            extension = ext.is_null() ? "0" : ext.text_or_empty();
            copia(dst, kPersona, rfc, filas);
        }
        if (anio > 2004) {
            auto extra = selecciona(src, kAdicontri, rfc);
            if (!extra.eof()) copia(dst, kAdicontri, rfc, extra);
        }
    }
    std::string despacho;
    if (con_valor(contador)) {
        const std::string rfc = contador.text_or_empty();
        auto filas = selecciona(src, kPersona, rfc);
        if (!filas.eof()) {
            copia(dst, kPersona, rfc, filas);
            despacho = filas["DES_DES"].text_or_empty();  // an empty audit firm stays empty
        }
    }
    if (!despacho.empty()) {
        auto filas = selecciona(src, kDespacho, despacho);
        if (!filas.eof()) copia(dst, kDespacho, despacho, filas);
    }
    if (con_valor(representante)) {
        const std::string rfc = representante.text_or_empty();
        auto filas = selecciona(src, kPersona, rfc);
        if (!filas.eof()) {
            copia(dst, kPersona, rfc, filas);
            unifica_nacionalidad(dst, rfc, cambios);
        }
        if (anio >= 2004) {
            auto extra = selecciona(src, kAdirepr, rfc);
            if (!extra.eof()) copia(dst, kAdirepr, rfc, extra);
        }
    }
    return true;
}

}  // namespace korvel::lifecycle
