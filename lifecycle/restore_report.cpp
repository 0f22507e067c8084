#include "lifecycle/restore_report.h"

#include <cstdlib>
#include <filesystem>

#include "common/base_lock.h"
#include "common/bases_anteriores.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "lifecycle/files.h"
#include "lifecycle/master_records.h"
#include "lifecycle/services.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

// The free texts of an installed report: the suffix of the installed name, the pattern looked
// for in "dePlano/" and, for two of them, the name looked for beside the source database.
struct TextoLibre {
    const char* sufijo;
    const char* patron;
    const char* junto_al_origen;
};
constexpr TextoLibre kTextosLibres[] = {{"N1.txt", "????n1.txt", nullptr}, {"N2.txt", "????n2.txt", nullptr},
                                        {"D1.txt", "????d1.txt", nullptr}, {"D2.TXT", "????D2.TXT", nullptr},
                                        {"D3.TXT", "????D3.TXT", nullptr}, {"OP.TXT", "????OP.TXT", "OP.txt"},
                                        {"IN.TXT", "????IN.TXT", nullptr}, {"IA.TXT", "????IA.TXT", "IA.txt"}};

// The free texts of the previous installation under the source number, cleared first.
constexpr const char* kTextosPrevios[] = {"n1.txt", "n2.txt", "d1.txt", "d2.txt",
                                          "d3.txt", "OP.txt", "IN.txt", "IA.txt"};

// The members of a legacy backup set and the suffix of their installed names.
struct MiembroAntiguo {
    const char* miembro;
    const char* sufijo;
};
constexpr MiembroAntiguo kMiembrosAntiguos[] = {{"n1.txt", "N1"}, {"n2.txt", "N2"}, {"d1.txt", "d1"},
                                                {"d2.txt", "d2"}, {"d3.txt", "d3"}, {"d4.txt", "d4"},
                                                {"OP.txt", "OP"}, {"IN.txt", "IN"}, {"IA.txt", "IA"}};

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
    mensaje_catalogo(kMensajeGeneral);
}

// Unpacks a legacy set and puts its database and free texts in place. False (after telling the
// user) when the set cannot be unpacked; a set without "dictm.mdb" throws VbError 53.
bool restaura_juego_antiguo(const fs::path& juego, const std::string& destino, const std::string& carpeta, int id) {
    const std::string P = common::gsRutaInstalacion;
    files::TempFolder t(common::resolve_path(carpeta), ".respaldo-");
    try {
        zip::extract_all(juego, t.path());
    } catch (const VbError&) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El proceso de restaurar no se realizó correctamente o\rel archivo " + juego.string() +
                   " no se pudo desempacar\ro el Disco esta Dañado",
               vbCritical, common::gsTitulo);
        return false;
    }
    // An old set's database is a Jet file: imported, and taken only with a report's tables.
    const std::string dir = t.path().string() + "/";
    const std::string base = common::base_propia(dir + "dictm.mdb", common::kTablasDictamen);
    if (base.empty()) return false;
    write_text_lines(P + "RESPUEST.TXT", {"0"});
    if (!crea_ruta(destino)) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(std::string(kRutaNoExiste) + destino, vbInformation, common::gsTitulo);
    }
    copy_file_replacing(base, destino);
    set_mouse_pointer(MousePointer::Hourglass);
    for (const auto& m : kMiembrosAntiguos)
        if (file_exists(dir + m.miembro))
            copy_file_replacing(dir + m.miembro, carpeta + formato_id(id) + m.sufijo + ".txt");
    return true;
}

// A short name read from a database names the workbook file: a plain name only.
bool nombre_valido(const std::string& nombre) {
    const std::string n = text::trim(nombre);
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\") == std::string::npos;
}

}  // namespace

fs::path legacy_set_path() {
    const char* home = std::getenv("HOME");
    return common::resolve_path(fs::path(home && *home ? home : "/") / "respaldo.cid");
}

int16_t pfRestauraDictamen(int16_t& modo, std::string& ruta) {
    const std::string P = common::gsRutaInstalacion;
    std::string origen, destino;
    FinDeCorrida fin;
    try {
        report_services().hide_submission_window();
        if (!crea_ruta(P + "BASES/")) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("Posiblemente la ruta del Dictamen Fiscal que usted esta intentando regenerar no exista.",
                   vbInformation, common::gsTitulo);
        }
        if (modo == 1) {
            origen = P + "DePlano/" + common::fnExisteArchivo(P + "DePlano/DcMORV??.Dic");
        } else if (modo == 2) {
            origen = ruta;
        } else {
            if (!interaction().files) throw VbError(32755, "Cancel was selected.");
            origen = interaction().files->open_file({"Especifique el archivo a restaurar", "Compactar |*.MDB", 1,
                                                     P + "bases" + text::right(common::gsEjercicio, 2), ""});
            if (origen.empty()) return 0;
        }
        report_services().show_progress();
        fin.activo = true;
        common::pfEscribeLog("Se está generando el dictamen, por favor espere...", false);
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
                set_mouse_pointer(MousePointer::Default);
                MsgBox(no_se_puede(origen), vbCritical, common::gsTitulo);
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
        const std::string carpeta = modo == 1 ? P + "BASES/" : P + "BASES" + text::right(common::gsEjercicio, 2) + "/";
        destino = carpeta + formato_id(id) + ".mdb";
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
        if (!mismo) {
            if (!file_exists(destino)) {
                copy_file_replacing(origen, destino);
            } else {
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
                if (respuesta == vbYes) copy_file_replacing(origen, destino);
            }
        }

        common::gsEjercicio = common::fnNormalizaFecha(1, fnLeeCuaDict(destino), 1);
        set_mouse_pointer(MousePointer::Hourglass);
        const int16_t tipo = register_master_records(destino, id, carpeta, modo);

        set_mouse_pointer(MousePointer::Hourglass);
        if (modo == 1) BorraArchivo(P + "bases/dcmorv" + text::right(common::gsEjercicio, 2) + ".mdb");
        for (const char* s : kTextosPrevios) BorraArchivo(P + "bases/" + std::to_string(id_origen) + s);
        write_text_lines(P + "RESPUEST.TXT", {"1"});

        if (text::val(common::pfExisteFormato(tipo, format_vb_number(text::val(common::gsEjercicio))).to_string()) == 1)
            return 0;

        const fs::path juego = legacy_set_path();
        const bool usa_juego = modo != 1 && file_exists(juego.string()) &&
                               MsgBox("Se encontró el respaldo anterior " + juego.string() +
                                          ". ¿Desea que el dictamen se restaure con la información de ese respaldo?",
                                      vbYesNo + vbQuestion, common::gsTitulo) == vbYes;
        if (usa_juego) {
            if (!restaura_juego_antiguo(juego, destino, carpeta, id)) return 0;
        } else {
            if (!crea_ruta(P + "bases/")) {
                set_mouse_pointer(MousePointer::Default);
                MsgBox(std::string(kRutaNoExiste) + destino, vbInformation, common::gsTitulo);
            }
            set_mouse_pointer(MousePointer::Hourglass);
            const std::string carpeta_origen = fs::path(common::resolve_path(origen)).parent_path().string() + "/";
            for (const auto& t : kTextosLibres) {
                std::string hallado;
                if (const std::string n = common::fnExisteArchivo(P + "dePlano/" + t.patron); !n.empty())
                    hallado = resolved_path(P + "dePlano/") + "/" + n;
                if (hallado.empty() && t.junto_al_origen) {
                    const std::string n =
                        common::fnExisteArchivo(carpeta_origen + formato_id(id_origen) + "*" + t.junto_al_origen);
                    if (!n.empty()) hallado = carpeta_origen + n;
                }
                if (!hallado.empty()) copy_file_replacing(hallado, carpeta + formato_id(id) + t.sufijo);
            }
        }

        const std::string master = common::fnNombreMaster(common::gsEjercicio, "1");
        if (modo == 1) {
            set_mouse_pointer(MousePointer::Default);
            common::pfEscribeLog("Se está generando el archivo de excel, por favor espere...", false);
            const int16_t r =
                report_services().pfLlenaAnexoA(master, P + "BASES/", "32767", "VISUALIZADO.XLS", tipo, 1);
            return r == 0 ? -1 : 0;
        }
        common::pfEscribeLog("Se está generando el archivo de excel, por favor espere...", false);
        const std::string libro = carpeta + text::trim(nombre) + ".xls";
        BorraArchivo(libro);
        const int16_t r =
            report_services().pfLlenaAnexoA(master, carpeta, formato_id(id), text::trim(nombre) + ".xls", tipo, 0);
        set_mouse_pointer(MousePointer::Default);
        if (r == 0) {
            mensaje_catalogo(49);
            return -1;
        }
        MsgBox("No fue posible abrir el archivo : " + libro + ", intentelo nuevamente.", vbInformation,
               common::gsTitulo);
        return 0;
    } catch (const VbError& e) {
        if (e.number() != 32755) trampa(e, origen, destino);
        return 0;
    } catch (const std::exception& e) {
        trampa(VbError(0, e.what()), origen, destino);
        return 0;
    }
}

}  // namespace korvel::lifecycle
