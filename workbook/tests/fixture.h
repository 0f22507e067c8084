#pragma once
// The scene of the engine tests: a scratch program folder holding the installation data of the
// fiscal years asked for, the query object registered by class name, the templates' macro
// module registered (and wrapped so that a test sees every macro run), and a scripted user.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "data/instalacion.h"
#include "data/macros.h"
#include "data/plantilla.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/xl/macros.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

struct MacroCorrida {
    std::string macro;
    std::vector<Variant> args;
    bool operator==(const MacroCorrida&) const = default;
};

class Entorno {
public:
    explicit Entorno(const std::vector<int>& anios, const std::string& ejercicio) {
        saved_ = {common::gsRutaInstalacion, common::gsEjercicio, common::gsTitulo, common::gsBaseDictamen};
        const char* home = getenv("KORVEL_HOME");
        saved_home_ = home ? home : "";
        setenv("KORVEL_HOME", dir_.path().c_str(), 1);
        common::gsRutaInstalacion = dir_.path().string() + "/";
        common::gsEjercicio = ejercicio;
        common::gsTitulo = "Korvel prueba";
        common::giContribEspecial = 0;
        const std::filesystem::path datos = KORVEL_DATA_SET_DIR;
        for (int anio : anios)
            for (const auto& f : {data::catalogue_file(anio), data::templates_file(anio), data::master_file(anio)})
                std::filesystem::copy_file(datos / f, dir_.path() / f);
        set_component_registry(dir_.path() / "Componentes.reg");
        register_component("Tessar.clsEQuery", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");

        data::register_template_macros();
        const xl::MacroModule* real = xl::find_macro_module(data::kTemplateModule);
        original_ = *real;
        xl::MacroModule envuelto = original_;
        envuelto.run = [this](xl::Application& app, xl::Workbook& wb, std::string_view macro,
                              std::span<const Variant> args) -> std::optional<Variant> {
            corridas.push_back({std::string(macro), std::vector<Variant>(args.begin(), args.end())});
            if (al_correr) al_correr(macro);
            if (!falla_en.empty() && macro == falla_en) throw VbError(1004, "Falla provocada en " + falla_en);
            return original_.run(app, wb, macro, args);
        };
        xl::register_macro_module(data::kTemplateModule, envuelto);
    }
    ~Entorno() {
        xl::register_macro_module(data::kTemplateModule, original_);
        set_component_registry({});
        common::gsRutaInstalacion = saved_[0];
        common::gsEjercicio = saved_[1];
        common::gsTitulo = saved_[2];
        common::gsBaseDictamen = saved_[3];
        common::giContribEspecial = 0;
        if (saved_home_.empty())
            unsetenv("KORVEL_HOME");
        else
            setenv("KORVEL_HOME", saved_home_.c_str(), 1);
    }
    Entorno(const Entorno&) = delete;
    Entorno& operator=(const Entorno&) = delete;

    std::filesystem::path path() const { return dir_.path(); }
    std::string programa() const { return dir_.path().string() + "/"; }
    std::string carpeta(const std::string& nombre) const {
        std::filesystem::create_directories(dir_.path() / nombre);
        return (dir_.path() / nombre).string() + "/";
    }
    std::string log() const {
        std::ifstream in(dir_.path() / "Korvel.Log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool bloqueada(const std::filesystem::path& ruta) {
        std::ifstream in(ruta, std::ios::binary);
        char c = 0;
        in.get(c);
        return c == '#';
    }

    test_support::ScriptedInteraction usuario;
    // Every macro run through the templates' module, in order.
    std::vector<MacroCorrida> corridas;
    // A macro that fails when run (for the failure paths).
    std::string falla_en;
    // Runs before each macro, given its name (a disk that fills at a given step, say).
    std::function<void(std::string_view)> al_correr;

private:
    TempDir dir_;
    std::vector<std::string> saved_;
    std::string saved_home_;
    xl::MacroModule original_;
};

}  // namespace korvel::testing
