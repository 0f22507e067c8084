#pragma once
// A small stand-in for the workbook engine, with the members MotorDe adapts: it opens a
// workbook in an application of its own and, like the engine, ends that application and
// empties ExcApp when its workbook is closed.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/worksheet.h"

namespace korvel::testing {

class MotorPrueba {
public:
    static constexpr const char* kClave = "prueba";

    std::shared_ptr<xl::Application> ExcApp;
    std::string sHoja;
    int cierres = 0;
    bool acceso_falla = false;

    bool Protege(const std::string& hoja) {
        try {
            ExcApp->worksheets(hoja).protect(kClave);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool DesProtege(const std::string& hoja) {
        try {
            ExcApp->worksheets(hoja).unprotect(kClave);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    int16_t AsignaTexto(int32_t fila, int32_t columna, const std::string& texto) {
        try {
            ExcApp->worksheets(sHoja).cells(fila, columna).set_formula(texto);
            return 0;
        } catch (const std::exception&) {
            return 1;
        }
    }
    int16_t AccesoExcel(const std::string& ruta, bool visible) {
        if (acceso_falla) return 1;
        auto app = xl::Application::create();
        xl::Application* propia = app.get();
        app->on_workbook_before_close([this, propia](xl::Workbook&, bool&) {
            if (ExcApp.get() != propia) return;
            auto fin = std::move(ExcApp);
            fin->quit();
        });
        app->set_visible(visible);
        app->workbooks().open(ruta);
        ExcApp = std::move(app);
        return 0;
    }
    bool CierraExcel() {
        ++cierres;
        if (!ExcApp) return false;
        if (auto wb = ExcApp->active_workbook()) wb->close(false);
        if (ExcApp) std::exchange(ExcApp, nullptr)->quit();
        return true;
    }
};

// A workbook at `ruta` with a protected sheet "Contribuyente" whose cell (8, 8) holds `folio`.
inline void libro_con_folio(const std::filesystem::path& ruta, const std::string& folio) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    xl::Worksheet& hoja = wb->add_sheet("Contribuyente");
    if (!folio.empty()) hoja.cells(8, 8).set_value(Variant(folio));
    hoja.protect(MotorPrueba::kClave);
    wb->save_as(ruta);
    wb->close(false);
    app->quit();
}

}  // namespace korvel::testing
