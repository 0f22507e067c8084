#pragma once
// What the tests of steps run by two programs on one program folder share: a user who answers
// every box and picks what the test gives, and readers of the versions a report's parts hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/globals.h"
#include "common/path_resolver.h"
#include "lifecycle/tests/scene.h"
#include "package/generation/archivo_plano.h"
#include "platform/components/components.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"

namespace korvel::lifecycle::testing_steps {

namespace fs = std::filesystem;
using korvel::testing::rows;

// A user who answers every question Yes and every notice OK, picks `archivo` in an open
// dialog, types `nombre` in an input box, and keeps every box shown. Each box is a stage of
// the step. Told that another program has the program folder's turn, they give up, or, when
// `reintenta`, try again a moment later (for a minute at most).
class Usuario final : public MessageBoxes, public InputBoxes, public FileDialogs, public PointerControl {
public:
    std::string archivo, nombre;
    std::vector<std::string> dicho;
    bool reintenta = false;

    int16_t show(const std::string& texto, int style, const std::string&) override {
        dicho.push_back(texto);
        const int botones = style & 7;
        if (botones == vbRetryCancel) {
            if (!reintenta || ++reintentos_ > 3000) return vbCancel;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return vbRetry;
        }
        files::checkpoint("a box is shown");
        return botones == vbYesNo || botones == vbYesNoCancel ? vbYes : vbOK;
    }
    std::string ask(const std::string& texto, const std::string&, const std::string&) override {
        dicho.push_back(texto);
        files::checkpoint("a box is shown");
        return nombre;
    }
    std::string open_file(const FileDialogRequest&) override { return archivo; }
    std::string save_file(const FileDialogRequest&) override { return ""; }
    void set(MousePointer) override {}

    bool vio(const std::string& parte) const {
        for (const auto& d : dicho)
            if (d.find(parte) != std::string::npos) return true;
        return false;
    }
    std::string todo() const {
        std::string t;
        for (const auto& d : dicho) t += "[" + d + "] ";
        return t;
    }

private:
    int reintentos_ = 0;
};

// The second program works on the first one's program folder `programa`.
inline void adopta(const std::string& programa) {
    setenv("KORVEL_HOME", programa.c_str(), 1);
    setenv("HOME", programa.c_str(), 1);
    common::gsRutaInstalacion = programa;
    set_settings_folder(fs::path(programa) / "config");
    set_component_registry(fs::path(programa) / "Componentes.reg");
}

// The version mark a report database carries ("" when there is none or no database).
inline std::string marca(const std::string& base) {
    if (!fs::is_regular_file(common::resolve_path(base))) return "";
    std::string m;
    for (const auto& f : rows(base, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'MARCA'")) m += f[0];
    return m;
}

// The version the register gives: the last character of the accountant's RFC of the one
// register row of `master` that meets `condicion` (the preview's keys end in "V": the one
// before it); "N rows" when there is not one.
inline std::string version_registrada(const std::string& master, const std::string& condicion, bool vista = false) {
    const auto f = rows(master, "SELECT PER_RFC2 FROM EMPRESA WHERE " + condicion);
    if (f.size() != 1) return std::to_string(f.size()) + " rows";
    const std::string rfc = vista && f[0][0].ends_with("V") ? f[0][0].substr(0, f[0][0].size() - 1) : f[0][0];
    return rfc.empty() ? "" : rfc.substr(rfc.size() - 1);
}

// A flat table written as the report object writes one, with its check line.
inline void tabla(std::string ruta, const std::vector<std::vector<std::string>>& registros) {
    {
        package::ArchivoPlano f(ruta, package::ArchivoPlano::Modo::Nuevo);
        for (const auto& r : registros) f.EscribeRegistro(r);
    }
    package::pfAgregaSuma(ruta);
}

// The steps that the tests of two programs run, and their names in the tests' names.
enum class Cual { RestauraBase, RestauraKor, Conversion, VistaPrevia, Paquete };
inline std::string nombre_de_paso(const ::testing::TestParamInfo<Cual>& i) {
    switch (i.param) {
        case Cual::RestauraBase: return "restore_from_a_report_database";
        case Cual::RestauraKor: return "restore_of_a_backup_archive";
        case Cual::Conversion: return "conversion";
        case Cual::VistaPrevia: return "package_preview";
        case Cual::Paquete: return "package";
    }
    return "";
}

}  // namespace korvel::lifecycle::testing_steps
