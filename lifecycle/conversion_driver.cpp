// The driver of the conversion of a report into the next fiscal year.
#include <filesystem>
#include <map>
#include <optional>

#include "common/base_lock.h"
#include "common/bases_anteriores.h"
#include "common/catalogue.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "common/turno.h"
#include "common/value_check.h"
#include "common/workbook_lock.h"
#include "data/sheet_columns.h"
#include "lifecycle/conversion.h"
#include "lifecycle/files.h"
#include "lifecycle/master_records.h"
#include "lifecycle/services.h"
#include "lifecycle/staged_checks.h"
#include "lifecycle/temporaries.h"
#include "platform/db/errors.h"
#include "platform/db/jet_import.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calculation_bound.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

// Counts the message boxes shown while it lives, those of the layers below included: a step that
// already told its user why it failed is not followed by a second, vaguer box.
class CajasContadas final : public MessageBoxes {
public:
    CajasContadas() : previas_(interaction()) {
        if (previas_.messages) {
            Interaction con_estas = previas_;
            con_estas.messages = this;
            alcance_.emplace(con_estas);
        }
    }
    CajasContadas(const CajasContadas&) = delete;
    CajasContadas& operator=(const CajasContadas&) = delete;
    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        ++vistas_;
        return previas_.messages->show(prompt, style, title);
    }
    int vistas() const { return vistas_; }

private:
    Interaction previas_;
    std::optional<InteractionScope> alcance_;
    int vistas_ = 0;
};

constexpr const char* kAplicacion = "KorvelExcel";

constexpr const char* kSectores[] = {
    "AGRICULTURA, GANADERÍA, CAZA, PESCA, SILVICULTURA Y SERVICIOS PARA LA AGRICULTURA Y LA GANADERÍA",
    "MINERÍA Y EXTRACCIÓN DE PETRÓLEO",
    "INDUSTRIAS MANUFACTURERAS",
    "ELECTRICIDAD, DISTRIBUCIÓN DE GAS NATURAL Y AGUA POTABLE",
    "CONSTRUCCIÓN Y SERVICIOS RELACIONADOS CON LA MISMA",
    "COMERCIO, RESTAURANTES Y HOTELES",
    "TRANSPORTES, COMUNICACIONES Y AGENCIAS DE VIAJES",
    "SERVICIOS FINANCIEROS, INMOBILIARIOS, ALQUILER DE BIENES MUEBLES Y SERVICIOS PROFESIONALES",
    "SERVICIOS COMUNALES, SOCIALES Y PERSONALES",
};


std::string formato_id(int id) { return text::format(Variant(static_cast<int32_t>(id)), "0000"); }

// VB's Str of a counter: a leading blank when not negative.
std::string con_signo(int n) { return (n < 0 ? "" : " ") + std::to_string(n); }

// The template check of the year being converted into, which decides the new workbook.
int16_t existe_formato(int16_t tipo, const std::string& anio) {
    const std::string actual = common::gsEjercicio;
    common::gsEjercicio = anio;
    int16_t r = 1;
    try {
        r = static_cast<int16_t>(text::val(common::pfExisteFormato(tipo, anio).to_string()));
    } catch (...) {
        common::gsEjercicio = actual;
        throw;
    }
    common::gsEjercicio = actual;
    return r;
}

// A working file of the run (the new database before it takes its place, the loaded package's
// copy), removed at the end of the run: it lies in or beside the run's held folder, so that
// another program's start leaves it alone while the run lives.
struct CopiaTemporal {
    std::string ruta;
    explicit CopiaTemporal(std::string r) : ruta(std::move(r)) {}
    ~CopiaTemporal() { BorraArchivo(ruta); }
    CopiaTemporal(const CopiaTemporal&) = delete;
    CopiaTemporal& operator=(const CopiaTemporal&) = delete;
};

// The report database the run creates: held open from its creation until the mapping has
// filled it, then closed and locked like every database (also when the run fails).
struct BaseCreada {
    db::Database db;
    BaseCreada() = default;
    ~BaseCreada() { close(); }
    BaseCreada(const BaseCreada&) = delete;
    BaseCreada& operator=(const BaseCreada&) = delete;
    void close() {
        if (db.is_open()) common::CierraBase(db);
    }
};

// Sets one row of the report database's general-data table (added when missing); a value
// left out leaves the row's CUA_DES as it was.
void fila_cuantitativos(db::Database& d, const char* atributo, const std::optional<std::string>& valor) {
    auto rs = d.open_recordset(std::string("SELECT TOP 1 * FROM cuantitativos WHERE ATRIBUTO='") + atributo + "'");
    if (rs.eof()) {
        rs.add_new();
        rs.set_field("ATRIBUTO", Variant(atributo));
    } else {
        rs.edit();
    }
    if (valor) rs.set_field("CUA_DES", Variant(*valor));
    rs.update();
}

// The private folder in the new year's folder where the run works and the new workbook is
// built, held while the run lives; the new database is filled beside it under its name +
// ".mdb". The start-up removes what a killed run left (limpia_temporales).
constexpr const char* kPrefijoObra = "conversion-";

// Writes the new report's register row into the master database `nuevo`: every column of the
// old report's row `id_viejo` of `master_viejo` by position, then its number, short name and
// folder.
void fila_registro(db::Database& nuevo, const std::string& master_viejo, int32_t id_viejo, int id,
                   const std::string& nombre, const std::string& carpeta) {
    common::BaseAbierta viejo(master_viejo);
    const Variant pv[] = {Variant(id_viejo)};
    const Variant pn[] = {Variant(static_cast<int16_t>(id))};
    auto o = viejo->open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", db::RecordsetType::Dynaset, pv);
    auto r = nuevo.open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", db::RecordsetType::Dynaset, pn);
    if (r.eof())
        r.add_new();
    else
        r.edit();
    const int n = o.field_count();
    for (int i = 0; i < n; ++i) r.set_field(i, o.field(i));
    r.set_field("EMP_ID", Variant(static_cast<int16_t>(id)));
    r.set_field("EMP_NCORTO", Variant(nombre));
    r.set_field(5, Variant(carpeta));
    r.update();
    o.close();
    viejo.close();
}

// The keys the sheets of the workbook at `libro` show in column A, by sheet name and IND_NUM
// (column CV), read through an application of its own with no macro or event running. Empty when
// the workbook cannot be read: the rows are then named by their IND_NUM.
std::map<std::string, std::map<float, std::string>> claves_del_libro(const std::string& libro) {
    std::map<std::string, std::map<float, std::string>> claves;
    auto app = xl::Application::create();
    try {
        app->set_enable_events(false);
        auto wb = app->workbooks().open(resolved_path(libro));
        for (int i = 1; i <= wb->sheet_count(); ++i) {
            xl::Worksheet& h = wb->sheet(i);
            auto& de_hoja = claves[h.name()];
            for (int32_t r = 3;; ++r) {
                const std::string ind = text::trim(h.cells(r, data::kColIndexNum).text());
                if (ind.empty()) break;
                if (const std::string clave = text::trim(h.cells(r, data::kColKey).text()); !clave.empty())
                    de_hoja.emplace(static_cast<float>(text::val(ind)), clave);
            }
        }
        wb->close(false);
    } catch (const std::exception&) {
        claves.clear();
    }
    app->quit();
    return claves;
}

// The values and free texts the new report does not receive, in the summary: each with its
// sheet and cell and why, up to a screenful; the conversion log holds every one.
void escribe_no_convertidos(const std::vector<std::string>& lineas, const std::string& bitacora) {
    if (lineas.empty()) return;
    constexpr std::size_t kEnPantalla = 100;
    common::pfEscribeLog("Datos no convertidos :" + con_signo(static_cast<int>(lineas.size())), false);
    for (std::size_t i = 0; i < lineas.size() && i < kEnPantalla; ++i) common::pfEscribeLog("   " + lineas[i], false);
    if (lineas.size() > kEnPantalla)
        common::pfEscribeLog("   ... y" + con_signo(static_cast<int>(lineas.size() - kEnPantalla)) +
                                 " más (todos en el archivo <<" + fs::path(bitacora).filename().string() + ">>)",
                             false);
}

// Whether every value and free text was carried, without a mapping error.
bool completa(const MappingCounts& cuenta) { return cuenta.no_convertidos.empty() && cuenta.errores == 0; }

// The closing message: success only when every value and free text was carried; otherwise how
// many were not (as many as the conversion log lists) and where the list is, and the mapping
// errors with where their detail is.
std::string resumen(const MappingCounts& cuenta, const std::string& bitacora) {
    if (completa(cuenta)) return "La conversión del dictamen se realizó con éxito.";
    std::string m = "La conversión del dictamen se realizó, pero";
    if (!cuenta.no_convertidos.empty())
        m += con_signo(static_cast<int>(cuenta.no_convertidos.size())) +
             " datos no pudieron convertirse; la lista está en el archivo " + bitacora + ".";
    if (cuenta.errores > 0)
        m += std::string(cuenta.no_convertidos.empty() ? " hubo" : " Además hubo") + con_signo(cuenta.errores) +
             " errores en la conversión de datos; el detalle está en el archivo " +
             common::program_path(common::kArchivoLog) + ".";
    return m;
}

// The closing message's paragraph on the people of the year `anio` that the report names and
// that year already held with other values ("" when none): that year's values are kept, which
// the other reports of the year that name them package, and the converted report shows them.
std::string aviso_de_conservadas(const std::vector<std::string>& lineas, const std::string& anio) {
    if (lineas.empty()) return "";
    std::string m = "\r\rEstas personas ya estaban registradas en el ejercicio " + anio +
                    " con otros datos; se conservan los de ese ejercicio, que los demás dictámenes del ejercicio "
                    "también presentan, y el dictamen convertido los muestra:";
    for (const std::string& l : lineas) m += "\r" + l;
    return m;
}

// Writes the new report `nombre` (number `id`, folder `carpeta`) of the old report `id_viejo` of
// the master database `master_y` of the year `anio` into `destino`, open under the caller's
// transaction: its register row (fila_registro) and its people as that year has them
// (CopiarPersona, which gives the taxpayer's `extension`, the values it changed, `cambios`, and
// the people the new year already held with other values, kept, `conservadas`).
// `destino` is the new year's master database `master_n` or the private copy of it the new
// workbook is built from. A failure is told in the user's words, naming `master_n`, never in the
// database layer's own.
void registra_en(db::Database& destino, const std::string& master_y, const std::string& anio,
                 const std::string& master_n, int32_t id_viejo, int id, const std::string& nombre,
                 const std::string& carpeta, std::string& extension, std::vector<std::string>* cambios,
                 std::vector<std::string>* conservadas = nullptr) {
    struct Anio {
        std::string guardado = common::gsEjercicio;
        ~Anio() { common::gsEjercicio = guardado; }
    } guarda;
    common::gsEjercicio = anio;
    try {
        fila_registro(destino, master_y, id_viejo, id, nombre, carpeta);
        common::BaseAbierta viejo(master_y);
        CopiarPersona(*viejo, destino, id_viejo, extension, cambios, conservadas);
        viejo.close();
    } catch (const VbError& e) {
        throw VbError(e.number(),
                      "el dictamen no pasó a la base de datos maestra: " + common::falla_de_base(e, master_n));
    }
}

// The number the new report `nombre` of the folder `carpeta` gets in the register open in
// `nuevo` under its write: that of its row where it replaces one (`existente`), else the next
// free one. Throws VbError with the reason in Spanish when another program registered that name
// meanwhile, or the register of the year `anio` is full.
int numero_del_registro(db::Database& nuevo, const std::string& carpeta, const std::string& nombre, bool existente,
                        const std::string& anio) {
    const Variant p[] = {Variant(text::ucase(carpeta)), Variant(nombre)};
    auto rs = nuevo.open_recordset("SELECT EMP_ID FROM [EMPRESA] WHERE ucase(EMP_RUTA) = ? and ucase(emp_ncorto) = ?",
                                   db::RecordsetType::Snapshot, p);
    int numero = 0;
    for (; !rs.eof(); rs.move_next()) numero = text::cint(rs.field(0));
    if (numero != 0 && !existente)
        throw VbError(kErrFileAlreadyExists, "otro programa registró el dictamen " + nombre + " del ejercicio " + anio +
                                                 " mientras se convertía");
    if (numero == 0) numero = common::siguiente_id(nuevo);
    if (numero == 0) throw VbError(kErrOverflow, "no se puede registrar un dictamen más en el ejercicio " + anio);
    return numero;
}

// Tells the user that the conversion stops: the workbook `nombre` calculates past the bound of a
// workbook taken in from outside.
void excesivo(const std::string& nombre) {
    set_mouse_pointer(MousePointer::Default);
    MsgBox("No fue posible realizar la conversión del dictamen: " + calculo_excesivo(nombre), vbInformation,
           common::gsTitulo);
}

}  // namespace

std::string fnIdDeArchivo(const std::string& nombre) {
    if (nombre.find("32767") != std::string::npos) return "32767";
    return text::left(text::right(nombre, 8), 4);
}

std::string fnNombreSector(uint8_t sector) {
    if (sector < 1 || sector > 9) return "";
    return text::left(kSectores[sector - 1], 100);
}

int16_t pfGuardarComo(std::string& ruta_base, int16_t tipo, const std::string& carpeta_libro,
                      const std::string& nombre_libro) {
    const std::string P = common::gsRutaInstalacion;
    const std::string Y = common::gsEjercicio;
    const std::string N = format_vb_number(text::val(Y) + 1);
    const std::string yo = text::right(Y, 2), yn = text::right(N, 2);
    // The conversion log, named once the new report's short name is known.
    std::string bitacora;
    const std::string libro_viejo = carpeta_libro + nombre_libro;
    const std::string master_y = common::program_path(common::master_name(yo)),
                      master_n = common::program_path(common::master_name(yn));
    const std::string ruta_vieja = ruta_base;
    try {
        // A report open in a window of this program is converted once its window is closed: the
        // conversion reads the workbook as saved, and never closes the user's window.
        if (xl::Application::showing_file(nombre_libro)) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No fue posible realizar la conversión: el dictamen " + libro_viejo +
                       " está abierto en la ventana «" + nombre_libro +
                       "» de este programa. Guarde sus cambios, cierre esa ventana y vuelva a intentarlo; no se "
                       "modificó ningún archivo.",
                   vbInformation, common::gsTitulo);
            common::HabilitaClick();
            return 1;
        }
        // The new report goes in the new year's folder: one the register cannot hold is refused
        // before anything is asked or written.
        if (const std::string larga = common::carpeta_fuera_del_registro(common::year_folder(yn)); !larga.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No fue posible realizar la conversión: " + larga, vbInformation, common::gsTitulo);
            common::HabilitaClick();
            return 1;
        }
        if (!file_exists(common::program_path(common::mapping_name(yn)))) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se pueden convertir dictamenes del " + format_vb_number(text::val(Y)) +
                       ", porque NO existe la base de datos Trans" + yn + ".mdb",
                   vbInformation, common::gsTitulo);
            common::HabilitaClick();
            return 1;
        }
        // The conversion table the user copied from the authority's site may be a Jet file: it
        // is imported once, and its import takes its place.
        if (const std::string trans = resolved_path(common::program_path(common::mapping_name(yn)));
            db::jet_format(trans) != db::JetFormat::None) {
            const std::string importada = common::base_propia(trans, {"Transforma"});
            if (importada.empty()) {
                common::HabilitaClick();
                return 1;
            }
            rename_over(importada, trans);
        }
        set_mouse_pointer(MousePointer::Default);
        if (MsgBox(
                "ATENCIÓN: \r\n\r\nMientras se lleva a cabo la conversión del archivo, no deberá abrir archivos de "
                "Excel, ya que pueden interferir con el proceso. \r\n\r\n¿ Desea que los datos del Ejercicio Fiscal " +
                    Y + " se transporten a su equivalente del Ejercicio " + N + " ?",
                vbYesNoCancel + vbQuestion, common::gsTitulo) != vbYes) {
            common::HabilitaClick();
            return 1;
        }
        set_mouse_pointer(MousePointer::Hourglass);
        if (existe_formato(tipo, N) == 1) {
            common::HabilitaClick();
            return 1;
        }
        common::gnIdDictamen = static_cast<float>(text::val(fnIdDeArchivo(ruta_vieja)));
        common::gsIdDictamen = format_vb_number(common::gnIdDictamen);
        const int32_t id_viejo = static_cast<int32_t>(common::gnIdDictamen);
        int id = text::cint(Variant(static_cast<double>(common::gnIdDictamen)));
        common::gsRutaPlano = common::program_folder(common::kCarpetaPlano);

        // The year folder under the spelling it already has on disk.
        const std::string carpeta_n = common::year_folder(yn);
        std::string nombre, extension, destino;
        bool existente = false;  // the new report replaces the one registered under its name
        BaseCreada nueva;
        for (;;) {
            set_mouse_pointer(MousePointer::Default);
            const std::string respuesta =
                InputBox("Nombre Corto (Se sugiere capturar el RFC del Contribuyente )", common::gsTitulo, "");
            if (respuesta.empty()) {
                common::HabilitaClick();
                return 0;
            }
            nombre = text::trim(text::ucase(respuesta));
            if (!common::fnValidaCaracteresRFC(nombre)) {
                MsgBox("El Nombre que esta digitando es incorrecto", vbInformation, common::gsTitulo);
                common::HabilitaClick();
                return 1;
            }
            if (nombre == kPreviewShortName) {
                MsgBox(
                    "El nombre de archivo digitado es un nombre reservado de la aplicación, por favor seleccione "
                    "otro nombre.",
                    vbInformation, common::gsTitulo);
                continue;
            }
            existente = false;
            nombre = text::left(text::trim(text::ucase(nombre)), 15);
            if (text::trim(nombre).empty()) {
                common::HabilitaClick();
                return 1;
            }
            bitacora = common::program_path(common::conversion_log_name(yn, nombre));
            report_services().show_progress();
            common::pfEscribeLog("Convirtiendo dictamen a ejercicio fiscal " + N, false);
            set_mouse_pointer(MousePointer::Hourglass);
            // The number found here is the one the run's files are named by; the register's
            // write settles it as the new report goes in.
            common::BaseAbierta nuevo(master_n);
            {
                const Variant p[] = {Variant(text::ucase(carpeta_n)), Variant(nombre)};
                auto rs =
                    nuevo->open_recordset("SELECT * FROM [EMPRESA] WHERE ucase(EMP_RUTA) = ? and ucase(emp_ncorto) = ?",
                                          db::RecordsetType::Dynaset, p);
                if (!rs.eof()) {
                    set_mouse_pointer(MousePointer::Default);
                    if (MsgBox("El archivo " + nombre + " ya existe, ¿Desea reemplazarlo?", vbYesNo + vbQuestion,
                               common::gsTitulo) != vbYes) {
                        nuevo.close();
                        common::HabilitaClick();
                        return 1;
                    }
                    for (; !rs.eof(); rs.move_next()) {
                        set_mouse_pointer(MousePointer::Hourglass);
                        existente = true;
                        id = text::cint(rs["EMP_ID"]);
                    }
                }
            }
            if (id <= 0) continue;
            // A new report's number is read under the turn, below.
            if (existente) destino = common::path_in(carpeta_n, common::report_db_name(id));
            for (int k = 2000; k <= text::val(N); ++k)
                common::pfCreaRuta(common::year_folder(std::to_string(k)));
            set_mouse_pointer(MousePointer::Hourglass);
            common::pfEscribeLog("Cargando la información de empresa ", false);
            if (!report_services().fnAbreExcel(libro_viejo)) {
                common::HabilitaClick();
                return 1;
            }
            if (text::val(Y) == 2005) {
                report_services().ActualizaRFCContador(master_y, id_viejo);
                report_services().GuardaDespacho(master_y);
            }
            break;
        }
        // The work in the program folder's shared folders and its log is one program's at a
        // time: the turn is taken once the user has answered, and let go before the closing box.
        // The folders are held against another start's sweep: the package is written in Plano/,
        // its tables loaded in Aplano/ and the result left in Deplano/.
        struct EnTurno {
            explicit EnTurno(files::Turn t) : turno(std::move(t)) {}
            files::Turn turno;
            files::FolderUse plano{common::program_folder(common::kCarpetaPlano)},
                aplano{common::program_folder(common::kCarpetaAplano)},
                deplano{common::program_folder(common::kCarpetaDeplano)};
        };
        std::optional<EnTurno> en_turno;
        if (files::Turn turno = common::toma_turno("convierte el dictamen " + libro_viejo + " al ejercicio " + N,
                                                   "convertir el dictamen " + libro_viejo)) {
            en_turno.emplace(std::move(turno));
        } else {
            report_services().fnCierraExcel(libro_viejo);
            common::HabilitaClick();
            return 0;
        }
        // A new report's number is read under the turn: a conversion of another program that
        // went before has put its database in place by now, and its row is in the register.
        if (!existente) {
            id = common::fnSigIdEmpresa(master_n) + 1;
            destino = common::path_in(carpeta_n, common::report_db_name(id));
            std::string negativa;
            if (id >= IdVista)
                negativa = "No se puede registrar un dictamen más en el ejercicio " + N + ".";
            else if (file_exists(destino))
                // A database under a number the register does not give to this report belongs to
                // another one: it is never replaced.
                negativa = "Ya existe el archivo " + destino +
                           ", que no corresponde al dictamen que se está convirtiendo. Verifique el registro de "
                           "dictámenes del ejercicio " +
                           N + ".";
            if (!negativa.empty()) {
                en_turno.reset();
                report_services().fnCierraExcel(libro_viejo);
                set_mouse_pointer(MousePointer::Default);
                MsgBox(negativa, vbInformation, common::gsTitulo);
                common::HabilitaClick();
                return 1;
            }
        }
        set_mouse_pointer(MousePointer::Hourglass);
        // Deplano/ holds what this load leaves there only: what an earlier run or anyone else
        // left there goes first, as every action of the submission window does.
        BorraArchivo(common::program_folder(common::kCarpetaDeplano) + "*");
        // The run's own folder, held from here to its end.
        files::TempFolder obra(resolved_path(carpeta_n), kPrefijoObra);
        // The list is written there and takes its place in the program folder with the new
        // report's register row: a run that does not come to it leaves no list, and an earlier
        // one of the same name stays.
        const std::string lista_en_obra = (obra / fs::path(bitacora).filename().string()).string();
        files::checkpoint("conversion: folder held");
        // The new report's people and register row go into a private copy of the new year's
        // master database, which the new workbook is built from; the master database itself
        // takes them only with the new report.
        const std::string master_obra = (obra / fs::path(master_n).filename().string()).string();
        // Copied through the engine, so that another program's write to the master lands wholly
        // before or after the copy.
        {
            common::BaseAbierta maestra(resolved_path(master_n));
            maestra->copy_to(master_obra);
        }
        // The new database is filled under a private name in its year's folder and takes its
        // place only when whole; its register row is committed after that.
        CopiaTemporal nueva_temporal(obra.path().string() + std::string(common::kExtensionBase));
        nueva.db = db::Database::create(nueva_temporal.ruta);

        BorraArchivo(common::gsRutaPlano + "*.txt");
        {
            // The old workbook is read, and the new one built below, under the bound of a
            // workbook taken in from outside: one whose formulas pass it is refused.
            xl::CalculationBound acotado;
            if (!report_services().GuardaDicConver(libro_viejo, tipo, N)) {
                BorraArchivo(common::gsRutaPlano + "*.txt");
                en_turno.reset();
                if (acotado.exceeded()) excesivo(fs::path(libro_viejo).filename().string());
                common::HabilitaClick();
                return 1;
            }
        }
        files::checkpoint("conversion: package written");
        BorraArchivo(common::gsRutaPlano + "*.txt");
        report_services().fnCierraExcel(libro_viejo);

        std::string carpeta_plano = common::program_folder(common::kCarpetaPlano);
        // The free texts found beside the loaded database must be this package's: those an
        // earlier load left there go first.
        for (const common::TextoLibre& t : common::kTextosLibres)
            BorraArchivo(common::program_folder(common::kCarpetaDeplano) + common::free_text_name("????", t.sufijo));
        if (report_services().pfCargaDePlanoConver(std::string(common::kArchivoPaquete), carpeta_plano, 1).empty()) {
            // The loader told why it refused the package; nothing of the new report stands.
            en_turno.reset();
            common::HabilitaClick();
            return 1;
        }
        files::checkpoint("conversion: package loaded");
        CopiaTemporal t9((obra / "paquete.mdb").string());
        const std::string temporal =
            common::path_in(common::program_folder(common::kCarpetaDeplano), common::report_db_name(common::kIdConversion));
        copy_file_replacing(temporal, t9.ruta);
        BorraArchivo(temporal);
        common::pfProtegeBase(t9.ruta, 0);
        // The free texts the package carried, left beside the loaded database.
        std::vector<std::pair<std::string_view, std::string>> textos;
        for (const common::TextoLibre& t : common::kTextosLibres)
            if (const std::string n = common::fnExisteArchivo(carpeta_plano + common::free_text_name("????", t.sufijo));
                !n.empty())
                textos.emplace_back(t.sufijo, carpeta_plano + n);

        // The mapped data and the sector rows go into the new database in one commit; the
        // report's register row and people into the private copy of the new master database,
        // which the new workbook reads. The workbook is built before anything of the new report
        // stands: the database, the workbook, the register row and the people then go in
        // together, the row and the people in one write of the register (a note stands over the
        // renames, so that files whose row never came go).
        MappingCounts cuenta;
        std::vector<std::string> personas_ajustadas;  // the people's values given the new year's meaning
        std::vector<std::string> conservadas;         // the new year's people kept with other values
        {
            common::BaseAbierta origen(t9.ruta);
            db::Database& d = nueva.db;
            db::Database::Transaction tx(d);
            // A value not carried is named by its row's key in the old workbook, read once at
            // the first one that needs it.
            std::optional<std::map<std::string, std::map<float, std::string>>> claves;
            const auto clave_de = [&](const std::string& hoja, float indice) -> std::string {
                if (!claves) claves = claves_del_libro(libro_viejo);
                const auto h = claves->find(hoja);
                if (h == claves->end()) return "";
                const auto k = h->second.find(indice);
                return k == h->second.end() ? "" : k->second;
            };
            CopiaDatosde(*origen, d, N, tipo, lista_en_obra, cuenta, clave_de);
            origen.close();
            {
                common::BaseAbierta copia(master_obra);
                db::Database::Transaction registro(*copia);
                registra_en(*copia, master_y, Y, master_n, id_viejo, id, nombre, carpeta_n, extension,
                            &personas_ajustadas);
                registro.commit();
                copia.close();
            }
            if (tipo != 2) {
                // The sector code is the extension's first character; anything but a digit is
                // sector 0.
                std::string sector = extension.empty() ? "" : text::trim(text::left(extension, 1));
                if (!extension.empty() &&
                    (sector.empty() || sector.find_first_not_of("0123456789") != std::string::npos))
                    sector = "0";
                fila_cuantitativos(d, "CUA_SECE", sector);
                fila_cuantitativos(d, "CUA_NOMSE",
                                   extension.empty() ? std::nullopt
                                                     : std::optional<std::string>(
                                                           fnNombreSector(static_cast<uint8_t>(text::val(sector)))));
            }
            tx.commit();
            nueva.close();
        }
        files::checkpoint("conversion: data mapped");

        common::gsEjercicio = N;
        SaveSetting(kAplicacion, "Inicio", "Ejercicio", common::gsEjercicio);
        common::gsEjercicio = GetSetting(kAplicacion, "Inicio", "Ejercicio", common::gsEjercicio);
        set_mouse_pointer(MousePointer::Default);

        common::pfEscribeLog("", false);
        common::pfEscribeLog("Terminó el proceso de Conversión ", false);
        common::pfEscribeLog("Anexos extraidos : " + con_signo(cuenta.anexos), false);
        common::pfEscribeLog("Indices extraidos :" + con_signo(cuenta.indices), false);
        for (const std::string& l : personas_ajustadas) common::pfEscribeLog("Dato cambiado: " + l, false);
        if (cuenta.errores > 0)
            common::pfEscribeLog(
                "Errores en la conversión de datos :" + con_signo(cuenta.errores) + " (detalle en " + common::program_path(common::kArchivoLog) + ")",
                false);
        common::pfEscribeLog("NOTA: En  el  subdirectorio " + P + " encontrará el archivo <<" +
                                 fs::path(bitacora).filename().string() +
                                 ">> con los detalles de la conversión.",
                             false);
        common::pfEscribeLog("Se está generando el archivo de Excel ", false);

        // The workbook, built in a private folder of the new year's folder from a copy of the
        // new database, with the register row as it will stand in a private copy of the new
        // master database.
        const std::string libro_nuevo = text::trim(nombre) + ".xls";
        const std::string libro_destino = common::path_in(carpeta_n, libro_nuevo);
        // The program stays in the year it was in while nothing of the new report stands.
        const auto vuelve_al_anio = [&] {
            common::gsEjercicio = Y;
            SaveSetting(kAplicacion, "Inicio", "Ejercicio", common::gsEjercicio);
        };
        // The new report's workbook is held while it is built and put in place: a workbook of
        // that name that another program holds open is never replaced under it. Where the name
        // is a symbolic link, the file it leads to is the one held and replaced.
        std::optional<xl::LockFile> cerrojo;
        std::string libro_real;
        try {
            libro_real = through_link(resolved_path(libro_destino));
            cerrojo.emplace(resolved_path(libro_destino));
        } catch (const xl::LockRefused& e) {
            common::log_error("ModConver:pfGuardarComo", e);
            vuelve_al_anio();
            en_turno.reset();
            set_mouse_pointer(MousePointer::Default);
            MsgBox(common::negativa_de_libro(e.site()), vbInformation, common::gsTitulo);
            common::HabilitaClick();
            return 1;
        } catch (const VbError&) {
            vuelve_al_anio();
            throw;
        }
        {
            const std::string base_obra = (obra / (formato_id(id) + std::string(common::kExtensionBase))).string();
            files::copy_file(resolved_path(nueva_temporal.ruta), base_obra);
            // The free texts under the new report's number, so that the workbook shows them.
            for (auto& [sufijo, ruta] : textos) {
                const std::string propio = (obra / common::free_text_name(formato_id(id), sufijo)).string();
                files::copy_file(resolved_path(ruta), propio);
                BorraArchivo(ruta);
                ruta = propio;
            }
            xl::CalculationBound acotado;
            const CajasContadas cajas;
            if (report_services().build_converted_workbook(master_obra, obra.path().string() + "/", formato_id(id),
                                                           libro_nuevo, tipo, carpeta_n) != 0 ||
                acotado.exceeded()) {
                // Nothing of the new report stands.
                vuelve_al_anio();
                en_turno.reset();
                set_mouse_pointer(MousePointer::Default);
                if (acotado.exceeded())
                    excesivo(libro_nuevo);
                else if (cajas.vistas() == 0)  // a build that told why (a full disk) is not told again
                    MsgBox("No fue posible abrir el archivo : " + libro_viejo + ", intentelo nuevamente.",
                           vbInformation, common::gsTitulo);
                common::HabilitaClick();
                return 1;
            }
        }
        files::checkpoint("conversion: workbook built");
        // What the new workbook had no place for (a value its sheet refuses or has no row for, a
        // free text whose sheet the new year lacks) is listed with the rest.
        {
            std::string lineas;
            for (std::string& l : report_services().no_puestos_en_libro()) {
                lineas += text::utf8_to_cp1252(std::string(kDatoNoConvertido) + l) + "\r\n";
                cuenta.no_convertidos.push_back(std::move(l));
            }
            if (!lineas.empty()) append_private(lista_en_obra, lineas);
        }
        try {
            // The register's write: another program's is waited for, or the conversion stops
            // here with nothing of the new report in place. The number is settled in it, and the
            // new report's files, row and people go in under it together.
            // The new workbook takes the people it names (declared first: a conversion stopped lets
            // its takes go once the register's write is over).
            TomaDePersonas toma(libro_destino, master_n);
            common::BaseAbierta nuevo(master_n);
            common::EscrituraDelRegistro escritura(*nuevo, master_n);
            const int numero = numero_del_registro(*nuevo, carpeta_n, nombre, existente, N);
            if (numero != id) {
                id = numero;
                destino = common::path_in(carpeta_n, common::report_db_name(id));
                if (file_exists(destino))
                    throw VbError(kErrFileAlreadyExists,
                                  "ya existe el archivo " + destino +
                                      ", que no corresponde al dictamen que se está convirtiendo");
            }
            for (const common::TextoLibre& t : common::kTextosLibres)
                BorraArchivo(common::free_text_name(text::left(destino, text::len(destino) - 4), t.sufijo));
            ConversionNote nota(nueva_temporal.ruta, destino, id, master_n, libro_destino);
            move_over(nueva_temporal.ruta, through_link(resolved_path(destino)));
            {
                common::BaseAbierta viejo(master_y, {.read_only = true});
                toma.toma(*viejo, id_viejo, Y);
            }
            move_over((obra / libro_nuevo).string(), libro_real);
            for (const auto& [sufijo, ruta] : textos)
                move_over(ruta, through_link(resolved_path(
                                    common::path_in(carpeta_n, common::free_text_name(formato_id(id), sufijo)))));
            ruta_base = destino;
            files::checkpoint("conversion: files in place");
            std::string extension_de_nuevo;
            registra_en(*nuevo, master_y, Y, master_n, id_viejo, id, nombre, carpeta_n, extension_de_nuevo, nullptr,
                        &conservadas);
            files::checkpoint("conversion: registered");
            escritura.commit();
            toma.guardado();
            nota.done();
            nuevo.close();
            // The run's list, or none where it left nothing out, replaces an earlier run's.
            try {
                if (fs::exists(lista_en_obra))
                    move_over(lista_en_obra, bitacora);
                else
                    BorraArchivo(bitacora);
            } catch (const std::exception& e) {
                common::log_error("ModConver:pfGuardarComo", e);
            }
        } catch (...) {
            vuelve_al_anio();
            throw;
        }
        common::pfEscribeLog("..... Ok", true);
        cerrojo.reset();
        report_services().open_for_user(libro_destino);
        ruta_base.clear();
        escribe_no_convertidos(cuenta.no_convertidos, bitacora);
        // The progress window and the closing box tell success only when it was one.
        const std::string cierre = resumen(cuenta, bitacora);
        common::pfEscribeLog(completa(cuenta) ? "La conversión del dictamen fue exitosa." : cierre, false);
        en_turno.reset();
        MsgBox(cierre + aviso_de_conservadas(conservadas, N), vbInformation, common::gsTitulo);
        common::HabilitaClick();
        return 0;
    } catch (const std::exception& e) {
        common::log_error("ModConver:pfGuardarComo", e);
        // A failure the steps above did not tell is told here, with its cause.
        set_mouse_pointer(MousePointer::Default);
        const std::string motivo = common::falla_de_disco(e);
        MsgBox("No fue posible realizar la conversión del dictamen: " +
                   (motivo.empty() ? common::caught_error(e).description : motivo) + ".",
               vbInformation, common::gsTitulo);
        return 1;
    }
}

}  // namespace korvel::lifecycle
