#include "cleanup/component_cleanup.h"

#include <sys/utsname.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "platform/components/components.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel::cleanup {

namespace fs = std::filesystem;

namespace {

// The systems on which the clean-up knows where component libraries live, by name and range
// of major version. Every such system keeps them in the component folder.
struct SistemaConocido {
    std::string_view plataforma;
    int mayor_desde;
    int mayor_hasta;
};
constexpr SistemaConocido kSistemasConocidos[] = {
    {"Linux", 1, INT_MAX},
};

// The libraries to remove, as one text of names separated by blanks.
constexpr std::string_view kLibrerias = "libTessar.so";


std::string con_diagonal(std::string carpeta) {
    if (!carpeta.empty() && carpeta.back() != '/') carpeta += '/';
    return carpeta;
}

// Reads a decimal number at `pos`, moving past it; 0 when there is none.
int lee_numero(const std::string& s, std::size_t& pos) {
    long n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (n < INT_MAX / 10) n = n * 10 + (s[pos] - '0');
        ++pos;
    }
    return static_cast<int>(n > INT_MAX ? INT_MAX : n);
}

}  // namespace

VersionSistema fnLeeVersion(const std::string& plataforma, const std::string& release) {
    VersionSistema v;
    v.plataforma = plataforma;
    std::size_t pos = 0;
    v.mayor = lee_numero(release, pos);
    if (pos < release.size() && release[pos] == '.') {
        ++pos;
        v.menor = lee_numero(release, pos);
    }
    return v;
}

VersionSistema fnVersionSistema() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return fnLeeVersion(u.sysname, u.release);
}

std::string fnCarpetaSistema(const VersionSistema& version, const fs::path& carpeta_componentes) {
    for (const auto& s : kSistemasConocidos)
        if (version.plataforma == s.plataforma && version.mayor >= s.mayor_desde && version.mayor <= s.mayor_hasta)
            return con_diagonal(carpeta_componentes.string());
    return "";
}

std::vector<std::string> fnListaDlls() {
    std::vector<std::string> lista;
    std::size_t pos = 0;
    while (pos < kLibrerias.size()) {
        const std::size_t fin = std::min(kLibrerias.find(' ', pos), kLibrerias.size());
        if (fin > pos) lista.emplace_back(kLibrerias.substr(pos, fin - pos));
        pos = fin + 1;
    }
    return lista;
}

void pfAnotaError(const fs::path& carpeta_programa, const std::string& descripcion) {
    try {
        common::append_log_line(carpeta_programa / common::kArchivoErroresBorrado, text::utf8_to_cp1252(descripcion) + "\r\n");
    } catch (const std::exception&) {
        // The log is the only place errors go; when it cannot be written they are lost.
    }
}

bool pfDesregistraDlls(const std::string& carpeta_sistema, const std::vector<std::string>& lista,
                       const fs::path& carpeta_programa, const fs::path& carpeta_propia) {
    try {
        if (carpeta_sistema.empty())
            throw VbError(76, "No se reconoce la versión del sistema: no se borró ninguna librería");
        for (const std::string& nombre : lista) {
            const fs::path libreria = fs::path(carpeta_sistema) / nombre;
            // Only in the component folder itself: a folder whose name differs in case is
            // another one, and a deletion never follows it.
            const fs::path encontrada = common::resolve_for_removal(libreria).value_or(libreria);
            // The library this program ships (the component folder is the program's own folder
            // in a plain installation) is the current one: neither unregistered nor deleted.
            std::error_code ec;
            if (fs::equivalent(encontrada, common::resolve_path(carpeta_propia / nombre), ec) && !ec) continue;
            // Unregistered first: a failure here leaves the old library both registered and in
            // place, never a registry line that names a deleted file.
            unregister_library(libreria);
            if (encontrada != libreria) unregister_library(encontrada);
            if (!fs::is_directory(fs::symlink_status(encontrada, ec))) fs::remove(encontrada, ec);
        }
        return true;
    } catch (const std::exception& e) {
        pfAnotaError(carpeta_programa, e.what());
        return false;
    }
}

bool pfLimpiaInstalacion(const fs::path& carpeta_programa) {
    std::error_code ec;
    const fs::path registro = fs::absolute(component_registry(), ec);
    const std::string carpeta = fnCarpetaSistema(fnVersionSistema(), registro.parent_path());
    return pfDesregistraDlls(carpeta, fnListaDlls(), carpeta_programa, fnCarpetaPropia());
}

fs::path fnCarpetaPropia() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return con_diagonal(exe.parent_path().string());
    const fs::path actual = fs::current_path(ec);
    return con_diagonal(ec ? std::string(".") : actual.string());
}

int fnIzquierdaVentana(int ancho_pantalla, int ancho_ventana) { return (ancho_pantalla - ancho_ventana) / 4; }

fs::path fnRutaPardel(const fs::path& carpeta_programa) {
    return carpeta_programa / common::kCarpetaLimpieza / common::kProgramaLimpieza;
}

void BorraPardel(const fs::path& carpeta_programa) {
    const auto pardel = common::resolve_for_removal(fnRutaPardel(carpeta_programa));
    if (!pardel) return;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(*pardel, ec))) fs::remove(*pardel, ec);
}

}  // namespace korvel::cleanup
