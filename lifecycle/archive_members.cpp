#include "lifecycle/archive_members.h"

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
    const std::pair<const char*, std::string BackupMembers::*> textos[] = {{"D1.TXT", &BackupMembers::d1},
                                                                           {"IA.TXT", &BackupMembers::ia},
                                                                           {"IN.TXT", &BackupMembers::in},
                                                                           {"N1.TXT", &BackupMembers::n1},
                                                                           {"OP.TXT", &BackupMembers::op}};
    for (const auto& r : rutas) {
        const std::string n = nombre_de(r);
        if (termina(n, ".MDB")) m.base = r;
        if (n == "EMPRESA.TXT" || n == registro_antiguo) continue;
        for (const auto& [fin, campo] : textos)
            if (termina(n, fin)) m.*campo = r;
    }
    return m;
}

}  // namespace korvel::lifecycle
