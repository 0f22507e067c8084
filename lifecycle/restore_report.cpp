#include "lifecycle/restore_report.h"

#include <cstdlib>
#include <filesystem>

#include "common/base_lock.h"
#include "common/bases_anteriores.h"
#include "common/catalogue.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "common/turno.h"
#include "common/value_check.h"
#include "common/workbook_lock.h"
#include "common/zip_wrappers.h"
#include "data/person_journal.h"
#include "lifecycle/files.h"
#include "lifecycle/master_records.h"
#include "lifecycle/restore_set.h"
#include "lifecycle/services.h"
#include "lifecycle/staged_checks.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

// The opinion and the additional information are also looked for beside the source database.
bool junto_al_origen(std::string_view sufijo) {
    return sufijo == common::free_text_suffix('O') || sufijo == common::free_text_suffix('A');
}

// What the trap shows for an error number: a catalogue message, or a text of its own.
enum class Texto { Catalogo, Propio, Destino, Origen, Descripcion };
struct MensajeError {
    long numero;
    Texto forma;
    int16_t catalogo;
    const char* texto;
};
constexpr MensajeError kMensajesError[] = {
    {75, Texto::Propio, 0, "El archivo esta dañado, no se puede realizar la operación."},
    {57, Texto::Propio, 0,
     "Asegúrese de que la unidad de disco esté funcionando adecuadamente y vuelva a intentar la operación"},
    {61, Texto::Catalogo, 38, nullptr},
    {3044, Texto::Catalogo, 39, nullptr},
    {71, Texto::Catalogo, 40, nullptr},
    {68, Texto::Catalogo, 40, nullptr},
    {70, Texto::Catalogo, 41, nullptr},
    {76, Texto::Destino, 0, nullptr},
    {3078, Texto::Catalogo, 43, nullptr},
    {3343, Texto::Origen, 0, nullptr},
    {3024, Texto::Descripcion, 0, nullptr},
};
constexpr int16_t kMensajeGeneral = 44;

constexpr const char* kRutaNoExiste =
    "Posiblemente la ruta del Dictamen Fiscal que usted esta intentando regenerar no exista su ruta, si se presenta "
    "algún error se le aconseja generar la siguiente ruta :";

void mensaje_catalogo(int16_t numero) {
    std::string complemento;
    common::fnObtenMensaje(numero, complemento, false);
}

std::string no_se_puede(const std::string& origen) {
    return "No se puede restaurar el dictamen " + text::trim(origen) +
           ", verifique que el disco no este protegido, o que la información sea la adecuada.";
}

std::string formato_id(int id) { return text::format(Variant(static_cast<int32_t>(id)), "0000"); }

bool crea_ruta(const std::string& ruta) { return text::val(common::pfCreaRuta(ruta).to_string()) == 0; }

// Ends the run in the progress window and sets the default pointer at every exit.
struct FinDeCorrida {
    bool activo = false;
    ~FinDeCorrida() {
        set_mouse_pointer(MousePointer::Default);
        if (activo) common::HabilitaClick();
    }
};

void trampa(const VbError& e, const std::string& origen, const std::string& destino) {
    set_mouse_pointer(MousePointer::Default);
    // The log holds every trapped error, as the general message promises.
    common::log_error("ModRestaura:pfRestauraDictamen", e);
    for (const auto& m : kMensajesError) {
        if (m.numero != e.number()) continue;
        switch (m.forma) {
            case Texto::Catalogo: mensaje_catalogo(m.catalogo); break;
            case Texto::Propio: MsgBox(m.texto, vbCritical, common::gsTitulo); break;
            case Texto::Destino:
                MsgBox(
                    "No se puede restaurar el dictamen " + destino +
                        ", tiene que crear la ruta de directorios en donde se esta intentando restaurar el dictamen, "
                        "corrija el problema y vuelva a intentar la operación",
                    vbCritical, common::gsTitulo);
                break;
            case Texto::Origen: MsgBox(no_se_puede(origen), vbCritical, common::gsTitulo); break;
            case Texto::Descripcion: MsgBox(e.description(), vbCritical, common::gsTitulo); break;
        }
        return;
    }
    // The general message follows the error's own text, which says what went wrong.
    std::string complemento = e.description().empty() ? std::string() : e.description() + "\r\r";
    common::fnObtenMensaje(kMensajeGeneral, complemento, false);
}

// Unpacks a legacy set inside the set's private folder: returns its database, imported and
// taken only with a report's tables, and adds its free texts to `textos` as (member, installed
// path). "" (after telling the user) when the set cannot be unpacked or holds no report
// database, or whose database does not state the year `ejercicio` or is not of report type
// `tipo`; a set without "dictm.mdb" throws VbError 53.
std::string desempaca_juego_antiguo(const fs::path& juego, const RestoreSet& nuevo, const std::string& carpeta, int id,
                                    const std::string& ejercicio, int tipo,
                                    std::vector<std::pair<std::string, std::string>>& textos) {
    const fs::path t = fs::path(nuevo.private_folder()) / "juego";
    fs::create_directories(t);
    try {
        zip::extract_all(juego, t, {}, common::limits_of_legacy_set(), common::progress_window_turns());
    } catch (const zip::ArchiveRefused& e) {
        // The set itself is at fault: the member and what is wrong with it are named.
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El proceso de restaurar no se realizó correctamente:\nel archivo " + juego.string() +
                   " no se pudo desempacar, " + common::motivo_de_rechazo(e, common::ClaseArchivo::Respaldo),
               vbCritical, common::gsTitulo);
        return "";
    } catch (const VbError&) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El proceso de restaurar no se realizó correctamente o\nel archivo " + juego.string() +
                   " no se pudo desempacar\no el Disco esta Dañado",
               vbCritical, common::gsTitulo);
        return "";
    }
    // An old set's database is a Jet file: imported, and taken only with a report's tables.
    const std::string dir = t.string() + "/";
    const std::string base = common::base_propia(dir + std::string(common::kBaseJuegoAntiguo), common::kTablasDictamen);
    if (base.empty()) return "";
    // The set's database takes the place of the one picked: it answers to the same checks.
    const std::string como(common::kBaseJuegoAntiguo);
    std::string motivo = revisa_tablas_del_dictamen(base, como);
    if (motivo.empty()) motivo = revisa_anio_base(base, ejercicio, como);
    if (motivo.empty()) motivo = revisa_tipo_base(base, tipo, ejercicio, como);
    if (!motivo.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No se puede restaurar el dictamen con el respaldo anterior " + juego.string() + ". " + motivo,
               vbCritical, common::gsTitulo);
        return "";
    }
    escribe_respuesta("0");
    for (const std::string_view sufijo : common::kTextosJuegoAntiguo)
        if (const std::string miembro = dir + common::free_text_name("", sufijo); file_exists(miembro))
            textos.emplace_back(miembro, common::path_in(carpeta, common::free_text_name(formato_id(id), sufijo)));
    return base;
}

// The free texts to install, as (file found, installed path): for the preview each from
// Deplano/ under any number (the package just loaded there), and (the opinion and the
// additional information) beside the source database under the source's number; installed
// under the report's number in the one spelling. A restore from a report database never takes
// what lies in Deplano/: whatever an earlier run left there belongs to another report.
std::vector<std::pair<std::string, std::string>> textos_hallados(const std::string& deplano, const std::string& origen,
                                                                 int id_origen, const std::string& carpeta, int id,
                                                                 bool vista) {
    const std::string carpeta_origen = fs::path(common::resolve_path(origen)).parent_path().string() + "/";
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string_view sufijo : common::kTextosRestaurados) {
        std::string hallado;
        if (const std::string n = vista ? common::fnExisteArchivo(deplano + common::free_text_name("????", sufijo)) : "";
            !n.empty())
            hallado = deplano + n;
        if (hallado.empty() && junto_al_origen(sufijo)) {
            const std::string n =
                common::fnExisteArchivo(carpeta_origen + common::free_text_name(formato_id(id_origen) + "*", sufijo));
            if (!n.empty()) hallado = carpeta_origen + n;
        }
        if (!hallado.empty())
            out.emplace_back(hallado, common::path_in(carpeta, common::free_text_name(formato_id(id), sufijo)));
    }
    return out;
}

// The texts of the previous preview (and of the source's number) that an installation clears.
std::vector<std::string> textos_anteriores(const std::string& vista_previa, int id_origen) {
    std::vector<std::string> out;
    for (const std::string_view s : common::kTextosRestaurados)
        out.push_back(common::path_in(vista_previa, common::free_text_name(std::to_string(id_origen), s)));
    return out;
}

// The report type of a report database not yet registered: its EMPRESA row's DIC_TIPO (0 when
// missing).
int16_t tipo_de_base(const std::string& ruta) {
    common::BaseAbierta base(ruta);
    auto rs = base->open_recordset("select DIC_TIPO from empresa");
    const int16_t tipo = rs.eof() || rs.field(0).is_null() || rs.field(0).is_empty() ? 0 : text::cint(rs.field(0));
    base.close();
    return tipo;
}

// True (after pfExisteFormato has told the user) when the year of gsEjercicio has no template
// for `tipo`: the workbook could not be built.
bool sin_plantilla(int16_t tipo) {
    return text::val(common::pfExisteFormato(tipo, format_vb_number(text::val(common::gsEjercicio))).to_string()) == 1;
}

// A short name read from a database names the workbook file: a plain name only.
bool nombre_valido(const std::string& nombre) {
    const std::string n = text::trim(nombre);
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos;
}

// Builds the report's workbook before its set commits (RestoreSet::build_workbook) from the
// staged database `preparado` and the free texts `textos`. The engine reads the register row and
// the people from a private copy of the year's master database holding them as they will stand
// once the set commits: the master records of `registro` (the database whose register row and
// people the report gets; `preparado` itself or the database picked) under number `id` and the
// folder `carpeta`. The master database itself is written only with the set. Returns the
// engine's result (0 when built; it has told the user otherwise).
int16_t construye_en_el_juego(RestoreSet& nuevo, const std::string& preparado, const std::string& registro,
                              const std::vector<std::pair<std::string, std::string>>& textos, int16_t id, int16_t modo,
                              const std::string& libro, int16_t tipo, const std::string& carpeta) {
    const std::string sid = modo == 1 ? std::to_string(IdVista) : formato_id(id);
    return nuevo.build_workbook(
        preparado, textos, sid,
        [&](const std::string&) {
            const std::string maestra = common::fnNombreMaster(common::gsEjercicio, "1");
            const fs::path carpeta_copia = fs::path(nuevo.private_folder()) / "maestra";
            fs::create_directories(carpeta_copia);
            const std::string copia = (carpeta_copia / fs::path(maestra).filename()).string();
            {
                // Through the engine: another program's write to the master is never half in it.
                common::BaseAbierta original(resolved_path(maestra));
                original->copy_to(copia);
            }
            common::BaseAbierta b(copia);
            db::Database::Transaction t(*b);
            register_master_records(*b, registro, id, carpeta, modo);
            t.commit();
            b.close();
            return copia;
        },
        libro, tipo, modo == 1 ? 1 : 0);
}

// How a refusal of the run begins: the report restored, or the preview installed.
std::string no_se_instala(int16_t modo, const std::string& origen) {
    return modo == 1 ? std::string("No se puede instalar la vista previa del dictamen: ")
                     : "No se puede restaurar el dictamen " + text::trim(origen) + ": ";
}

// A disk that could not take a file of the restore (full, read-only) is named for what it is,
// never as a damaged file; the restore is staged, so nothing was replaced. False, with nothing
// shown, when the disk is not the cause.
bool disco_que_falla(const std::exception& e, int16_t modo, const std::string& origen) {
    const std::string disco = common::falla_de_disco(e);
    if (disco.empty()) return false;
    common::log_error("ModRestaura:pfRestauraDictamen", e);
    set_mouse_pointer(MousePointer::Default);
    MsgBox(no_se_instala(modo, origen) + disco + ". Sus archivos no se modificaron.", vbCritical, common::gsTitulo);
    return true;
}

}  // namespace

fs::path legacy_set_path() {
    const char* home = std::getenv("HOME");
    return common::resolve_path(fs::path(home && *home ? home : "/") / "respaldo.cid");
}

int16_t pfRestauraDictamen(int16_t& modo, std::string& ruta) {
    std::string origen, destino;
    FinDeCorrida fin;
    try {
        report_services().hide_submission_window();
        const std::string vista_previa = common::program_folder(common::kCarpetaVistaPrevia);
        const std::string deplano = common::program_folder(common::kCarpetaDeplano);
        if (!crea_ruta(vista_previa)) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("Posiblemente la ruta del Dictamen Fiscal que usted esta intentando regenerar no exista.",
                   vbInformation, common::gsTitulo);
        }
        if (modo == 1) {
            origen = deplano + common::fnExisteArchivo(deplano + std::string(common::kPatronPaquete));
        } else if (modo == 2) {
            origen = ruta;
        } else {
            if (!interaction().files) throw VbError(32755, "Cancel was selected.");
            origen = interaction().files->open_file({"Especifique el archivo a restaurar", "Compactar |*.MDB", 1,
                                                     common::year_folder(common::gsEjercicio), ""});
            if (origen.empty()) return 0;
        }
        // The report, its people and the preview's folder are the program folder's: one
        // program's step at a time (the preview's install shares its package's turn).
        const files::Turn turno = modo == 1 ? common::toma_turno("instala la vista previa de un paquete",
                                                                 "instalar la vista previa del paquete")
                                            : common::toma_turno("restaura el dictamen de la base de datos " + origen,
                                                                 "restaurar el dictamen de " + origen);
        if (!turno) return 0;
        report_services().show_progress();
        fin.activo = true;
        common::pfEscribeLog("Se está generando el dictamen, por favor espere...", false);
        // The report goes in the preview folder or its year's folder: one the register cannot
        // hold is refused before anything is copied. The preview's is known now; a year's
        // folder once the source's year is read.
        auto fuera_del_registro = [&](const std::string& carpeta) {
            const std::string larga = common::carpeta_fuera_del_registro(carpeta);
            if (larga.empty()) return false;
            set_mouse_pointer(MousePointer::Default);
            MsgBox(no_se_instala(modo, origen) + larga + " Sus archivos no se modificaron.", vbCritical,
                   common::gsTitulo);
            return true;
        };
        if (modo == 1 && fuera_del_registro(vista_previa)) return 0;
        if (!file_exists(origen) || text::len(origen) < 4) {
            set_mouse_pointer(MousePointer::Default);
            mensaje_catalogo(45);
            return 0;
        }
        set_mouse_pointer(MousePointer::Hourglass);
        const std::string mayus = text::ucase(origen);
        for (const char* prohibido : {"MASTER", "MAESTRA", "CATALO"}) {
            if (mayus.find(prohibido) != std::string::npos) {
                set_mouse_pointer(MousePointer::Default);
                mensaje_catalogo(47);
                return 0;
            }
        }

        // A report database of the old platform is imported first; the restore goes on with it.
        if (modo != 1) {
            origen = common::base_propia(origen, common::kTablasDictamen);
            if (origen.empty()) return 0;
        }

        // The report number and the source's own number.
        int16_t id = IdVista, id_origen = IdVista, registrado = 0;
        std::string nombre;
        if (modo != 1) {
            int16_t leido = 0;
            const std::string emp_ruta = fnLeeEmpresaBase(origen, leido, registrado, nombre);
            if (text::trim(emp_ruta).empty() || !nombre_valido(nombre)) {
                // A database that does not state its year is told so.
                const std::string motivo = revisa_anio_base(origen, "", fs::path(origen).filename().string());
                set_mouse_pointer(MousePointer::Default);
                MsgBox(no_se_puede(origen) + (motivo.empty() ? "" : " " + motivo), vbCritical, common::gsTitulo);
                return 0;
            }
            id_origen = leido;
            if (registrado) {
                id = leido;
            } else {
                const int siguiente = common::fnSigIdEmpresa(common::fnNombreMaster(common::gsEjercicio, "1")) + 1;
                if (siguiente >= IdVista) throw VbError(6, "El registro de dictámenes del ejercicio está lleno");
                id = static_cast<int16_t>(siguiente);
            }
        }
        const std::string carpeta = modo == 1 ? vista_previa : common::year_folder(common::gsEjercicio);
        if (modo != 1 && fuera_del_registro(carpeta)) return 0;
        destino = common::path_in(carpeta, common::report_db_name(id));
        if (!crea_ruta(destino)) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox(
                "Posiblemente la ruta del Dictamen Fiscal que usted esta intentando regenerar no exista, si se "
                "presenta algún error se le aconseja generar la siguiente ruta :" +
                    destino,
                vbInformation, common::gsTitulo);
            return 0;
        }

        // The copy; a source that already is the destination stays as it is.
        set_mouse_pointer(MousePointer::Hourglass);
        std::error_code ec;
        const bool mismo =
            file_exists(destino) && fs::equivalent(common::resolve_path(origen), common::resolve_path(destino), ec);
        bool copia = !mismo && !file_exists(destino);
        if (!mismo && !copia) {
            int16_t respuesta = vbYes;
            if (modo != 1) {
                if (registrado) {
                    std::string complemento;
                    respuesta = common::fnObtenMensaje(48, complemento, false);
                } else {
                    respuesta = MsgBox(
                        "Ya existe información con el número de Identificador asignado, los datos "
                        "se perderán. Desea continuar?",
                        vbYesNo + vbQuestion, common::gsTitulo);
                }
            }
            set_mouse_pointer(MousePointer::Hourglass);
            if (respuesta == vbNo || respuesta == vbCancel) {
                common::pfEscribeLog("Acción cancelada por el usuario...", false);
                return 0;
            }
            copia = respuesta == vbYes;
        }

        const fs::path juego = legacy_set_path();
        const bool hay_juego = modo != 1 && file_exists(juego.string());
        // The workbook keeps the spelling it has on disk: a restore never changes a name's case.
        const std::string libro =
            resolved_path(carpeta + (modo == 1 ? std::string(common::kLibroVistaPrevia) : text::trim(nombre) + ".xls"));
        // What a program killed with this workbook open left unsaved in the people every report
        // of the year shares goes back first, as a deletion does: once the workbook is written
        // anew nothing tells whether its journal was saved.
        data::person_journal::put_back_left(common::resolve_path(common::gsRutaInstalacion), libro);
        // The database, the free texts and the workbook go in as one set, with the master
        // records last: a run stopped at any moment leaves the old report or the new one,
        // workbook included (restore_set.h). A destination kept as it is goes through the set
        // as a copy of itself. The copy must open as a report database first.
        RestoreSet nuevo(carpeta);
        const std::string revisado = nuevo.keep(copia ? origen : destino);
        // It must state its year, and its annex tables be of the type its register row states.
        const std::string elegido = fs::path(origen).filename().string();
        auto rechaza = [&](const std::string& motivo) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox(no_se_puede(origen) + " " + motivo, vbCritical, common::gsTitulo);
            return int16_t{0};
        };
        std::string motivo = revisa_base(revisado, {"EMPRESA"}, elegido);
        // Its whole structure before anything moves: the rows it gives the master database go
        // there, and its moved tables are dropped, only with the set.
        if (motivo.empty()) motivo = revisa_tablas_del_dictamen(revisado, elegido);
        if (motivo.empty()) motivo = revisa_anio_base(revisado, "", elegido);
        if (!motivo.empty()) return rechaza(motivo);
        common::gsEjercicio = common::fnNormalizaFecha(1, fnLeeCuaDict(revisado), 1);
        const int16_t tipo_copia = tipo_de_base(revisado);
        if (motivo = revisa_tipo_base(revisado, tipo_copia, common::gsEjercicio, elegido); !motivo.empty())
            return rechaza(motivo);
        // Without a template the workbook could not be built: nothing is replaced.
        if (sin_plantilla(tipo_copia)) return 0;
        if (modo == 1)
            for (const std::string& t : textos_anteriores(vista_previa, id_origen)) nuevo.remove(t);
        escribe_respuesta("1");

        // A legacy set, when the user takes it, gives the database and the free texts; the
        // register row and the people still come from the database restored.
        const bool usa_juego =
            hay_juego && MsgBox("Se encontró el respaldo anterior " + juego.string() +
                                    ". ¿Desea que el dictamen se restaure con la información de ese respaldo?",
                                vbYesNo + vbQuestion, common::gsTitulo) == vbYes;
        set_mouse_pointer(MousePointer::Hourglass);
        std::vector<std::pair<std::string, std::string>> textos;
        std::string datos = revisado;
        if (usa_juego) {
            datos = desempaca_juego_antiguo(juego, nuevo, carpeta, id, common::gsEjercicio, tipo_copia, textos);
            if (datos.empty()) return 0;
        } else {
            textos = textos_hallados(deplano, origen, id_origen, carpeta, id, modo == 1);
        }
        const std::string instalado = nuevo.replace(datos, destino);
        for (const auto& [hallado, puesto] : textos) nuevo.copy(hallado, puesto);
        // The workbook goes in with the set; when it cannot be built nothing is replaced.
        if (const int16_t construido = construye_en_el_juego(nuevo, instalado, usa_juego ? revisado : instalado, textos,
                                                             id, modo, libro, tipo_copia, carpeta);
            construido != 0) {
            set_mouse_pointer(MousePointer::Default);
            if (construido == RestoreSet::kCalculoExcesivo)
                MsgBox(no_se_puede(origen) + " " + calculo_excesivo(fs::path(libro).filename().string()), vbCritical,
                       common::gsTitulo);
            else if (modo != 1)
                MsgBox("No fue posible abrir el archivo : " + libro + ", intentelo nuevamente.", vbInformation,
                       common::gsTitulo);
            return 0;
        }
        nuevo.master_records(common::gsEjercicio, usa_juego ? revisado : destino, id, carpeta, modo);
        // A report's number is settled as it is registered: another program may have taken this
        // one meanwhile.
        if (modo != 1) nuevo.numbered(nombre, id);
        set_mouse_pointer(MousePointer::Hourglass);
        nuevo.commit();
        // The people the master database already held with other values kept its own.
        std::string conservadas = aviso_de_personas_conservadas(nuevo.conservadas());

        set_mouse_pointer(MousePointer::Hourglass);
        if (modo == 1) BorraArchivo(common::path_in(vista_previa, common::legacy_preview_db_name(common::gsEjercicio)));
        if (modo != 1)
            for (const std::string& t : textos_anteriores(vista_previa, id_origen)) BorraArchivo(t);

        // The workbook installed with the set opens for the user where it now stands.
        set_mouse_pointer(MousePointer::Default);
        report_services().open_for_user(libro);
        if (modo != 1) common::fnObtenMensaje(49, conservadas, false);
        return -1;
    } catch (const xl::LockRefused& e) {
        // The report's workbook is open in another program: nothing was replaced.
        common::log_error("ModRestaura:pfRestauraDictamen", e);
        set_mouse_pointer(MousePointer::Default);
        MsgBox(common::negativa_de_libro(e.site()), vbInformation, common::gsTitulo);
        return 0;
    } catch (const common::MaestraOcupada& e) {
        // Another program kept the register busy: nothing was replaced.
        common::log_error("ModRestaura:pfRestauraDictamen", e);
        set_mouse_pointer(MousePointer::Default);
        MsgBox(no_se_instala(modo, origen) + e.description() + ". Sus archivos no se modificaron.", vbInformation,
               common::gsTitulo);
        return 0;
    } catch (const VbError& e) {
        if (e.number() != 32755 && !disco_que_falla(e, modo, origen)) trampa(e, origen, destino);
        return 0;
    } catch (const std::exception& e) {
        if (!disco_que_falla(e, modo, origen)) trampa(VbError(0, e.what()), origen, destino);
        return 0;
    }
}

}  // namespace korvel::lifecycle
