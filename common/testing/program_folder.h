#pragma once
// For tests of code that writes into the program folder: a scratch folder that stands as
// gsRutaInstalacion while it lives (the old value comes back afterwards), and the text of the
// Korvel.Log written there.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/globals.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

struct ProgramFolder {
    TempDir dir;
    std::filesystem::path path = dir.path();
    std::string saved = common::gsRutaInstalacion;
    ProgramFolder() { common::gsRutaInstalacion = path.string() + "/"; }
    ~ProgramFolder() { common::gsRutaInstalacion = saved; }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // The bytes of Korvel.Log in the folder ("" when nothing was logged).
    std::string log() const {
        std::ifstream in(path / "Korvel.Log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace korvel::testing
