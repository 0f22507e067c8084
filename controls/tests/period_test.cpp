/*
 * Drives PeriodoControlador without widgets. Tests set its public fields, call inicio,
 * eligeMes1/eligeMes2, aceptar and PonPeriodo, and read back the lists (items and indice), the
 * four date strings and Paso. inicio runs first, since it fills the lists that aceptar later
 * reads. aceptar reports through the avisa and sPeriodo callbacks the tests install. Errors
 * surface as VbError numbers, which error_de turns into a return value; PonPeriodo cases point
 * ElPath at a catalogue built by crea_catalogo.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/period_controller.h"
#include "controls/tests/catalogue_fixture.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel {
namespace {

// Fills the fields inicio reads, then calls it. fechas is current start, current end, previous
// start, previous end, and must hold at least four entries.
controls::PeriodoControlador arranca(const std::string& ejercicio, const std::string& paso_global,
                           std::vector<std::string> fechas = {"", "", "", ""}) {
    controls::PeriodoControlador c;
    c.Ejercicio = ejercicio;
    c.PasoGlobal = paso_global;
    c.FechaInicioAct = fechas[0];
    c.FechaFinalAct = fechas[1];
    c.FechaInicioAnt = fechas[2];
    c.FechaFinalAnt = fechas[3];
    c.inicio();
    return c;
}

// Returns the number of the VbError that f throws, or 0 when f returns normally. Other exception
// types pass through to the test.
long error_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

// Both whole years: the wording that selects layout 0 throughout.
const char* kDosPeriodos = "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2008 Y DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007";

// miVariante picks which of the four frames shows, and mbFormaEL flags the "EL ... Y EL ..." form.
// A DEL/AL pair gives 0, an AL ... Y AL pair 3, a date with a second year 1, and a single date or
// empty text 2. EL counts only when it appears twice: leading blanks still give the EL form, while
// a single EL falls back to layout 2.
TEST(PeriodStart, TheWordingChoosesTheLayout) {
    struct Caso {
        const char* paso_global;
        int16_t variante, forma_el;
    };
    const Caso casos[] = {
        {kDosPeriodos, 0, 0},
        {"AL 31 DE DICIEMBRE DE 2008 Y AL 31 DE DICIEMBRE DE 2007", 3, 0},
        {"31 DE DICIEMBRE DE 2008 Y 2007", 1, 0},
        {"31 DE DICIEMBRE DE 2008", 2, 0},
        {"", 2, 0},
        {"  EL 01 DE ENERO Y EL 31 DE DICIEMBRE", 0, 1},
        {"EL 31 DE DICIEMBRE", 2, 0},  // "EL" only once
    };
    for (const auto& k : casos) {
        auto c = arranca("2008", k.paso_global);
        EXPECT_EQ(c.miVariante, k.variante) << k.paso_global;
        EXPECT_EQ(c.mbFormaEL, k.forma_el) << k.paso_global;
        // Exactly one frame is visible: the one whose index equals miVariante.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.marco_visible[size_t(i)], i == k.variante) << k.paso_global;
    }
}

// An Ejercicio shorter than four digits is read from 2000, so "8" and "08" give 2008 and "98"
// gives 2098. The year list holds the current year, then the year before. A year too large, such
// as 40000, makes inicio throw kErrOverflow.
TEST(PeriodStart, ShortYearsReadFrom2000AndOversizedYearsOverflow) {
    struct Caso {
        const char* ejercicio;
        const char* actual;
        const char* anterior;
    };
    for (const Caso& k : {Caso{"8", "2008", "2007"}, Caso{"08", "2008", "2007"}, Caso{"2008", "2008", "2007"},
                          Caso{"98", "2098", "2097"}}) {
        auto c = arranca(k.ejercicio, "31 DE DICIEMBRE DE 2008");
        // The single-date wording chooses layout 2, so its year list is the one filled.
        EXPECT_EQ(c.CmbAno1[2].items, (std::vector<std::string>{k.actual, k.anterior})) << k.ejercicio;
        EXPECT_EQ(c.CmbAno1[2].texto(), k.actual);
        // With empty dates, the current end defaults to 31/12 of the computed year.
        EXPECT_EQ(c.FechaFinalAct, std::string("31/12/") + k.actual);
    }
    controls::PeriodoControlador c;
    c.Ejercicio = "40000";
    EXPECT_EQ(error_de([&] { c.inicio(); }), kErrOverflow);
}

// Indexes 0 and 4 are the two rows of frame 0, for the current and the previous period. With no
// dates, each row runs from 01 ENERO to 31 DICIEMBRE, and the end-day list has December's 31
// entries.
TEST(PeriodStart, EmptyDatesTakeTheWholeYearsOfBothPeriods) {
    auto c = arranca("2008", kDosPeriodos);
    EXPECT_EQ(c.FechaInicioAct, "01/01/2008");
    EXPECT_EQ(c.FechaFinalAct, "31/12/2008");
    EXPECT_EQ(c.FechaInicioAnt, "01/01/2007");
    EXPECT_EQ(c.FechaFinalAnt, "31/12/2007");
    for (size_t fila : {0u, 4u}) {
        EXPECT_EQ(c.CmbMes1[fila].texto(), "ENERO");
        EXPECT_EQ(c.CmbDia1[fila].texto(), "01");
        EXPECT_EQ(c.CmbMes2[fila].texto(), "DICIEMBRE");
        EXPECT_EQ(c.CmbDia2[fila].texto(), "31");
        EXPECT_EQ(c.CmbDia2[fila].items.size(), 31u);
    }
    EXPECT_EQ(c.CmbAno1[0].texto(), "2008");
    EXPECT_EQ(c.CmbAno2[0].texto(), "2007");
    // Layout 2 was not chosen, so its previous-year list is never filled.
    EXPECT_TRUE(c.CmbAno2[2].items.empty());
}

TEST(PeriodStart, EndDateLayoutsAndUnusualPreviousYears) {
    // Layout 2 shows end dates only: the start becomes the end.
    auto c = arranca("2008", "31 DE DICIEMBRE DE 2008", {"01/01/2008", "31/12/2008", "", ""});
    EXPECT_EQ(c.FechaInicioAct, "31/12/2008");
    EXPECT_EQ(c.CmbMes1[2].texto(), "DICIEMBRE");
    EXPECT_EQ(c.CmbDia1[2].texto(), "31");

    // A previous end in the current year: both year lists hold that year twice.
    auto d = arranca("2008", "AL 31 DE DICIEMBRE DE 2008 Y AL 30 DE JUNIO DE 2008", {"", "31/12/2008", "", "30/06/2008"});
    // The year lists follow the previous end's year (2008) rather than Ejercicio minus one, which
    // is why 2008 is listed twice.
    EXPECT_EQ(d.CmbAno1[3].items, (std::vector<std::string>{"2008", "2008"}));
    EXPECT_EQ(d.CmbAno2[3].texto(), "2008");
    EXPECT_EQ(d.CmbMes2[3].texto(), "JUNIO");
    EXPECT_EQ(d.CmbDia2[3].texto(), "30");

    // A second call adds the months again.
    d.inicio();
    // Twelve months per call, so two calls leave 24 entries.
    EXPECT_EQ(d.CmbMes1[3].items.size(), 24u);
}

// inicio selects each date's day in a list built for its month. April's list stops at 30, and
// February's at 28 even in 2008, as the PeriodDays cases show, so both dates fail with
// kErrInvalidPropertyValue.
TEST(PeriodStart, DaysTheListsLackFailWithInvalidPropertyValue) {
    for (const char* fin : {"29/02/2008", "31/04/2008"}) {
        controls::PeriodoControlador c;
        c.Ejercicio = "2008";
        c.FechaFinalAct = fin;
        EXPECT_EQ(error_de([&] { c.inicio(); }), kErrInvalidPropertyValue) << fin;
    }
    // An end date whose year is not listed.
    controls::PeriodoControlador c;
    c.Ejercicio = "2008";
    c.FechaFinalAct = "31/12/08";  // a valid date whose characters 7 to 10 read 8
    c.PasoGlobal = "31 DE DICIEMBRE";
    // Year 8 is not among the listed years 2008 and 2007, so selecting it fails the same way.
    EXPECT_EQ(error_de([&] { c.inicio(); }), kErrInvalidPropertyValue);
}

// eligeMes1(row, month position) refills that row's day list for the month. It keeps the day's
// position when that day exists and otherwise selects position 0 ("01"). An unselected day (-1)
// stays unselected, and no month (-1) gives 30 days. Positions are zero-based: 14 is day 15, 3 is
// April, 1 is February.
TEST(PeriodDays, AMonthChangeRefillsTheDaysKeepingTheDayWhereItExists) {
    struct Caso {
        long dia_antes;  // position, -1 none
        long mes;        // position chosen
        size_t dias;
        int seleccion;
    };
    const Caso casos[] = {
        {14, 3, 30, 14},  // 15 January -> April keeps 15
        {30, 3, 30, 0},   // 31 January -> April falls back to 01
        {29, 1, 28, 0},   // 30 -> February (28 days, the count uses 1990)
        {-1, 3, 30, -1},  // no day selected stays so
        {-1, -1, 30, -1}, // no month: 30 days
    };
    for (const auto& k : casos) {
        auto c = arranca("2008", kDosPeriodos);
        c.CmbDia1[0].indice = static_cast<int>(k.dia_antes);
        c.eligeMes1(0, k.mes);
        EXPECT_EQ(c.CmbDia1[0].items.size(), k.dias) << k.dia_antes << " " << k.mes;
        EXPECT_EQ(c.CmbDia1[0].indice, k.seleccion) << k.dia_antes << " " << k.mes;
        EXPECT_EQ(c.CmbDia1[0].items.front(), "01");
    }
    // The second row counts with the year box of the first frame.
    auto c = arranca("2008", kDosPeriodos);
    c.TxtAno1[0] = "2";  // 1992, a leap year
    c.eligeMes2(4, 1);
    // eligeMes2 on row 4 reads TxtAno1[0]: "2" reads as 1992, a leap year, so February gets 29
    // days.
    EXPECT_EQ(c.CmbDia2[4].items.size(), 29u);
    c.TxtAno1[0] = "";
    c.eligeMes2(4, 1);
    // An empty year box gives the non-leap February of 28 days.
    EXPECT_EQ(c.CmbDia2[4].items.size(), 28u);
}

// One aceptar scenario: the starting fields, a hook ajusta that changes picks after inicio, then
// the expected outcome. A rejection expects one warning; an acceptance expects the new Paso and
// the four dates, in the same order as fechas.
struct CasoAceptar {
    const char* nombre;
    const char* ejercicio;
    const char* paso_global;
    std::vector<std::string> fechas;
    std::function<void(controls::PeriodoControlador&)> ajusta;
    const char* mensaje;  // "" when accepted
    const char* paso;
    std::vector<std::string> fechas_despues;
};

TEST(PeriodAccept, ChecksDatesAndPeriodText) {
    const std::vector<std::string> vacias = {"", "", "", ""};
    const auto sin_cambio = [](controls::PeriodoControlador&) {};
    const char* kMenor = "La fecha de término del Ejercicio Fiscal actual no puede ser menor que la fecha de término "
                         "del Ejercicio Fiscal anterior";
    const char* kIgual = "La fecha de término del Ejercicio Fiscal actual no puede ser igual a la fecha de término del "
                         "Ejercicio Fiscal anterior";
    const char* kInicioAct = "El día y mes de inicio del Ejercicio Fiscal Actual no puede ser mayor o igual al día y "
                             "mes final del mismo";
    const char* kAnio = "El año del Ejercicio Fiscal Actual no puede ser igual al año del Ejercicio Fiscal Anterior";
    // Equal ends give kIgual, and a previous end after the current one gives kMenor. A previous
    // end in the current year gives kAnio. A July-to-June year gives kInicioAct, because 01/07
    // falls later in the year than 30/06. When the previous period repeats the same days, Paso
    // shortens it to "Y DE <year>". In the AL form, emptying the previous-year list drops the
    // second date.
    const std::vector<CasoAceptar> casos = {
        {"two whole years", "2007", kDosPeriodos, vacias, sin_cambio, "",
         "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007 Y DE 2006",
         {"01/01/2007", "31/12/2007", "01/01/2006", "31/12/2006"}},
        {"different previous period", "2007", kDosPeriodos, {"", "", "01/07/2006", ""}, sin_cambio, "",
         "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007 Y DEL 01 DE JULIO AL 31 DE DICIEMBRE DE 2006",
         {"01/01/2007", "31/12/2007", "01/07/2006", "31/12/2006"}},
        {"same year and end", "2007", kDosPeriodos, vacias, [](controls::PeriodoControlador& c) { c.CmbAno2[0].indice = 0; },
         kIgual, "", {}},
        {"previous end later", "2007", kDosPeriodos, vacias,
         [](controls::PeriodoControlador& c) {
             // Index 0 of the previous-year list puts the previous end in 2007, the current year,
             // as the "same year and end" case shows.
             c.CmbAno2[0].indice = 0;
             // Month position 5 is June, so the current end moves to June.
             c.eligeMes2(0, 5);  // current end 30 June
             // Day position 29 is 30, making the current end 30/06/2007, before the previous end
             // 31/12/2007.
             c.CmbDia2[0].indice = 29;
         },
         kMenor, "", {}},
        {"same year, later current end", "2007", kDosPeriodos, {"", "", "", "30/06/2007"}, sin_cambio, kAnio, "", {}},
        {"July to June", "2008", kDosPeriodos, {"01/07/2007", "30/06/2008", "01/07/2006", "30/06/2007"}, sin_cambio,
         kInicioAct, "", {}},
        {"the EL form", "2007", "EL 01 DE ENERO Y EL 31 DE DICIEMBRE", vacias, sin_cambio, "",
         "EL 01 DE ENERO Y EL 31 DE DICIEMBRE DE 2007 Y DE 2006",
         {"01/01/2007", "31/12/2007", "01/01/2006", "31/12/2006"}},
        {"two single dates", "2007", "31 DE DICIEMBRE DE 2007 Y 2006", vacias, sin_cambio, "",
         "31 DE DICIEMBRE DE 2007 Y DE 2006", {"", "31/12/2007", "", "31/12/2006"}},
        {"two single dates, same day", "2007", "31 DE DICIEMBRE DE 2007 Y 2006", vacias,
         [](controls::PeriodoControlador& c) { c.CmbAno2[1].indice = 0; }, kIgual, "", {}},
        {"two single dates, previous later", "2007", "31 DE DICIEMBRE DE 2007 Y 2006", vacias,
         [](controls::PeriodoControlador& c) {
             // Swapping the two year picks puts the current date a year before the previous one.
             c.CmbAno1[1].indice = 1;
             c.CmbAno2[1].indice = 0;
         },
         kMenor, "", {}},
        {"AL form, different days", "2007", "AL 31 DE DICIEMBRE DE 2007 Y AL 30 DE JUNIO DE 2006",
         {"", "", "", "30/06/2006"}, sin_cambio, "", "AL 31 DE DICIEMBRE DE 2007 Y AL 30 DE JUNIO DE 2006",
         {"", "31/12/2007", "", "30/06/2006"}},
        {"AL form without previous year", "2007", "AL 31 DE DICIEMBRE DE 2007 Y AL 31 DE DICIEMBRE DE 2006", vacias,
         [](controls::PeriodoControlador& c) { c.CmbAno2[3].vacia(); }, "", "AL 31 DE DICIEMBRE DE 2007",
         {"31/12/2007", "31/12/2007", "01/01/2006", "31/12/2006"}},
        {"one date", "2007", "31 DE DICIEMBRE DE 2007", vacias, sin_cambio, "", "31 DE DICIEMBRE DE 2007",
         {"", "31/12/2007", "", ""}},
    };
    // antes is taken before ajusta, so a rejection must leave the dates exactly as inicio set
    // them.
    for (const auto& k : casos) {
        auto c = arranca(k.ejercicio, k.paso_global, k.fechas);
        const std::vector<std::string> antes = {c.FechaInicioAct, c.FechaFinalAct, c.FechaInicioAnt, c.FechaFinalAnt};
        // "previo" marks Paso, so a rejection can be seen to leave it untouched.
        c.Paso = "previo";
        k.ajusta(c);
        std::vector<std::string> avisos;
        int eventos = 0;
        // The callbacks are installed after inicio and before aceptar. Warnings go through avisa,
        // and an acceptance fires sPeriodo once.
        c.avisa = [&](const std::string& m) { avisos.push_back(m); };
        c.sPeriodo = [&] { ++eventos; };
        const bool aceptado = c.aceptar();
        const std::vector<std::string> despues = {c.FechaInicioAct, c.FechaFinalAct, c.FechaInicioAnt,
                                                  c.FechaFinalAnt};
        if (std::string(k.mensaje).empty()) {
            EXPECT_TRUE(aceptado) << k.nombre;
            EXPECT_TRUE(avisos.empty()) << k.nombre << ": " << (avisos.empty() ? "" : avisos[0]);
            EXPECT_EQ(eventos, 1) << k.nombre;
            EXPECT_EQ(c.Paso, k.paso) << k.nombre;
            EXPECT_EQ(despues, k.fechas_despues) << k.nombre;
        } else {
            EXPECT_FALSE(aceptado) << k.nombre;
            EXPECT_EQ(avisos, std::vector<std::string>{k.mensaje}) << k.nombre;
            EXPECT_EQ(eventos, 0) << k.nombre;
            EXPECT_EQ(c.Paso, "previo") << k.nombre;
            EXPECT_EQ(despues, antes) << k.nombre;
        }
    }
}

// A failed inicio leaves some lists without a pick. aceptar then refuses with one generic message
// and keeps FechaFinalAct as given.
TEST(PeriodAccept, AfterAFailedStartNothingIsAcceptedUntilEveryListHasAPick) {
    // 29 February of a year that has none: the start fails with the day list unpicked.
    controls::PeriodoControlador c;
    c.Ejercicio = "2007";
    c.PasoGlobal = kDosPeriodos;
    c.FechaFinalAct = "29/02/2007";
    ASSERT_EQ(error_de([&] { c.inicio(); }), kErrInvalidPropertyValue);
    std::vector<std::string> avisos;
    bool aceptado = false;
    c.avisa = [&](const std::string& m) { avisos.push_back(m); };
    c.sPeriodo = [&] { aceptado = true; };
    EXPECT_FALSE(c.aceptar());
    EXPECT_FALSE(aceptado);
    EXPECT_EQ(avisos, std::vector<std::string>{"El periodo no es válido: elija el día, el mes y el año."});
    EXPECT_EQ(c.FechaFinalAct, "29/02/2007");
    // The user picks what is missing: the period is then accepted.
    for (auto* l : {&c.CmbDia1[0], &c.CmbMes1[0], &c.CmbDia2[0], &c.CmbMes2[0], &c.CmbAno1[0], &c.CmbDia1[4],
                    &c.CmbMes1[4], &c.CmbDia2[4], &c.CmbMes2[4], &c.CmbAno2[0]})
        if (l->indice < 0) l->selecciona(0);
    // The current end month becomes February (position 1). Its day list is replaced by hand so
    // that 28 can be picked.
    c.CmbMes2[0].selecciona(1);
    c.CmbDia2[0].items = {"27", "28"};
    c.CmbDia2[0].selecciona(1);
    // The previous end becomes 31 December (month position 11) through a one-entry day list.
    c.CmbMes2[4].selecciona(11);
    c.CmbDia2[4].items = {"31"};
    c.CmbDia2[4].selecciona(0);
    EXPECT_TRUE(c.aceptar()) << (avisos.size() > 1 ? avisos.back() : "");
    EXPECT_TRUE(aceptado);
    // substr(3) skips "dd/", so only month and year are compared.
    EXPECT_EQ(c.FechaFinalAct.substr(3), "02/2007");
}

// With a single-date wording, aceptar sets miAnoActual from the chosen year and leaves
// miAnoAnterior at 0.
TEST(PeriodAccept, OneDateLeavesNoPreviousYear) {
    auto c = arranca("2007", "31 DE DICIEMBRE DE 2007");
    ASSERT_TRUE(c.aceptar());
    EXPECT_EQ(c.miAnoAnterior, 0);
    EXPECT_EQ(c.miAnoActual, 2007);
}

// PonPeriodo opens Catalo<two digits of Ejercicio>.mdb under ElPath and looks up the C_PERIODO
// letter chosen by its last two arguments. It then builds Paso from the four dates. concepto takes
// the title only when the last argument is 1.
TEST(PeriodTitle, TitleFromTheCatalogueKind) {
    korvel::testing::TempDir dir;
    korvel::testing::crea_catalogo(dir / "Catalo08.mdb",
                                   {"INSERT INTO C_PERIODO VALUES (1, 1, 'A')", "INSERT INTO C_PERIODO VALUES (1, 2, 'B')"});
    controls::PeriodoControlador c;
    c.ElPath = dir.path().string() + "/";
    c.Ejercicio = "2008";
    c.FechaInicioAct = "01/01/2008";
    c.FechaFinalAct = "31/12/2008";
    c.FechaInicioAnt = "01/07/2006";
    c.FechaFinalAnt = "30/06/2007";

    Variant concepto(2008.0);
    c.PonPeriodo(concepto, 1, Variant(int16_t{1}));
    // Letter A gives the AL form. The previous period is not the same days a year earlier, so its
    // whole end date is written instead of "Y DE 2007". Each year follows two blanks.
    EXPECT_EQ(c.Paso, "AL 31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007");
    EXPECT_EQ(concepto.text_or_empty(), c.Paso);

    concepto = Variant(std::string("2008"));
    c.PonPeriodo(concepto, 1, Variant(int16_t{2}));
    EXPECT_EQ(c.Paso, "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DEL 01 DE JULIO AL 30 DE JUNIO DE  2007");
    // With letter B the title goes to Paso only, and concepto keeps "2008".
    EXPECT_EQ(concepto.text_or_empty(), "2008");
    // PonPeriodo leaves the catalogue locked, as crea_catalogo wrote it.
    EXPECT_TRUE(korvel::testing::bloqueada(dir / "Catalo08.mdb"));

    // A 1993 heading changes nothing, not even empty dates; no row keeps the old title.
    c.FechaInicioAnt = "";
    concepto = Variant(std::string(" 1993 "));
    c.PonPeriodo(concepto, 1, Variant(int16_t{1}));
    EXPECT_EQ(c.FechaInicioAnt, "");
    concepto = Variant(std::string("2008"));
    c.PonPeriodo(concepto, 9, Variant(int16_t{9}));
    // No C_PERIODO row matches 9/9, so Paso stays unchanged. The empty previous start is still
    // rewritten as the blank mask "  /  /  ".
    EXPECT_EQ(c.FechaInicioAnt, "  /  /  ");
    EXPECT_EQ(c.Paso, "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DEL 01 DE JULIO AL 30 DE JUNIO DE  2007");

    // An empty year reads Catalo.mdb and takes the years from valid end dates.
    korvel::testing::crea_catalogo(dir / "Catalo.mdb", {"INSERT INTO C_PERIODO VALUES (1, 4, 'D')"});
    c.Ejercicio = "";
    c.Paso = "";
    concepto = Variant(std::string("2008"));
    c.PonPeriodo(concepto, 1, Variant(int16_t{4}));
    // Letter D gives the single end date.
    EXPECT_EQ(c.Paso, "31 DE DICIEMBRE DE  2008");

    // No catalogue: the engine's error reaches the caller.
    c.Ejercicio = "2009";
    // Catalo09.mdb does not exist, so any nonzero error passes.
    EXPECT_NE(error_de([&] { c.PonPeriodo(concepto, 1, Variant(int16_t{1})); }), 0);
}

// Letters A to E choose the wording. Lower-case "a", a missing row and heading 2013 build nothing
// and leave Paso as "previo", while headings 2020 and 1998 still build a title. Dates are cut by
// character position. "1/7/2008" yields "1/" as the day and blanks for the month. In "31/13/2010",
// month 13 gives a blank name and the year stays 2008.
TEST(PeriodTitle, KindsHeadingsAndOddDates) {
    korvel::testing::TempDir dir;
    korvel::testing::crea_catalogo(
        dir / "Catalo08.mdb",
        {"INSERT INTO C_PERIODO VALUES (1, 1, 'A')", "INSERT INTO C_PERIODO VALUES (1, 2, 'B')",
         "INSERT INTO C_PERIODO VALUES (1, 3, 'C')", "INSERT INTO C_PERIODO VALUES (1, 4, 'D')",
         "INSERT INTO C_PERIODO VALUES (1, 5, 'E')", "INSERT INTO C_PERIODO VALUES (1, 6, 'a')",
         "INSERT INTO C_PERIODO VALUES (1, 7, NULL)"});
    struct Caso {
        const char* nombre;
        const char* encabezado;
        int16_t anexo;
        std::vector<std::string> fechas;  // start, end, previous start, previous end
        const char* paso;                 // "previo" when no title is built
    };
    const std::vector<std::string> anios = {"01/01/2008", "31/12/2008", "01/01/2007", "31/12/2007"};
    const std::vector<std::string> julio = {"01/01/2008", "31/12/2008", "01/07/2006", "30/06/2007"};
    const Caso casos[] = {
        {"A", "2008", 1, anios, "AL 31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"B", "2008", 2, anios, "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"C", "2008", 3, anios, "31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"D", "2008", 4, anios, "31 DE DICIEMBRE DE  2008"},
        {"E", "2008", 5, anios, "AL 31 DE DICIEMBRE DE  2008"},
        {"A other period", "2008", 1, julio, "AL 31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007"},
        {"C other period", "2008", 3, julio, "31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007"},
        {"lower-case kind", "2008", 6, anios, "previo"},
        {"no row", "2008", 9, anios, "previo"},
        {"heading 2013", "2013", 1, anios, "previo"},
        {"heading 2020", "2020", 4, anios, "31 DE DICIEMBRE DE  2008"},
        {"heading 1998", "1998", 4, anios, "31 DE DICIEMBRE DE  2008"},
        {"empty end", "2008", 1, {"01/01/2008", "", "", ""}, "previo"},
        {"empty previous end", "2008", 1, {"", "31/12/2008", "", ""}, "AL 31 DE DICIEMBRE DE  2008 Y AL    DE   DE  2007"},
        {"short previous end", "2008", 1, {"", "31/12/2008", "", "1/1/07"}, "AL 31 DE DICIEMBRE DE  2008"},
        {"no leading zeros", "2008", 4, {"", "1/7/2008", "", ""}, "1/ DE   DE  2008"},
        {"invalid end keeps the year", "2008", 4, {"", "31/13/2010", "", ""}, "31 DE   DE  2008"},
    };
    // Every controller has Ejercicio 2008, so Catalo08.mdb is read whatever the heading says.
    for (const auto& k : casos) {
        controls::PeriodoControlador c;
        c.ElPath = dir.path().string() + "/";
        c.Ejercicio = "2008";
        c.FechaInicioAct = k.fechas[0];
        c.FechaFinalAct = k.fechas[1];
        c.FechaInicioAnt = k.fechas[2];
        c.FechaFinalAnt = k.fechas[3];
        c.Paso = "previo";
        Variant concepto{std::string(k.encabezado)};
        c.PonPeriodo(concepto, 1, Variant(k.anexo));
        EXPECT_EQ(c.Paso, k.paso) << k.nombre;
        // concepto receives Paso only when the letter argument is 1 and a title was built.
        // Otherwise it keeps the heading.
        EXPECT_EQ(concepto.text_or_empty(), k.anexo == 1 && c.Paso != "previo" ? c.Paso : k.encabezado) << k.nombre;
    }
    controls::PeriodoControlador c;
    c.ElPath = dir.path().string() + "/";
    c.Ejercicio = "2008";
    c.FechaFinalAct = "31/12/2008";
    Variant nulo = Variant::null(), anio{std::string("2008")};
    // A Null concepto and a row whose letter is NULL both throw error 94.
    EXPECT_EQ(error_de([&] { c.PonPeriodo(nulo, 1, Variant(int16_t{1})); }), 94);
    EXPECT_EQ(error_de([&] { c.PonPeriodo(anio, 1, Variant(int16_t{7})); }), 94);  // Null kind
    // Even after these errors, the catalogue is found locked.
    EXPECT_TRUE(korvel::testing::bloqueada(dir / "Catalo08.mdb"));
    c.Ejercicio = "99999";
    c.FechaInicioAct = "";
    // With Ejercicio 99999 the overflow is thrown before any field changes, so FechaInicioAct is
    // not rewritten to a blank mask.
    EXPECT_EQ(error_de([&] { c.PonPeriodo(anio, 1, Variant(int16_t{1})); }), kErrOverflow);
    EXPECT_EQ(c.FechaInicioAct, "");  // nothing happened before the overflow
}

}  // namespace
}  // namespace korvel
