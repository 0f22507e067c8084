/*
 * A single spreadsheet application (ExcApp) carries one report workbook: opening it, building it
 * from a template stored in the template database, filling it through the template's macros,
 * writing cells of the sheet named by sHoja, protecting it and closing it. Opening checks, in
 * order, that the engine has no application yet, that no window or lock file shows the workbook,
 * and that the file exists; a guard quits any application whose open failed. The cell writers need
 * an open application and a valid sHoja, and turn failures into a return of 1. Close and
 * deactivate events reach the engine only through the shared cell vivo_, which the destructor
 * empties, and they end the engine's application.
 */
#include "workbook/cls_excel_n.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/fallas_de_disco.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "common/workbook_lock.h"
#include "common/zip_wrappers.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/worksheet.h"

namespace korvel::workbook {

namespace fs = std::filesystem;

namespace {

// Every refusal shown to the user is an information box under the program's title.
void aviso(const std::string& texto) { MsgBox(texto, vbInformation, common::kTituloAplicacion); }

// A full day-month-year date: day, month and a year of two or four digits, separated by "/"
// or "-". Shorter texts such as "1-2" stay text.
bool es_fecha_completa(const std::string& texto) {
    // The back-reference \1 requires the same separator twice, so "5/3/2020" matches and
    // "5/3-2020" does not. The text must also parse as a date.
    static const std::regex forma(R"(\s*\d{1,2}([/-])\d{1,2}\1(\d{2}|\d{4})\s*)");
    return std::regex_match(texto, forma) && text::parse_date(text::trim(texto)).has_value();
}

// True when a window of this program, or a lock file of any program, shows a workbook of
// that file name.
bool libro_a_la_vista(const fs::path& ruta, const std::string& nombre) {
    // Both the engine's own windows and a lock file beside the workbook under that name count.
    return xl::Application::showing_file(nombre) || xl::lock_file_present(ruta.parent_path() / nombre);
}

// The refusal of a workbook name where no workbook file is found: what stands there when it is
// something (a FIFO, a folder, a device, a link that leads nowhere or in a loop), else
// `no_encontrado`.
std::string sin_libro(const std::string& ruta, const std::string& no_encontrado) {
    // An empty reason means nothing at all stands at the path.
    const std::string motivo = files::not_a_file(common::resolve_path(ruta));
    return motivo.empty() ? no_encontrado : "No se puede abrir el libro " + ruta + ": " + motivo + ".";
}

// Why the workbook file at `ruta`, which stands there, did not open, in the user's words: it
// cannot be read, or it is no workbook, is damaged or holds more than a workbook may.
std::string sin_abrir(const std::string& ruta) {
    // A file that cannot be opened for reading counts as unreadable. Anything else is blamed on
    // its content.
    if (!std::ifstream(common::resolve_path(ruta), std::ios::binary))
        return "no se puede leer el archivo " + ruta + ": no tiene permiso para leerlo";
    return "el archivo " + ruta + " no es un libro de Excel válido, está dañado o pasa de lo que puede tener un libro";
}

// A workbook file as the spreadsheet layer writes it: a non-empty zip package.
bool es_paquete(const fs::path& archivo) {
    std::ifstream in(archivo, std::ios::binary);
    char firma[4] = {};
    // The first four bytes must be the zip local-header signature. A file shorter than four bytes
    // fails the read and is not a package.
    return in.read(firma, 4) && firma[0] == 'P' && firma[1] == 'K' && firma[2] == 3 && firma[3] == 4;
}

// Restores the application's flags, ends it and empties the engine's ExcApp, unless the work
// that it guards ran to its end.
class LiberaAplicacion {
public:
    // The guard keeps a reference to the caller's pointer, not a copy. It therefore acts on
    // whatever the pointer holds when it ends, and on nothing if the pointer was emptied
    // meanwhile.
    explicit LiberaAplicacion(std::shared_ptr<xl::Application>& app) : app_(app) {}
    ~LiberaAplicacion() {
        if (hecho_ || !app_) return;
        // The pointer is emptied and the handlers are removed before quitting, so the quit raises
        // nothing back into the engine.
        auto app = std::move(app_);
        app->on_workbook_before_close({});
        app->on_workbook_deactivate({});
        // The flags are set back to true, whatever the failed work had set them to.
        app->set_display_alerts(true);
        app->set_screen_updating(true);
        app->set_interactive(true);
        app->set_enable_events(true);
        app->quit();
    }
    LiberaAplicacion(const LiberaAplicacion&) = delete;
    LiberaAplicacion& operator=(const LiberaAplicacion&) = delete;
    // Call this only once the work has succeeded, before the guard leaves its scope.
    void listo() { hecho_ = true; }

private:
    // A reference member: the guard must not outlive the pointer it watches.
    std::shared_ptr<xl::Application>& app_;
    bool hecho_ = false;
};

// Lets go of the engine's application: a shown one lives on for the user (SueltaAplicacion);
// a hidden one ends with its last reference.
void entrega(std::shared_ptr<xl::Application>& app) {
    // Only a visible application that has not quit and still holds a workbook is handed to
    // SueltaAplicacion. Any other is just released here.
    if (app && !app->has_quit() && app->visible() && app->workbooks().count() > 0) common::SueltaAplicacion(app);
    app.reset();
}

}  // namespace

clsExcelN::~clsExcelN() {
    *vivo_ = nullptr;
    desconecta();
    entrega(ExcApp);
}

void clsExcelN::desconecta() {
    if (!ExcApp) return;
    // Replaces the handlers that AbreExcel installed with empty ones.
    ExcApp->on_workbook_before_close({});
    ExcApp->on_workbook_deactivate({});
}

void clsExcelN::entrega_al_usuario() {
    if (!ExcApp) return;
    desconecta();
    // Without hand_over the application quits first, so entrega only drops it.
    if (!hand_over) ExcApp->quit();
    entrega(ExcApp);
    ExcApp.reset();
}

xl::Worksheet& clsExcelN::hoja_actual() {
    // Raises error 91 when no application is open, and the cell writers below turn that into a
    // return of 1.
    if (!ExcApp) throw vb_error(91);
    return ExcApp->worksheets(sHoja);
}

bool clsExcelN::Protege(const std::string& hoja) {
    try {
        if (!ExcApp) throw vb_error(91);
        const std::string clave = common::worksheet_password();
        // Protection with the one password: what is protected already stays as it is (a new
        // salted hash per call is the costliest step of a rebuild).
        xl::Worksheet& h = ExcApp->worksheets(hoja);
        if (!h.protect_contents()) h.protect(clave, true, true, true);
        // Workbook 1 is the workbook the engine opened. Its structure is protected with the same
        // password as the sheet.
        auto libro = ExcApp->workbooks().item(1);
        if (!libro->protect_structure()) libro->protect(clave);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Variant clsExcelN::DesProtege(const std::string& hoja) {
    try {
        common::pfEscribeLog(".", true);
        if (!ExcApp) throw vb_error(91);
        const std::string clave = common::worksheet_password();
        // The workbook structure is unprotected before the sheet. Any failure gives false instead
        // of an exception.
        ExcApp->workbooks().item(1)->unprotect(clave);
        ExcApp->worksheets(hoja).unprotect(clave);
        return Variant(true);
    } catch (const std::exception&) {
        return Variant(false);
    }
}

int16_t clsExcelN::AccesoExcel(const std::string& ruta, bool visible) {
    try {
        common::pfEscribeLog(".", true);
        // Unlike AccesoExcelShell, a failure here is also written to the log.
        return abre_libro(ruta, visible);
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:AccesoExcel", e);
        return 1;
    }
}

int16_t clsExcelN::AccesoExcelShell(const std::string& ruta) {
    try {
        // The workbook opens visible and is then handed to the user, so the engine keeps no
        // application afterwards.
        if (abre_libro(ruta, true) != 0) return 1;
        entrega_al_usuario();
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t clsExcelN::AbreExcelShell(const std::string& ruta) {
    try {
        // An empty result means no file. sin_libro then tells what stands at that path instead.
        if (common::fnExisteArchivo(ruta).empty()) {
            aviso(sin_libro(ruta, "El archivo seleccionado no existe, Por favor verifique y vuelva a intentar"));
            return 1;
        }
        // A spreadsheet of its own, shown with the workbook and left to the user.
        auto app = xl::Application::create();
        // The new application is local and not ExcApp, so the engine's own application is
        // untouched. The guard quits it only if the open throws.
        LiberaAplicacion libera(app);
        app->set_visible(true);
        app->workbooks().open(common::resolve_path(ruta));
        libera.listo();
        common::SueltaAplicacion(app);
        return 0;
    } catch (const xl::LockRefused& e) {
        aviso(common::negativa_de_libro(e.site()));
        return 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t clsExcelN::abre_libro(const std::string& ruta, bool visible) {
    // Hidden spreadsheet instances are closed first.
    common::pfCierraExcelOcultos();
    // An engine carries one workbook at a time: a second open is refused while ExcApp is set.
    if (AbiertoEx() == 1) {
        aviso(
            "Ya existe una instancia de Excel activa con el nombre del archivo que desea abrir, Por favor cierre "
            "Excel y vuelva a intentarlo");
        return 1;
    }
    const fs::path real = common::resolve_path(ruta);
    const std::string nombre = fcnSoloArchivo(ruta);
    if (libro_a_la_vista(real, nombre)) {
        aviso(common::negativa_de_libro(xl::lock_site(real.parent_path() / nombre)));
        return 1;
    }
    // The name without ".xls" is checked too. A name that sin_xls cannot shorten raises error 5,
    // which AccesoExcel returns as 1.
    const auto corto = common::sin_xls(nombre);
    if (!corto) throw vb_error(5);
    if (libro_a_la_vista(real, *corto)) {
        aviso(common::kLibroEnUso);
        return 1;
    }
    if (common::fnExisteArchivo(ruta).empty()) {
        aviso(sin_libro(ruta, "Error : AbreArchivoExcel no encontro el archivo Xls para su proceso"));
        return 1;
    }
    // The old application loses its handlers and its reference before a new one is created.
    desconecta();
    ExcApp.reset();
    // An application that could not open the workbook is ended here, so that the engine
    // can open the next one.
    LiberaAplicacion libera(ExcApp);
    try {
        // AbreExcel sets ExcApp. Every early return from here on leaves the guard unfinished, so
        // the new application is quit.
        if (!AbreExcel(visible)) {
            aviso("Error : AbreArchivoExcel no pudo abrir el archivo requerido");
            return 1;
        }
        if (!AbreArchivoExcel(ruta)) {
            // The log holds the layer's error; the user reads why in the message.
            aviso("Error : AbreArchivoExcel no pudo abrir el archivo requerido: " + sin_abrir(ruta) + ".");
            return 1;
        }
    } catch (const xl::LockRefused& e) {
        // Another program took the workbook after the checks above: the open itself refused.
        aviso(common::negativa_de_libro(e.site()));
        return 1;
    }
    // ExcApp survives the guard only when both steps succeeded.
    libera.listo();
    return 0;
}

// The application returned here is not stored in ExcApp and has no event handlers. The caller owns
// it, and CierraExcel2 can close it.
std::shared_ptr<xl::Application> clsExcelN::AccesoExcelTemporal(const std::string& ruta) {
    try {
        const fs::path real = common::resolve_path(ruta);
        const std::string nombre = fcnSoloArchivo(ruta);
        if (libro_a_la_vista(real, nombre)) {
            aviso(common::negativa_de_libro(xl::lock_site(real.parent_path() / nombre)));
            return nullptr;
        }
        if (common::fnExisteArchivo(ruta).empty()) {
            aviso(sin_libro(ruta, "Error : AbreArchivoExcel no encontro el archivo XlS para su proceso"));
            return nullptr;
        }
        auto app = xl::Application::create();
        try {
            app->workbooks().open(real);
        } catch (const xl::LockRefused& e) {
            // A refused open quits the new application before null is returned.
            app->quit();
            aviso(common::negativa_de_libro(e.site()));
            return nullptr;
        }
        return app;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:AccesoExcelTemporal", e);
        aviso("Error : AbreArchivoExcel no pudo abrir el archivo requerido");
        return nullptr;
    }
}

// Reports 1 or 0 rather than a bool.
int16_t clsExcelN::AbiertoEx() { return ExcApp ? 1 : 0; }

bool clsExcelN::HayLibroAbierto() {
    // Error 91 is not caught here: the caller gets the exception.
    if (!ExcApp) throw vb_error(91);
    return ExcApp->workbooks().count() > 0;
}

bool clsExcelN::AbreExcel(bool visible) {
    try {
        common::pfEscribeLog(".", true);
        auto app = xl::Application::create();
        // The handlers reach this engine only while it lives.
        app->on_workbook_before_close([vivo = vivo_](xl::Workbook& wb, bool& cancel) {
            if (*vivo) (*vivo)->ExcApp_WorkbookBeforeClose(wb, cancel);
        });
        app->on_workbook_deactivate([vivo = vivo_](xl::Workbook& wb) {
            if (*vivo) (*vivo)->ExcApp_WorkbookDeactivate(wb);
        });
        app->set_visible(visible);
        // ExcApp is set only after the handlers and visibility are in place. A failure leaves it
        // as the caller had it.
        ExcApp = std::move(app);
        return true;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:AbreExcel", e);
        return false;
    }
}

bool clsExcelN::AbreArchivoExcel(const std::string& ruta) {
    try {
        common::pfEscribeLog(".", true);
        if (!ExcApp) throw vb_error(91);
        ExcApp->workbooks().open(common::resolve_path(ruta));
        return true;
    } catch (const xl::LockRefused&) {
        // Rethrown so that abre_libro can name who holds the workbook.
        throw;  // the caller's refusal names who holds it
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:AbreArchivoExcel", e);
        return false;
    }
}

int16_t clsExcelN::SaveAs(const std::string& carpeta, const std::string& archivo) {
    try {
        if (!ExcApp || !ExcApp->active_workbook()) throw vb_error(91);
        // The folder and file name are joined with no separator, so `carpeta` must end with "/".
        ExcApp->active_workbook()->save_as(carpeta + archivo, xl::kXlWorkbookNormal);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

bool clsExcelN::CierraExcel() {
    try {
        if (!ExcApp) throw vb_error(91);
        // Changes are discarded. The close event can reach ExcApp_WorkbookBeforeClose, which is
        // why ExcApp is tested again next.
        if (auto wb = ExcApp->active_workbook()) wb->close(false);
        // The close event has normally ended the application already.
        if (ExcApp) {
            desconecta();
            // ExcApp is emptied before quit, so a late event finds nothing to end.
            auto app = std::move(ExcApp);
            app->quit();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int16_t clsExcelN::CierraExcel2(std::shared_ptr<xl::Application>& app) {
    try {
        if (!app) throw vb_error(91);
        // Unlike CierraExcel, this saves changes, and it empties the caller's pointer.
        if (auto wb = app->active_workbook()) wb->close(true);
        app->quit();
        app.reset();
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t clsExcelN::AsignaTexto(int32_t fila, int32_t columna, const std::string& texto) {
    try {
        xl::Range celda = hoja_actual().cells(fila, columna);
        // A text with "-" or "/" is stored as a date only when it is a complete date, such as "
        // 05/03/2020 ". Everything else goes through set_formula, so "1-2" stays as typed and a
        // text beginning with "=" becomes a formula.
        if ((texto.find('-') != std::string::npos || texto.find('/') != std::string::npos) && es_fecha_completa(texto))
            celda.set_value(Variant(text::cdate(Variant(text::trim(texto)))));
        else
            celda.set_formula(texto);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t clsExcelN::AsignaTexto1(int32_t fila, int32_t columna, const std::string& texto) {
    // Sheet row 1 and column 3 map to entry (0,0) of aValores. Anything outside its bounds returns
    // 1 and writes nothing, and the sheet itself is never touched.
    const int32_t r = fila - 1, c = columna - 3;
    if (r < 0 || c < 0 || r >= aValores.rows || c >= aValores.cols) return 1;
    aValores.at(r, c) = Variant(texto);
    return 0;
}

int16_t clsExcelN::JustificaConcep(int32_t fila, int32_t columna) {
    try {
        xl::Range celda = hoja_actual().cells(fila, columna);
        // Any failure while laying out the cell returns 1, and the settings already applied stay.
        celda.set_vertical_alignment(xl::kXlCenter);
        celda.set_wrap_text(true);
        celda.set_orientation(0);
        celda.set_add_indent(false);
        celda.set_shrink_to_fit(false);
        celda.set_merge_cells(true);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t clsExcelN::AsignaFormula(int32_t fila, int32_t columna, std::string& formula) {
    try {
        xl::Range celda = hoja_actual().cells(fila, columna);
        celda.set_formula(formula);
        // `formula` is an out-parameter: it comes back holding the text the cell displays.
        formula = celda.text();
        if (text::is_numeric(Variant(formula))) {
            std::string decimales;
            std::string mostrado = formula;
            // Trailing zeros after the point are dropped, and the digits left set the decimals.
            // "1234.50" gives "#,##0.0", "12.00" gives "#,##0", and "1200" (no point) keeps its
            // zeros and gives "#,##0".
            if (mostrado.find('.') != std::string::npos) {
                while (!mostrado.empty() && mostrado.back() == '0') mostrado.pop_back();
                const std::string tras = mostrado.substr(mostrado.find('.') + 1);
                if (!tras.empty()) decimales = "." + std::string(tras.size(), '0');
            }
            celda.set_number_format("#,##0" + decimales);
        }
        // JustificaConcep's result is kept in miResultado. AsignaFormula itself returns 0 either
        // way.
        miResultado = JustificaConcep(fila, columna);
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:AsignaFormula", e);
        return 1;
    }
}

int16_t clsExcelN::DesBloqueo(int32_t fila1, int32_t col1, int32_t fila2, int32_t col2) {
    try {
        // The result of DesProtege is not checked. Both protection flags of the block are cleared.
        DesProtege(sHoja);
        xl::Worksheet& hoja = hoja_actual();
        xl::Range bloque = hoja.range(hoja.cells(fila1, col1), hoja.cells(fila2, col2));
        bloque.set_protection(false, false);
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:DesBloqueo", e);
        return 1;
    }
}

int16_t clsExcelN::Bloqueo(int32_t fila1, int32_t col1, int32_t fila2, int32_t col2) {
    try {
        xl::Worksheet& hoja = hoja_actual();
        xl::Range bloque = hoja.range(hoja.cells(fila1, col1), hoja.cells(fila2, col2));
        // Sets both protection flags. They only take effect while the sheet is protected, such as
        // after Protege.
        bloque.set_protection(true, true);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

std::string clsExcelN::fcnSoloArchivo(const std::string& ruta) {
    // Only "/" separates folders: "a/b/c.xls" gives "c.xls", and a name without "/" is returned
    // whole.
    const auto barra = ruta.rfind('/');
    return barra == std::string::npos ? ruta : ruta.substr(barra + 1);
}

bool clsExcelN::VerificaPlantilla(int16_t tipo) { return korvel::common::VerificaPlantilla(tipo); }

int16_t clsExcelN::GenExc(int16_t tipo, const std::string& libro) {
    common::pfEscribeLog("Generando archivo Excel del dictamen...", false);
    common::pfEscribeLog(".", true);
    // Beside the workbook as its folder is spelled on disk.
    const std::string archivo_zip = common::resolve_path(common::sin_xls(libro).value_or(libro) + ".zip").string();
    const std::string plantillas =
        common::path_in(common::fnRutaAplicacion(), common::templates_name(text::trim(common::gsEjercicio)));
    const fs::path destino = common::resolve_path(libro);
    std::optional<files::TempFile> temporal;
    auto limpia = [&] {
        temporal.reset();
        std::error_code ec;
        fs::remove(common::resolve_path(archivo_zip), ec);
    };
    // The loop runs at most twice: one retry, only for errors 53 and 76 after the template was
    // found.
    int intentos = 1;
    bool hallada = false;
    while (true) {
        try {
            if (!hallada) {
                // Nothing is written into a folder that is missing.
                std::error_code ec;
                // This 76 is raised while `hallada` is still false, so it never retries and ends
                // in the error message.
                if (!fs::is_directory(destino.parent_path(), ec)) throw vb_error(76);
                db::OpenOptions ado;
                ado.ado_errors = true;
                common::BaseAbierta base(plantillas, ado);
                const std::vector<Variant> p{Variant(text::val(common::gsEjercicio)), Variant(tipo)};
                auto rs =
                    base->open_recordset("Select * from plantilla where ejercicio = ? and dic_tipo = ? and tipo = 0",
                                         db::RecordsetType::Dynaset, p);
                // Without a template there is nothing to unpack: the workbook stays as it was.
                if (rs.eof())
                    throw VbError(3021, "No hay plantilla del ejercicio " + common::gsEjercicio + " y tipo " +
                                            std::to_string(tipo));
                // An empty result returns 1 without a message of its own. pfLlenaAnexoN then tells
                // the user the format does not exist.
                if (common::fnCampoAArchivo(rs["Archivo"], archivo_zip).empty()) return 1;
                hallada = true;
            }
            // Unpack beside the workbook under a name of our own, check it, then replace.
            temporal.emplace(destino);
            common::pfDescomprime(archivo_zip, temporal->path().string());
            // A file that is not a zip package raises 53, which can lead to the one retry below.
            if (!es_paquete(temporal->path())) throw vb_error(53);
            // The workbook's lock is held while the template takes its place.
            std::optional<xl::LockFile> cerrojo;
            try {
                cerrojo.emplace(destino);
            } catch (const xl::LockRefused&) {
                // The template is there; the workbook is open in another program, which the
                // open step tells the user to close. The open workbook is left alone.
                common::log_error("clsExcelN:GenExc", 70, "Permission denied: " + destino.string());
                // The temporary is dropped without commit, so the workbook on disk stays as it is.
                // Returning 0 lets the next open step report the holder.
                limpia();
                return 0;
            }
            // The temporary takes the workbook's place while its lock is held. The lock is
            // released right after.
            temporal->commit();
            cerrojo.reset();
            limpia();
            common::pfEscribeLog(".", true);
            return 0;
        } catch (const std::exception& e) {
            common::log_error("clsExcelN:GenExc", e);
            // Errors that are not VbError count as 0 and are never retried.
            const auto* vb = dynamic_cast<const VbError*>(&e);
            const long numero = vb ? vb->number() : 0;
            limpia();
            // For example, if the first unpack gives 53, `intentos` becomes 2 and `hallada` false,
            // so the archive is written from the database again. A second 53 ends with the
            // message.
            if ((numero == 53 || numero == 76) && intentos == 1 && hallada) {
                ++intentos;
                // The archive went with the failed unpacking: write it again.
                hallada = false;
                continue;
            }
            MsgBox("Error al generar el archivo " + libro, vbCritical, common::gsTitulo);
            return 1;
        }
    }
}

bool clsExcelN::pfLlenaAnexoN(const std::string& libro, int16_t tipo) {
    set_mouse_pointer(MousePointer::Hourglass);
    const double anio = text::val(common::gsEjercicio);
    // Any failure from GenExc is shown to the user as a missing format.
    if (GenExc(tipo, libro) != 0) {
        set_mouse_pointer(MousePointer::Default);
        aviso("El formato del ejercicio fiscal requerido no existe.");
        return false;
    }
    // The new workbook opens in a hidden application.
    if (AccesoExcel(libro, false) != 0) return false;
    // On any exception below, the guard quits the hidden application, so no instance stays behind.
    LiberaAplicacion libera(ExcApp);
    try {
        sHoja = "Contribuyente";
        DesProtege(sHoja);
        // Column 8 of "Contribuyente" gets the year, report type, program folder, "1" and special
        // flag before the template's macros run.
        AsignaTexto(1, 8, common::gsEjercicio);
        AsignaTexto(2, 8, std::to_string(tipo));
        AsignaTexto(4, 8, common::fnRutaAplicacion());
        AsignaTexto(5, 8, "1");
        AsignaTexto(9, 8, std::to_string(common::giContribEspecial));
        ExcApp->run("Inicializacion", {Variant(false)});
        if (anio == 2008) ExcApp->run("AsignaIndicesGenerales");
        // Report types above 3 set both list boxes to their first entry. Years before 2004 use the
        // "Carta" sheet and disable all of its controls.
        if (tipo > 3) {
            sHoja = anio < 2004 ? "Carta" : "Generales";
            xl::Worksheet& hoja = ExcApp->worksheets(sHoja);
            hoja.activate();
            for (const char* nombre : {"cboaut", "cbolocales"}) {
                xl::Control* control = hoja.control(nombre);
                // A missing control is raised as error 1004, which ends the fill through the catch
                // below.
                if (!control) throw VbError(1004, std::string("Unable to get the OLEObjects property: ") + nombre);
                control->set_list_index(0);
            }
            if (anio < 2004)
                for (xl::Control* control : hoja.controls()) control->set_enabled(false);
        }
        ExcApp->run("LlenadoExterno");
        // From 2005 DicEspecial runs, and from 2004 LlenadoExterno runs again with 0. So 2004 gets
        // the second run without DicEspecial.
        if (anio > 2004) ExcApp->run("DicEspecial", {Variant(common::giContribEspecial)});
        ExcApp->worksheets("Contribuyente").select();
        if (anio > 2003) ExcApp->run("LlenadoExterno", {Variant(static_cast<int16_t>(0))});
        std::shared_ptr<xl::Workbook> wb = ExcApp->active_workbook();
        if (!wb) throw vb_error(91);
        // Saved protected as its template was: every sheet and the workbook.
        {
            std::vector<std::string> hojas;
            // Sheets are numbered from 1.
            for (int i = 1; i <= wb->sheet_count(); ++i) hojas.push_back(wb->sheet(i).name());
            if (text::cint(common::pfProtegeHoja(*ExcApp, hojas)) != 0)
                throw VbError(1004, "No se pudo proteger el libro");
        }
        // After save and close the guard is released, and the reference is dropped without quit.
        wb->save();
        wb->close();
        libera.listo();
        desconecta();
        ExcApp.reset();
        set_mouse_pointer(MousePointer::Default);
        return true;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfLlenaAnexoN", e);
        // A disk that cannot take the workbook (full, read-only, its folder gone) is told, with
        // its cause: the user can mend it. Any other failure is in the log.
        if (const std::string motivo = common::falla_de_disco(e); !motivo.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se pudo crear el libro " + libro + ": " + motivo + ".", vbCritical, common::gsTitulo);
        }
        return false;
    }
}

std::string clsExcelN::maestra_de_personas() const {
    // The override set by a MaestraDeLaConstruccion wins. Otherwise the year's master is used from
    // the program folder.
    if (!maestra_de_la_construccion_.empty()) return maestra_de_la_construccion_;
    return common::path_in(common::fnRutaAplicacion(), common::master_name(common::gsEjercicio));
}

// The override lasts while the guard lives. The destructor clears it unconditionally, so with
// nested guards the first one destroyed ends it.
clsExcelN::MaestraDeLaConstruccion::MaestraDeLaConstruccion(clsExcelN& m, const std::string& maestra) : motor(m) {
    motor.maestra_de_la_construccion_ = maestra;
}

clsExcelN::MaestraDeLaConstruccion::~MaestraDeLaConstruccion() { motor.maestra_de_la_construccion_.clear(); }

void clsExcelN::nombra_carpeta_del_programa() {
    // Does nothing outside a construction override. Otherwise it rewrites the folder cell and
    // protects the sheet again.
    if (maestra_de_la_construccion_.empty()) return;
    sHoja = "Contribuyente";
    DesProtege(sHoja);
    AsignaTexto(4, 8, common::fnRutaAplicacion());
    Protege(sHoja);
}

int16_t clsExcelN::pfIniciaParamExc(const std::string&, int16_t iTipoDic, int16_t iVistaPrevia) {
    try {
        if (!ExcApp) throw vb_error(91);
        sHoja = "Contribuyente";
        DesProtege(sHoja);
        AsignaTexto(1, 8, common::gsEjercicio);
        AsignaTexto(2, 8, std::to_string(iTipoDic));
        // The folder whose master database the template's boxes read the people from.
        AsignaTexto(4, 8,
                    maestra_de_la_construccion_.empty()
                        ? common::fnRutaAplicacion()
                        : std::filesystem::path(maestra_de_la_construccion_).parent_path().string() + "/");
        AsignaTexto(5, 8, "1");
        AsignaTexto(9, 8, std::to_string(common::giContribEspecial));
        // Row 6 is written only for a preview.
        if (iVistaPrevia == 1) AsignaTexto(6, 8, "1");
        ExcApp->run("Inicializacion", {Variant(false)});
        if (text::val(common::gsEjercicio) == 2008) ExcApp->run("AsignaIndicesGenerales");
        Protege(sHoja);
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfIniciaParamExc", e);
        return 1;
    }
}

int16_t clsExcelN::pfSelecCombosExc(const std::string& sRutaMaster, const std::string& sIdBase,
                                    const std::string& sCarpeta) {
    try {
        if (!ExcApp) throw vb_error(91);
        auto wb = ExcApp->active_workbook();
        // With no workbook or no sheet, 0 is returned without touching the database.
        if (!wb || wb->sheet_count() == 0) return 0;
        // A non-numeric id is refused with error 3075 before the query is built.
        if (!text::is_numeric(Variant(sIdBase))) throw VbError(3075, "Syntax error in query expression 'EMP_ID='");
        const double anio = text::val(common::gsEjercicio);
        common::BaseAbierta base(sRutaMaster);
        const Variant id(text::val(sIdBase));
        auto rs = base->open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID=?", db::RecordsetType::Dynaset,
                                       std::span<const Variant>(&id, 1));
        // When no company row is found, 0 is returned and EMP_RUTA is left as it is.
        if (rs.eof()) return 0;

        struct Persona {
            const char* campo;
            const char* hoja;
            const char* progreso;
            void (clsExcelN::*llena)(const std::string&);
        };
        // Each row ties an RFC field to its sheet, progress text and filler. They are processed in
        // the order Contribuyente, Contador, Representante, and an empty RFC is skipped.
        static constexpr Persona kPersonas[] = {
            {"PER_RFC", "Contribuyente", "Llenando información de Contribuyente ",
             &clsExcelN::llenarDatosContribuyente},
            {"PER_RFC2", "Contador", "Llenando información de Contador ", &clsExcelN::llenarDatosContador},
            {"PER_RFC3", "Representante", "Llenando información de Representante ",
             &clsExcelN::llenarDatosRepresentante},
        };
        for (const Persona& p : kPersonas) {
            const std::string rfc = text::rtrim(rs[p.campo].text_or_empty());
            if (rfc.empty()) continue;
            common::pfEscribeLog(p.progreso, false);
            // From 2008 the member filler is used. Earlier years pick the entry in the sheet's
            // combo box, and sHoja is changed as a side effect.
            if (anio >= 2008) {
                (this->*p.llena)(text::trim(rfc));
            } else {
                sHoja = p.hoja;
                xl::Control* caja = ExcApp->worksheets(sHoja).control(std::string("cbo") + p.hoja);
                if (!caja) throw VbError(1004, std::string("Unable to get the OLEObjects property: cbo") + p.hoja);
                // Stays -1 when no entry matches, and that is the index the combo box is given.
                int32_t elegido = -1;
                for (int32_t i = 0; i < caja->list_count(); ++i) {
                    // An RFC is one person whatever the case it was typed in.
                    if (text::same_name(text::trim(caja->list()[static_cast<size_t>(i)]), text::trim(rfc))) {
                        elegido = i;
                        break;
                    }
                }
                caja->set_list_index(elegido);
            }
            common::pfEscribeLog("..... Ok", true);
        }
        rs.edit();
        // A non-empty carpeta_del_reporte takes precedence over `sCarpeta`.
        rs.set_field("EMP_RUTA", Variant(carpeta_del_reporte.empty() ? sCarpeta : carpeta_del_reporte));
        rs.update();
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfSelecCombosExc", e);
        common::pfEscribeLog("..... No Exitoso", true);
        return 1;
    }
}

void clsExcelN::ExcApp_WorkbookBeforeClose(xl::Workbook& wb, bool&) {
    // Only the engine's own application ends the engine's instance.
    if (!ExcApp || wb.application() != ExcApp.get()) return;
    // The handlers are removed and ExcApp is emptied before quit, so the quit raises nothing back
    // here.
    desconecta();
    auto app = std::move(ExcApp);
    app->quit();
}

void clsExcelN::ExcApp_WorkbookDeactivate(xl::Workbook& wb) {
    // A deactivation of a workbook of the engine's application ends that application just as a
    // close does.
    if (!ExcApp || wb.application() != ExcApp.get()) return;
    desconecta();
    auto app = std::move(ExcApp);
    app->quit();
}

}  // namespace korvel::workbook
