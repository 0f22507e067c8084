// Times the validation of the largest report template of 2007 and of 2008, every annex cell
// filled with an amount, step by step (step C: the template copy written and opened, its sheets
// looked for in the workbook, and before 2008 the cell checks), against the time it takes to
// read every used cell of the same workbook through the spreadsheet layer, in the same run.
// Usage: validation_bench  (the installation data set of the build; a temporary program folder)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/macros.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "validation/validacion.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

constexpr int kRepeticiones = 7;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A user who answers every box with its default button and keeps no windows.
struct Silent : MessageBoxes, PointerControl {
    int16_t show(const std::string&, int style, const std::string&) override { return default_answer_of(style); }
    void set(MousePointer) override {}
};

// The report type whose template has the most annex cells in `anio`.
int largest_type(int anio, long& cells) {
    int best = 1;
    cells = 0;
    for (int t = 1; t <= data::kReportTypes; ++t) {
        long n = 0;
        for (const auto& a : data::template_layout(anio, t).annexes)
            n += static_cast<long>(a.rows.size()) * (a.last_col - 2);
        if (n > cells) cells = n, best = t;
    }
    return best;
}

// Reads every used cell of every sheet, one cell at a time, as the validation reads them.
long read_all(xl::Workbook& wb) {
    long n = 0;
    for (int i = 1; i <= wb.sheet_count(); ++i) {
        xl::Worksheet& h = wb.sheet(i);
        const xl::Range u = h.used_range();
        for (int32_t r = u.row(); r <= u.last_row(); ++r)
            for (int32_t c = u.column(); c <= u.last_column(); ++c)
                if (!h.cells(r, c).value().is_empty()) ++n;
    }
    return n;
}

void run_year(const fs::path& home, int anio) {
    common::gsEjercicio = std::to_string(anio);
    long cells = 0;
    const int tipo = largest_type(anio, cells);
    const std::string carpeta = (home / ("D" + common::gsEjercicio)).string() + "/";
    fs::create_directories(carpeta);
    const std::string ruta = carpeta + "GRANDE.xls";
    if (common::ValidaRegNuevo(carpeta, "GRANDE", common::gsEjercicio, common::ItemTipoDic("GRANDE", tipo)) != 1) {
        std::printf("%d: the report could not be registered\n", anio);
        return;
    }
    {
        workbook::clsExcelN constructor;
        if (!constructor.pfLlenaAnexoN(ruta, static_cast<int16_t>(tipo))) {
            std::printf("%d: the workbook could not be built\n", anio);
            return;
        }
    }
    // Every annex cell gets an amount.
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(ruta);
        for (const auto& a : data::template_layout(anio, tipo).annexes) {
            xl::Worksheet& h = wb->sheet(a.sheet);
            const int filas = static_cast<int>(a.rows.size());
            xl::Block b(filas, a.last_col - 2);
            for (int r = 0; r < filas; ++r)
                for (int c = 0; c < a.last_col - 2; ++c) b.at(r, c) = Variant(static_cast<double>(1 + (r + c) % 9));
            h.range(h.cells(3, 3), h.cells(2 + filas, a.last_col)).set_values(b);
        }
        wb->save();
        app->quit();
    }
    // Each figure is the best of kRepeticiones runs, the machine being shared.
    double lectura_abierto = 1e9, lectura = 1e9, paso_a = 1e9, paso_b = 1e9, paso_c = 1e9, total = 1e9;
    double escrita_c = 1e9, abierta_c = 1e9, hojas_c = 1e9, celdas_c = 1e9;
    long leidas = 0;
    bool minimos = false, celdas = true, hojas = true;
    for (int vez = 0; vez < kRepeticiones; ++vez) {
        // References: every used cell read through the layer, on the open workbook and together
        // with opening the file.
        auto t0 = std::chrono::steady_clock::now();
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(ruta);
            const auto t_abierto = std::chrono::steady_clock::now();
            leidas = read_all(*wb);
            lectura_abierto = std::min(lectura_abierto, seconds_since(t_abierto));
            app->quit();
        }
        lectura = std::min(lectura, seconds_since(t0));

        // The validation, step by step as the run takes them, so that every step runs whatever
        // the earlier ones found.
        workbook::clsExcelN motor;
        motor.AccesoExcel(ruta, false);
        validation::Validacion v(motor);
        v.FijaRuta(ruta);
        common::giTipoDictamen = static_cast<int16_t>(tipo);
        t0 = std::chrono::steady_clock::now();
        v.reporte.abre(v.ArchivoCru());
        if (anio == 2007) v.ValidaCrucesdeInformacion2007(static_cast<int16_t>(tipo));
        const auto t_a = std::chrono::steady_clock::now();
        v.reporte.abre(v.ArchivoMin());
        minimos = anio == 2008 ? v.ValidaDatMin2008() : v.ValidaDatMin();
        v.reporte.cierra();
        const auto t_b = std::chrono::steady_clock::now();
        {
            // Every year: the template copy, whose every sheet the workbook must have; before
            // 2008 also the cell checks against it.
            if (anio >= 2008) motor.VerificaPlantilla(static_cast<int16_t>(tipo));
            const std::string copia = carpeta + "TMP.xls";
            motor.GenExc(static_cast<int16_t>(tipo), copia);
            const auto t_escrita = std::chrono::steady_clock::now();
            v.appPlantilla = motor.AccesoExcelTemporal(copia);
            const auto t_copia = std::chrono::steady_clock::now();
            hojas = v.HojasDelFormato();
            const auto t_hojas = std::chrono::steady_clock::now();
            if (anio < 2008) celdas = v.IniciaValidaciones();
            const auto t_celdas = std::chrono::steady_clock::now();
            v.CierraPlantilla();
            escrita_c = std::min(escrita_c, std::chrono::duration<double>(t_escrita - t_b).count());
            abierta_c = std::min(abierta_c, std::chrono::duration<double>(t_copia - t_escrita).count());
            hojas_c = std::min(hojas_c, std::chrono::duration<double>(t_hojas - t_copia).count());
            celdas_c = std::min(celdas_c, std::chrono::duration<double>(t_celdas - t_hojas).count());
        }
        const auto t_c = std::chrono::steady_clock::now();
        paso_a = std::min(paso_a, std::chrono::duration<double>(t_a - t0).count());
        paso_b = std::min(paso_b, std::chrono::duration<double>(t_b - t_a).count());
        paso_c = std::min(paso_c, std::chrono::duration<double>(t_c - t_b).count());
        total = std::min(total, std::chrono::duration<double>(t_c - t0).count());
        motor.CierraExcel();
    }
    std::printf("%d, type %d (%ld annex cells, %ld used cells read), best of %d:\n", anio, tipo, cells, leidas,
                kRepeticiones);
    std::printf("  read every used cell       %8.4f s (open workbook)   %8.4f s (open the file and read)\n",
                lectura_abierto, lectura);
    std::printf("  step A, cross-checks       %8.4f s\n", paso_a);
    std::printf("  step B, minimum data       %8.4f s (%s)\n", paso_b, minimos ? "complete" : "incomplete");
    std::printf("  step C, template and cells %8.4f s (sheets %s; %s)\n", paso_c, hojas ? "all present" : "missing",
                anio < 2008 ? (celdas ? "cell checks passed" : "cell checks found lines") : "no cell checks");
    std::printf("    template copy written    %8.4f s, opened %8.4f s, sheets looked for %8.4f s, cell checks %8.4f s\n",
                escrita_c, abierta_c, hojas_c, anio < 2008 ? celdas_c : 0.0);
    std::printf("  validation in all          %8.4f s   ratio %.2f to the read alone, %.2f to open and read\n", total,
                total / lectura_abierto, total / lectura);
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "korvel-validation-bench-XXXXXX").string();
    const fs::path home = mkdtemp(tmpl.data());
    setenv("KORVEL_HOME", home.c_str(), 1);
    korvel::set_settings_folder(std::filesystem::path(home) / "config");  // never the user's own
    common::gsRutaInstalacion = home.string() + "/";
    common::gsTitulo = "Korvel";
    for (int anio : {2007, 2008})
        for (const auto& f : {data::catalogue_file(anio), data::templates_file(anio), data::master_file(anio)})
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, home / f);
    data::register_template_macros();
    Silent user;
    InteractionScope scope(Interaction{.messages = &user, .pointer = &user, .title = "Korvel"});
    for (int anio : {2007, 2008}) run_year(home, anio);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
