#include "ui/inicio.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <regex>
#include <system_error>

#include "cleanup/component_cleanup.h"
#include "common/base_lock.h"
#include "common/bases_anteriores.h"
#include "common/excel_checks.h"
#include "common/fallas_de_disco.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "data/person_journal.h"
#include "data/primer_inicio.h"
#include "lifecycle/temporaries.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::ui {
namespace fs = std::filesystem;

namespace {

// Work folders of the program folder, made at every start.
constexpr std::array<std::string_view, 10> kCarpetasSistema{
    common::kCarpetaTmpImp,    common::kCarpetaTmpWeb,       common::kCarpetaAplano, common::kCarpetaDeplano,
    common::kCarpetaPlano,     common::kCarpetaRemitente,    common::kCarpetaCertificados,
    common::kCarpetaLlaves,    common::kCarpetaEntrada,      common::kCarpetaSalida};

// Databases of an older installation that may be taken over, in the order they are copied.
const std::array<std::string, 9> kBasesAnteriores{
    common::master_name("00"),    common::master_name("01"),    common::master_name("02"),
    common::catalogue_name("00"), common::catalogue_name("01"), common::catalogue_name("02"),
    common::mapping_name("00"),   common::mapping_name("01"),   common::mapping_name("02")};

// The tables a database of an older installation must hold to be taken over: a master those of
// the register, the others those of the program's own copy of the same name.
std::vector<std::string> tablas_anteriores(const std::string& nombre, const fs::path& propia) {
    if (text::same_name(nombre.substr(0, 6), "Master")) return {"EMPRESA", "PERSONA"};
    if (!fs::is_regular_file(propia)) return {};
    try {
        common::BaseAbierta base(propia.string(), {.read_only = true});
        return base->table_names();
    } catch (const VbError&) {
        return {};
    }
}

void escribe_err_delete(const std::string& descripcion) {
    try {
        common::append_log_line(common::program_path(common::kArchivoErroresBorrado),
                                text::utf8_to_cp1252(descripcion) + "\r\n");
    } catch (...) {
    }
}

}  // namespace

ServiciosInicio ServiciosInicio::del_programa(fs::path programa) {
    ServiciosInicio s;
    s.programa = std::move(programa);
    const char* home = std::getenv("HOME");
    s.instalacion_anterior = fs::path(home && *home ? home : "/") / common::kCarpetaInstalacionAnterior;
    s.region_set = [] { return common::RegionSet(); };
    s.cierra_excel_ocultos = [] { common::pfCierraExcelOcultos(); };
    return s;
}

std::string normaliza_ejercicio(const std::string& ejercicio) {
    const double v = text::val(ejercicio);
    if (v >= 0 && v < 10) return std::to_string(2000 + static_cast<long>(v));
    if (v > 10 && v < 100) return std::to_string(1900 + static_cast<long>(v));
    return ejercicio;
}

std::string mensaje_region() {
    return std::string("La  configuración  regional  de  su  equipo  NO  es  válida.\r\n") +
           "El  separador  Decimal  debe  ser  el      \".\"\r\n" +
           "El  separador  de  Miles  debe  ser  la    \",\"    y  el\r\n" +
           "Formato  de  Fecha  debe  de  ser        \"dd/mm/aaaa\".\r\n" +
           "Para continuar necesita cambiar la configuración en el\r\n" + "Panel de control de Windows.";
}

void limpia_directorios(const fs::path& lista, const fs::path& carpeta_programa) {
    std::ifstream in(lista, std::ios::binary);
    if (!in) throw vb_error(53);
    std::vector<std::string> pendientes;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(carpeta_programa, ec);
    // The restore unpacks into the program folder under "TMP", the seconds since midnight and
    // "-" with six characters.
    static const std::regex kTemporal("TMP[0-9]+([.,][0-9]+)?(-[A-Za-z0-9]{6})?", std::regex::icase);
    std::string linea;
    while (std::getline(in, linea)) {
        if (!linea.empty() && linea.back() == '\r') linea.pop_back();
        const std::string texto = text::cp1252_to_utf8(linea);
        std::string ruta = text::trim(texto);
        if (ruta.empty()) continue;
        while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
        const fs::path p(ruta);
        // Only a restore's own temporary folder is ever removed: a folder directly in the
        // program folder, named TMP<seconds>, and not a link to somewhere else.
        if (!p.is_absolute() || p.parent_path().lexically_normal() != base.lexically_normal() ||
            !std::regex_match(p.filename().string(), kTemporal)) {
            common::log_error("frmPrincipal:Load", 70L, "Carpeta fuera del área de restauración: " + ruta);
            continue;
        }
        const auto estado = fs::symlink_status(p, ec);
        if (ec || !fs::exists(estado)) continue;
        if (fs::is_symlink(estado) || !fs::is_directory(estado)) {
            common::log_error("frmPrincipal:Load", 70L, "Carpeta fuera del área de restauración: " + ruta);
            continue;
        }
        // A folder a live program still holds is its own: it stays listed for a later start.
        if (files::is_held(p)) {
            pendientes.push_back(linea);
            continue;
        }
        fs::remove_all(p, ec);
        if (ec) {
            common::log_error("frmPrincipal:Load", static_cast<long>(ec.value()), ec.message() + ": " + ruta);
            pendientes.push_back(linea);
        }
    }
    in.close();
    if (pendientes.empty()) {
        fs::remove(lista, ec);
        if (ec) throw vb_error(75);
        return;
    }
    const fs::path tmp = lista.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        for (const auto& l : pendientes) out << l << "\r\n";
        out.flush();
        if (!out) throw vb_error(75);
    }
    fs::rename(tmp, lista, ec);
    if (ec) throw vb_error(75);
}

Inicio::Inicio(VentanaColocable& ventana, ServiciosInicio servicios) : ventana_(ventana), s_(std::move(servicios)) {}

void Inicio::Form_Initialize() { korvel::common::ComandoActual.clear(); }

ResultadoInicio Inicio::Form_Load() {
    try {
        // The clean-up program's copy in the program folder goes at every start; whether it
        // was there is not examined.
        cleanup::BorraPardel(common::gsRutaInstalacion);
        common::gsRutaInstalacion = common::fnRutaAplicacion();
        // The data set shipped beside the program fills what the program folder lacks; without
        // it the program cannot work at all.
        if (!s_.programa.empty()) {
            try {
                data::prepare_program_folder(s_.programa, common::gsRutaInstalacion);
            } catch (const VbError& e) {
                MsgBox("No se pudo preparar la carpeta del programa " + common::gsRutaInstalacion + ":\n" +
                           e.description(),
                       vbCritical, kTituloLargo);
                return ResultadoInicio::Terminar;
            }
        }
        // A program folder that cannot be written is told once, here: the databases, the log and
        // the work folders would each fail for the same cause, and the start would go on in silence.
        std::string sin_escritura;
        if (::access(common::gsRutaInstalacion.c_str(), W_OK) != 0)
            sin_escritura = common::falla_de_disco(errno, common::gsRutaInstalacion);
        if (!sin_escritura.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("KORVEL no podrá guardar su trabajo en la carpeta del programa: " + sin_escritura + ".", vbCritical,
                   kTituloLargo);
        }
        if (!VienePrincipal()) return ResultadoInicio::Terminar;
        if (sin_escritura.empty() && s_.valida_bases && !s_.valida_bases()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("Necesita estar instalado correctamente el KORVEL para poder trabajar adecuadamente", vbCritical,
                   kTituloLargo);
        }
        common::AgregaCamposEmpresa();
        for (const std::string_view carpeta : kCarpetasSistema) Construye(common::program_folder(carpeta));
        if (s_.cierra_excel_ocultos) s_.cierra_excel_ocultos();
        limpia_carpetas();
        lifecycle::limpia_temporales(common::gsRutaInstalacion);
        // A journals' folder that leads out of the program folder was left alone: the user
        // learns which and why.
        const std::string diarios =
            data::person_journal::folder_refusal(common::resolve_path(common::gsRutaInstalacion));
        if (!diarios.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox(diarios, vbExclamation, common::gsTitulo);
        }
    } catch (const VbError& e) {
        escribe_err_delete(e.description());
        // A disk that refused a file is told, once, rather than left in a file it may not take.
        if (const std::string motivo = common::falla_de_disco(e);
            !motivo.empty() && ::access(common::gsRutaInstalacion.c_str(), W_OK) == 0) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El inicio de KORVEL no se completó: " + motivo + ".", vbCritical, kTituloLargo);
        }
    } catch (const std::exception& e) {
        escribe_err_delete(e.what());
    }
    return ResultadoInicio::Mostrar;
}

bool Inicio::VienePrincipal() {
    if (!s_.region_set || s_.region_set() != 1) {
        MsgBox(mensaje_region(), vbCritical, common::gsTitulo);
        return false;
    }
    const bool configuracion_guardada = Configura(ventana_);
    common::gsEjercicio = normaliza_ejercicio(common::gsEjercicio);
    common::gsTitulo = kTituloSistema;
    const long hasta = static_cast<long>(text::val(common::gsEjercicio));
    for (long y = 1997; y <= hasta; ++y)
        Construye(common::year_folder(std::to_string(y)));
    AgregaCurp(common::gsEjercicio);
    copia_instalacion_anterior();
    // Once the settings could not be written, a second try would only wait and fail again.
    if (configuracion_guardada) fConfig_Inter();
    const std::string bases = common::program_folder(common::kCarpetaVistaPrevia);
    if (Construye(bases) == 1) {
        // The folder could not be made: the disk's own cause (a folder or disk that cannot be
        // written, a full disk) is told rather than a guess that the report's folder is missing.
        std::error_code ec;
        fs::create_directories(common::resolve_path(bases), ec);
        const std::string causa = ec ? common::falla_de_disco(ec.value(), bases) : std::string();
        set_mouse_pointer(MousePointer::Default);
        MsgBox(causa.empty() ? "Posiblemente la ruta del Dictamen Fiscal que usted esta intentando regenerar no exista "
                               "su ruta, si se presenta algún error se le aconseja generar la siguiente ruta :" +
                                   bases
                             : "No se pudo crear la carpeta " + bases + " de la vista previa de los dictámenes: " +
                                   causa + ".",
               vbInformation, common::gsTitulo);
    }
    return true;
}

void Inicio::copia_instalacion_anterior() {
    if (s_.instalacion_anterior.empty()) return;
    const std::string anterior = s_.instalacion_anterior.string() + "/";
    if (common::fnExisteArchivo(anterior + "*.*").empty()) return;
    if (!common::fnExisteArchivo(common::program_path(common::master_name("01"))).empty() ||
        !common::fnExisteArchivo(common::program_path(common::master_name("02"))).empty())
        return;
    if (MsgBox("Desea copiar las bases con información de ejercicios anteriores?", vbYesNo + vbQuestion,
               common::gsTitulo) != vbYes)
        return;
    for (const char* ext : {"", ".ldb"}) {
        for (const std::string& base : kBasesAnteriores) {
            const std::string nombre = *ext ? fs::path(base).replace_extension(ext).string() : base;
            fs::path origen = common::path_in(anterior, nombre);
            if (!fs::is_regular_file(origen)) continue;
            const fs::path destino = common::program_path(nombre);
            // A database of the old platform is imported first and taken only with its tables.
            if (!*ext) {
                origen = common::base_propia(origen.string(), tablas_anteriores(nombre, destino));
                if (origen.empty()) continue;
            }
            const fs::path tmp = destino.string() + ".copia";
            fs::copy_file(origen, tmp, fs::copy_options::overwrite_existing);
            fs::rename(tmp, destino);
        }
    }
}

void Inicio::limpia_carpetas() {
    // The file test finds the list whatever the case of its name; its path is resolved only
    // when it is there.
    if (common::fnExisteArchivo(common::gsRutaInstalacion + std::string(common::kArchivoDirectorios)).empty()) return;
    limpia_directorios(common::program_path(common::kArchivoDirectorios), common::gsRutaInstalacion);
}

}  // namespace korvel::ui
