#include "ui/rutinas.h"

#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/process_wait.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::ui {
namespace fs = std::filesystem;

// Helpers for the main window: running a process and waiting for it, reading a key from a
// sectioned settings file, copying a report database and its text files into a working folder for
// the support program, and choosing a report workbook and checking it before saving.
void EsperarProceso(const std::vector<std::string>& comando, int16_t estilo) { common::EsperaShell(comando, estilo); }

std::string GetSettingM(const std::string& archivo, const std::string& seccion, const std::string& clave) {
    std::string valor;
    try {
        // A missing file gives "".
        if (common::fnExisteArchivo(archivo).empty()) return valor;
        std::ifstream in(common::resolve_path(archivo), std::ios::binary);
        const std::string cabecera = "[" + text::ucase(seccion) + "]";
        const std::string buscada = text::ucase(clave);
        std::string actual, linea;
        while (std::getline(in, linea)) {
            // Drops the CR of CRLF line ends and reads the bytes as CP1252, so comparisons work on
            // UTF-8 text.
            if (!linea.empty() && linea.back() == '\r') linea.pop_back();
            linea = text::cp1252_to_utf8(linea);
            if (!linea.empty() && linea.front() == '[') actual = linea;
            // Section and key are compared in upper case, and the key only has to appear somewhere
            // in the line: "RUTA" also matches a line "RutaBase=x".
            if (text::ucase(actual) == cabecera && text::ucase(linea).find(buscada) != std::string::npos) {
                const auto igual = linea.find('=');
                // The value starts after the first '=', so "Ruta=a=b" gives "a=b". A matching line
                // with no '=' is returned whole.
                return igual == std::string::npos ? linea : linea.substr(igual + 1);
            }
        }
    } catch (const VbError& e) {
        // Any error is shown to the user, and the result is "".
        MsgBox("Se presentó el error " + std::to_string(e.number()) + " en GetSettingM", vbCritical, "Atención");
    } catch (const std::exception&) {
        MsgBox("Se presentó el error 0 en GetSettingM", vbCritical, "Atención");
    }
    return valor;
}

void CopiaBase(const std::string& base, long& resultado, long modo, const std::function<void()>& al_fallar,
               const std::function<void(const std::vector<std::string>&)>& ejecuta) {
    if (MsgBox("El disco no tiene el espacio suficiente para generar el resplado, desea que se inicialice en este "
               "momento?",
               vbYesNo + vbQuestion, common::gsTitulo) != vbYes) {
        // A No answer reports 1 and copies nothing.
        resultado = 1;
        return;
    }
    const std::string programa = common::fnRutaAplicacion();
    const fs::path w = common::path_in(programa, common::kCarpetaCompactacion);
    std::error_code ec;
    fs::create_directories(w, ec);
    resultado = 0;
    // Copy errors land in ec and are not checked; the script's answer below decides success.
    fs::copy_file(common::resolve_path(base), w / common::kBaseJuegoAntiguo, fs::copy_options::overwrite_existing, ec);
    // Removes the last four characters, so "datos.mdb" becomes "datos", the root of the companion
    // text files. Names shorter than four characters are kept whole.
    const std::string raiz = base.size() >= 4 ? base.substr(0, base.size() - 4) : base;
    for (const std::string_view sufijo : common::kTextosJuegoAntiguo) {
        const std::string texto = common::free_text_name(raiz, sufijo);
        if (!common::fnExisteArchivo(texto).empty())
            fs::copy_file(common::resolve_path(texto), w / common::free_text_name("", sufijo),
                          fs::copy_options::overwrite_existing, ec);
    }
    // A stale answer from an earlier run must never report this one: the answer file is made
    // anew, and only the script's own "0" counts as success.
    const fs::path respuesta = common::path_in(programa, common::kArchivoRespuesta);
    fs::remove(respuesta, ec);
    {
        std::ofstream out(respuesta, std::ios::binary | std::ios::trunc);
        // The answer file starts as "1", so failure is what remains unless the script writes its
        // own answer.
        out << "1\r\n";
    }
    // Held until the script's answer is read, so that another program's start leaves it.
    const files::Hold tenida = files::Hold::take(respuesta);
    // The support program gets the backup-set switch when modo is 1 and the package-set switch
    // otherwise, followed by a wildcard over the working folder.
    const std::vector<std::string> comando{common::path_in(programa, common::kProgramaSoporte),
                                           "/" + std::string(modo == 1 ? common::kJuegoRespaldo : common::kJuegoPaquete),
                                           (w / "*.*").string()};
    try {
        // A caller may supply its own runner; otherwise the command runs with style 3 and the call
        // waits for it.
        if (ejecuta)
            ejecuta(comando);
        else
            EsperarProceso(comando, 3);
    } catch (const std::exception&) {
        // A script that cannot run leaves the "1" answer: reported below.
    }
    std::string primera;
    {
        std::ifstream in(respuesta, std::ios::binary);
        std::getline(in, primera);
    }
    // Success needs a first line that starts with '0'; an empty file or a leftover "1" counts as
    // failure.
    if (primera.empty() || primera.front() != '0') {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(
            "El Respaldo no se realizó correctamente.\r\rLa utilería de compresión esta dañada;\rEl disco tiene "
            "protección o esta dañado\r\rO la base de datos esta aún abierta, se le aconseja salir del sistema y "
            "volver a entrar para evitar dependencias hacia la máquina",
            vbCritical, common::gsTitulo);
        resultado = 1;
        // On failure the working folder is removed, and then the caller's al_fallar runs.
        fs::remove_all(w, ec);
        if (al_fallar) al_fallar();
        return;
    }
    // On success resultado stays 0 and the working folder is removed.
    fs::remove_all(w, ec);
}

void GuardaExcelDictamen(const std::function<int16_t(std::string&)>& elige) {
    std::string ruta;
    // Any nonzero result from the chooser means nothing was chosen.
    if (elige(ruta) != 0) {
        set_mouse_pointer(MousePointer::Default);
        return;
    }
    std::string archivo;
    common::fnBuscaCaracter(ruta, archivo, "/");
    // Any file whose name contains "VISUALIZADO", in any case, is turned away as view-only.
    if (text::ucase(archivo).find("VISUALIZADO") != std::string::npos)
        MsgBox("El archivo sólo es válido para ser visualizado.", vbInformation, common::gsTitulo);
    else if (common::fnExisteArchivo(ruta).empty())
        MsgBox(
            "No existe el archivo de Excel para el dictamen seleccionado, por lo tanto no se puede realizar el "
            "guardado.",
            vbInformation, common::gsTitulo);
    // The pointer is restored on every path that reaches the end.
    set_mouse_pointer(MousePointer::Default);
}

}  // namespace korvel::ui
