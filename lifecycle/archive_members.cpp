#include "lifecycle/archive_members.h"

#include "common/program_names.h"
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

}  // namespace korvel::lifecycle
