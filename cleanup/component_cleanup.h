#pragma once
// The installation clean-up: removes an outdated copy of the shared data classes library
// (Tessar) from the system's component folder and takes its classes out of the component
// registry. The program Pardel runs it once while its window loads; the main program, for its
// part, deletes Pardel's executable at every start (BorraPardel).
//
// On this platform the "system folder" is the folder of the component registry file (the
// program folder): a library registered by a bare name is looked for there, so a copy found
// there is the one an older installation shared with every caller. The current installation
// registers its shipped library by its full path elsewhere, and that line is never touched.
// Nothing here goes through a shell: the registry lines are removed through the component
// layer and the file is deleted with the file-system API.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::cleanup {

// The running system as uname reports it: its name ("Linux") and the first two numbers of
// its release ("6.1.0-18-amd64" gives 6 and 1). A failed call leaves it empty and zero.
struct VersionSistema {
    std::string plataforma;
    int mayor = 0;
    int menor = 0;
};

// The version of the running system. Never throws.
VersionSistema fnVersionSistema();

// The major and minor numbers at the start of a release text ("5.10.0-rc1" gives 5 and 10);
// missing numbers are 0. Never throws.
VersionSistema fnLeeVersion(const std::string& plataforma, const std::string& release);

// The system folder for `version`, with a trailing "/": `carpeta_componentes` for a
// system that the clean-up knows, an empty text for any other (an unknown platform or a
// failed version call), in which case nothing is to be deleted. Never throws.
std::string fnCarpetaSistema(const VersionSistema& version, const std::filesystem::path& carpeta_componentes);

// The file names of the libraries to remove: "libTessar.so" split at blanks, so one entry.
std::vector<std::string> fnListaDlls();

// The folder of the running program (where its log is kept), with a trailing "/"; the
// current folder when it cannot be found. Never throws.
std::filesystem::path fnCarpetaPropia();

// For each name of `lista`: removes from the component registry every class whose library is
// that file of `carpeta_sistema`, then deletes the file (its name looked up without regard to
// case, in that folder exactly as spelled).
// The file that the running program ships, in `carpeta_propia`, is never touched: when the
// component folder is the program's own folder, that copy is the current library, not an old one.
// A deletion that fails (a missing file, one that cannot be removed) is not examined and the
// clean-up goes on. An empty `carpeta_sistema` deletes nothing and unregisters nothing (a bare
// name would name a file of the current folder). Returns true when it ran to its end; on any
// error (the registry cannot be written, no system folder) it appends the error's description
// as one line to `carpeta_programa` + "err_delete_arch.log" and returns false. Never throws.
bool pfDesregistraDlls(const std::string& carpeta_sistema, const std::vector<std::string>& lista,
                       const std::filesystem::path& carpeta_programa,
                       const std::filesystem::path& carpeta_propia = fnCarpetaPropia());

// Appends `descripcion` and CR LF, in Windows-1252, to `carpeta_programa` +
// "err_delete_arch.log" (created when missing). A log that cannot be written is given up
// silently: nothing is ever shown to the user. Never throws.
void pfAnotaError(const std::filesystem::path& carpeta_programa, const std::string& descripcion);

// The whole clean-up of the window's load: finds the system version and folder (the folder of
// the component registry) and runs pfDesregistraDlls with the list of fnListaDlls; the errors
// go to "err_delete_arch.log" in `carpeta_programa`. Returns pfDesregistraDlls's result.
bool pfLimpiaInstalacion(const std::filesystem::path& carpeta_programa);

// The left edge that places a window of `ancho_ventana` on a screen of `ancho_pantalla` a
// quarter of the free width from the left, rounding toward zero (negative when the window is
// wider than the screen).
int fnIzquierdaVentana(int ancho_pantalla, int ancho_ventana);

// Where Pardel is installed, as the main program knows it: the folder "Verifica_Estatus" of
// the program folder, executable "Pardel".
std::filesystem::path fnRutaPardel(const std::filesystem::path& carpeta_programa);

// The main program's start-up step: deletes the Pardel executable of fnRutaPardel (its name
// looked up without regard to case, its folder exactly as spelled) when it is a file. Whether it existed or could be
// removed is not examined; a folder of that name is left alone. Never throws.
void BorraPardel(const std::filesystem::path& carpeta_programa);

}  // namespace korvel::cleanup
