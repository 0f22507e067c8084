/*
 * Handles the main window's report commands. lblMenu_Click maps a menu index to one command. Most
 * commands have the user pick a report, split its path with descompone, and call a subsystem entry
 * point from EntradasSubsistemas; an entry that is empty shows the "not available" box instead.
 * Commands read and write shared globals in common, such as the exercise year, the calling-form
 * name and the current command. Each command catches its own exceptions and puts the pointer back
 * to default.
 */
#include "ui/principal.h"

#include <filesystem>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "data/person_journal.h"
#include "platform/xl/application.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace fs = std::filesystem;

namespace {

// Upper-cases the string first, so any case of ".MDB" matches anywhere in it, not only at the end.
bool contiene_mdb(const std::string& s) { return text::ucase(s).find(".MDB") != std::string::npos; }

void no_disponible() {
    // The pointer is reset before the box opens, so the message is not shown under an hourglass.
    set_mouse_pointer(MousePointer::Default);
    MsgBox(kNoDisponible, vbInformation, common::gsTitulo);
}

}  // namespace

// Splits a report path into N (the file name), F (the path with N removed, i.e. the folder part)
// and S (N without ".xls"). For "/d/Dict.xls" this gives N "Dict.xls", F "/d/" and S "Dict".
PartesRuta descompone(const std::string& ruta) {
    PartesRuta p;
    p.N = workbook::clsExcelN::fcnSoloArchivo(ruta);
    p.F = common::QuitaCadena(ruta, p.N, "");
    p.S = common::QuitaCadena(p.N, ".xls", "");
    return p;
}

Principal::Principal(VentanasPrincipal& ventanas, EntradasSubsistemas entradas, workbook::clsExcelN& motor)
    : v_(ventanas), e_(std::move(entradas)), motor_(motor) {}

void Principal::lblMenu_Click(int indice) {
    // Out-of-range indices are ignored. Otherwise the index is marked and recorded as text, with
    // index 0 recorded as "1", before the command runs.
    if (indice < 0 || indice >= static_cast<int>(kMenu.size())) return;
    marcada = indice;
    v_.muestra_marcada();
    common::ComandoActual = indice == 0 ? "1" : std::to_string(indice);
    switch (indice) {
        case 0: convertirDictamen(); break;
        case 1: CapturaNuevoDictamen(); break;
        case 2: modificarDictamen(); break;
        case 3: BorraDictamen(); break;
        case 4: GeneraArchivoInternet(); break;
        case 5: RespaldaDictamen(); break;
        case 6: RestauraDictamenKor(); break;
        case 7: RestauraDictamenMdb(); break;
        case 8: v_.muestra_login_folio(); break;
    }
}

void Principal::picComandos_Click(int indice) {
    // 1 shows the about window, 2 shows the manual when its file exists, and 3 asks to exit. Any
    // other index does nothing.
    switch (indice) {
        case 1: v_.muestra_acerca(); break;
        case 2: {
            const std::string manual = common::program_path(common::kManualUsuario);
            if (!common::fnExisteArchivo(manual).empty())
                v_.muestra_ayuda(common::resolve_path(manual).string());
            else
                MsgBox(
                    "Imposible mostrar los contenidos de la Ayuda. Favor de verificar la correcta instalación de la "
                    "misma.",
                    vbInformation, common::gsTitulo);
            break;
        }
        case 3: SalirPrincipal(); break;
    }
}

void Principal::Form_KeyDown(int codigo) {
    // Key code 115 makes entry 8 of visible true and 117 makes it false; other codes change
    // nothing.
    if (codigo == 115) visible[8] = true;
    if (codigo == 117) visible[8] = false;
}

// Returns 1 when the user confirms leaving and 0 otherwise. While the progress window is visible,
// the question warns that a running process may damage the file being processed.
int16_t Principal::SalirPrincipal() {
    set_mouse_pointer(MousePointer::Default);
    const std::string pregunta =
        v_.progreso_visible()
            ? "Al parecer se esta ejecutando un proceso y si sale puede dañar el archivo que se esta procesando.\r\n" +
                  text::space(41) + "¿Realmente desea salir de KORVEL?"
            : std::string("¿ Desea salir de KORVEL ?");
    if (MsgBox(pregunta, vbYesNo + vbExclamation, common::gsTitulo) == vbYes) {
        // The current command is cleared before the windows are ended.
        common::ComandoActual.clear();
        v_.termina();
        return 1;
    }
    return 0;
}

bool Principal::bases_validas() {
    // Having no validator installed counts as valid bases.
    if (!e_.fnValidaBasesEnvio) return true;
    return e_.fnValidaBasesEnvio();
}

void Principal::CapturaNuevoDictamen() {
    if (bases_validas()) v_.captura_nuevo();
}

void Principal::GeneraArchivoInternet() {
    common::gsFormaLlamante = "frmEnvioRecepcionKorvel";
    if (!e_.muestra_envio) return no_disponible();
    e_.muestra_envio();
}

void Principal::RestauraDictamenMdb() {
    common::gsFormaLlamante.clear();
    if (!e_.pfRestauraDictamen) return no_disponible();
    e_.pfRestauraDictamen(0, "");
    set_mouse_pointer(MousePointer::Default);
}

void Principal::RegeneraDictamen() {
    if (!e_.pfRestauraDictamen) return no_disponible();
    e_.pfRestauraDictamen(1, "");
    set_mouse_pointer(MousePointer::Default);
}

void Principal::convertirDictamen() {
    std::string base;
    // base is declared outside the try so that the catch's message can name it; it stays "" if the
    // failure happens before it is set.
    try {
        if (!e_.pfGuardarComo) return no_disponible();
        // The bases are validated for two years in turn, and gsEjercicio is left at the second
        // year for the rest of the conversion.
        common::gsEjercicio = "2008";
        if (!bases_validas()) return;
        common::gsEjercicio = "2007";
        if (!bases_validas()) return;
        common::gsFormaLlamante.clear();
        std::string ruta;
        // A non-zero result means no report was chosen.
        if (v_.selecciona_dictamen(kMenu[0], ruta) != 0) return;
        // Holds the hourglass until the end of the try block, including the failure branch.
        BusyPointer ocupado;
        const PartesRuta p = descompone(ruta);
        // For a path naming a database, the id is S up to ".MDB", the type is looked up by that
        // id, and the save target is F plus id plus the base extension. Otherwise the database and
        // type are found from the folder and name.
        if (contiene_mdb(p.S)) {
            const std::string id = p.S.substr(0, text::ucase(p.S).find(".MDB"));
            const int tipo = static_cast<int>(
                text::val(common::fnTipoDicPorId(static_cast<int16_t>(text::val(id)), common::gsEjercicio)));
            base = p.S.substr(0, text::ucase(p.S).find(".MDB")) + std::string(common::kExtensionBase);
            e_.pfGuardarComo(p.F + base, tipo, p.F, p.N);
        } else {
            std::string numero;
            base = common::fnTraeMdb(p.F, p.S, common::gsEjercicio, numero);
            const int tipo = static_cast<int>(text::val(common::fnTraeTipoDic(p.F, p.S, common::gsEjercicio)));
            // A non-zero save result logs the failure, closes the workbook and re-enables clicks.
            if (e_.pfGuardarComo(base, tipo, p.F, p.N) != 0) {
                common::pfEscribeLog("No fue posible realizar la conversión del archivo ", false);
                if (e_.fnCierraExcel) e_.fnCierraExcel("");
                common::HabilitaClick();
            }
        }
    } catch (const std::exception& e) {
        common::log_error("frmPrincipal:convertirDictamen", e);
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No fue posible realizar la conversión del archivo : " + base, vbInformation, common::gsTitulo);
        if (e_.fnCierraExcel) e_.fnCierraExcel("");
        set_mouse_pointer(MousePointer::Default);
    }
}

void Principal::modificarDictamen() {
    try {
        std::string ruta;
        if (v_.selecciona_dictamen(kMenu[2], ruta) != 0) return;
        set_mouse_pointer(MousePointer::Hourglass);
        PartesRuta p = descompone(ruta);
        // When the path names an existing workbook, no database lookup happens: an already-open
        // report is raised, otherwise the workbook is opened and the command ends.
        if (!contiene_mdb(ruta) && !common::fnExisteArchivo(p.F + p.N).empty()) {
            // A report that is open already comes to the front in its window.
            if (xl::Application::bring_to_front(p.N)) {
                set_mouse_pointer(MousePointer::Default);
                return;
            }
            // An engine of the command's own: when it goes, the workbook stays open in its
            // window for the user.
            workbook::clsExcelN abre;
            if (abre.AccesoExcel(ruta, true) != 0) {
                MsgBox("No fue posible abrir el archivo : " + ruta + ", intentelo nuevamente.", vbInformation,
                       common::gsTitulo);
                set_mouse_pointer(MousePointer::Default);
                return;
            }
            set_mouse_pointer(MousePointer::Default);
            return;
        }
        std::string id;
        // The id comes from the path for a database-named report, or from fnTraeMdb with the
        // folder and the ".MDB" tail removed.
        if (contiene_mdb(ruta)) {
            id = p.S.substr(0, text::ucase(p.S).find(".MDB"));
        } else {
            std::string numero;
            id = common::QuitaCadena(common::fnTraeMdb(p.F, p.S, common::gsEjercicio, numero), p.F, "");
            const auto m = text::ucase(id).find(".MDB");
            if (m != std::string::npos) id.resize(m);
        }
        // A missing id or a missing database file stops here with a message.
        if (id.empty() || common::fnExisteArchivo(p.F + id + std::string(common::kExtensionBase)).empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No existe la base de datos para generar el archivo", vbInformation, common::gsTitulo);
            return;
        }
        const std::string tipo = common::fnTipoDicPorId(static_cast<int16_t>(text::val(id)), common::gsEjercicio);
        // N loses the id and extension, leaving the workbook name that pfLlenaAnexoA will write.
        p.N = common::QuitaCadena(p.N, id + std::string(common::kExtensionBase), "");
        const std::string master = common::path_in(common::fnRutaAplicacion(), common::master_name(common::gsEjercicio));
        const std::string libro = p.F + p.N;
        // The user must confirm either generating a missing workbook or replacing an existing one.
        // The wording of the first question depends on whether the year is below 2003.
        if (common::fnExisteArchivo(libro).empty()) {
            set_mouse_pointer(MousePointer::Default);
            const std::string pregunta =
                text::val(common::gsEjercicio) < 2003
                    ? "No se ha convertido el dictamen al nuevo formato en excel, Desea realizar la conversión?"
                    : "No existe el archivo en Excel, Desea generarlo con la última información que guardó del "
                      "dictamen?";
            if (MsgBox(pregunta, vbYesNo, common::gsTitulo) != vbYes) return;
        } else {
            set_mouse_pointer(MousePointer::Default);
            if (MsgBox("Ya existe el archivo de Excel, Desea remplazarlo?", vbYesNo, common::gsTitulo) != vbYes) return;
        }
        if (!e_.pfLlenaAnexoA) return no_disponible();
        // The template is checked before the workbook goes, so a missing template loses nothing.
        const std::string anio = std::to_string(static_cast<long>(text::val(common::gsEjercicio)));
        if (text::cint(common::pfExisteFormato(static_cast<int16_t>(text::val(tipo)), anio)) == 1) return;
        set_mouse_pointer(MousePointer::Hourglass);
        // The old workbook is removed only after both the confirmation and the template check.
        if (!common::fnExisteArchivo(libro).empty()) fs::remove(common::resolve_path(libro));
        // A non-zero result means the workbook could not be produced.
        if (e_.pfLlenaAnexoA(master, p.F, id, p.N, static_cast<int>(text::val(tipo)), 0) != 0) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No fue posible abrir el archivo : " + p.N + ", intentelo nuevamente.", vbInformation,
                   common::gsTitulo);
            return;
        }
        set_mouse_pointer(MousePointer::Default);
    } catch (const std::exception& e) {
        common::log_error("FrmPrincipal:modificarDictamen", e);
        set_mouse_pointer(MousePointer::Default);
    }
}

void Principal::BorraDictamen() {
    try {
        std::string ruta;
        if (v_.selecciona_dictamen(kMenu[3], ruta) != 0) return;
        if (MsgBox("¿Esta usted seguro de eliminar este archivo?", vbYesNo + vbQuestion, common::gsTitulo) != vbYes)
            return;
        set_mouse_pointer(MousePointer::Hourglass);
        std::string N = workbook::clsExcelN::fcnSoloArchivo(ruta);
        // F is the path with the trailing file name cut off, i.e. the folder part with its
        // separator.
        const std::string F = ruta.substr(0, ruta.size() - N.size());
        const bool antiguo = text::val(common::gsEjercicio) < 2003;
        // For years below 2003, N is reduced to the part after its last remaining dot. For
        // example, "x.mdb.7.xls" becomes "x..7.xls" once "mdb" is removed, then "x..7", then "7".
        if (antiguo) {
            N = common::QuitaCadena(N, "mdb", "");
            const auto p = N.rfind('.');
            if (p != std::string::npos) N.resize(p);
            const auto q = N.rfind('.');
            if (q != std::string::npos) N = N.substr(q + 1);
        }
        std::string S = common::QuitaCadena(N, ".xls", "");
        std::string numero;
        // Older reports name their database directly, while newer ones look it up from the folder
        // and name.
        const std::string base = antiguo ? S + std::string(common::kExtensionBase) : common::fnTraeMdb(F, S, common::gsEjercicio, numero);
        // What a program killed with this report open left unsaved in the people that every
        // report of the year shares goes back first: once the workbook is gone nothing tells
        // whether its journal was saved.
        if (!antiguo)
            data::person_journal::put_back_left(common::resolve_path(common::gsRutaInstalacion),
                                                F + text::trim(S) + ".xls");
        std::string mensaje;
        // On failure, the message filled in by pfBorraDictamen is shown and the report list is
        // left as it was.
        if (!common::pfBorraDictamen(base, F, S, common::gsEjercicio, mensaje)) {
            MsgBox(mensaje, vbInformation, common::gsTitulo);
            set_mouse_pointer(MousePointer::Default);
            return;
        }
        // Refills the list of reports so the deleted one no longer appears.
        common::fnLlenaListaDictamenes();
        MsgBox("El borrado del dictamen se realizó con éxito.", vbInformation, common::gsTitulo);
        set_mouse_pointer(MousePointer::Default);
    } catch (const VbError& e) {
        set_mouse_pointer(MousePointer::Default);
        // Only VbError number 70 shows the file-in-use message; any other error just resets the
        // pointer.
        if (e.number() == 70)
            MsgBox("El archivo seleccionado esta en uso, Intentelo mas tarde.", vbInformation, common::gsTitulo);
    } catch (const std::exception&) {
        set_mouse_pointer(MousePointer::Default);
    }
}

// Traced: "/d/x.mdb.7.xls" drops ".xls" to "/d/x.mdb.7", takes base "7", keeps folder "/d" and
// returns "/d/7" plus the base extension. A path with no '/' yields a result beginning with "/".
std::string Principal::ruta_base_antigua(const std::string& ruta) {
    // An older report is chosen by a path that names its database, "<folder>/<database>.mdb.<B>.<ext>":
    // the backup takes "<folder>/<B>.mdb".
    std::string s = ruta;
    if (const auto p = s.rfind('.'); p != std::string::npos) s.resize(p);
    std::string base;
    if (const auto p = s.rfind('.'); p != std::string::npos) {
        base = common::QuitaCadena(s.substr(p + 1), "mdb", "");
        s.resize(p);
    }
    const auto barra = s.rfind('/');
    return (barra == std::string::npos ? std::string() : s.substr(0, barra)) + "/" + base + std::string(common::kExtensionBase);
}

void Principal::RespaldaDictamen() {
    try {
        if (!e_.pfRespaldaDictamen) return no_disponible();
        std::string ruta;
        if (v_.selecciona_dictamen(kMenu[5], ruta) != 0) {
            set_mouse_pointer(MousePointer::Default);
            return;
        }
        // A path that names a database is first turned into the path of its own base file.
        if (text::ucase(ruta).find(".MDB") != std::string::npos) ruta = ruta_base_antigua(ruta);
        const auto barra = ruta.rfind('/');
        // When there is no '/', rfind gives npos and npos+1 wraps to 0, so carpeta is "" and
        // archivo is the whole path.
        const std::string carpeta = ruta.substr(0, barra + 1);
        const std::string archivo = ruta.substr(barra + 1);
        // Drops the last four characters, the extension with its dot.
        const std::string nombre = text::left(archivo, text::len(archivo) - 4);
        FileDialogs* dialogos = interaction().files;
        // The throw lands in this function's catch, which only resets the pointer.
        if (!dialogos) throw std::logic_error("no file dialogs installed");
        FileDialogRequest pide;
        pide.title = "Especifique la ruta";
        pide.filter = "Compactar |*.Kor";
        pide.file_name = nombre;
        pide.initial_folder = common::path_in(common::fnRutaAplicacion(), common::year_folder_name(common::gsEjercicio));
        const std::string elegido = dialogos->save_file(pide);
        if (elegido.empty()) {
            set_mouse_pointer(MousePointer::Default);
            return;
        }
        std::string destino = elegido;
        // The destination is passed on without a ".Kor" suffix, matched in any case.
        if (text::ucase(text::right(destino, 4)) == ".KOR") destino.resize(destino.size() - 4);
        set_mouse_pointer(MousePointer::Hourglass);
        std::string mensaje;
        // Zero means success. Otherwise the callee's message is shown, or a generic one when that
        // message is empty.
        if (e_.pfRespaldaDictamen(carpeta, nombre, common::gsEjercicio, destino, mensaje) == 0) {
            MsgBox("El archivo se respaldo exitosamente.", vbInformation, common::gsTitulo);
        } else {
            MsgBox(!mensaje.empty()
                       ? mensaje
                       : std::string("No se pudo respaldar, si el respaldo es en drive a:, verifique: \r") +
                             "Que exista el espacio suficiente para llevarlo acabo.\r" +
                             "Que el disco no este protegido contra escritura.",
                   vbInformation, common::gsTitulo);
        }
        set_mouse_pointer(MousePointer::Default);
    } catch (const std::exception&) {
        set_mouse_pointer(MousePointer::Default);
    }
}

void Principal::RestauraDictamenKor() {
    try {
        if (!e_.pfRestauraRespaldo) return no_disponible();
        common::AgregaCamposEmpresa();
        common::gsFormaLlamante.clear();
        FileDialogs* dialogos = interaction().files;
        if (!dialogos) throw std::logic_error("no file dialogs installed");
        FileDialogRequest pide;
        pide.title = "Especifique el archivo a restaurar";
        pide.filter = "Compactar |*.Kor";
        pide.initial_folder = common::path_in(common::fnRutaAplicacion(), common::year_folder_name(common::gsEjercicio));
        const std::string archivo = dialogos->open_file(pide);
        // Cancelling the dialog ends the command without a message.
        if (archivo.empty()) return;
        const std::string destino = common::path_in(common::fnRutaAplicacion(), common::year_folder_name(common::gsEjercicio));
        std::string mensaje;
        {
            // The hourglass covers only the restore call and ends with the inner block.
            BusyPointer ocupado;
            e_.pfRestauraRespaldo(archivo, destino, common::gsEjercicio, mensaje);
        }
    } catch (const std::exception&) {
        set_mouse_pointer(MousePointer::Default);
    }
}

}  // namespace korvel::ui
