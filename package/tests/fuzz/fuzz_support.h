#pragma once
// A scratch program folder for one fuzzing process, alone inside a private folder (so that a
// target can check that nothing was written beside it): gsRutaInstalacion and gsRutaPlano
// point into it, with the work folders made.
#include <filesystem>
#include <string>

#include "common/globals.h"

namespace korvel::fuzz {

inline const std::string& programa() {
    static const std::string carpeta = [] {
        char patron[] = "/tmp/korvel-fuzz-XXXXXX";
        std::string p = std::string(::mkdtemp(patron) ? patron : "/tmp") + "/programa";
        for (const char* sub : {"PLANO", "Deplano", "Aplano"}) std::filesystem::create_directories(p + "/" + sub);
        common::gsRutaInstalacion = p + "/";
        common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
        common::gsEjercicio = "2008";
        return common::gsRutaInstalacion;
    }();
    return carpeta;
}

}  // namespace korvel::fuzz
