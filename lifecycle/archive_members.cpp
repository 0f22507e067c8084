#include "lifecycle/archive_members.h"

#include <filesystem>

#include "common/program_names.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"

namespace korvel::lifecycle {
namespace {

std::string nombre_de(const std::string& ruta) {
    const auto pos = ruta.find_last_of('/');
    return text::ucase(pos == std::string::npos ? ruta : ruta.substr(pos + 1));
}

bool termina(const std::string& s, const std::string& fin) {
    return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
}

}  // namespace

BackupMembers classify_members(const std::vector<std::string>& rutas) {
    BackupMembers m;
    for (const auto& r : rutas)
        if (termina(nombre_de(r), ".XLS")) m.libro = r;
    std::string registro_antiguo;
    if (!m.libro.empty()) {
        const std::string n = nombre_de(m.libro);
        registro_antiguo = n.substr(0, n.size() - 4) + ".TXT";
    }
    // Member names compare in upper case: each free text by its suffix.
    const auto fin_de = [](char clave) { return text::ucase(common::free_text_name("", common::free_text_suffix(clave))); };
    const std::pair<std::string, std::string BackupMembers::*> textos[] = {
        {fin_de('L'), &BackupMembers::d1}, {fin_de('A'), &BackupMembers::ia}, {fin_de('I'), &BackupMembers::in},
        {fin_de('N'), &BackupMembers::n1}, {fin_de('O'), &BackupMembers::op}};
    for (const auto& r : rutas) {
        const std::string n = nombre_de(r);
        if (termina(n, text::ucase(std::string(common::kExtensionBase)))) m.base = r;
        if (n == text::ucase(std::string(common::kPersonasRespaldo))) m.personas = r;
        if (n == "EMPRESA.TXT" || n == registro_antiguo) continue;
        for (const auto& [fin, campo] : textos)
            if (termina(n, fin)) m.*campo = r;
    }
    return m;
}

std::vector<std::string> missing_members(const std::vector<std::string>& rutas, const std::string& carpeta) {
    namespace fs = std::filesystem;
    const fs::path dentro = fs::path(carpeta) / "";
    const auto junto = [&](const std::string& r) { return fs::path(r).parent_path() / "" == dentro; };
    std::string lista;
    for (const auto& r : rutas)
        if (junto(r) && text::same_name(fs::path(r).filename().string(), kListaRespaldo))
            lista = files::read_file(r);
    std::vector<std::string> faltan;
    for (std::size_t inicio = 0; inicio < lista.size();) {
        std::size_t fin = lista.find('\n', inicio);
        if (fin == std::string::npos) fin = lista.size();
        std::string nombre = lista.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (!nombre.empty() && nombre.back() == '\r') nombre.pop_back();
        if (nombre.empty()) continue;
        bool esta = false;
        for (const auto& r : rutas) esta = esta || (junto(r) && text::same_name(fs::path(r).filename().string(), nombre));
        if (!esta) faltan.push_back(nombre);
    }
    return faltan;
}

bool carries_member_list(const std::vector<std::string>& rutas, const std::string& carpeta) {
    namespace fs = std::filesystem;
    const fs::path dentro = fs::path(carpeta) / "";
    for (const auto& r : rutas)
        if (fs::path(r).parent_path() / "" == dentro && text::same_name(fs::path(r).filename().string(), kListaRespaldo))
            return true;
    return false;
}

std::string members_described(const std::vector<std::string>& nombres) {
    std::string frase;
    for (std::size_t i = 0; i < nombres.size(); ++i) {
        if (i > 0) frase += i + 1 == nombres.size() ? " y " : ", ";
        frase += member_described(nombres[i]);
    }
    return frase;
}

std::string member_described(const std::string& nombre) {
    const std::string n = text::ucase(nombre);
    if (termina(n, ".XLS")) return "el libro " + nombre;
    if (termina(n, text::ucase(std::string(common::kExtensionBase)))) return "la base de datos " + nombre;
    if (n == text::ucase(std::string(common::kTextoRegistro))) return "el texto de registro " + nombre;
    if (n == text::ucase(std::string(common::kPersonasRespaldo))) return "las personas del dictamen " + nombre;
    for (const common::TextoLibre& t : common::kTextosLibres)
        if (termina(n, text::ucase(common::free_text_name("", t.sufijo))))
            return "el texto libre " + nombre + " (" + std::string(t.hoja) + ")";
    return "el miembro " + nombre;
}

}  // namespace korvel::lifecycle
