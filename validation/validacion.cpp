// The validation run: the report's identity, the template check, steps A to C and the
// messages that close the run.
#include "validation/validacion.h"

#include <stdlib.h>
#include <unistd.h>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/register.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/workbook.h"
#include "validation/report_viewer.h"

namespace korvel::validation {
namespace {

constexpr const char* kMsgNoExiste = "El archivo no existe fisicamente.";
constexpr const char* kMsgErrores =
    "Se encontraron inconsistencias en la validación de datos del dictamen, por favor revise el archivo : ";
constexpr const char* kMsgNoGuardo =
    "No se pudo guardar el dictamen porque se encontraron errores de validación del formato.";
constexpr const char* kMsgError = "Error en la funcion de validar información";
constexpr const char* kMsgCruces =
    "EL KORVEL realizó el cruce de información de ciertos índices de contenido similar cuyos importes "
    "no coinciden, los cuales son los siguientes:";
constexpr const char* kPreguntaCorregir = "¿Desea corregir su dictamen?";
constexpr const char* kMsgMinimos =
    "Se detectaron algunas inconsistencias en índices que deben contener información o cero, o que no "
    "contienen importes positivos debiendo contenerlos. Para que su dictamen pueda ser enviado éstas "
    "deben de corregirse. ";
constexpr const char* kMsgSinFormato = "El formato del ejercicio fiscal requerido no existe.";

// The number that a report type text starts with, as a 16-bit integer.
int16_t TipoNumerico(const std::string& tipo) { return text::cint(Variant(text::val(tipo))); }

// The number that a cell's text starts with, as a 16-bit integer (0 for an empty cell).
int16_t TipoDeCelda(const Variant& v) { return TipoNumerico(v.text_or_empty()); }

}  // namespace

std::string NombreHojaAnexo(int anexo) {
    if (anexo <= 99) return std::to_string(anexo);
    return text::cstr(Variant(anexo / 10.0));
}

Validacion::Validacion(workbook::clsExcelN& motor) : objExcel(motor) {}
Validacion::~Validacion() { CierraPlantilla(); }

void Validacion::CierraPlantilla() {
    // The copy is private and removed with its folder, so it is closed without saving.
    if (!appPlantilla) return;
    try {
        if (auto libro = appPlantilla->active_workbook()) libro->close(false);
        appPlantilla->quit();
    } catch (const std::exception&) {
    }
    appPlantilla.reset();
}

int16_t Validacion::TipoDictamen() {
    if (tipo_registrado_ != 0) return tipo_registrado_;
    return TipoDeCelda(Hoja("Contribuyente").cells(2, 8).value());
}

std::string Validacion::AvisoTipoDistinto() {
    if (tipo_registrado_ == 0 || !objExcel.ExcApp || !objExcel.ExcApp->active_workbook()) return "";
    xl::Worksheet* contribuyente = objExcel.ExcApp->active_workbook()->find_sheet("Contribuyente");
    if (!contribuyente) return "";
    const Variant h2 = contribuyente->cells(2, 8).value();
    if (TipoDeCelda(h2) == tipo_registrado_) return "";
    const std::string registrado = std::to_string(tipo_registrado_);
    return "La celda H2 de la hoja Contribuyente (" + h2.text_or_empty() +
           ") no contiene el tipo de dictamen registrado (" + registrado + "); se valida como tipo " + registrado + ".";
}

void Validacion::FijaRuta(const std::string& ruta) { base_ = text::left(ruta, std::max(0L, text::len(ruta) - 4)); }

xl::Worksheet& Validacion::Hoja(const std::string& nombre) {
    if (!objExcel.ExcApp) throw vb_error(91);
    return objExcel.ExcApp->worksheets(nombre);
}

bool Validacion::ValidaDictamen(std::string& ruta) {
    BusyPointer ocupado;
    try {
        const std::string archivo = common::fnExisteArchivo(ruta);
        if (archivo.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox(kMsgNoExiste, vbInformation + vbOKOnly, common::gsTitulo);
            return false;
        }
        // The folder and short name as the register of reports holds them.
        const std::string carpeta = std::filesystem::path(ruta).parent_path().string() + "/";
        const std::string corto = text::left(archivo, std::max(0L, text::len(archivo) - 4));
        const std::string tipo = common::fnTraeTipoDic(carpeta, corto, common::gsEjercicio);
        common::giTipoDictamen = text::cint(Variant(tipo));

        common::pfEscribeLog("Se está verificando que exista el formato", false);
        const std::string anio = text::cstr(Variant(text::cint(Variant(common::gsEjercicio))));
        if (common::pfExisteFormato(TipoNumerico(tipo), anio).to_double() == 1) {
            set_mouse_pointer(MousePointer::Default);
            return false;
        }
        common::pfEscribeLog("..... Ok", true);

        // Findings of earlier runs never decide this one.
        fallo_formato_ = false;
        FijaRuta(ruta);
        BorraSiExiste(ArchivoErr());
        BorraSiExiste(ArchivoMin());
        BorraSiExiste(ArchivoCru());

        const bool ok = ValidarDictamen(tipo, carpeta, "TMP", ruta);
        set_mouse_pointer(MousePointer::Default);
        if (ok) return true;
        if (std::filesystem::exists(ArchivoErr())) {
            MsgBox(kMsgErrores + ArchivoErr().string(), vbInformation + vbOKOnly, common::gsTitulo);
            MuestraReporte(ArchivoErr());
        } else if (fallo_formato_) {
            MsgBox(kMsgNoGuardo, vbInformation + vbOKOnly, common::gsTitulo);
        }
        return false;
    } catch (const std::exception&) {
        reporte.cierra();
        MsgBox(kMsgError, vbCritical + vbOKOnly, common::gsTitulo);
        return false;
    }
}

bool Validacion::ValidarDictamen(const std::string& tipo, const std::string&, const std::string& nombre,
                                 const std::string& ruta) {
    FijaRuta(ruta);
    const double anio = text::val(common::gsEjercicio);
    // The checks go by the registered type, whatever the workbook's H2 says.
    tipo_registrado_ = TipoNumerico(tipo);
    struct Suelta {
        int16_t& t;
        ~Suelta() { t = 0; }
    } suelta{tipo_registrado_};

    // First a private copy of the template, every sheet of which the workbook must have: the
    // cross-checks and the minimum data read sheets by name, and a renamed one would stop them
    // without saying which. A missing sheet is named in the .err report and ends the run (before
    // 2008 after the cell checks of the sheets that are there). Without a template the steps
    // run as far as they can and the run ends saying so.
    // A private folder for the template copy, removed with everything in it when the run ends;
    // the copy is closed first, on every way out.
    const files::TempFolder temporal(std::filesystem::temp_directory_path(), "korvel-valida-");
    struct CierraCopia {
        Validacion& v;
        ~CierraCopia() { v.CierraPlantilla(); }
    } cierra_copia{*this};
    const std::string copia = (temporal.path() / (nombre + ".xls")).string();
    const bool con_plantilla = (anio < 2008.0 || objExcel.VerificaPlantilla(TipoNumerico(tipo))) &&
                               objExcel.GenExc(TipoNumerico(tipo), copia) == 0;
    if (con_plantilla) {
        appPlantilla = objExcel.AccesoExcelTemporal(copia);
        if (!appPlantilla || !appPlantilla->active_workbook()) {
            // The copy did not open (the user has been told): nothing can be checked against it.
            CierraPlantilla();
            set_mouse_pointer(MousePointer::Default);
            return false;
        }
        appPlantilla->set_screen_updating(false);
        if (!objExcel.ExcApp) throw vb_error(91);
        if (!HojasDelFormato()) {
            fallo_formato_ = true;
            if (anio < 2008.0) IniciaValidaciones();
            objExcel.CierraExcel();
            CierraPlantilla();
            return false;
        }
    }

    // Step A: cross-checks of similar information.
    if (anio >= 2005.0) {
        reporte.cierra();
        BorraSiExiste(ArchivoCru());
        reporte.abre(ArchivoCru());
        reporte.escribe("");
        reporte.escribe("Índice\tcol.\t con\tcol.\t con\tcol.");
        reporte.escribe("\t\tíndice\t\tíndice");
        reporte.escribe(std::string(45, '_'));
        common::pfEscribeLog("Se están validando cruces de información similar", false);
        const int16_t t = text::cint(Variant(tipo));
        bool paso = true;  // from 2008 on no list runs
        if (anio == 2005.0)
            paso = ValidaCrucesdeInformacion2005(t);
        else if (anio == 2006.0)
            paso = ValidaCrucesdeInformacion2006(t);
        else if (anio == 2007.0)
            paso = ValidaCrucesdeInformacion2007(t);
        if (paso) {
            common::pfEscribeLog("..... Ok", true);
        } else {
            MsgBox(kMsgCruces, vbInformation + vbOKOnly, common::gsTitulo);
            reporte.escribe("");
            reporte.cierra();
            MuestraReporte(ArchivoCru());
            if (MsgBox(kPreguntaCorregir, vbYesNo + vbQuestion, common::gsTitulo) == vbYes) {
                objExcel.CierraExcel();
                common::pfEscribeLog("..... No Exitoso", true);
                return false;
            }
            common::pfEscribeLog("...Los cruces de información similar no son correctos", true);
        }
    }

    // Step B: minimum data.
    reporte.cierra();
    BorraSiExiste(ArchivoMin());
    reporte.abre(ArchivoMin());
    reporte.escribe("Resúmen de validación de datos mínimos del archivo: " + ruta);
    reporte.escribe("Fecha validación: " + text::format(Variant(text::now()), "dd/mm/yyyy hh:nn:ss"));
    reporte.escribe("");
    if (!objExcel.ExcApp) throw vb_error(91);
    if (const std::string aviso = AvisoTipoDistinto(); !aviso.empty()) {
        reporte.escribe(aviso);
        common::pfEscribeLog(aviso, false);
    }
    common::pfEscribeLog("Se están validando datos mínimos", false);
    objExcel.ExcApp->set_visible(false);
    const bool minimos = common::gsEjercicio == "2008" ? ValidaDatMin2008() : ValidaDatMin();
    if (!minimos) {
        objExcel.CierraExcel();
        reporte.cierra();
        common::pfEscribeLog("..... No Exitoso", true);
        common::pfEscribeLog("Los datos mínimos para construir el Dictamen Fiscal no han sido capturados.", false);
        MsgBox(kMsgMinimos, vbInformation + vbOKOnly, common::gsTitulo);
        MuestraReporte(ArchivoMin());
        return false;
    }
    reporte.cierra();
    common::pfEscribeLog("..... Ok", true);

    // Step C: the cell checks against the template copy. From 2008 they do not run.
    if (!con_plantilla) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kMsgSinFormato, vbInformation + vbOKOnly, "");
        return false;
    }
    if (anio >= 2008.0) {
        CierraPlantilla();
        return true;
    }
    bool correcto = true;
    if (!IniciaValidaciones()) {
        fallo_formato_ = true;
        common::pfEscribeLog("Se encontraron inconsistencias en la validación de datos del dictamen.", false);
        objExcel.CierraExcel();
        correcto = false;
    }
    CierraPlantilla();
    reporte.cierra();
    return correcto;
}

bool ValidaDictamen(workbook::clsExcelN& motor, std::string& ruta) {
    Validacion v(motor);
    return v.ValidaDictamen(ruta);
}

}  // namespace korvel::validation
