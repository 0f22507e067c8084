#include "support/funkorvel/cls_pon_periodo.h"

#include <cmath>

#include "common/base_lock.h"
#include "common/text_utils.h"
#include "dataclasses/libreria.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"

namespace korvel::funkorvel {
namespace {

using text::left;
using text::mid;
using text::right;

// A fiscal year text as a 16-bit number: its numeric value rounded; 6 beyond the range.
int16_t anio_de_texto(const std::string& ejercicio) {
    return text::cint(Variant(text::val(ejercicio)));
}

// A report type or annex as the lookup takes it: a number, or the syntax error the engine
// gives for a statement holding anything else.
Variant numero_sql(const std::string& v) {
    if (text::is_numeric(Variant(v))) return Variant(text::cdbl(Variant(v)));
    throw db::jet_error(db::kErrSyntaxInExpression, v);
}

std::string dia(const std::string& fecha) { return left(fecha, 2); }

// The month name of characters 4 and 5 of a date text.
std::string mes(const std::string& fecha) {
    const double n = text::val(mid(fecha, 4, 2));
    return korvel::NombreMes(std::abs(n) < 32768 ? text::cint(Variant(n)) : int16_t{0});
}

// A year as VB's Str gives it: a blank (or the minus sign), then the digits.
std::string anio(int16_t n) { return (n < 0 ? "-" : " ") + std::to_string(std::abs(static_cast<int>(n))); }

void anio_de_fecha(const std::string& fecha, int16_t& anio_fecha) {
    if (auto d = text::parse_date(fecha)) anio_fecha = static_cast<int16_t>(text::date_parts(*d).year);
}

}  // namespace

void clsPonPeriodo::PonPeriodo(std::string& psConcepto, std::string& Tipodedictamen, std::string& piAnexo) {
    int16_t actual = anio_de_texto(ejercicio_);
    int16_t anterior = static_cast<int16_t>(actual - 1);

    if (text::trim(psConcepto) == "1993") return;
    const std::string cola = right(psConcepto, 5);
    if (korvel::CuantosCaracteresTiene(cola, "0") < 2 && korvel::CuantosCaracteresTiene(cola, "9") < 2) return;

    for (std::string* f : {&FechaInicioAct_, &FechaFinalAct_, &FechaInicioAnt_, &FechaFinalAnt_})
        if (f->empty()) *f = kFechaVacia;

    std::string tipo;
    {
        BaseAbierta base(ElPath_ + "Catalo" + right(ejercicio_, 2) + ".mdb");
        const Variant p[] = {numero_sql(Tipodedictamen), numero_sql(piAnexo)};
        auto rs = base->open_recordset("SELECT PERIODO FROM C_PERIODO WHERE IMO_TIPO=? AND IMO_ANE = ?",
                                       db::RecordsetType::Dynaset, p);
        if (rs.record_count() > 0) tipo = text::cstr(rs.field(0));
    }

    if (FechaFinalAct_ == kFechaVacia) tipo = "9";
    anio_de_fecha(FechaFinalAct_, actual);
    anio_de_fecha(FechaFinalAnt_, anterior);

    const std::string& fin = FechaFinalAct_;
    const std::string& inicio = FechaInicioAct_;
    const std::string& fin_ant = FechaFinalAnt_;
    const std::string& inicio_ant = FechaInicioAnt_;
    const std::string al_fin = dia(fin) + " DE " + mes(fin) + " DE " + anio(actual);
    const std::string del_al = "DEL " + dia(inicio) + " DE " + mes(inicio) + " AL " + al_fin;

    // The previous period's part of the kinds that name both periods.
    auto resto = [&]() -> std::string {
        if (text::len(fin_ant) < 8) return {};
        const bool mismo_fin = left(fin_ant, 5) == left(fin, 5);
        if (tipo == "B") {
            if (mismo_fin && left(inicio_ant, 5) == left(inicio, 5)) return " Y DE" + anio(anterior);
            return " Y DEL " + dia(inicio_ant) + " DE " + mes(inicio_ant) + " AL " + dia(fin_ant) + " DE " +
                   mes(fin_ant) + " DE " + anio(anterior);
        }
        if (mismo_fin) return " Y DE" + anio(anterior);
        return " Y AL " + dia(fin_ant) + " DE " + mes(fin_ant) + " DE " + anio(anterior);
    };

    if (tipo == "A") {
        Paso_ = "AL " + al_fin + resto();
        psConcepto = Paso_;
    } else if (tipo == "B") {
        Paso_ = del_al + resto();
    } else if (tipo == "C") {
        Paso_ = al_fin + resto();
    } else if (tipo == "D") {
        Paso_ = al_fin;
    } else if (tipo == "E") {
        Paso_ = "AL " + al_fin;
    } else if (tipo == "F") {
        Paso_ = del_al;
    }
}

std::string clsPonPeriodo::ObtenTituloPeriodo(std::string& ejercicio, std::string&, std::string&, OleDate&,
                                              OleDate&, OleDate&, OleDate&) {
    const int16_t actual = anio_de_texto(ejercicio);
    if (actual == INT16_MIN) throw vb_error(kErrOverflow);
    return {};
}

int16_t clsPonPeriodo::CuantosCaracteresTiene(std::string& CADENA, std::string& Cual) {
    return korvel::CuantosCaracteresTiene(CADENA, Cual);
}

void clsPonPeriodo::CierraBase(db::Database& MiBaseDatos) { korvel::CierraBase(MiBaseDatos); }

std::string clsPonPeriodo::NombreMes(int16_t& que) { return korvel::NombreMes(que); }

std::string clsPonPeriodo::QuitaCadena(std::string& CADENA, std::string& que, std::string& PonCadena) {
    return korvel::QuitaCadena(CADENA, que, PonCadena);
}

}  // namespace korvel::funkorvel
