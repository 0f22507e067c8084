#pragma once
// The logic of the activity-catalogue wizard: five steps (introduction, sector, subsector,
// branch, activity), the lists filled from the year's catalogue, and the chosen activity handed
// back as Giro. The widget (ctr_wizzard.h) mirrors this state; tests drive this class directly.
//
// Errors are not trapped here: inicio and the selection handlers throw the catalogue's
// VbError and leave what they had done in place.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::controls {

// The caption of the Next button and of the Finish button.
inline constexpr const char* kCaptionSiguiente = "&Siguiente >";
inline constexpr const char* kCaptionTerminar = "&Terminar";

// The introduction text shown on step 0.
std::string introduccion_wizzard();

// A list of catalogue items ("description, 100 blanks, |, key") and its selection (-1 none).
struct ListaCatalogo {
    std::vector<std::string> items;
    int indice = -1;
    void vacia() {
        items.clear();
        indice = -1;
    }
};

// Where the wizard's parts stand for a control of a given size (all in twips, client area, no
// border). The control never gets smaller than 8745 by 6135; the frames up to UltimoPaso
// fill the width beside the picture and the height above the separator; the buttons stand on
// the bottom edge, Cancel flush right, Next 100 twips left of it, Back touching Next.
struct DisposicionWizzard {
    int ancho = 0, alto = 0;  // the control's size after the minimum
    int boton_top = 0;        // top of the three buttons
    int separador_top = 0, separador_ancho = 0;
    int marco_ancho = 0, marco_alto = 0;  // FrMarco(0..UltimoPaso)
    int imagen_alto = 0;
    int cancelar_left = 0, siguiente_left = 0, atras_left = 0;
};
inline constexpr int kWizzardAnchoMinimo = 8745, kWizzardAltoMinimo = 6135;
DisposicionWizzard UserControl_Resize(int ancho, int alto);

class WizzardControlador {
public:
    // Public properties, plain stored texts. ElPath ends with the folder separator.
    std::string ElPath, Ejercicio, Giro;

    // Raised on Finish with an activity key, and on Cancel.
    std::function<void()> SeleccionaGiro, Cancelar;

    int16_t UltimoPaso = 0, PasoActual = 0;
    std::array<bool, 5> marco_visible{};
    bool atras_habilitado = true;
    bool siguiente_habilitado = true;
    std::string caption_siguiente = kCaptionSiguiente;
    std::string introduccion;  // caption of Label1(0)

    ListaCatalogo lstSector, lstSubsector, lstRama, lstActividad;
    std::string txtSector, txtcveSector, txtSubsector, txtCveSubsector, txtRama, txtCveRama, txtActividad,
        txtCveActividad;

    // Resets the wizard to step 0 and fills the sector list (and, through the first items,
    // the lists after it).
    void inicio();

    // Command1(index): 0 Cancel, 1 Next or Finish, 2 Back; other indexes do nothing.
    void Command1_Click(int index);

    // Selection of an item of a list (by the user or from code) and its chain of refills.
    void lstSector_Click(int posicion);
    void lstSubsector_Click(int posicion);
    void lstRama_Click(int posicion);
    void lstActividad_Click(int posicion);
    // A double-click on any list acts as button 1.
    void lista_DblClick() { Command1_Click(1); }

    // The catalogue file: ElPath + "Catalo" + last two characters of Ejercicio + ".mdb".
    std::string catalogo() const;

private:
    void OcultaMarcos();
    void muestra_paso();
    using Manejador = void (WizzardControlador::*)(int);
    void consulta(const std::string& sql, const std::vector<std::string>& claves, ListaCatalogo& destino,
                  const char* campo_descripcion, const char* campo_clave, Manejador al_elegir);
};

}  // namespace korvel::controls
