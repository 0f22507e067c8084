#pragma once
// A small report-like workbook for the window's tests: a protected annex sheet whose input
// cells B3:B5 are unlocked and whose total B6 is a locked formula, a combo box and a
// multi-line text box, and a macro module whose change handler keeps the sheet's change
// flag (CZ5) and the row's marker column (DD) as the report templates do. The engine side
// is the usual pair of handlers that quit the application and drop it.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/macros.h"
#include "platform/xl/range.h"

namespace korvel::xl::window::test {

inline constexpr const char* kModule = "VentanaPrueba";
inline constexpr const char* kPassword = "clave";

// What the change handler saw, in order: "sheet!address=value shown".
inline std::vector<std::string>& changes() {
    static std::vector<std::string> c;
    return c;
}

inline void register_module() {
    MacroModule m;
    m.run = [](Application&, Workbook&, std::string_view, std::span<const Variant>) -> std::optional<Variant> {
        return std::nullopt;
    };
    m.on_change = [](Application&, Workbook&, Worksheet& ws, const Range& target, const Variant&) {
        changes().push_back(ws.name() + "!" + target.address() + "=" + target.text());
        ws.cells(5, 104).set_value(Variant("*"));             // CZ5: the sheet holds changes
        ws.cells(target.row(), 108).set_value(Variant("U"));  // DD: the row's values changed
    };
    register_macro_module(kModule, std::move(m));
}

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-xlw-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& n) const { return path_ / n; }

private:
    std::filesystem::path path_;
};

// The engine's pattern: both events quit the application and drop the reference.
struct Engine {
    std::shared_ptr<Application> app = Application::create();
    int before_close = 0, deactivate = 0;
    Engine() {
        app->on_workbook_before_close([this](Workbook&, bool&) {
            ++before_close;
            end();
        });
        app->on_workbook_deactivate([this](Workbook&) {
            ++deactivate;
            end();
        });
    }
    void end() {
        if (!app) return;
        app->quit();
        app.reset();
    }
};

// Fills a new workbook of `app` with the annex sheet and saves it as `file` (saved state).
inline std::shared_ptr<Workbook> report_workbook(Application& app, const std::filesystem::path& file) {
    register_module();
    changes().clear();
    auto wb = app.workbooks().add();
    Worksheet& ws = wb->sheet(1);
    ws.set_name("Anexo 1");
    wb->set_macro_module(kModule);
    ws.range("A1").set_value(Variant("Anexo 1: ingresos del ejercicio"));
    ws.range("A1:D1").set_merge_cells(true);
    ws.range("A1").set_wrap_text(true);
    ws.range("A3").set_value(Variant("Ventas"));
    ws.range("B3:B5").set_locked(false);
    ws.range("B3:B6").set_number_format("#,##0.00");
    ws.range("B6").set_formula("=SUM(B3:B5)");
    ws.range("B3:B5").set_interior_color_index(19);  // input cells stand out
    ws.range("A3:B6").set_borders(kBorderAll);
    ws.set_column_width(2, 14);
    ws.set_column_hidden(104, true);
    Control& combo = ws.add_control(ControlKind::ComboBox, "cboaut", 8, 2);
    // The last item is padded to push its code out of sight, as the lists of offices are.
    combo.set_list({"1 - Contador", "2 - Despacho", "3 - Otro", "Acapulco" + std::string(30, ' ') + "|01"});
    Control& notes = ws.add_control(ControlKind::TextBox, "txtNotas", 10, 2);
    notes.set_multi_line(true);
    notes.set_size(200, 60);
    ws.protect(kPassword);
    wb->save_as(file);
    return wb;
}

}  // namespace korvel::xl::window::test
