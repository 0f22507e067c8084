/*
 * Builds the program's file and folder names from fixed prefixes, the year's digits and
 * extensions, and places them in the installation folder through resolve_path. Every year-based
 * name goes through of_year, which keeps only the year's last two characters. path_in joins a
 * folder and a name with one slash, and restores a trailing slash that resolve_path may drop.
 */
#include "common/program_names.h"

#include "common/globals.h"
#include "common/path_resolver.h"

namespace korvel::common {

namespace {

std::string_view two_digits(std::string_view ejercicio) {
    // "2008" gives "08"; a text of two characters or fewer, such as "08", is kept whole.
    return ejercicio.size() > 2 ? ejercicio.substr(ejercicio.size() - 2) : ejercicio;
}

std::string of_year(std::string_view prefijo, std::string_view ejercicio, std::string_view extension) {
    std::string n(prefijo);
    n += two_digits(ejercicio);
    n += extension;
    return n;
}

}  // namespace

std::string master_name(std::string_view ejercicio) { return of_year("Master", ejercicio, kExtensionBase); }
std::string catalogue_name(std::string_view ejercicio) { return of_year("Catalo", ejercicio, kExtensionBase); }
std::string templates_name(std::string_view ejercicio) { return of_year("Plantillas", ejercicio, kExtensionBase); }
std::string mapping_name(std::string_view ejercicio) { return of_year("Trans", ejercicio, kExtensionBase); }
std::string preview_package_name(std::string_view ejercicio) { return of_year("DCMORV", ejercicio, ".DIC"); }
std::string disk_package_name(std::string_view ejercicio) { return of_year("dcmorv", ejercicio, ".dic"); }
std::string legacy_preview_db_name(std::string_view ejercicio) { return of_year("dcmorv", ejercicio, kExtensionBase); }
std::string conversion_log_name(std::string_view ejercicio, std::string_view nombre) {
    return of_year("TRANKOR", ejercicio, "_" + std::string(nombre) + ".txt");
}
std::string year_folder_name(std::string_view ejercicio) { return of_year(kPrefijoCarpetaEjercicio, ejercicio, ""); }

std::string report_db_name(int id) {
    std::string n = std::to_string(id);
    // The number is padded with zeros to four characters: 1 gives "0001", 12 gives "0012". A
    // longer number keeps all its digits.
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    return n + std::string(kExtensionBase);
}

std::string_view free_text_suffix(char clave) {
    for (const TextoLibre& t : kTextosLibres)
        if (t.clave == clave) return t.sufijo;
    // A key not in kTextosLibres gives an empty view.
    return {};
}

std::string free_text_name(std::string_view raiz, std::string_view sufijo) {
    std::string n(raiz);
    n += sufijo;
    n += kExtensionTexto;
    return n;
}

std::string path_in(std::string_view carpeta, std::string_view nombre) {
    std::string p(carpeta);
    // The slash is added only when the folder is not empty, does not already end in one, and a
    // name follows.
    if (!p.empty() && p.back() != '/' && !nombre.empty()) p += '/';
    p += nombre;
    // The trailing slash is noted before resolution, because resolve_path's string may lose it.
    const bool carpeta_final = !p.empty() && p.back() == '/';
    std::string r = resolve_path(p).string();
    // "Plano/" therefore comes back ending in "/", so callers can append file names directly.
    if (carpeta_final && (r.empty() || r.back() != '/')) r += '/';
    return r;
}

std::string program_path(std::string_view nombre) { return path_in(gsRutaInstalacion, nombre); }

std::string program_folder(std::string_view nombre) {
    std::string n(nombre);
    // The trailing slash makes path_in mark the result as a folder.
    if (n.empty() || n.back() != '/') n += '/';
    return program_path(n);
}

std::string year_folder(std::string_view ejercicio) { return program_folder(year_folder_name(ejercicio)); }

}  // namespace korvel::common
