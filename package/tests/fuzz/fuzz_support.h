#pragma once
// A scratch program folder for one fuzzing process, alone inside a private folder (so that a
// target can check that nothing was written beside it): gsRutaInstalacion and gsRutaPlano
// point into it, with the work folders made.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/globals.h"

namespace korvel::fuzz {

inline const std::string& programa() {
    static const std::string carpeta = [] {
        // In memory where the system offers it: every run writes and flushes a few files, and
        // flushes to a disk would take most of each run.
        std::error_code ec;
        const std::string raiz = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string patron = raiz + "/korvel-fuzz-XXXXXX";
        static std::string privada;  // removed with everything in it when the process ends
        if (::mkdtemp(patron.data())) {
            privada = patron;
            std::atexit([] {
                std::error_code borrado;
                std::filesystem::remove_all(privada, borrado);
            });
        }
        std::string p = (privada.empty() ? raiz : privada) + "/programa";
        for (const char* sub : {"PLANO", "Deplano", "Aplano"}) std::filesystem::create_directories(p + "/" + sub);
        common::gsRutaInstalacion = p + "/";
        common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
        common::gsEjercicio = "2008";
        return common::gsRutaInstalacion;
    }();
    return carpeta;
}

}  // namespace korvel::fuzz
