// The two other ways to a report workbook besides a new report: rebuilt from the report's
// database (a restore, a preview, a missing workbook) and converted into the next fiscal
// year; and the lock and save at the end of the package generation.
#include <filesystem>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/worksheet.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"
#include "workbook/engine_log.h"

namespace korvel::workbook {

namespace fs = std::filesystem;
using namespace text;

using engine_log::registra;

namespace {

// Message shown by both builds when a step fails after the workbook is open, and by BloqueaExcel
// when pfDesHabilitaH fails.
const char* const kErrorLibro = "Error al generar el archivo de excel";
// Shown when GenExc cannot lay down the format of the requested report type for the current year.
const char* const kSinFormato = "El formato del ejercicio fiscal requerido no existe.";

// Full path of the catalogue database for the fiscal year in gsEjercicio, inside the application
// folder; each build opens it afresh and closes it when its scope ends.
std::string catalogo_del_ejercicio() {
    return common::path_in(common::fnRutaAplicacion(), common::catalogue_name(common::gsEjercicio));
}

// While a build runs the application neither repaints, nor alerts, nor takes input; a build
// that does not reach its end ends the application (and with it the half-built workbook) and
// removes the workbook's file when it was a scratch file.
class Construccion {
public:
    // Holds a reference to the caller's application pointer, not a copy, so that a reset or reopen
    // of ExcApp during the build is what the destructor acts on. A null application leaves every
    // setting alone.
    Construccion(std::shared_ptr<xl::Application>& app, fs::path borrador) : app_(app), borrador_(std::move(borrador)) {
        if (!app_) return;
        app_->set_screen_updating(false);
        app_->set_display_alerts(false);
        app_->set_interactive(false);
    }
    // The destructor always restores alerts, repainting and input, and also turns events back on,
    // which the constructor never turned off. Only an unfinished build goes further: the pointer
    // is moved out, so the caller's ExcApp ends up null; empty before-close and deactivate
    // handlers are set; the application quits; and the scratch file is removed if a path was
    // given. The error_code overload keeps a failed removal silent.
    ~Construccion() {
        if (app_) {
            app_->set_display_alerts(true);
            app_->set_screen_updating(true);
            app_->set_interactive(true);
            app_->set_enable_events(true);
        }
        if (hecha_) return;
        if (app_) {
            auto app = std::move(app_);
            app->on_workbook_before_close({});
            app->on_workbook_deactivate({});
            app->quit();
        }
        std::error_code ec;
        if (!borrador_.empty()) fs::remove(borrador_, ec);
    }
    Construccion(const Construccion&) = delete;
    Construccion& operator=(const Construccion&) = delete;
    void hecha() { hecha_ = true; }

private:
    // Reference member: the referenced pointer must outlive the guard. In both builds it is the
    // engine's ExcApp.
    std::shared_ptr<xl::Application>& app_;
    fs::path borrador_;
    bool hecha_ = false;
};

// The trapped errors of the two builds: a missing catalogue table gives the catalogue's
// message 75; anything else its number and description.
void muestra_error(const std::exception& e) {
    // Exceptions that are not VbError count as number 0, so they always reach the generic message
    // box.
    const auto* vb = dynamic_cast<const VbError*>(&e);
    const long numero = vb ? vb->number() : 0;
    set_mouse_pointer(MousePointer::Default);
    // For a missing table no box is shown here; the catalogue's message 75 is fetched with an
    // empty complement.
    if (numero == db::kErrTableNotFound) {
        std::string complemento;
        common::fnObtenMensaje(75, complemento, false);
        return;
    }
    MsgBox("Se ha producido el error " + std::to_string(numero) + " con la descripción: " + e.what(), vbCritical,
           "Rutina llenar Excel");
}

}  // namespace

// Rebuilds the workbook from the report database. Returns -1 on any failure and 0 on success. The
// file is built under a scratch name and copied over the real name by a single save_as, only after
// every step has passed.
int16_t clsExcelN::pfLlenaAnexoA(const std::string& sRutaMaster, const std::string& sCarpeta,
                                 const std::string& sIdBase, const std::string& sLibro, int16_t iTipoDic,
                                 int16_t iVistaPrevia) {
    constexpr int16_t kFalla = -1;
    no_puestos.clear();
    const MaestraDeLaConstruccion personas(*this, sRutaMaster);
    set_mouse_pointer(MousePointer::Hourglass);
    // Plain concatenation, so sCarpeta must already end with a separator.
    const std::string libro = sCarpeta + sLibro;
    const std::string sBaseReporte = common::path_in(sCarpeta, sIdBase + std::string(common::kExtensionBase));
    // The user's workbook stays as it is until the new one is whole: the build runs under a
    // scratch name in the same folder.
    const std::string borrador = sCarpeta + "~" + sLibro;
    const fs::path destino = common::resolve_path(libro);
    // Refused before anything is generated when a lock file sits beside the target or the
    // application already shows a workbook of that name. The failure is logged as number 70.
    if (xl::lock_file_present(destino) || xl::Application::showing_file(sLibro)) {
        registra("pfLlenaAnexoA", 70, "Permission denied: " + libro);
        MsgBox("Error al borrar el archivo " + libro + " Verifique que no este en uso y vuleva a intentar", vbCritical,
               "Rutina llenar Excel");
        return kFalla;
    }
    if (GenExc(iTipoDic, borrador) != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kSinFormato, vbInformation, common::kTituloAplicacion);
        common::HabilitaClick();
        return kFalla;
    }
    common::pfEscribeLog("Abriendo excel...", false);
    // The guard does not exist yet, so a failed open removes the scratch file by hand.
    if (AccesoExcel(borrador, true) != 0) {
        std::error_code ec;
        fs::remove(common::resolve_path(borrador), ec);
        common::HabilitaClick();
        return kFalla;
    }
    // From here on, every return before hecha(), including the falla returns, quits the
    // application and deletes the scratch file. The guard lives until the function ends, so its
    // destructor runs even after the success path.
    Construccion construccion(ExcApp, common::resolve_path(borrador));
    // Common tail of a failed step: default pointer, an optional message, clicks enabled again,
    // and -1.
    auto falla = [&](const char* texto) {
        set_mouse_pointer(MousePointer::Default);
        if (texto) MsgBox(texto, vbInformation, common::kTituloAplicacion);
        common::HabilitaClick();
        return kFalla;
    };
    try {
        ExcApp->run("LlenadoExterno");
        {
            // The catalogue is open only for the two annex passes, first with true and then with
            // false. Each pass is checked on its own and returns without a message of its own
            // here.
            common::BaseAbierta catalogo(catalogo_del_ejercicio());
            if (pfLlenaAnexos(true, *catalogo, sBaseReporte, iTipoDic, iVistaPrevia) != 0) return kFalla;
            if (pfLlenaAnexos(false, *catalogo, sBaseReporte, iTipoDic, iVistaPrevia) != 0) return kFalla;
        }
        const std::string plano = trim(common::gsEmpresaPlano);
        // A nonblank gsEmpresaPlano goes into cell (8,8) of Contribuyente untrimmed, both through
        // AsignaTexto and directly. The sheet is unprotected for the write and protected again
        // afterwards.
        if (!plano.empty()) {
            sHoja = "Contribuyente";
            DesProtege(sHoja);
            AsignaTexto(8, 8, common::gsEmpresaPlano);
            ExcApp->worksheets("Contribuyente").cells(8, 8).set_value(Variant(common::gsEmpresaPlano));
            Protege(sHoja);
        }
        // Each of these steps must return 0, in this order; any other value ends the build with
        // kErrorLibro.
        if (pfIniciaParamExc(sLibro, iTipoDic, iVistaPrevia) != 0) return falla(kErrorLibro);
        if (pfSelecCombosExc(sRutaMaster, sIdBase, sCarpeta) != 0) return falla(kErrorLibro);
        common::pfEscribeLog("Llenando datos Generales...", false);
        if (pfCargaCuantit(sBaseReporte) != 0) return falla(kErrorLibro);
        if (val(pfCargaCarta(sBaseReporte)) != 0) return falla(kErrorLibro);
        common::pfEscribeLog("Cargando datos adicionales...", false);
        if (pfObtenInfArch(sBaseReporte) != 0) return falla(kErrorLibro);
        ExcApp->run("LlenadoExterno");
        nombra_carpeta_del_programa();
        sHoja = "Contribuyente";
        // The sheets are disabled only for a preview or when a plain company name was given.
        if (iVistaPrevia == 1 || !plano.empty()) {
            if (pfDesHabilitaH() != 0) {
                set_mouse_pointer(MousePointer::Default);
                MsgBox(kErrorLibro, vbInformation, common::kTituloAplicacion);
                return kFalla;
            }
        }
        Protege(sHoja);
        // The whole workbook replaces the old one.
        auto wb = ExcApp->active_workbook();
        // Number 91 is thrown for a missing workbook so that the catch below reports it like any
        // other trapped error.
        if (!wb) throw vb_error(91);
        wb->save_as(destino);
        // Marked done right after the save. From now on the guard only restores the settings, and
        // the scratch file is removed below.
        construccion.hecha();
        ExcApp->set_visible(true);
        ExcApp->worksheets("Contribuyente").select();
    } catch (const std::exception& e) {
        registra("pfLlenaAnexoA", e);
        muestra_error(e);
        common::HabilitaClick();
        return kFalla;
    }
    {
        std::error_code ec;
        fs::remove(common::resolve_path(borrador), ec);
    }
    // Restored here, before the hand-over. The guard restores them again, together with events,
    // when the function returns.
    ExcApp->set_display_alerts(true);
    ExcApp->set_screen_updating(true);
    ExcApp->set_interactive(true);
    entrega_al_usuario();
    common::pfEscribeLog("Términando llenado...", false);
    common::HabilitaClick();
    common::pfProtegeBase(sBaseReporte, 0);
    set_mouse_pointer(MousePointer::Hourglass);
    return 0;
}

// Converts the workbook into the current fiscal year. Returns 1 on failure and 0 on success. It
// builds directly under the real name, so the guard gets no scratch path: a failure quits the
// application but leaves the file.
int16_t clsExcelN::pfLlenaAnexoC(const std::string& sRutaMaster, const std::string& sCarpeta,
                                 const std::string& sIdBase, const std::string& sLibro, int16_t iTipoDic) {
    set_mouse_pointer(MousePointer::Hourglass);
    no_puestos.clear();
    const MaestraDeLaConstruccion personas(*this, sRutaMaster);
    const int anio = static_cast<int>(val(common::gsEjercicio));
    const std::string libro = sCarpeta + sLibro;
    const std::string sBaseReporte = common::path_in(sCarpeta, sIdBase + std::string(common::kExtensionBase));
    if (GenExc(iTipoDic, libro) != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kSinFormato, vbInformation, common::kTituloAplicacion);
        return 1;
    }
    if (AccesoExcel(libro, true) != 0) return 1;
    Construccion construccion(ExcApp, {});
    auto falla = [&] {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kErrorLibro, vbInformation, common::kTituloAplicacion);
        return int16_t{1};
    };
    try {
        ExcApp->run("LlenadoExterno");
        {
            db::Recordset rs;
            {
                common::BaseAbierta catalogo(catalogo_del_ejercicio());
                // Annex type codes below 100 from the layout table A plus the three-digit report
                // type; for example, iTipoDic 1 reads table A001. The snapshot is then walked
                // after the catalogue's scope has closed.
                rs = catalogo->open_recordset("SELECT ane_tipo FROM A" + format(Variant(iTipoDic), "000") +
                                                  " Where ane_tipo < 100 order by ane_tipo",
                                              db::RecordsetType::Snapshot);
            }
            for (; !rs.eof(); rs.move_next()) {
                // The sheet is named first, so that the sheet unprotected is the one filled.
                const std::string hoja =
                    annex_keys::hoja_de_anexo(anio, iTipoDic, static_cast<int>(val(rs.field(0).text_or_empty())));
                const std::string clave = annex_keys::clave_de_hoja(hoja);
                sHoja = hoja;
                // A sheet the layout names but the generated workbook lacks is logged as number 9
                // and ends the conversion.
                if (!ExcApp->active_workbook()->find_sheet(hoja)) {
                    registra("pfLlenaAnexoC", 9, "La hoja " + hoja + " no está en el libro");
                    return falla();
                }
                DesProtege(hoja);
                ExcApp->worksheets(hoja).activate();
                // Data is written only when the indices succeed, because of the short-circuit. The
                // sheet is protected again in both cases before a failure returns.
                const bool bien = pfPonIndices(clave, sBaseReporte) == 0 && pfPonDatos(clave, sBaseReporte) == 0;
                Protege(hoja);
                if (!bien) return falla();
            }
        }
        if (pfIniciaParamExc(sLibro, iTipoDic, 0) != 0) return falla();
        // The people the conversion carried into the new master database show on the person
        // sheets in every year: a 2008 sheet left empty would have the first RFC typed on it
        // store its empty cells over the person.
        if (pfSelecCombosExc(sRutaMaster, sIdBase, sCarpeta) != 0) return falla();
        // Before 2008 only, this progress line is written.
        if (anio < 2008) common::pfEscribeLog("Llenando datos Generales...", false);
        // Only this failure also re-enables clicks after falla's message.
        if (pfCargaCuantit(sBaseReporte) != 0) {
            falla();
            common::HabilitaClick();
            return 1;
        }
        // The free texts the conversion carried, in the boxes of their sheets; one whose sheet
        // this year lacks is listed in no_puestos.
        if (pfObtenInfArch(sBaseReporte, true) != 0) return falla();
        // For report types above 3: sheet Carta before 2004, Generales from 2004. Both combo boxes
        // must exist, otherwise 1004 is thrown. Before 2004 the first item is always selected, and
        // every control on the sheet is then disabled. From 2004 the first item is selected only
        // when the list has items.
        if (iTipoDic > 3) {
            sHoja = anio < 2004 ? "Carta" : "Generales";
            xl::Worksheet& hoja = ExcApp->worksheets(sHoja);
            hoja.activate();
            for (const char* nombre : {"cboaut", "cbolocales"}) {
                xl::Control* caja = hoja.control(nombre);
                if (!caja) throw VbError(1004, std::string("Unable to get the OLEObjects property: ") + nombre);
                if (anio < 2004 || caja->list_count() > 0) caja->set_list_index(0);
            }
            if (anio < 2004)
                for (xl::Control* control : hoja.controls()) control->set_enabled(false);
        }
        ExcApp->run("LlenadoExterno");
        // From 2005 (anio > 2004) only, with the special-taxpayer flag as its argument.
        if (anio > 2004) ExcApp->run("DicEspecial", {Variant(common::giContribEspecial)});
        ExcApp->worksheets("Contribuyente").select();
        if (anio > 2003) {
            ExcApp->run("LlenadoExterno");
            nombra_carpeta_del_programa();
            ExcApp->set_visible(true);
        } else {
            nombra_carpeta_del_programa();
            auto wb = ExcApp->active_workbook();
            if (!wb) throw vb_error(91);
            wb->save();
            construccion.hecha();
            wb->close();
            ExcApp.reset();
            if (AccesoExcel(libro, true) != 0) return 1;
        }
        // Indices are locked from 2008 only; a failure there ends the conversion.
        if (anio > 2007 && pfBloqueaIndices(iTipoDic) != 0) return falla();
        ExcApp->worksheets("Contribuyente").select();
        // The filled workbook is saved before it is handed over: the file on disk is the
        // converted report, whatever becomes of the open window.
        if (anio > 2003) {
            auto wb = ExcApp->active_workbook();
            if (!wb) throw vb_error(91);
            wb->save();
        }
        // Both year paths reach this point with the file saved: before 2004 at the close, from
        // 2004 just above.
        construccion.hecha();
    } catch (const std::exception& e) {
        registra("pfLlenaAnexoC", e);
        muestra_error(e);
        return 1;
    }
    ExcApp->set_display_alerts(true);
    ExcApp->set_screen_updating(true);
    ExcApp->set_interactive(true);
    {
        std::vector<std::string> hojas;
        if (auto wb = ExcApp->active_workbook())
            for (int i = 1; i <= wb->sheet_count(); ++i) hojas.push_back(wb->sheet(i).name());
        common::pfProtegeHoja(*ExcApp, hojas);
        // A workbook that is not handed over is closed next: the file keeps the protection.
        if (!hand_over)
            if (auto wb = ExcApp->active_workbook()) wb->save();
    }
    entrega_al_usuario();
    set_mouse_pointer(MousePointer::Default);
    common::pfEscribeLog("Terminando llenado...", false);
    return 0;
}

void clsExcelN::BloqueaExcel() {
    // A failed disable shows the message and returns without saving or throwing.
    if (pfDesHabilitaH() != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kErrorLibro, vbInformation, common::kTituloAplicacion);
        return;
    }
    if (!ExcApp || !ExcApp->active_workbook()) throw vb_error(91);
    ExcApp->active_workbook()->save();
}

// Sets the range and puts the current value at the minimum, then writes the caption as a fresh log
// line. The empty Variant carries no result.
Variant clsExcelN::fncMuestraPro(ProgressWindow& ventana, int16_t minimo, int16_t maximo, const std::string& texto) {
    ProgresoMinimo = minimo;
    ProgresoMaximo = maximo;
    ProgresoValor = minimo;
    ventana.EscribeWinLog(texto, false);
    return Variant();
}

Variant clsExcelN::fncIncrementaPro(ProgressWindow& ventana) {
    // The value is not checked against ProgresoMaximo. Each step appends one dot to the current
    // log line.
    ++ProgresoValor;
    ventana.EscribeWinLog(".", true);
    return Variant();
}

Variant clsExcelN::fncOcultaPro(ProgressWindow& ventana) {
    // Appends the closing mark without resetting the progress fields.
    ventana.EscribeWinLog("..... Ok", true);
    return Variant();
}

}  // namespace korvel::workbook
