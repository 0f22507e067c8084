// Running a fixed required-index rule list.
#include "validation/rules/reglas.h"

#include "common/log.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace reglas {

// The year sets are defined in the per-year files, such as k2005 in reglas_2005.cpp.
extern const ReglasAnio k2004, k2005, k2006, k2007;

// Returns the first listed set whose anio equals the year, skipping null entries; an unlisted year
// gives nullptr.
const ReglasAnio* ReglasDe(int anio) {
    const ReglasAnio* const anios[] = {&k2004, &k2005, &k2006, &k2007};
    for (const ReglasAnio* r : anios)
        if (r && r->anio == anio) return r;
    return nullptr;
}

}  // namespace reglas

namespace {

// Runs every rule of the year's list for the report type and returns true only if all pass. A type
// with no list has nothing required and passes, while a missing year throws VbError 5.
bool Corre(Validacion& v, int anio, int16_t tipo) {
    const reglas::ReglasAnio* anual = reglas::ReglasDe(anio);
    if (!anual)
        throw VbError(5, "Las reglas de índices requeridos de " + std::to_string(anio) + " no están disponibles");
    // The opening tick comes before the list is chosen, so it is written even for a type with no
    // list.
    if (anual->marca_inicial) common::pfEscribeLog(".", true);
    const reglas::ListaTipo* lista = nullptr;
    // If two lists share a type, the later one is used.
    for (const auto& l : anual->listas)
        if (l.tipo == tipo) lista = &l;
    if (!lista) return true;
    bool respuesta = true;
    try {
        for (const reglas::Regla& r : lista->reglas) {
            switch (r.forma) {
                case reglas::Forma::Indice:
                    // The call comes before && respuesta, so an earlier failure never
                    // short-circuits it; each rule still runs and writes its own lines.
                    respuesta = v.ValidaIndice(r.anexo, r.clave, r.col, r.clase) && respuesta;
                    break;
                case reglas::Forma::Columnas:
                    // r.col is ignored here; columns 3 to 15 of the key's row are each tested, so
                    // one rule can add up to 13 lines.
                    for (int16_t c = 3; c <= 15; ++c)
                        respuesta = v.ValidaIndice(r.anexo, r.clave, c, r.clase) && respuesta;
                    break;
                case reglas::Forma::Excluyentes:
                    respuesta =
                        v.ValidaIndicesExcluyentes(r.anexo, r.clave, r.col, r.clave2, r.col2, r.clase) && respuesta;
                    break;
                case reglas::Forma::Grupo: {
                    bool hallado = false;
                    // Members are always read in column 3, whatever r.col holds, and all are read
                    // even after one is found.
                    for (const char* clave : r.grupo) {
                        const std::string t = v.BuscaValor(r.anexo, clave, 3);
                        if (!t.empty() && text::is_numeric(Variant(t))) hallado = true;
                    }
                    if (!hallado) {
                        v.reporte.escribe(r.linea);
                        respuesta = false;
                    }
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        // An exception stops the remaining rules and the call fails; lines already written stay in
        // the report.
        return false;
    }
    return respuesta;
}

}  // namespace

// Each year's entry point differs only in the year passed to Corre.
bool Validacion::ValidaIndicesRequeridos(int16_t tipo) { return Corre(*this, 2004, tipo); }
bool Validacion::ValidaIndicesRequeridos2005(int16_t tipo) { return Corre(*this, 2005, tipo); }
bool Validacion::ValidaIndicesRequeridos2006(int16_t tipo) { return Corre(*this, 2006, tipo); }
bool Validacion::ValidaIndicesRequeridos2007(int16_t tipo) { return Corre(*this, 2007, tipo); }

}  // namespace korvel::validation
