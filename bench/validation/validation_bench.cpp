// Times the validation of the largest report template of 2007 and of 2008, every annex cell
// filled with an amount, against the time it takes to read every used cell of the same
// workbook through the spreadsheet layer, in the same run.
// Usage: validation_bench  (the installation data set of the build; a temporary program folder)
#include <stdlib.h>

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
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "validation/validacion.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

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
        for (const auto& a : data::template_layout(anio, t).annexes) n += static_cast<long>(a.rows.size()) * (a.last_col - 2);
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
    gsEjercicio = std::to_string(anio);
    long cells = 0;
    const int tipo = largest_type(anio, cells);
    const std::string carpeta = (home / ("D" + gsEjercicio)).string() + "/";
    fs::create_directories(carpeta);
    const std::string ruta = carpeta + "GRANDE.xls";
    if (ValidaRegNuevo(carpeta, "GRANDE", gsEjercicio, ItemTipoDic("GRANDE", tipo)) != 1) {
        std::printf("%d: the report could not be registered\n", anio);
        return;
    }
    {
        clsExcelN constructor;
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
    // References: every used cell read through the layer, on the open workbook and together
    // with opening the file.
    auto t0 = std::chrono::steady_clock::now();
    double lectura_abierto = 0;
    long leidas = 0;
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(ruta);
        const auto t_abierto = std::chrono::steady_clock::now();
        leidas = read_all(*wb);
        lectura_abierto = seconds_since(t_abierto);
        app->quit();
    }
    const double lectura = seconds_since(t0);
    clsExcelN motor;
    motor.AccesoExcel(ruta, false);

    // The validation, step by step as the run takes them, so that every step runs whatever the
    // earlier ones found.
    validation::Validacion v(motor);
    v.FijaRuta(ruta);
    giTipoDictamen = static_cast<int16_t>(tipo);
    t0 = std::chrono::steady_clock::now();
    v.reporte.abre(v.ArchivoCru());
    if (anio == 2007) v.ValidaCrucesdeInformacion2007(static_cast<int16_t>(tipo));
    const double paso_a = seconds_since(t0);
    v.reporte.abre(v.ArchivoMin());
    const bool minimos = anio == 2008 ? v.ValidaDatMin2008() : v.ValidaDatMin();
    v.reporte.cierra();
    const double pasos_ab = seconds_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    const std::string copia = carpeta + "TMP.xls";
    motor.GenExc(static_cast<int16_t>(tipo), copia);
    const double genexc = seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    v.appPlantilla = motor.AccesoExcelTemporal(copia);
    const double abre = seconds_since(t2);
    t2 = std::chrono::steady_clock::now();
    bool celdas = true;
    if (anio < 2008) celdas = v.IniciaValidaciones();
    const double inicia = seconds_since(t2);
    t2 = std::chrono::steady_clock::now();
    v.CierraPlantilla();
    const double cierra = seconds_since(t2);
    const double paso_c = seconds_since(t1);
    std::printf("  [step A %.3f] ", paso_a);
    std::printf("  [GenExc %.3f, open copy %.3f, cell checks %.3f, close copy %.3f]\n", genexc, abre, inicia, cierra);
    const double total = seconds_since(t0);
    std::printf("%d, type %d (%ld annex cells, %ld used cells read):\n", anio, tipo, cells, leidas);
    std::printf("  read every used cell       %8.3f s (open workbook), %.3f s (open the file and read)\n",
                lectura_abierto, lectura);
    std::printf("  validation steps A and B   %8.3f s (minimum data %s)\n", pasos_ab, minimos ? "complete" : "incomplete");
    std::printf("  template copy and step C   %8.3f s (cell checks %s)\n", paso_c,
                anio < 2008 ? (celdas ? "passed" : "found lines") : "not run in 2008");
    std::printf("  validation in all          %8.3f s   ratio: %.2f to open and read, %.2f to the read alone\n", total,
                total / lectura, total / lectura_abierto);
    motor.CierraExcel();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "korvel-validation-bench-XXXXXX").string();
    const fs::path home = mkdtemp(tmpl.data());
    setenv("KORVEL_HOME", home.c_str(), 1);
    gsRutaInstalacion = home.string() + "/";
    gsTitulo = "Korvel";
    for (int anio : {2007, 2008})
        for (const auto& f : {data::catalogue_file(anio), data::templates_file(anio), data::master_file(anio)})
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, home / f);
    data::register_template_macros();
    Silent user;
    InteractionScope scope(Interaction{&user, nullptr, nullptr, &user, nullptr, nullptr});
    for (int anio : {2007, 2008}) run_year(home, anio);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
