/*
 * The new-report dialog. Loading fills the year, report-type and special-situation lists and
 * points the working folder at the current year's folder. Choosing a type checks the year's
 * template: from 2004 on the user is told to copy it, and before that the template generator is
 * offered. Choosing a year changes gsEjercicio only when that year's catalogue exists. The folder
 * button takes a workbook path, ValidaDatosCap checks every field in a fixed order, and
 * cmdGenerar_Click builds and opens the workbook or, when the build fails, deletes the
 * registration again. Focus and closing are only requested, through foco and cierra.
 */
#include "ui/cap_nuevo.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "platform/interaction/interaction.h"
#include "platform/process/process.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "ui/abrir.h"
#include "ui/configuracion.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFaltaCatalogo =
    " actual no existe, consulte con el proveedor para obtener una actualización de catálogos";
constexpr const char* kTituloNuevo = "K O R V E L ' 2008";

// The last two characters of the fiscal year, used in the template file name of the message:
// "2008" gives "08".
std::string yy() { return text::right(common::gsEjercicio, 2); }

// True when a file of our own can be made and removed in `carpeta`.
bool carpeta_escribible(const fs::path& carpeta) {
    // A file already named like the probe would be appended to and then removed, so a random
    // suffix keeps the probe name apart from the folder's own files.
    std::random_device rd;
    const fs::path prueba = carpeta / (".korvel-prueba-" + std::to_string(rd()));
    {
        // The inner block closes the stream before the removal below, so the probe is not held
        // open while it is deleted.
        std::ofstream out(prueba, std::ios::binary | std::ios::app);
        if (!out) return false;
        out << " \r\n";
        if (!out.flush()) return false;
    }
    // A removal that fails counts as an unwritable folder; the error code keeps it from throwing.
    std::error_code ec;
    fs::remove(prueba, ec);
    return !ec;
}

}  // namespace

// inicia_programa starts the program without waiting; being a public member, it can be replaced
// after construction.
CapNuevo::CapNuevo(workbook::clsExcelN& motor) : motor_(motor) {
    cboTipoDic.al_clic = [this] { cboTipoDic_Click(); };
    cboEjercicio.al_clic = [this] { cboEjercicio_Click(); };
    inicia_programa = [](const std::vector<std::string>& argv) { process::Process::start(argv); };
}

// A longer name is cut to its first 15 characters: a 20-character name keeps characters 1 to 15.
void CapNuevo::pon_nombre(const std::string& texto) { txtNomCorto = text::left(texto, 15); }

void CapNuevo::Form_Load() {
    common::AgregaCamposEmpresa();
    caption = common::gsTitulo;
    cierra = false;
    foco.clear();
    cboTipoDic.Clear();
    txtDirTrab = common::year_folder(common::gsEjercicio);
    txtNomCorto.clear();
    common::fnLlenaCboEjercicio(cboEjercicio);
    common::fnLlenaCboTipDic(cboTipoDic, 0);
    common::fnLlenaCboEspecial(cboConEsp);
    // The type list is left with no selection, so no template is checked until the user picks a
    // type.
    cboTipoDic.SetListIndex(-1);
}

void CapNuevo::cboTipoDic_Click() {
    const std::string t = text::ucase(cboTipoDic.Text());
    // The text is upper-cased first, so the match ignores case; years up to 2001 get the longer
    // "Base Fija" title.
    if (t.find("ESTABLECIMIENTOS PERMANENTES") != std::string::npos)
        lblTitulo =
            text::val(common::gsEjercicio) <= 2001 ? "Nuevo Establecimiento o Base Fija" : "Nuevo Establecimiento";
    else
        lblTitulo = "Nuevo Contribuyente";
    // The title is set even with no selection, but the template check needs a chosen type.
    if (cboTipoDic.ListIndex() < 0) return;
    const std::string codigo = common::fnTipoDeItem(cboTipoDic.Text());
    // The item's code text becomes a number for the engine; a true answer means the template is
    // present and nothing more is done.
    if (motor_.VerificaPlantilla(static_cast<int16_t>(text::val(codigo)))) return;
    // From 2004 on the template cannot be generated here; the selection is cleared so no report of
    // that type can be generated until the file is copied.
    if (text::val(common::gsEjercicio) >= 2004) {
        MsgBox("No se encuentra actualizado el archivo Plantillas" + yy() +
                   ".Mdb Favor de copiarlo de la página del NUR (" + common::kDireccionNur + ").",
               vbInformation, common::gsTitulo);
        cboTipoDic.SetListIndex(-1);
        return;
    }
    if (MsgBox("El formato del ejercicio fiscal requerido no existe. Desea generarlo, el proceso tardará varios "
               "mínutos?",
               vbYesNo + vbQuestion, common::gsTitulo) == vbYes) {
        try {
            // The generator gets one argument, "code|year": code "05" and year "2003" give
            // "05|2003". The selection stays, and a failure to start is logged only.
            inicia_programa({common::program_path(common::kProgramaPlantillas),
                             codigo + "|" + common::gsEjercicio});
        } catch (const std::exception& e) {
            common::log_error("FrmCapNuevo:cboTipoDic_Click", e);
        }
    } else {
        // Declining the generation clears the selection.
        cboTipoDic.SetListIndex(-1);
    }
}

void CapNuevo::cboEjercicio_Click() {
    try {
        const std::string anio = cboEjercicio.Text();
        // Choosing the year already in force changes nothing.
        if (anio == common::gsEjercicio) return;
        // Only a four-digit year after 1996 is checked against its catalogue and stored; any other
        // text is put in force unchecked.
        if (text::len(anio) == 4 && text::val(anio) > 1996) {
            // With the year's catalogue missing, message 14 is shown, gsEjercicio is kept and the
            // list moves back to the current calendar year when that year is listed and not
            // already selected.
            if (common::fnExisteArchivo(common::program_path(common::catalogue_name(anio))).empty()) {
                std::string resto = kFaltaCatalogo;
                common::fnObtenMensaje(14, resto, false);
                const std::string hoy = std::to_string(text::date_parts(text::now()).year);
                for (int32_t i = 0; i < cboEjercicio.ListCount(); ++i)
                    if (cboEjercicio.List(i) == hoy && i != cboEjercicio.ListIndex()) {
                        cboEjercicio.SetListIndex(i);
                        break;
                    }
                return;
            }
            // The chosen year is stored as the one to start with, and the window title is reset.
            SaveSetting(kAplicacion, "Inicio", "Ejercicio", anio);
            common::gsTitulo = kTituloNuevo;
        }
        common::gsEjercicio = anio;
        // The working folder follows the year; an exception before this point leaves both year and
        // folder unchanged.
        txtDirTrab = common::year_folder(common::gsEjercicio);
    } catch (const std::exception&) {
    }
}

void CapNuevo::cboEjercicio_LostFocus() {
    try {
        const std::string anio = cboEjercicio.Text();
        // A year shorter than four characters empties the type list and asks for the focus back on
        // the year box.
        if (text::len(anio) < 4) {
            cboTipoDic.Clear();
            foco = "cboEjercicio";
            return;
        }
        // Unlike the click handler, leaving the box stores the year without checking its
        // catalogue.
        common::gsEjercicio = anio;
        SaveSetting(kAplicacion, "Inicio", "Ejercicio", anio);
        cboTipoDic.SetListIndex(cboTipoDic.ListIndex());
    } catch (const std::exception&) {
    }
}

// The same filter as the short-name box of the open dialog.
std::optional<char32_t> CapNuevo::txtNomCorto_KeyPress(char32_t tecla) { return Abrir::txtNomCor_KeyPress(tecla); }

void CapNuevo::cmdDirTrab_Click() {
    try {
        // A check result of 1 rejects the name: it is emptied and the focus goes back to it.
        if (common::fnTextoValido(txtNomCorto) == 1) {
            txtNomCorto.clear();
            foco = "txtNomCorto";
            return;
        }
        txtNomCorto = text::ucase(txtNomCorto);
        FileDialogs* dialogos = interaction().files;
        // With no dialog service the error is caught by the last handler below and nothing is
        // shown.
        if (!dialogos) throw std::logic_error("no file dialogs installed");
        FileDialogRequest pide;
        pide.title = "Especifique la ruta de trabajo";
        pide.filter = "Excel |*.Xls";
        pide.initial_folder = common::program_path(common::year_folder_name(common::gsEjercicio));
        pide.file_name = txtNomCorto;
        const std::string ruta = dialogos->save_file(pide);
        // An empty path means the dialog was cancelled.
        if (ruta.empty()) {
            MsgBox("Debe especificar una ruta valida.", vbInformation, common::kTituloAplicacion);
            return;
        }
        // Only a full path names a working folder.
        if (ruta.front() != '/') return;
        // The folder is the path with the file name cut off its end, so it keeps its trailing
        // separator: "/d/2008/ACME.xls" gives "/d/2008/".
        const std::string archivo = workbook::clsExcelN::fcnSoloArchivo(ruta);
        const std::string carpeta = ruta.substr(0, ruta.size() - archivo.size());
        // A folder the register cannot keep whole is refused, naming it: cut short it would
        // name another folder. The folder box is emptied, so that no report is made in the
        // folder it held before.
        if (const std::string larga = common::carpeta_fuera_del_registro(carpeta); !larga.empty()) {
            MsgBox(larga, vbInformation, common::kTituloAplicacion);
            txtDirTrab.clear();
            foco = "cmdDirTrab";
            return;
        }
        // Replacing an existing file must be confirmed; declining empties the name instead.
        if (!common::fnExisteArchivo(ruta).empty()) {
            if (MsgBox("El archivo " + text::ucase(ruta) + " ya existe, desea reemplazarlo?", vbYesNo,
                       common::kTituloAplicacion) != vbYes) {
                txtNomCorto.clear();
                foco = "txtNomCorto";
                return;
            }
        }
        const fs::path elegido(ruta);
        // The folder must take a file; an existing workbook there is left alone (the
        // registration asks before a report is replaced).
        if (!carpeta_escribible(common::resolve_path(elegido.parent_path()))) return;
        std::string nombre = text::ucase(archivo);
        // Only the ".XLS" ending is dropped, after upper-casing: "acme.xls" gives "ACME".
        if (nombre.size() >= 4 && nombre.ends_with(".XLS")) nombre.resize(nombre.size() - 4);
        // An invalid name is not placed in the box, but the folder is taken all the same.
        if (common::fnTextoValido(nombre) == 0) pon_nombre(nombre);
        txtDirTrab = carpeta;
    } catch (const VbError& e) {
        // Error 52 gets its own message; any other error ends the click silently.
        if (e.number() == 52)
            MsgBox("El archivo se encuentra actualmente en uso.", vbInformation, common::kTituloAplicacion);
    } catch (const std::exception&) {
    }
}

// The checks run in order, and the first that fails shows its message, sets foco and returns
// false. The year's master database comes first, because without it nothing can be registered.
bool CapNuevo::ValidaDatosCap() {
    try {
        if (common::fnExisteArchivo(common::program_path(common::master_name(common::gsEjercicio))).empty()) {
            std::string resto = kFaltaCatalogo;
            common::fnObtenMensaje(14, resto, false);
            return false;
        }
        if (text::trim(txtNomCorto).empty()) {
            MsgBox("Debe especificar el Nombre Corto para poder ejecutar esta operación.", vbInformation,
                   common::kTituloAplicacion);
            foco = "txtNomCorto";
            return false;
        }
        if (txtDirTrab.empty()) {
            MsgBox("Debe especificar el Directorio de Trabajo para poder ejecutar esta operación.", vbInformation,
                   common::kTituloAplicacion);
            foco = "cmdDirTrab";
            return false;
        }
        if (cboTipoDic.ListIndex() < 0) {
            MsgBox("Debe especificar el Tipo de Dictamen poder ejecutar esta operación.", vbInformation,
                   common::kTituloAplicacion);
            foco = "cboTipoDic";
            return false;
        }
        if (cboConEsp.ListIndex() < 0) {
            MsgBox("Debe especificar el Tipo de Contribuyentes Especial para poder ejecutar esta operación.",
                   vbInformation, common::kTituloAplicacion);
            foco = "cboConEsp";
            return false;
        }
        if (common::fnTextoValido(txtNomCorto) == 1) {
            txtNomCorto.clear();
            foco = "txtNomCorto";
            return false;
        }
        txtNomCorto = text::ucase(txtNomCorto);
        if (txtNomCorto == "VISUALIZADO") {
            MsgBox(
                "El nombre de archivo digitado es un nombre reservado de la aplicación, por favor seleccione otro "
                "nombre.",
                vbInformation, common::kTituloAplicacion);
            foco = "txtNomCorto";
            return false;
        }
        txtDirTrab = text::trim(txtDirTrab);
        // A trailing "/" is added when missing: "/d/2008" becomes "/d/2008/".
        if (txtDirTrab.empty() || txtDirTrab.back() != '/') txtDirTrab += "/";
        // A folder that is not a full path needs the user's Yes to message 8.
        if (txtDirTrab.front() != '/') {
            std::string nada;
            if (common::fnObtenMensaje(8, nada, false) != vbYes) return false;
        }
        const std::string anio = cboEjercicio.Text();
        if (text::len(anio) < 4) {
            std::string nada;
            common::fnObtenMensaje(7, nada, false);
            foco = "cboEjercicio";
            return false;
        }
        // The year is put in force before its catalogue is checked, so it stays even when the
        // check fails.
        common::gsEjercicio = anio;
        if (common::fnExisteArchivo(common::program_path(common::catalogue_name(common::gsEjercicio))).empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No existe el catálogo para el ejercicio " + common::gsEjercicio, vbCritical, common::gsTitulo);
            foco = "cboEjercicio";
            return false;
        }
        // ValidaRegNuevo has the last word; any non-zero result lets the report be generated.
        return common::ValidaRegNuevo(txtDirTrab, txtNomCorto, anio, cboTipoDic.Text()) != 0;
    } catch (const std::exception& e) {
        // Any exception is logged and counts as a failed check.
        common::log_error("FrmCapNuevo:ValidaDatosCap", e);
    }
    return false;
}

void CapNuevo::cmdGenerar_Click() {
    // The special situation is stored before validation, as the list index (-1 with no selection).
    common::giContribEspecial = static_cast<int16_t>(cboConEsp.ListIndex());
    if (!ValidaDatosCap()) {
        set_mouse_pointer(MousePointer::Default);
        return;
    }
    set_mouse_pointer(MousePointer::Hourglass);
    const double codigo = text::val(common::fnTipoDeItem(cboTipoDic.Text()));
    // The type code and the workbook path travel in one string and are split again: code 5, folder
    // "/d/2008/" and name "ACME" give "05/d/2008/ACME.xls", hence type 5 and workbook
    // "/d/2008/ACME.xls".
    const std::string cadena = text::format(Variant(codigo), "00") + txtDirTrab + text::trim(txtNomCorto) + ".xls";
    const auto tipo = static_cast<int16_t>(text::val(text::left(cadena, 2)));
    const std::string libro = text::trim(text::mid(cadena, 3, 100));
    if (motor_.pfLlenaAnexoN(libro, tipo)) {
        set_mouse_pointer(MousePointer::Default);
        // Figures are captured in pesos from 2008 on and, in earlier years, for types 1, 2, 3, 8
        // and 16; any other type uses thousands of pesos.
        const bool pesos =
            text::val(common::gsEjercicio) >= 2008 || tipo == 1 || tipo == 2 || tipo == 3 || tipo == 8 || tipo == 16;
        MsgBox(
            std::string("El archivo del dictamen se generó exitosamente \r\n") +
                (pesos ? "Favor de capturar sus cifras en pesos." : "Favor de capturar sus cifras en miles de pesos."),
            vbInformation, common::gsTitulo);
        motor_.AccesoExcel(libro, true);
    } else {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No fue posible abrir el archivo : " + libro + ", intentelo nuevamente.", vbInformation,
               common::gsTitulo);
        // On failure the registration is undone: the name without its 4-character ".xls" ending
        // and the folder locate the report's database, and the report list is refreshed only when
        // the deletion succeeds, ignoring its errors.
        const std::string archivo = workbook::clsExcelN::fcnSoloArchivo(libro);
        const std::string nombre = text::left(archivo, text::len(archivo) - 4);
        const std::string carpeta = libro.substr(0, libro.size() - archivo.size());
        std::string numero;
        const std::string base = common::fnTraeMdb(carpeta, nombre, common::gsEjercicio, numero);
        if (!base.empty()) {
            std::string mensaje;
            std::string corto = nombre;
            if (common::pfBorraDictamen(base, carpeta, corto, common::gsEjercicio, mensaje)) {
                try {
                    common::fnLlenaListaDictamenes();
                } catch (const std::exception&) {
                }
            }
        }
    }
    // The dialog closes whether or not the build succeeded, but only once validation has passed.
    cierra = true;
}

}  // namespace korvel::ui
