#pragma once
// The logic of the period selector control: its text properties, the drop-down lists of its
// four layouts, start-up, the day-list refill on a month change, and acceptance of the period.
// The widget (ctr_periodo.h) only mirrors these lists; tests drive this class directly.
//
// Methods trap no errors: a VbError (6 overflow, 380 invalid property value, the catalogue's
// errors) reaches the caller and leaves the work done so far in place.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::controls {

// A drop-down list from which the user can only pick: its items and the selected position
// (-1 for none). Its text is the selected item's, "" with none.
struct ListaDesplegable {
    std::vector<std::string> items;
    int indice = -1;

    std::string texto() const;
    // Selects `posicion`; throws VbError 380 when it is below -1 or past the last item.
    void selecciona(long posicion);
    void vacia() {
        items.clear();
        indice = -1;
    }
};

class PeriodoControlador {
public:
    // Public properties, plain stored texts.
    std::string ElPath, FechaInicioAct, FechaFinalAct, FechaInicioAnt, FechaFinalAnt, Ejercicio, PasoGlobal, Paso;

    // Raised after a successful acceptance.
    std::function<void()> sPeriodo;
    // Tells the user why an acceptance was refused (beep and a critical message box).
    std::function<void(const std::string&)> avisa;

    // Layout in use (0..3), the "EL" form, and the years of the two periods.
    int16_t miVariante = 0, mbFormaEL = 0, miAnoActual = 0, miAnoAnterior = 0;

    // Which of the frames Frame1(0..3) are visible.
    std::array<bool, 4> marco_visible{};
    // Lists by layout; element 4 is the second row of layout 0.
    std::array<ListaDesplegable, 5> CmbDia1, CmbMes1, CmbDia2, CmbMes2;
    // Year lists by layout: CmbAno1[v] is CmbAno1v, CmbAno2[v] is CmbAno2v.
    std::array<ListaDesplegable, 4> CmbAno1, CmbAno2;
    // The hidden year boxes of each frame; nothing writes them.
    std::array<std::string, 4> TxtAno1, TxtAno2;

    // Lays the control out for the current properties and preselects the dates.
    void inicio();

    // Builds the period title into Paso (and into psConcepto for the kind "A") from the
    // catalogue of ElPath and Ejercicio. Does not touch the lists.
    void PonPeriodo(Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo);

    // The user (or start-up) picks month `posicion` of CmbMes1(i) or CmbMes2(i): the day
    // list beside it is refilled with that month's days.
    void eligeMes1(int i, long posicion);
    void eligeMes2(int i, long posicion);

    // The accept button: checks the lists of the layout on show (each day, month and the current
    // year must have a pick, which a start-up that failed half way leaves missing); on success writes the dates and
    // Paso and raises sPeriodo, otherwise calls avisa and changes nothing. True when accepted.
    bool aceptar();

private:
    void rellena_dias(const ListaDesplegable& mes, ListaDesplegable& dia, int i);
};

}  // namespace korvel::controls
