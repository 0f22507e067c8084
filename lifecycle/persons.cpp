// The people of a report carried into the next fiscal year's master database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "lifecycle/conversion.h"
#include "lifecycle/master_records.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"

namespace korvel::lifecycle {
namespace {

using db::RecordsetType;

// One row of the report's people: its table, its key column and, in PERSONA, the kind the
// report names that RFC as.
struct Copia {
    const char* tabla;
    const char* columna;
    const char* tipo = nullptr;
};
constexpr Copia kContribuyente{"PERSONA", "PER_RFC", "E"};
constexpr Copia kContador{"PERSONA", "PER_RFC", "C"};
constexpr Copia kRepresentante{"PERSONA", "PER_RFC", "R"};
constexpr Copia kAdicontri{"ADICONTRI", "PER_RFC"};
constexpr Copia kAdirepr{"ADIREPR", "PER_RFC"};
constexpr Copia kDespacho{"DESPACHO", "DES_RFC"};

// What the closing message says between the next year's value, kept, and the old year's.
constexpr std::string_view kEnlaceConservado = "se conserva; el dictamen convertido traía";

db::Recordset selecciona(db::Database& base, const Copia& c, const std::string& clave) {
    std::string sql = std::string("SELECT * FROM [") + c.tabla + "] WHERE " + c.columna + " = ?";
    if (!c.tipo) {
        const Variant p[] = {Variant(clave)};
        return base.open_recordset(sql, RecordsetType::Dynaset, p);
    }
    const Variant p[] = {Variant(clave), Variant(std::string(c.tipo))};
    return base.open_recordset(sql + " AND PER_TPO = ?", RecordsetType::Dynaset, p);
}

// Brings the source's row `fila` (the first of `clave` in the old year) into the target, keyed
// by `clave`, when the target lacks that row: it is added with every value the old year holds,
// column by name (a column the old year lacks takes the target's default), its RFCs as the
// master keys them. A row the target already holds is another report's person of the new year
// and keeps its values, which that report packages; each column where the old year's value
// differs is named in `conservadas` (when given). True when the row was added. A row the target
// refuses is dropped, as a statement run without failing on errors drops it.
bool lleva(db::Database& destino, const Copia& c, const std::string& clave, const db::Recordset& fila,
           std::vector<std::string>* conservadas) {
    const ValoresDeFila traida = valores_de_fila(fila);
    auto tenida = selecciona(destino, c, clave);
    if (!tenida.eof()) {
        if (conservadas)
            if (const auto d = diferencias_de_fila(valores_de_fila(tenida), traida); !d.empty())
                conservadas->push_back(
                    linea_de_persona(quien_es(c.tabla, clave, c.tipo ? c.tipo : ""), d, kEnlaceConservado));
        return false;
    }
    try {
        tenida.add_new();
        for (int i = 0; i < tenida.field_count(); ++i) {
            const std::string& nombre = tenida.field_name(i);
            for (const auto& [columna, valor] : traida)
                if (text::same_name(columna, nombre)) {
                    tenida.set_field(i, text::same_name(nombre, "DES_DES") && valor.is_string()
                                            ? Variant(common::clave_rfc(valor.str()))
                                            : valor);
                    break;
                }
        }
        tenida.set_field(c.columna, Variant(clave));
        if (c.tipo) tenida.set_field("PER_TPO", Variant(std::string(c.tipo)));
        tenida.update();
        return true;
    } catch (const VbError&) {
        tenida.cancel_update();
        return false;
    }
}

// The representative's row of `rfc` just added to the target keeps a nationality of the
// target's list: a letter that is neither of the two (nor empty) is stored as the one every
// reader takes it for.
void unifica_nacionalidad(db::Database& destino, const std::string& rfc, std::vector<std::string>* cambios) {
    auto filas = selecciona(destino, kRepresentante, rfc);
    for (; !filas.eof(); filas.move_next()) {
        const Variant letra = filas["PER_RES"];
        const std::string l = letra.text_or_empty();
        if (common::nombre_de_nacionalidad(letra).empty() || l == common::kNacional || l == common::kExtranjera)
            continue;
        // Any other letter reads as foreign.
        filas.edit();
        filas.set_field("PER_RES", Variant(std::string(common::kExtranjera)));
        filas.update();
        if (cambios)
            cambios->push_back("Representante " + rfc + ", NACIONALIDAD: \"" + l + "\" se guarda como " +
                               common::kNacionalidades[0]);
    }
}

// The rows of the next year that report `id` of `src` (the year `anio`'s) names, as CopiarPersona
// keys them there, each by its table's whole key.
std::vector<data::person_journal::Target> nombradas(db::Database& src, int32_t id, double anio) {
    std::vector<data::person_journal::Target> filas;
    const Variant pid[] = {Variant(id)};
    auto empresa = src.open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", RecordsetType::Dynaset, pid);
    if (empresa.eof()) return filas;
    const auto nombra = [&](const Copia& c, const std::string& clave) {
        if (clave.empty()) return;
        data::person_journal::KeyValues key{{c.columna, Variant(clave)}};
        if (c.tipo) key.emplace_back("PER_TPO", Variant(std::string(c.tipo)));
        filas.push_back({c.tabla, std::move(key), {}});
    };
    const std::string contribuyente = common::clave_rfc(empresa["PER_RFC"].text_or_empty()),
                      contador = common::clave_rfc(empresa["PER_RFC2"].text_or_empty()),
                      representante = common::clave_rfc(empresa["PER_RFC3"].text_or_empty());
    nombra(kContribuyente, contribuyente);
    if (anio > 2004) nombra(kAdicontri, contribuyente);
    nombra(kContador, contador);
    if (!contador.empty())
        if (auto fila = selecciona(src, kContador, contador); !fila.eof())
            nombra(kDespacho, common::clave_rfc(fila["DES_DES"].text_or_empty()));
    nombra(kRepresentante, representante);
    if (anio >= 2004) nombra(kAdirepr, representante);
    return filas;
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
                   std::vector<std::string>* cambios, std::vector<std::string>* conservadas) {
    const Variant pid[] = {Variant(id)};
    auto empresa = src.open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", RecordsetType::Dynaset, pid);
    if (empresa.eof()) return true;
    const double anio = text::val(common::gsEjercicio);
    // Each person is keyed in the target by its RFC in upper case, blanks around dropped.
    const std::string contribuyente = common::clave_rfc(empresa["PER_RFC"].text_or_empty()),
                      contador = common::clave_rfc(empresa["PER_RFC2"].text_or_empty()),
                      representante = common::clave_rfc(empresa["PER_RFC3"].text_or_empty());
    // The first row of `c` and `clave` the old year holds, nullopt when none.
    const auto del_anio_viejo = [&](const Copia& c, const std::string& clave) -> std::optional<db::Recordset> {
        auto fila = selecciona(src, c, clave);
        if (fila.eof()) return std::nullopt;
        return fila;
    };

    if (!contribuyente.empty()) {
        if (auto fila = del_anio_viejo(kContribuyente, contribuyente)) {
            lleva(dst, kContribuyente, contribuyente, *fila, conservadas);
            // The sector follows the taxpayer the new report shows: the next year's, when it held
            // one. A taxpayer without an extension counts as sector 0.
            auto tenida = selecciona(dst, kContribuyente, contribuyente);
            const Variant& ext = (tenida.eof() ? *fila : tenida)["Per_Ext"];
            extension = ext.is_null() ? "0" : ext.text_or_empty();
        }
        if (anio > 2004)
            if (auto fila = del_anio_viejo(kAdicontri, contribuyente))
                lleva(dst, kAdicontri, contribuyente, *fila, conservadas);
    }
    std::string despacho;
    if (!contador.empty())
        if (auto fila = del_anio_viejo(kContador, contador)) {
            lleva(dst, kContador, contador, *fila, conservadas);
            // An empty audit firm stays empty.
            despacho = common::clave_rfc((*fila)["DES_DES"].text_or_empty());
        }
    if (!despacho.empty())
        if (auto fila = del_anio_viejo(kDespacho, despacho)) lleva(dst, kDespacho, despacho, *fila, conservadas);
    if (!representante.empty()) {
        if (auto fila = del_anio_viejo(kRepresentante, representante))
            if (lleva(dst, kRepresentante, representante, *fila, conservadas))
                unifica_nacionalidad(dst, representante, cambios);
        if (anio >= 2004)
            if (auto fila = del_anio_viejo(kAdirepr, representante))
                lleva(dst, kAdirepr, representante, *fila, conservadas);
    }
    return true;
}

TomaDePersonas::TomaDePersonas(std::filesystem::path libro, std::filesystem::path master)
    : diario_(std::move(libro), std::move(master)) {}

TomaDePersonas::~TomaDePersonas() {
    if (!guardado_) diario_.put_back_and_discard();
}

void TomaDePersonas::toma(db::Database& origen, int32_t id, const std::string& anio) {
    try {
        diario_.took(nombradas(origen, id, text::val(anio)));
    } catch (const std::exception& e) {
        common::log_error("ModConver:TomaDePersonas", e);
    }
}

void TomaDePersonas::guardado() {
    guardado_ = true;
    diario_.discard();
}

}  // namespace korvel::lifecycle
