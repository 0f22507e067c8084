/*
 * Implements the period selector's logic on plain lists. inicio picks one of four layouts from the
 * wording of PasoGlobal, fills that layout's month, day and year lists, and preselects them from
 * the four stored dates. eligeMes1 and eligeMes2 refill a day list whenever a month is picked.
 * aceptar checks the picks of the layout on show and writes them back as dd/mm/yyyy dates and a
 * title in Paso, while PonPeriodo builds Paso from the catalogue instead. Layout 0 also uses
 * element 4 of each day and month array for its previous-year row.
 */
#include "controls/period_controller.h"

#include <cmath>

#include "common/base_lock.h"
#include "common/period_title.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "controls/funciones.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::controls {
namespace {

// The placeholder of an empty date in a period title.

using text::left;
using text::mid;

// A number as a whole 16-bit value, VB's CInt (6 overflow).
int16_t entero(double n) { return text::cint(Variant(n)); }

// The year of a date text read day-month-year, when it is a valid date.
bool anio_de(const std::string& fecha, int16_t& anio) {
    // An unparsable date leaves `anio` as it was, so the caller's earlier value stands.
    auto d = text::parse_date(fecha);
    if (!d) return false;
    anio = static_cast<int16_t>(text::date_parts(*d).year);
    return true;
}

// Reads the day from characters 1–2 and the month from characters 4–5, counting from 1; for
// example, "31/12/2008" gives 31 and 12.
long dia_de(const std::string& fecha) { return std::lround(text::val(mid(fecha, 1, 2))); }
long mes_de(const std::string& fecha) { return std::lround(text::val(mid(fecha, 4, 2))); }

// Two digits with a leading zero: 5 gives "05".
std::string dos(long n) { return text::format(Variant(static_cast<double>(n)), "00"); }

// The year shown by a list, written again as a number.
std::string numero(const ListaDesplegable& l) { return text::cstr(Variant(text::val(l.texto()))); }

// yyyymmdd and mmdd keys of the lists; the day is the number of the selected day's text.
double clave_fecha(const ListaDesplegable& anio, const ListaDesplegable& mes, const ListaDesplegable& dia) {
    // For example, year "2008", month index 11 and day "31" give 20080000 + 1200 + 31 = 20081231,
    // so comparing keys compares dates.
    return std::round(text::val(anio.texto())) * 10000.0 + (mes.indice + 1) * 100.0 + text::val(dia.texto());
}
double clave_dia_mes(const ListaDesplegable& mes, const ListaDesplegable& dia) {
    // For example, month index 2 and day "01" give 301.
    return (mes.indice + 1) * 100.0 + text::val(dia.texto());
}

// A stored date: positions plus one as day and month, the year in digits.
std::string fecha(const ListaDesplegable& dia, const ListaDesplegable& mes, int16_t anio) {
    // The day and month come from the list positions, not their texts; positions 0 and 11 in 2008
    // give "01/12/2008".
    return dos(dia.indice + 1) + "/" + dos(mes.indice + 1) + "/" + std::to_string(anio);
}

// True for a year text of exactly four characters after trimming; a list with no pick gives "" and
// so false.
bool cuatro(const ListaDesplegable& l) { return text::len(text::trim(l.texto())) == 4; }

}  // namespace

std::string ListaDesplegable::texto() const {
    // An out-of-range position, including -1, yields "".
    return (indice >= 0 && indice < static_cast<int>(items.size())) ? items[static_cast<size_t>(indice)] : "";
}

void ListaDesplegable::selecciona(long posicion) {
    // -1 is accepted and means no pick.
    if (posicion < -1 || posicion >= static_cast<long>(items.size())) throw vb_error(kErrInvalidPropertyValue);
    indice = static_cast<int>(posicion);
}

void PeriodoControlador::rellena_dias(const ListaDesplegable& mes, ListaDesplegable& dia, int i) {
    // Keeps the day's position: day 31 (index 30) followed by February of a common year leaves 28
    // items, so the day falls back to index 0.
    const int antes = dia.indice;
    dia.vacia();
    // February's length depends on this year: 1990 plus the value in the layout's hidden year box
    // (row 4 reads layout 0's box).
    const double anio = 1990 + std::round(text::val(TxtAno1[static_cast<size_t>(i == 4 ? 0 : i)]));
    const int16_t n = fnDiasDelMes(static_cast<int16_t>(mes.indice + 1), static_cast<int16_t>(anio));
    for (int d = 1; d <= n; ++d) dia.items.push_back(dos(d));
    // A day the new month lacks falls back to the first.
    dia.indice = antes < static_cast<int>(dia.items.size()) ? antes : 0;
}

void PeriodoControlador::eligeMes1(int i, long posicion) {
    // at() throws std::out_of_range for an index past the arrays; selecciona then throws VbError
    // 380 for a bad position before the day list is touched.
    auto& mes = CmbMes1.at(static_cast<size_t>(i));
    mes.selecciona(posicion);
    rellena_dias(mes, CmbDia1[static_cast<size_t>(i)], i);
}

void PeriodoControlador::eligeMes2(int i, long posicion) {
    auto& mes = CmbMes2.at(static_cast<size_t>(i));
    mes.selecciona(posicion);
    rellena_dias(mes, CmbDia2[static_cast<size_t>(i)], i);
}

void PeriodoControlador::inicio() {
    // Years: a short year is read as 2000 onward.
    const double n = text::val(Ejercicio);
    // For example, Ejercicio "8" is formatted as "2008", while "1999" stays 1999; negative values
    // and values from 1997 on are used as they are.
    const double actual = (n >= 0 && n < 1997) ? text::val(text::format(Variant(n), "2000")) : n;
    // Throws VbError 6 for a year beyond 16 bits.
    miAnoActual = entero(actual);
    miAnoAnterior = static_cast<int16_t>(miAnoActual - 1);

    const std::string sActual = std::to_string(miAnoActual), sAnterior = std::to_string(miAnoAnterior);
    const std::string defecto[4] = {"01/01/" + sActual, "31/12/" + sActual, "01/01/" + sAnterior, "31/12/" + sAnterior};

    // Layout from the wording of the current title.
    mbFormaEL = 0;
    const std::string inicio_texto = left(text::trim(PasoGlobal), 2);
    const int al = common::CuantosCaracteresTiene(PasoGlobal, "AL ");
    int del = common::CuantosCaracteresTiene(PasoGlobal, "DEL ");
    const int y = common::CuantosCaracteresTiene(PasoGlobal, " Y ");
    const int el = common::CuantosCaracteresTiene(PasoGlobal, "EL");
    // The layout is chosen in this order: a title starting "EL" with an "EL" count above 1 is
    // layout 0 in the EL form; any "DEL " gives 0; a title starting "AL" with an "AL " gives 3; a
    // " Y " count of exactly 1 gives 1; anything else gives 2.
    if (el > 1 && inicio_texto == "EL") {
        del = 1;
        mbFormaEL = 1;
    }
    if (del >= 1)
        miVariante = 0;
    else if (al >= 1 && inicio_texto == "AL")
        miVariante = 3;
    else if (y == 1)
        miVariante = 1;
    else
        miVariante = 2;
    const size_t v = static_cast<size_t>(miVariante);
    // Only the chosen layout's frame is marked visible; inicio never clears the other flags.
    marco_visible[v] = true;

    // Month lists, each then on ENERO.
    for (int16_t m = 1; m <= 12; ++m) {
        // Layout 0 also fills row 4, its previous-year row.
        CmbMes1[v].items.push_back(common::NombreMes(m));
        CmbMes2[v].items.push_back(common::NombreMes(m));
        if (v == 0) {
            CmbMes1[4].items.push_back(common::NombreMes(m));
            CmbMes2[4].items.push_back(common::NombreMes(m));
        }
    }
    // Picking month 0 fills each day list with January's 31 days before the stored dates are
    // applied.
    eligeMes1(miVariante, 0);
    eligeMes2(miVariante, 0);
    if (v == 0) {
        eligeMes1(4, 0);
        eligeMes2(4, 0);
    }

    std::string* fechas[4] = {&FechaInicioAct, &FechaFinalAct, &FechaInicioAnt, &FechaFinalAnt};
    // Each empty date takes its default; with year 2008 the current start becomes "01/01/2008".
    for (int k = 0; k < 4; ++k)
        if (fechas[k]->empty()) *fechas[k] = defecto[k];

    // The years are then taken from the stored end dates whenever those parse, so a stored period
    // overrides Ejercicio.
    anio_de(FechaFinalAct, miAnoActual);
    anio_de(FechaFinalAnt, miAnoAnterior);

    for (int k = 0; k < 4; ++k) {
        for (auto* l : {&CmbAno1[static_cast<size_t>(k)], &CmbAno2[static_cast<size_t>(k)]}) {
            l->vacia();
            if (l == &CmbAno2[2]) continue;  // the hidden second year of layout 2 stays empty
            l->items = {std::to_string(miAnoActual), std::to_string(miAnoAnterior)};
        }
    }

    if (v != 0) FechaInicioAct = FechaFinalAct;  // those layouts show end dates only
    // Rewrites a parsable 10-character end date in dd/mm/yyyy form, because its digits are read by
    // position below.
    if (text::len(FechaFinalAct) == 10 && text::parse_date(FechaFinalAct))
        FechaFinalAct = text::format(Variant(*text::parse_date(FechaFinalAct)), "dd/mm/yyyy");

    const long anio = std::lround(text::val(mid(FechaFinalAct, 7, 4)));
    // The position is the end year's offset from the list's base year: an equal year gives 0, and
    // an offset outside -1..1 throws VbError 380.
    CmbAno1[v].selecciona(anio - miAnoActual);
    if (v != 2) CmbAno2[v].selecciona(anio - miAnoAnterior);

    // Day 15 gives position 14; a day past the month's list throws VbError 380.
    auto pon = [](ListaDesplegable& dia, const std::string& f) { dia.selecciona(dia_de(f) - 1); };
    // The month is set before its day, because eligeMes refills the day list that the day then
    // picks from.
    eligeMes1(miVariante, mes_de(FechaInicioAct) - 1);
    pon(CmbDia1[v], FechaInicioAct);
    eligeMes2(miVariante, mes_de(FechaFinalAct) - 1);
    pon(CmbDia2[v], FechaFinalAct);
    // Layouts 1 and 3 show the previous year's end in the second row, so it replaces the current
    // end set just above.
    if (v == 1 || v == 3) {
        eligeMes2(miVariante, mes_de(FechaFinalAnt) - 1);
        pon(CmbDia2[v], FechaFinalAnt);
    }
    if (v == 0) {
        eligeMes1(4, mes_de(FechaInicioAnt) - 1);
        pon(CmbDia1[4], FechaInicioAnt);
        eligeMes2(4, mes_de(FechaFinalAnt) - 1);
        pon(CmbDia2[4], FechaFinalAnt);
    }
}

void PeriodoControlador::PonPeriodo(Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) {
    const int16_t actual = entero(text::val(Ejercicio));                // 6 beyond 16 bits, before anything else
    if (!common::lleva_titulo_periodo(text::cstr(psConcepto))) return;  // 94 for Null
    const common::FechasPeriodo f{FechaInicioAct, FechaFinalAct, FechaInicioAnt, FechaFinalAnt};
    f.completa();
    const std::string tipo =
        common::tipo_periodo(common::path_in(ElPath, common::catalogue_name(Ejercicio)), Variant(Tipodedictamen), piAnexo);
    const auto titulo = common::titulo_periodo(tipo, f, actual, static_cast<int16_t>(actual - 1), false);
    // With no title, Paso keeps its previous text.
    if (!titulo) return;
    Paso = *titulo;
    // Only the kind "A" with a real end date writes the title back into psConcepto.
    if (tipo == "A" && FechaFinalAct != common::kFechaVacia) psConcepto = Variant(Paso);
}

bool PeriodoControlador::aceptar() {
    // An out-of-range layout is refused without calling avisa.
    if (miVariante < 0 || miVariante > 3) return false;
    const size_t v = static_cast<size_t>(miVariante);
    const ListaDesplegable& anio1 = CmbAno1[v];
    const ListaDesplegable& anio2 = CmbAno2[v];

    // A day, month or current year on show with nothing picked (a start-up that failed half
    // way) is no period: the stored dates would read "00/02/2008". (The previous year may be
    // left empty: the period then has no previous year.)
    std::vector<const ListaDesplegable*> en_vista = {&CmbDia1[v], &CmbMes1[v], &anio1};
    // Layout 2 has a single row, so only its first day and month must have a pick.
    if (v != 2) en_vista.insert(en_vista.end(), {&CmbDia2[v], &CmbMes2[v]});
    if (v == 0) en_vista.insert(en_vista.end(), {&CmbDia1[4], &CmbMes1[4], &CmbDia2[4], &CmbMes2[4]});
    for (const ListaDesplegable* l : en_vista)
        if (l->texto().empty()) {
            if (avisa) avisa("El periodo no es válido: elija el día, el mes y el año.");
            return false;
        }

    // Layout 2 has no previous year, and its miAnoAnterior becomes 0.
    miAnoActual = entero(std::round(text::val(anio1.texto())));
    miAnoAnterior = v == 2 ? int16_t{0} : entero(std::round(text::val(anio2.texto())));

    // Checks, first failure wins.
    if (v != 2) {
        double fin_act, fin_ant;
        if (v == 0) {
            fin_act = clave_fecha(anio1, CmbMes2[0], CmbDia2[0]);
            fin_ant = clave_fecha(anio2, CmbMes2[4], CmbDia2[4]);
        } else {
            fin_act = clave_fecha(anio1, CmbMes1[v], CmbDia1[v]);
            fin_ant = clave_fecha(anio2, CmbMes2[v], CmbDia2[v]);
        }
        // The first condition that holds supplies the message; for example, a current end of
        // 20081231 and a previous end of 20071231 pass the first two checks, and for layout 0 a
        // start of 101 and an end of 1231 pass the day-month check of that row.
        const char* falla = nullptr;
        if (fin_ant > fin_act)
            falla =
                "La fecha de término del Ejercicio Fiscal actual no puede ser menor que la fecha de término del "
                "Ejercicio Fiscal anterior";
        else if (fin_ant == fin_act)
            falla =
                "La fecha de término del Ejercicio Fiscal actual no puede ser igual a la fecha de término del "
                "Ejercicio Fiscal anterior";
        else if (v == 0 && clave_dia_mes(CmbMes2[0], CmbDia2[0]) <= clave_dia_mes(CmbMes1[0], CmbDia1[0]))
            falla =
                "El día y mes de inicio del Ejercicio Fiscal Actual no puede ser mayor o igual al día y mes final "
                "del mismo";
        else if (v == 0 && clave_dia_mes(CmbMes2[4], CmbDia2[4]) <= clave_dia_mes(CmbMes1[4], CmbDia1[4]))
            falla =
                "El día y mes de inicio del Ejercicio Fiscal Anterior no puede ser mayor o igual al día y mes "
                "final del mismo";
        else if (v == 0 && miAnoActual == miAnoAnterior)
            falla = "El año del Ejercicio Fiscal Actual no puede ser igual al año del Ejercicio Fiscal Anterior";
        if (falla) {
            if (avisa) avisa(falla);
            return false;
        }
    }

    // The previous-year tail of the title needs both year texts to have four characters; an empty
    // previous pick leaves the tail out.
    const bool completos = v != 2 && cuatro(anio1) && cuatro(anio2);
    const std::string sAnt = std::to_string(miAnoAnterior);
    std::string texto;
    switch (v) {
        case 0: {
            FechaInicioAct = fecha(CmbDia1[0], CmbMes1[0], miAnoActual);
            FechaFinalAct = fecha(CmbDia2[0], CmbMes2[0], miAnoActual);
            FechaInicioAnt = fecha(CmbDia1[4], CmbMes1[4], miAnoAnterior);
            FechaFinalAnt = fecha(CmbDia2[4], CmbMes2[4], miAnoAnterior);
            std::string cola;
            if (completos) {
                // When both rows share the same days and months, only the previous year is
                // appended, as in "DEL 01 DE m1 AL 31 DE m2 DE 2008 Y DE 2007", where m1 and m2
                // are the month texts.
                const bool iguales = CmbMes1[0].indice == CmbMes1[4].indice && CmbDia1[0].indice == CmbDia1[4].indice &&
                                     CmbMes2[0].indice == CmbMes2[4].indice && CmbDia2[0].indice == CmbDia2[4].indice;
                cola = iguales ? " Y DE " + sAnt
                               : " Y DEL " + CmbDia1[4].texto() + " DE " + CmbMes1[4].texto() + " AL " +
                                     CmbDia2[4].texto() + " DE " + CmbMes2[4].texto() + " DE " + sAnt;
            }
            texto = "DEL " + CmbDia1[0].texto() + " DE " + CmbMes1[0].texto() + " AL " + CmbDia2[0].texto() + " DE " +
                    CmbMes2[0].texto() + " DE " + std::to_string(miAnoActual) + cola;
            if (mbFormaEL == 1) texto = common::QuitaCadena(common::QuitaCadena(texto, "DEL ", "EL "), "AL ", "Y EL ");
            break;
        }
        case 1:
        case 3: {
            // Layout 1 always writes the end dates; layout 3 writes them only when both years are
            // complete. Both clear the start dates.
            if (v == 1 || completos) {
                FechaInicioAct = "";
                FechaFinalAct = fecha(CmbDia1[v], CmbMes1[v], miAnoActual);
                FechaInicioAnt = "";
                FechaFinalAnt = fecha(CmbDia2[v], CmbMes2[v], miAnoAnterior);
            }
            std::string cola;
            if (completos) {
                const bool iguales = CmbMes1[v].indice == CmbMes2[v].indice && CmbDia1[v].indice == CmbDia2[v].indice;
                // Layout 3 takes the year from its list's text, while layout 1 uses the year read
                // earlier.
                cola = iguales ? " Y DE " + (v == 3 ? numero(anio2) : sAnt)
                               : " Y AL " + CmbDia2[v].texto() + " DE " + CmbMes2[v].texto() + " DE " + sAnt;
            }
            const std::string anio = v == 3 ? numero(anio1) : std::to_string(miAnoActual);
            texto = (v == 3 ? "AL " : "") + CmbDia1[v].texto() + " DE " + CmbMes1[v].texto() + " DE " + anio + cola;
            break;
        }
        default:
            // Layout 2 keeps only the current end date and clears the other three.
            FechaInicioAct = "";
            FechaFinalAct = fecha(CmbDia1[2], CmbMes1[2], miAnoActual);
            FechaInicioAnt = "";
            FechaFinalAnt = "";
            texto = CmbDia1[2].texto() + " DE " + CmbMes1[2].texto() + " DE " + numero(anio1);
            break;
    }
    // Paso is set before sPeriodo runs, so a listener reads the new title.
    Paso = texto;
    if (sPeriodo) sPeriodo();
    return true;
}

}  // namespace korvel::controls
