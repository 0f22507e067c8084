#pragma once
// The start-up of the main window: everything that runs between creating it and showing it.
// The sequence fixes the program folder and its data set, checks the spreadsheet's regional
// conventions, repairs the settings and places the window, sets the fiscal year and the
// message-box title, prepares the year folders and the master databases, offers the databases
// of an older installation, tests the databases of the year, creates the work folders, closes
// hidden spreadsheets and removes the folders that a restore left behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/configuracion.h"

namespace korvel::ui {

// The program's long title, shown in the main window's caption.
inline constexpr const char* kTituloLargo = "Korvel Excel, dictamen fiscal 2008";
// The message-box title from start-up on.
inline constexpr const char* kTituloSistema = "K O R V E L '2008";

// The services that start-up calls, replaceable so that tests can see each step.
struct ServiciosInicio {
    // The folder of the running program, holding the shipped data set ("" for none: the
    // program folder is then used as it is).
    std::filesystem::path programa;
    // The folder of an older installation whose databases may be copied in.
    std::filesystem::path instalacion_anterior;
    // 1 when the spreadsheet's number and date conventions are the ones the workbooks need.
    std::function<int16_t()> region_set;
    // True when the year's databases are in place and writable (shows its own message when
    // not; false only where the installation is to blame); empty while the package subsystem
    // does not provide the check.
    std::function<bool()> valida_bases;
    // Closes spreadsheet applications left running without a window.
    std::function<void()> cierra_excel_ocultos;
    // The real services of the program.
    static ServiciosInicio del_programa(std::filesystem::path programa);
};

// What start-up left behind, for the window and the tests.
enum class ResultadoInicio {
    Mostrar,   // show the main window
    Terminar,  // the regional check failed: end the program without showing it
};

class Inicio {
public:
    Inicio(VentanaColocable& ventana, ServiciosInicio servicios);

    // Form_Initialize: ComandoActual becomes "".
    void Form_Initialize();
    // Form_Load: the whole sequence. Failures of steps without a handler of their own append
    // one line to err_delete_arch.log in the program folder and end the sequence; the window
    // is shown all the same.
    ResultadoInicio Form_Load();
    // The environment and settings part of the sequence; false when the program must end.
    bool VienePrincipal();

private:
    void limpia_carpetas();
    void copia_instalacion_anterior();

    VentanaColocable& ventana_;
    ServiciosInicio s_;
};

// The year rule of start-up: 0..9 gives 2000 + v, 11..99 gives 1900 + v, anything else
// (10, negative, 100 and above) is kept.
std::string normaliza_ejercicio(const std::string& ejercicio);

// The six-line message of a failed regional check.
std::string mensaje_region();

// Removes the folders listed in `lista` (directorios.txt) that lie in the program's restore
// area (a folder TMP<seconds> directly in `carpeta_programa`), and rewrites the list with the
// lines that still have to be handled: a folder that could not be removed stays listed;
// removed, missing and refused entries are dropped. The list file goes when it is left empty.
// Throws VbError on a failure to read or rewrite the list.
void limpia_directorios(const std::filesystem::path& lista, const std::filesystem::path& carpeta_programa);

}  // namespace korvel::ui
