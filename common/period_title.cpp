/*
 * Builds an annex's Spanish period title from four "dd/mm/yyyy" texts, and looks up the period
 * kind in the catalogue. The helpers take the day, month name and year from fixed positions of a
 * date text. titulo_periodo joins them into the current period's phrase, and for kinds A to C a
 * lambda appends the previous period's part. tipo_periodo checks both keys as numbers before it
 * opens the catalogue under BaseAbierta.
 */
#include "common/period_title.h"

#include <array>
#include <cmath>

#include "common/base_lock.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"

namespace korvel::common {
namespace {

using text::left;
using text::mid;

// Takes the first two characters: "31/12/2008" gives "31".
std::string dia(const std::string& fecha) { return left(fecha, 2); }

// The month name of characters 4 and 5 of a date text.
std::string mes(const std::string& fecha) {
    const double n = text::val(mid(fecha, 4, 2));
    // "12" gives 12 and so "DICIEMBRE"; a value too large for int16 becomes 0, which NombreMes
    // turns into a blank.
    return NombreMes(std::abs(n) < 32768 ? text::cint(Variant(n)) : int16_t{0});
}

// A year as VB's Str gives it: a blank (or the minus sign), then the digits.
std::string anio(int16_t n) { return (n < 0 ? "-" : " ") + std::to_string(std::abs(static_cast<int>(n))); }

void anio_de(const std::string& fecha, int16_t& anio_fecha) {
    // A text that is not a date leaves anio_fecha as it was, so the caller's year is kept.
    if (auto d = text::parse_date(fecha)) anio_fecha = static_cast<int16_t>(text::date_parts(*d).year);
}

// A value as the catalogue query takes it: a number, or the engine's syntax error.
Variant numero_sql(const Variant& v) {
    // A Null, Empty or non-numeric key throws here, before the catalogue is opened.
    if (!v.is_null() && !v.is_empty() && text::is_numeric(v)) return Variant(text::cdbl(v));
    throw db::jet_error(db::kErrSyntaxInExpression, v.is_null() ? "" : v.text_or_empty());
}

}  // namespace

std::string NombreMes(int16_t que) {
    static constexpr std::array<const char*, 12> kMeses = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                                           "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                                           "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    // Out of range, such as 0 or 13, gives one blank instead of a name.
    return (que >= 1 && que <= 12) ? kMeses[static_cast<size_t>(que - 1)] : " ";
}

bool lleva_titulo_periodo(const std::string& encabezado) {
    if (text::trim(encabezado) == "1993") return false;
    const std::string cola = text::right(encabezado, 5);
    // A heading ending "2008" has the tail " 2008", which holds two "0", so it is true; "1998"
    // qualifies through its two "9".
    return CuantosCaracteresTiene(cola, "0") >= 2 || CuantosCaracteresTiene(cola, "9") >= 2;
}

void FechasPeriodo::completa() const {
    // The members are references, so this const member can still write the caller's strings.
    for (std::string* f : {&inicio_act, &final_act, &inicio_ant, &final_ant})
        if (f->empty()) *f = kFechaVacia;
}

std::string tipo_periodo(const std::string& catalogo, const Variant& tipo, const Variant& anexo) {
    const Variant p[] = {numero_sql(tipo), numero_sql(anexo)};
    BaseAbierta base(catalogo);
    auto rs = base->open_recordset("SELECT PERIODO FROM C_PERIODO WHERE IMO_TIPO=? AND IMO_ANE =?",
                                   db::RecordsetType::Dynaset, p);
    // Only the first row's PERIODO is read.
    return rs.record_count() > 0 ? text::cstr(rs.field(0)) : std::string();  // 94 for Null
}

std::optional<std::string> titulo_periodo(const std::string& tipo, const FechasPeriodo& f, int16_t actual,
                                          int16_t anterior, bool con_f) {
    // An empty current end forces kind "9", which matches no branch below, so the result is
    // nullopt.
    const std::string clase = f.final_act == kFechaVacia ? "9" : tipo;
    // actual and anterior are local copies; a valid end date replaces them with its year.
    anio_de(f.final_act, actual);
    anio_de(f.final_ant, anterior);
    // "31/12/2008" with 2008 gives "31 DE DICIEMBRE DE  2008", with two blanks because anio adds a
    // leading blank.
    const std::string al_fin = dia(f.final_act) + " DE " + mes(f.final_act) + " DE " + anio(actual);
    const std::string del_al = "DEL " + dia(f.inicio_act) + " DE " + mes(f.inicio_act) + " AL " + al_fin;

    // The previous period's part of the kinds that name both periods.
    auto resto = [&]() -> std::string {
        // A previous end shorter than eight characters adds nothing.
        if (text::len(f.final_ant) < 8) return {};
        // This compares the "dd/mm" of both ends; when they match, only the previous year is
        // named: " Y DE 2007".
        const bool mismo_fin = left(f.final_ant, 5) == left(f.final_act, 5);
        if (clase == "B") {
            if (mismo_fin && left(f.inicio_ant, 5) == left(f.inicio_act, 5)) return " Y DE" + anio(anterior);
            return " Y DEL " + dia(f.inicio_ant) + " DE " + mes(f.inicio_ant) + " AL " + dia(f.final_ant) + " DE " +
                   mes(f.final_ant) + " DE " + anio(anterior);
        }
        if (mismo_fin) return " Y DE" + anio(anterior);
        return " Y AL " + dia(f.final_ant) + " DE " + mes(f.final_ant) + " DE " + anio(anterior);
    };

    if (clase == "A") return "AL " + al_fin + resto();
    if (clase == "B") return del_al + resto();
    if (clase == "C") return al_fin + resto();
    if (clase == "D") return al_fin;
    if (clase == "E") return "AL " + al_fin;
    if (clase == "F" && con_f) return del_al;
    return std::nullopt;
}

}  // namespace korvel::common
