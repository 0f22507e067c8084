/*
 * Builds the library procedures in full: catalogue paths from the folder and the year's last two
 * digits, the SeInserta check, month names and the Spanish period title. PonPeriodo filters the
 * heading, fills empty dates with kFechaVacia in place, reads the period kind from C_PERIODO under
 * a catalogue lock released before any text is built, then joins day, month name and year into one
 * of five title shapes.
 */
#include "dataclasses/libreria.h"

#include <array>
#include <cmath>

#include "common/base_lock.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"

namespace korvel {
namespace {

using text::left;
using text::mid;
using text::right;

constexpr std::array<const char*, 12> kMeses = {"ENERO", "FEBRERO", "MARZO", "ABRIL", "MAYO", "JUNIO",
                                               "JULIO", "AGOSTO", "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE",
                                               "DICIEMBRE"};

std::string catalogo(const std::string& carpeta, const std::string& ejercicio) {
    // Example: folder "/d/" and year "2008" give "/d/Catalo08.mdb".
    return carpeta + "Catalo" + right(ejercicio, 2) + ".mdb";
}

// An annex number as the catalogue's queries take it: a number, or a syntax error as the
// engine gives for anything else.
Variant numero_sql(const Variant& v) {
    // Null, Empty and non-numeric values fall through to the thrown syntax error, whose text is
    // empty for Null.
    if (!v.is_null() && !v.is_empty() && text::is_numeric(v)) return Variant(text::cdbl(v));
    throw db::jet_error(db::kErrSyntaxInExpression, v.is_null() ? "" : v.text_or_empty());
}

// Day of a date text as written: its first two characters.
std::string dia(const std::string& fecha) { return left(fecha, 2); }

// Month name of a date text: characters 4 and 5 read as a number.
std::string mes(const std::string& fecha) {
    // Example: "15/03/2008" gives "03", then 3, then "MARZO"; magnitudes of 32768 or more become 0
    // so cint stays in range, and NombreMes turns 0 into a blank.
    const double n = text::val(mid(fecha, 4, 2));
    return NombreMes(std::abs(n) < 32768 ? text::cint(Variant(n)) : int16_t{0});
}

// A year as VB's Str gives it: a blank (or the minus sign) and the digits.
std::string anio(int16_t n) { return (n < 0 ? "-" : " ") + std::to_string(std::abs(static_cast<int>(n))); }

// The year of a date text when it is a valid date.
bool anio_de(const std::string& fecha, int16_t& anio_fecha) {
    auto d = text::parse_date(fecha);
    // An unparseable date leaves anio_fecha untouched, so the caller keeps its earlier year.
    if (!d) return false;
    anio_fecha = static_cast<int16_t>(text::date_parts(*d).year);
    return true;
}

}  // namespace

std::string& ruta_libreria() {
    thread_local std::string ruta;
    return ruta;
}

std::string& ejercicio_libreria() {
    thread_local std::string ejercicio;
    return ejercicio;
}

int16_t fnSeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                    const std::string& strTexto) {
    BaseAbierta base(catalogo(ruta_libreria(), strEjercicio));
    const Variant p[] = {Variant(Tipodedictamen), Variant(Queane), Variant(strTexto)};
    auto rs = base->open_recordset("SELECT * FROM SeInserta WHERE IMO_TIPO=? AND IMO_ANE=? AND IMO_IND=?",
                                   db::RecordsetType::Dynaset, p);
    return rs.record_count() > 0 ? 0 : 1;
}

std::string NombreMes(int16_t que) {
    // Outside 1 to 12 the answer is a single blank, not an empty string.
    return (que >= 1 && que <= 12) ? kMeses[static_cast<std::size_t>(que - 1)] : " ";
}

void PonPeriodo(DatosPeriodo& d, Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) {
    int16_t actual = text::cint(Variant(d.Ejercicio));
    int16_t anterior = static_cast<int16_t>(actual - 1);

    const std::string encabezado = text::cstr(psConcepto);  // 94 for Null
    if (text::trim(encabezado) == "1993") return;
    const std::string cola = right(encabezado, 5);
    // Continues only when CuantosCaracteresTiene reports at least two "0" or two "9" in the
    // heading's last five characters.
    if (CuantosCaracteresTiene(cola, "0") < 2 && CuantosCaracteresTiene(cola, "9") < 2) return;

    for (std::string* f : {&d.FechaInicioAct, &d.FechaFinalAct, &d.FechaInicioAnt, &d.FechaFinalAnt})
        if (f->empty()) *f = kFechaVacia;

    std::string tipo;
    {
        // The inner block releases the catalogue before the title is built; no row leaves tipo
        // empty, which the kind check below rejects.
        BaseAbierta base(catalogo(d.ElPath, d.Ejercicio));
        const Variant p[] = {Variant(Tipodedictamen), numero_sql(piAnexo)};
        auto rs = base->open_recordset("SELECT PERIODO FROM C_PERIODO WHERE IMO_TIPO=? AND IMO_ANE =?",
                                       db::RecordsetType::Dynaset, p);
        if (rs.record_count() > 0) tipo = text::cstr(rs.field(0));
    }

    // Set after the query, so a missing catalogue still throws with a blank final date; "9" then
    // ends the call at the kind check.
    if (d.FechaFinalAct == kFechaVacia) tipo = "9";
    // Years of the final dates, when they parse, replace the fiscal year and the year before it.
    anio_de(d.FechaFinalAct, actual);
    anio_de(d.FechaFinalAnt, anterior);

    if (tipo != "A" && tipo != "B" && tipo != "C" && tipo != "D" && tipo != "E") return;

    const std::string& fin = d.FechaFinalAct;
    const std::string& inicio = d.FechaInicioAct;
    const std::string& fin_ant = d.FechaFinalAnt;
    const std::string& inicio_ant = d.FechaInicioAnt;
    const std::string al_fin = dia(fin) + " DE " + mes(fin) + " DE " + anio(actual);

    std::string resto;
    // Only kinds A to C with a previous final date of eight or more characters get a second
    // period; the first five characters compare day and month.
    if ((tipo == "A" || tipo == "B" || tipo == "C") && text::len(fin_ant) >= 8) {
        const bool mismo_fin = left(fin_ant, 5) == left(fin, 5);
        if (tipo == "B") {
            if (mismo_fin && left(inicio_ant, 5) == left(inicio, 5))
                resto = " Y DE" + anio(anterior);
            else
                resto = " Y DEL " + dia(inicio_ant) + " DE " + mes(inicio_ant) + " AL " + dia(fin_ant) + " DE " +
                        mes(fin_ant) + " DE " + anio(anterior);
        } else if (mismo_fin) {
            // anio gives a leading blank, so anio(2007) makes this " Y DE 2007".
            resto = " Y DE" + anio(anterior);
        } else {
            resto = " Y AL " + dia(fin_ant) + " DE " + mes(fin_ant) + " DE " + anio(anterior);
        }
    }

    // Example: kind A, fin "31/12/2008", fin_ant "31/12/2007" give "AL 31 DE DICIEMBRE DE  2008 Y
    // DE 2007", two blanks before 2008 coming from anio.
    if (tipo == "A") {
        d.Paso = "AL " + al_fin + resto;
        psConcepto = Variant(d.Paso);
    } else if (tipo == "B") {
        d.Paso = "DEL " + dia(inicio) + " DE " + mes(inicio) + " AL " + al_fin + resto;
    } else if (tipo == "C") {
        d.Paso = al_fin + resto;
    } else if (tipo == "D") {
        d.Paso = al_fin;
    } else {
        d.Paso = "AL " + al_fin;
    }
}

}  // namespace korvel
