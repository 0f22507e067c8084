/*
 * Builds the period title of a report annex heading, and passes shared helpers through to
 * korvel::common. PonPeriodo reads the year, checks that the heading takes a title, and gets the
 * period kind from the year's catalogue under ElPath_. It then builds a title for the current and
 * previous years from the four stored dates into Paso_. ObtenTituloPeriodo only validates the year
 * it is given.
 */
#include "support/funkorvel/cls_pon_periodo.h"

#include <cmath>

#include "common/base_lock.h"
#include "common/period_title.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "dataclasses/library.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"

namespace korvel::funkorvel {
namespace {

using text::left;
using text::mid;
using text::right;

// A fiscal year text as a 16-bit number: its numeric value rounded; 6 beyond the range.
int16_t anio_de_texto(const std::string& ejercicio) { return text::cint(Variant(text::val(ejercicio))); }

}  // namespace

void clsPonPeriodo::PonPeriodo(std::string& psConcepto, std::string& Tipodedictamen, std::string& piAnexo) {
    // The year is converted before the heading check, so an out-of-range year throws even when the
    // heading needs no title.
    const int16_t actual = anio_de_texto(ejercicio_);
    if (!common::lleva_titulo_periodo(psConcepto)) return;
    const common::FechasPeriodo f{FechaInicioAct_, FechaFinalAct_, FechaInicioAnt_, FechaFinalAnt_};
    f.completa();
    const std::string tipo = common::tipo_periodo(common::path_in(ElPath_, common::catalogue_name(ejercicio_)),
                                                  Variant(Tipodedictamen), Variant(piAnexo));
    // The previous year is one less, cast back to 16 bits; ejercicio "2023" gives 2023 and 2022.
    const auto titulo = common::titulo_periodo(tipo, f, actual, static_cast<int16_t>(actual - 1), true);
    if (!titulo) return;
    Paso_ = *titulo;
    // Paso_ holds the title for any kind that yields one, but psConcepto is replaced only for kind
    // "A" with a final date other than common::kFechaVacia.
    if (tipo == "A" && FechaFinalAct_ != common::kFechaVacia) psConcepto = Paso_;
}

std::string clsPonPeriodo::ObtenTituloPeriodo(std::string& ejercicio, std::string&, std::string&, OleDate&, OleDate&,
                                              OleDate&, OleDate&) {
    const int16_t actual = anio_de_texto(ejercicio);
    // Besides values the conversion already refuses, the smallest 16-bit value also raises the
    // overflow error. No other argument is read.
    if (actual == INT16_MIN) throw vb_error(kErrOverflow);
    return {};
}

int16_t clsPonPeriodo::CuantosCaracteresTiene(std::string& CADENA, std::string& Cual) {
    return korvel::common::CuantosCaracteresTiene(CADENA, Cual);
}

void clsPonPeriodo::CierraBase(db::Database& MiBaseDatos) { korvel::common::CierraBase(MiBaseDatos); }

std::string clsPonPeriodo::NombreMes(int16_t& que) { return korvel::common::NombreMes(que); }

std::string clsPonPeriodo::QuitaCadena(std::string& CADENA, std::string& que, std::string& PonCadena) {
    return korvel::common::QuitaCadena(CADENA, que, PonCadena);
}

}  // namespace korvel::funkorvel
