#pragma once
// A scratch program folder for the package tests: gsRutaInstalacion and gsRutaPlano point into
// it (with PLANO/ and dePlano/ made), and are restored afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/globals.h"
#include "platform/settings/settings.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

class EntornoPaquete {
public:
    EntornoPaquete() : instalacion_(common::gsRutaInstalacion), plano_(common::gsRutaPlano) {
        common::gsRutaInstalacion = dir_.path().string() + "/";
        common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
        std::filesystem::create_directory(dir_ / "PLANO");
        std::filesystem::create_directory(dir_ / "DePlano");
        set_settings_folder(dir_ / "config");
    }
    ~EntornoPaquete() {
        set_settings_folder({});
        common::gsRutaInstalacion = instalacion_;
        common::gsRutaPlano = plano_;
    }
    EntornoPaquete(const EntornoPaquete&) = delete;
    EntornoPaquete& operator=(const EntornoPaquete&) = delete;

    std::string ruta(const std::string& nombre) const { return (dir_ / nombre).string(); }
    std::string log() const { return lee(dir_ / "Korvel.Log"); }

    static std::string lee(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void escribe(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

private:
    TempDir dir_;
    std::string instalacion_;
    std::string plano_;
};

}  // namespace korvel::testing
