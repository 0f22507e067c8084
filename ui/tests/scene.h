#pragma once
// The scene of the main window's tests: an empty program folder standing as the program's
// (KORVEL_HOME), a settings store of its own, the component registry in that folder, the
// templates' macros, and a scripted user. `instala()` runs the first start's preparation of
// the folder from the build's data set, as the program does.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "data/macros.h"
#include "data/primer_inicio.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "testing/temp_dir.h"
#include "ui/configuracion.h"
#include "ui/inicio.h"
#include "ui/interaction/qt_interaction.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui::prueba {

// One Qt application for the whole test program, never destroyed.
inline QApplication& app() {
    static int argc = 1;
    static char nombre[] = "korvel_ui_tests";
    static char* argv[] = {nombre, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

class Escena {
public:
    Escena() : dir_(std::in_place, testing::Length{62}), raiz_(dir_->path()), programa_(raiz_ / "programa") {
        prepara();
    }
    // The scene over the program folder `programa` of another test process's scene (a test
    // runs this one as a second program on the same folder), which it leaves in place.
    explicit Escena(const std::filesystem::path& programa) : raiz_(programa.parent_path()), programa_(programa) {
        prepara();
    }
    ~Escena() {
        set_component_registry({});
        set_settings_folder({});
        common::gsRutaInstalacion = saved_[0];
        common::gsEjercicio = saved_[1];
        common::gsTitulo = saved_[2];
        common::gsBaseDictamen = saved_[3];
        common::gsDictamenElegido = saved_[4];
        common::ComandoActual = saved_[5];
        if (saved_home_.empty())
            unsetenv("KORVEL_HOME");
        else
            setenv("KORVEL_HOME", saved_home_.c_str(), 1);
    }
    Escena(const Escena&) = delete;
    Escena& operator=(const Escena&) = delete;

private:
    void prepara() {
        app();
        saved_ = {common::gsRutaInstalacion, common::gsEjercicio,       common::gsTitulo,
                  common::gsBaseDictamen,    common::gsDictamenElegido, common::ComandoActual};
        const char* home = getenv("KORVEL_HOME");
        saved_home_ = home ? home : "";
        std::filesystem::create_directories(programa_);
        setenv("KORVEL_HOME", programa_.c_str(), 1);
        common::gsRutaInstalacion = programa_.string() + "/";
        common::gsEjercicio = "2008";
        common::gsTitulo = kTituloSistema;
        common::giContribEspecial = 0;
        set_settings_folder(raiz_ / "config");
        set_component_registry(programa_ / "Componentes.reg");
        data::register_template_macros();
    }

public:
    // The folder of the build's programs: data set, generator and component libraries.
    static std::filesystem::path compilados() { return KORVEL_RUNTIME_DIR; }
    // The program folder as the first start leaves it: the data set and the year folders.
    void instala() {
        data::prepare_program_folder(compilados(), programa_);
        for (int y = 1997; y <= 2008; ++y)
            std::filesystem::create_directories(programa_ / ("Bases" + std::to_string(y).substr(2)));
    }

    // Start-up services that never touch the real spreadsheet check or an older installation.
    ServiciosInicio servicios(int16_t region = 1) const {
        ServiciosInicio s;
        s.programa = compilados();
        s.instalacion_anterior = raiz_ / "anterior";
        s.region_set = [region] { return region; };
        s.cierra_excel_ocultos = [] {};
        return s;
    }

    // A saved report of `anio` (2008 unless given) of type 1 named `nombre` in the year folder:
    // registered and its workbook built, no workbook left open. The workbook's path; a failure
    // fails the test.
    std::string reporte_guardado(const std::string& nombre, int anio = 2008) const {
        const std::string ejercicio = std::to_string(anio);
        const std::string carpeta = ruta() + "Bases" + ejercicio.substr(2) + "/";
        EXPECT_EQ(common::ValidaRegNuevo(carpeta, nombre, ejercicio, common::ItemTipoDic("E", 1)), 1);
        {
            const std::string antes = common::gsEjercicio;
            common::gsEjercicio = ejercicio;
            workbook::clsExcelN m;
            m.hand_over = false;
            EXPECT_TRUE(m.pfLlenaAnexoN(carpeta + nombre + ".xls", 1)) << archivo("Korvel.Log");
            common::gsEjercicio = antes;
        }
        for (const auto& app : xl::Application::instances()) app->quit();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return carpeta + nombre + ".xls";
    }

    const std::filesystem::path& programa() const { return programa_; }
    std::string ruta() const { return programa_.string() + "/"; }
    std::filesystem::path raiz() const { return raiz_; }
    std::string archivo(const std::string& nombre) const {
        std::ifstream in(programa_ / nombre, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test_support::ScriptedInteraction usuario;

private:
    // Reports go in the program folder's year folders, whose paths ("<dir_>/programa/Bases08/")
    // have 80 characters, the most the register takes, whatever TMPDIR is.
    std::optional<testing::TempDir> dir_;
    std::filesystem::path raiz_;
    std::filesystem::path programa_;
    std::vector<std::string> saved_;
    std::string saved_home_;
};

// While it lives, windows are shown for real by the program's window host; the boxes stay
// scripted.
struct VentanasReales {
    QtWindowHost host;
    InteractionScope scope{[this] {
        Interaction set = interaction();
        set.windows = &host;
        return set;
    }()};
};

// A window that stays where it is put.
struct VentanaFija : VentanaColocable {
    Colocacion c{1500, 1200, 15360, 9000};
    Colocacion colocacion() const override { return c; }
    void coloca(const Colocacion& n) override { c = n; }
};

}  // namespace korvel::ui::prueba
