/*
 * Implements the library's procedures by deferring to common helpers: per-thread folder and year
 * holders, a row check on table SeInserta, and a period-title routine where common code decides
 * whether the heading takes a title, which kind applies and what the title reads.
 */
#include "dataclasses/library.h"

#include <array>
#include <cmath>

#include "common/base_lock.h"
#include "common/period_title.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"

namespace korvel::dataclasses {
namespace {

using text::left;
using text::mid;
using text::right;

constexpr std::array<const char*, 12> kMeses = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                                "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};

// Folder joined with the catalogue name common code derives from the fiscal year.
std::string catalogo(const std::string& carpeta, const std::string& ejercicio) {
    return common::path_in(carpeta, common::catalogue_name(ejercicio));
}

}  // namespace

std::string& ruta_libreria() {
    // thread_local gives each thread its own string, empty until code on that thread assigns it.
    thread_local std::string ruta;
    return ruta;
}

std::string& ejercicio_libreria() {
    thread_local std::string ejercicio;
    return ejercicio;
}

int16_t fnSeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                    const std::string& strTexto) {
    // Parameters bind in order to IMO_TIPO, IMO_ANE and IMO_IND, so report type comes first even
    // though Queane is the first argument.
    common::BaseAbierta base(catalogo(ruta_libreria(), strEjercicio));
    const Variant p[] = {Variant(Tipodedictamen), Variant(Queane), Variant(strTexto)};
    auto rs = base->open_recordset("SELECT * FROM SeInserta WHERE IMO_TIPO=? AND IMO_ANE=? AND IMO_IND=?",
                                   db::RecordsetType::Dynaset, p);
    return rs.record_count() > 0 ? 0 : 1;
}

void PonPeriodo(DatosPeriodo& d, Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) {
    const int16_t actual = text::cint(Variant(d.Ejercicio));
    if (!common::lleva_titulo_periodo(text::cstr(psConcepto))) return;  // 94 for Null
    const common::FechasPeriodo f{d.FechaInicioAct, d.FechaFinalAct, d.FechaInicioAnt, d.FechaFinalAnt};
    f.completa();
    const std::string tipo = common::tipo_periodo(catalogo(d.ElPath, d.Ejercicio), Variant(Tipodedictamen), piAnexo);
    const auto titulo = common::titulo_periodo(tipo, f, actual, static_cast<int16_t>(actual - 1), false);
    // No title from common code leaves d.Paso and psConcepto as they were.
    if (!titulo) return;
    d.Paso = *titulo;
    // Only kind "A" with a real final date also rewrites the heading; other kinds set just d.Paso.
    if (tipo == "A" && d.FechaFinalAct != common::kFechaVacia) psConcepto = Variant(d.Paso);
}

}  // namespace korvel::dataclasses
