#pragma once
// Program-wide values shared by the main program's subsystems. They are set at start-up and by
// the dialogs, and read wherever a procedure works on "the current" year, report or folder.
// All run on the user-interface thread; nothing here is synchronised.
#include <cstdint>
#include <string>

namespace korvel::common {

// Current fiscal year, four digits ("2008").
extern std::string gsEjercicio;
// Title of every message box.
extern std::string gsTitulo;
// Current report type (Dic_Tipo).
extern int16_t giTipoDictamen;
// Program folder, always ending in "/". Starts as default_program_folder().
extern std::string gsRutaInstalacion;
// Folder of the package's flat text tables (program_folder(kCarpetaPlano) once set).
extern std::string gsRutaPlano;
// Full path of the current report database.
extern std::string gsBaseDictamen;
// Special situation (0 to 5) of the report being created.
extern int16_t giContribEspecial;
// The open-report dialog's choice: two-digit type code + folder + short name + ".xls";
// empty when cancelled.
extern std::string gsDictamenElegido;
// The window that started the running long process ("frmEnvioRecepcionKorvel" or ""); the
// progress window shows it again when the user closes the progress window.
extern std::string gsFormaLlamante;
// The menu command last started in the main window ("" at start and after a confirmed exit,
// "1" for converting and for a new report, "2".."8" for the others).
extern std::string ComandoActual;
// True when the open-report dialog could not fill its year or type list.
extern bool gbTiposCargados;
// Names of the members extracted by the last unzip, by kind.
extern std::string gsArchivoXls;
extern std::string gsArchivoMdb;
extern std::string gsArchivoD1;
extern std::string gsArchivoIA;
extern std::string gsArchivoIN;
extern std::string gsArchivoN1;
extern std::string gsArchivoOP;
// Register number (EMP_ID) of the report whose package is being generated; a single-precision
// number, as the register code keeps it.
extern float gnIdDictamen;
// The same id as text, put into SQL texts without quotes.
extern std::string gsIdDictamen;
// FOLIO_ENV of the last unpacked package's company file.
extern std::string gsEmpresaPlano;

// The program folder as the environment gives it: $KORVEL_HOME when set and not empty,
// otherwise $XDG_DATA_HOME/korvel/ (with $HOME/.local/share when XDG_DATA_HOME is unset or
// empty). Always ends in "/". Does not create the folder; never throws.
std::string default_program_folder();

}  // namespace korvel::common
