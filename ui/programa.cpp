/*
 * Wires the main window's commands to the report object, the lifecycle services and the submission
 * window. Programa makes one shared report object on first use through dic(), and every access
 * tells it the current command. nuevo_dic builds each report object with the validation below and
 * a printer that Programa owns. entradas() wraps the lifecycle functions as the menu's entry
 * points. pon_ventana must run once the main window exists, because it installs the services and
 * the grand-totals link that need it. ProgramaKorvel builds the Qt windows first, then the main
 * window over inicio() and entradas(), and then calls pon_ventana.
 */
#include "ui/programa.h"

#include "common/catalogue.h"
#include "common/globals.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/program_services.h"
#include "lifecycle/restore_report.h"
#include "package/generation/genera_dic.h"
#include "package/loader/flat_loader.h"
#include "package/window/qt/frm_envio_recepcion.h"
#include "package/window/qt/qt_printer.h"
#include "package/window/submission_databases.h"
#include "platform/process/process.h"
#include "platform/text/vb.h"
#include "ui/frm_apoyo.h"
#include "ui/frm_principal.h"
#include "data/macros.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/visor/frm_reporte.h"
#include "validation/report_viewer.h"
#include "validation/validacion.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

// The report validation that every report object runs before it packages a report.
bool valida(package::clsGeneraDic& dic, const std::string& libro) {
    // The validator is built over the report object's own workbook engine, so it sees the workbook
    // that object has open.
    validation::Validacion v(dic.objExcelN());
    // Works on a copy, so the caller's path is not changed by the validation.
    std::string ruta = libro;
    return v.ValidaDictamen(ruta);
}

}  // namespace

Programa::Programa() = default;
Programa::~Programa() = default;

package::clsGeneraDic& Programa::dic() {
    // The object is created on first call only; the refresh below still runs on every call, so
    // each caller finds the command that is current at that moment.
    if (!dic_) dic_ = nuevo_dic();
    al_dia(*dic_);
    return *dic_;
}

void Programa::al_dia(package::clsGeneraDic& d) const {
    // The global command is text; text::val turns it into a number, so "1" becomes 1 here, while
    // the engine receives the same value as a Variant.
    d.ComandoActual = static_cast<int>(text::val(common::ComandoActual));
    d.objExcelN().ComandoActual = Variant(common::ComandoActual);
    // The grand-totals window is known only after pon_ventana; before that, frmGranTotal is left
    // untouched.
    if (ventana_) d.frmGranTotal = &ventana_->ventana_gran_total();
}

std::unique_ptr<package::clsGeneraDic> Programa::nuevo_dic() {
    auto d = std::make_unique<package::clsGeneraDic>();
    d->validacion = valida;
    // The printer is created once and shared, so every report object made here points at the same
    // printer owned by Programa.
    if (!impresora_) impresora_ = std::make_unique<package::ImpresoraQt>();
    d->impresora = impresora_.get();
    al_dia(*d);
    return d;
}

ServiciosInicio Programa::inicio(const std::string& carpeta_programa) {
    ServiciosInicio s = ServiciosInicio::del_programa(carpeta_programa);
    // A database that cannot be written has been named by the check itself: the start blames
    // the installation only where one would mend it.
    s.valida_bases = [] { return package::revisa_bases_envio() != package::FallaBases::Instalacion; };
    return s;
}

EntradasSubsistemas Programa::entradas() {
    EntradasSubsistemas e;
    e.fnValidaBasesEnvio = [] { return package::fnValidaBasesEnvio(); };
    e.muestra_envio = [this] { muestra_envio(); };
    e.pfGuardarComo = [this](const std::string& base, int tipo, const std::string& carpeta,
                             const std::string& libro) -> long {
        dic();  // the engine that builds the converted workbook learns the command
        std::string ruta = base;
        // The type is narrowed to int16_t for the lifecycle call, and the path is passed as a
        // local copy.
        return lifecycle::pfGuardarComo(ruta, static_cast<int16_t>(tipo), carpeta, libro);
    };
    e.fnCierraExcel = [this](const std::string& libro) {
        // The result of fnCierraExcel is not passed on: this entry point reports true whatever the
        // close did.
        dic().fnCierraExcel(libro);
        return true;
    };
    e.pfLlenaAnexoA = [this](const std::string& master, const std::string& carpeta, const std::string& id,
                             const std::string& libro, int tipo, int vista) -> long {
        // The last argument arrives as `vista` and is narrowed to int16_t along with the type.
        return lifecycle::report_services().pfLlenaAnexoA(master, carpeta, id, libro, static_cast<int16_t>(tipo),
                                                          static_cast<int16_t>(vista));
    };
    e.pfRespaldaDictamen = [](const std::string& carpeta, const std::string& nombre, const std::string& anio,
                              const std::string& destino, std::string& mensaje) -> int16_t {
        return lifecycle::pfRespaldaDictamen(carpeta, nombre, anio, destino, mensaje);
    };
    // The destination and message arguments are ignored: the restore receives an empty folder and
    // an empty fourth argument, and reports its own outcome.
    e.pfRestauraRespaldo = [](const std::string& archivo, const std::string&, const std::string& anio, std::string&) {
        std::string carpeta;
        lifecycle::pfRestauraRespaldo(archivo, carpeta, anio, "");
    };
    e.pfRestauraDictamen = [](int modo, const std::string& ruta) {
        // Mode and path are copied into locals, so nothing the restore does to them reaches the
        // caller.
        int16_t m = static_cast<int16_t>(modo);
        std::string r = ruta;
        lifecycle::pfRestauraDictamen(m, r);
    };
    return e;
}

void Programa::pon_ventana(frmPrincipal& ventana) {
    ventana_ = &ventana;
    // When the submission progress window closes, the submission window comes back, but only if it
    // still exists; the QPointer is null once it has destroyed itself.
    ventana.al_cerrar_progreso_envio([this] {
        if (envio_) envio_->show();
    });
    // The old scope goes before the services are replaced, so no scope outlives the services it
    // was made over.
    scope_.reset();
    // The services get the shared report object and its engine. One callback starts the main
    // window's progress display; the other hides the submission window during the run.
    servicios_ = std::make_unique<lifecycle::ProgramServices>(
        dic(), dic().objExcelN(), [this] { ventana_->progreso().inicia(); },
        [this] {
            if (envio_) envio_->hide();
        });
    scope_ = std::make_unique<lifecycle::ReportServicesScope>(*servicios_);
}

void Programa::muestra_envio() {
    if (!envio_) {
        // Loaded afresh at every opening: Salir destroys the window with what was typed in it.
        envio_ = new package::frmEnvioRecepcionKorvel(ventana_);
        // Makes the window a top-level window of its own even though the main window is its
        // parent.
        envio_->setWindowFlag(Qt::Window);
        auto& c = envio_->controlador();
        c.validacion = valida;
        // Report objects the submission window creates come from nuevo_dic, so they carry the same
        // validation and shared printer.
        c.creaDic = [this] { return nuevo_dic(); };
        c.muestraLoginFolio = [this] { ventana_->muestra_login_folio(); };
        c.fnSeleccionaDictamen = [this](std::string& eleccion) {
            return ventana_->selecciona_dictamen("Especifique el Dictamen Fiscal", eleccion);
        };
        c.pfRestauraDictamen = [](int16_t modo, const std::string& ruta) {
            int16_t m = modo;
            std::string r = ruta;
            return lifecycle::pfRestauraDictamen(m, r) == -1;  // -1: installed and its workbook built
        };
        envio_->muestraProgreso = [this] { ventana_->progreso().inicia(); };
    }
    // A window that is still open is shown again instead of being rebuilt.
    envio_->muestra_en_pantalla();
}

struct ProgramaKorvel::Ventanas {
    QtInteraction interaction{nullptr, common::kTituloAplicacion};
    xl::window::WorkbookWindows libros;
    VisorReportesQt visor;
    // The validator uses this report viewer for as long as the scope object lives.
    validation::VisorScope visor_scope{&visor};
};

ProgramaKorvel::ProgramaKorvel(const std::string& carpeta_programa) : ventanas_(std::make_unique<Ventanas>()) {
    // The submission window holds the signers' typed passwords: no core dump may keep them.
    process::disable_core_dumps();
    data::register_template_macros();
    // programa_ is declared before ventana_, so it already exists when it supplies the start-up
    // services and entry points.
    ventana_ = std::make_unique<frmPrincipal>(programa_.inicio(carpeta_programa), programa_.entradas());
    programa_.pon_ventana(*ventana_);
    // Before the program exits, the main window asks the workbook windows to close; their answer
    // decides whether it may go on.
    ventana_->close_workbooks = [this] { return ventanas_->libros.close_before_exit(); };
    // The interaction layer reports progress through the main window's progress window.
    ventanas_->interaction.set_progress(&ventana_->ventana_progreso());
}

ProgramaKorvel::~ProgramaKorvel() {
    // The interaction goes last: the main window's closing may still ask.
    ventana_.reset();
}

bool ProgramaKorvel::arranca() {
    // On false the main window is never shown.
    if (!ventana_->arranca()) return false;
    ventana_->show();
    return true;
}

}  // namespace korvel::ui
