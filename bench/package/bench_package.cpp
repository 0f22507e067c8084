// bench_package: packages the largest 2008 report template, every annex filled, a few times
// through GeneraDic (open, macro, save as flat files, zip, header and trailer, lock and save),
// and times in the same run the floor of that work: opening the same workbook through the
// spreadsheet layer, reading every stored cell straight from where the sheets keep it and
// formatting its values into a writer's buffer, writing the same flat files' bytes, zipping
// them at the package's level on its threads (up to four; the archive flushed, as the package
// is) and committing the folio's one-row change to a database; and that floor with the save of
// the locked workbook added (its parts zipped from memory, the file and its folder flushed, as
// the step's save is), the true floor of the step.
// Prints the figures and their ratios, best of the runs and min/median/max of each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "bench/renglones.h"
#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/macros.h"
#include "data/person_sheets.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "platform/components/components.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "workbook/cls_excel_n.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The 2008 report type whose annexes hold the most cells.
int largest_type() {
    int best = 1;
    long most = 0;
    for (int t = 1; t <= data::kReportTypes; ++t) {
        long cells = 0;
        for (const auto& a : data::template_layout(2008, t).annexes)
            cells += static_cast<long>(a.rows.size()) * a.last_col;
        if (cells > most) {
            most = cells;
            best = t;
        }
    }
    return best;
}

// Fills every input cell of every annex, and below the last index row of each annex adds
// `extra` index rows of values, so that the tables reach the size of a large real report.
// The person sheets name the report's people and show them as the master database `master`
// holds them, as the package step requires.
void fill(const std::string& book, const std::string& master, int type, int extra) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(book);
    for (const char* s : {"Contribuyente", "Contador", "Representante"})
        wb->sheet(s).unprotect(common::worksheet_password());
    wb->sheet("Contribuyente").range("C10").set_value(Variant(std::string("AAA010101AAA")));
    wb->sheet("Contador").range("C10").set_value(Variant(std::string("BBB020202BB2")));
    wb->sheet("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
    {
        common::BaseAbierta m(master, {.read_only = true});
        data::person_sheets::show_master(*wb, *m);
    }
    for (const char* s : {"Contribuyente", "Contador", "Representante"})
        wb->sheet(s).protect(common::worksheet_password(), true, true, true);
    const auto& L = data::template_layout(2008, type);
    for (const auto& r : L.generales)
        if (r.key == "CUA_ALAF") {
            wb->sheet("Generales").unprotect(common::worksheet_password());
            wb->sheet("Generales").cells(r.row, 3).set_value(Variant(std::string("61")));
            wb->sheet("Generales").protect(common::worksheet_password(), true, true, true);
        }
    long n = 0;
    for (const auto& a : L.annexes) {
        xl::Worksheet& h = wb->sheet(a.sheet);
        h.unprotect(common::worksheet_password());
        for (const auto& row : a.rows) {
            if (row.kind != 'I') continue;
            for (const auto& c : a.columns) {
                if (row.formulas.count(c.col)) continue;
                h.cells(row.sheet_row, c.col)
                    .set_value(c.numeric() ? Variant(1234567.25 + static_cast<double>(++n))
                                           : Variant(std::string("Texto ") + std::to_string(++n)));
            }
        }
        bench::agrega_renglones(h, a, extra, n);
        // A user's report keeps its sheets protected between entries, as the template has them.
        h.protect(common::worksheet_password(), true, true, true);
    }
    wb->save();
    app->quit();
    std::printf("%ld annex cells filled\n", n);
}

// Zips the flat files of `folder` as PLANO/ members at deflate level `level` as the package is
// zipped (on up to four threads from 1 MiB on), into a flushed file; returns the archive's size.
std::uintmax_t zip_alone(const fs::path& folder, const std::map<std::string, std::string>& flat, zip::Level level) {
    std::vector<fs::path> files;
    for (const auto& [name, bytes] : flat) files.push_back(folder / name);
    return bench::zipea_planos(files, "PLANO/", level, folder / "floor.zip");
}

// Messages are printed and answered OK (a benchmark has no user).
struct Mensajes final : MessageBoxes {
    int16_t show(const std::string& prompt, int, const std::string&) override {
        std::fprintf(stderr, "message: %s\n", prompt.c_str());
        return vbOK;
    }
};

}  // namespace

// Usage: bench_package [added index rows per annex, default 0] [path to keep the filled workbook
// at, "" for none] [runs, default 7]
int main(int argc, char** argv) {
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;
    Mensajes mensajes;
    InteractionScope usuario(Interaction{.messages = &mensajes, .title = "Korvel"});
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-package-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dic");
    common::gsRutaInstalacion = dir.string() + "/";
    setenv("KORVEL_HOME", dir.c_str(), 1);
    korvel::set_settings_folder(std::filesystem::path(dir) / "config");  // never the user's own
    set_component_registry(dir / "Componentes.reg");
    register_component("Tessar.clsEQuery", fs::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    common::gsEjercicio = "2008";
    common::gsTitulo = "Korvel";
    for (const auto& f :
         {data::catalogue_file(2008), data::templates_file(2008), data::master_file(2008), std::string("Fuente.mdb")})
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, dir / f);
    data::register_template_macros();
    const int type = largest_type();
    common::giTipoDictamen = static_cast<int16_t>(type);
    common::gsIdDictamen = "7";
    common::gnIdDictamen = 7;
    {
        common::BaseAbierta base((dir / data::master_file(2008)).string());
        base->execute(
            "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_NCORTO) VALUES (7, "
            "'AAA010101AAA', 'BBB020202BB2', 'CCC030303CC3', ?, 'ACME')",
            std::vector<Variant>{Variant(static_cast<int32_t>(type))});
        for (const char* p : {"AAA010101AAA|E", "BBB020202BB2|C", "CCC030303CC3|R"})
            base->execute(
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT, PER_EDO) VALUES (?, 'DDD040404DD4', "
                "'Nombre', ?, '1', 9)",
                std::vector<Variant>{Variant(std::string(p).substr(0, 12)), Variant(std::string(p).substr(13))});
    }
    const std::string filled = (dir / "lleno.xls").string();
    {
        workbook::clsExcelN gen;
        if (gen.GenExc(static_cast<int16_t>(type), filled) != 0) return 1;
    }
    fill(filled, (dir / data::master_file(2008)).string(), type, extra);
    if (argc > 2 && *argv[2]) fs::copy_file(filled, argv[2], fs::copy_options::overwrite_existing);

    const int kRuns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    std::vector<double> packages, floors, ratios;
    double best_package = 1e9, best_floor = 1e9, best_floor_saved = 1e9;
    std::uintmax_t package_size = 0, flat_bytes = 0;
    long cells_read = 0;
    std::map<int, std::pair<double, std::uintmax_t>> by_level;  // best seconds, archive size
    for (int run = 0; run < kRuns; ++run) {
        const std::string book = (dir / "dic" / "ACME.xls").string();
        fs::copy_file(filled, book, fs::copy_options::overwrite_existing);
        package::clsGeneraDic dic;
        dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        auto t = std::chrono::steady_clock::now();
        if (!dic.GeneraDic((dir / "dic").string() + "/", "ACME.xls")) {
            std::fprintf(stderr, "GeneraDic failed; see %sKorvel.Log\n", common::gsRutaInstalacion.c_str());
            return 1;
        }
        packages.push_back(seconds_since(t));
        best_package = std::min(best_package, packages.back());
        package_size = fs::file_size(common::gsRutaPlano + "DCMORVZI.DIC");

        // The flat files' bytes, kept in memory for the floor.
        std::map<std::string, std::string> flat;
        for (const auto& e : fs::directory_iterator(common::gsRutaPlano))
            if (e.path().extension() == ".txt")
                flat[e.path().filename().string()] = package::binary_files::lee_archivo(e.path().string());

        const fs::path out = dir / "floor";
        fs::create_directories(out);
        bench::base_de_folio(out / "folio.sqlite");
        t = std::chrono::steady_clock::now();
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(filled);
            bench::Formateado texto;
            cells_read = bench::lee_celdas_guardadas(*wb, texto);
            app->quit();
        }
        flat_bytes = 0;
        for (const auto& [name, bytes] : flat) {
            package::binary_files::escribe_archivo((out / name).string(), bytes);
            flat_bytes += bytes.size();
        }
        zip_alone(out, flat, package::kNivelPaquete);  // the package's own level and threads, flushed
        const double floor = seconds_since(t) + bench::registra_folio(out / "folio.sqlite");
        best_floor = std::min(best_floor, floor);
        floors.push_back(floor + bench::guarda_partes(book, out / "guardado.xls"));
        ratios.push_back(packages.back() / floors.back());
        best_floor_saved = std::min(best_floor_saved, floors.back());
        // The effect of the level: zipping the same flat files at each level, as the package is.
        for (int level : {1, 6, 9}) {
            t = std::chrono::steady_clock::now();
            const auto size = zip_alone(out, flat, static_cast<zip::Level>(level));
            const double s = seconds_since(t);
            auto& [best, bytes] = by_level[level];
            if (best == 0 || s < best) best = s;
            bytes = size;
        }
        fs::remove_all(out);
    }
    // The save of the filled workbook beside its floor, the same parts zipped from memory at the
    // same level, flushed with the folder, one after the other in each run.
    std::vector<double> saves, save_floors, save_ratios;
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(filled);
        for (int run = 0; run < kRuns; ++run) {
            auto t = std::chrono::steady_clock::now();
            wb->save();
            saves.push_back(seconds_since(t));
            save_floors.push_back(bench::guarda_partes(filled, dir / "partes.xls"));
            save_ratios.push_back(saves.back() / save_floors.back());
        }
        app->quit();
    }

    // Where the package's time goes: the save as flat files alone, on an open workbook.
    {
        const std::string book = (dir / "dic" / "ACME.xls").string();
        fs::copy_file(filled, book, fs::copy_options::overwrite_existing);
        package::clsGeneraDic dic;
        auto t = std::chrono::steady_clock::now();
        dic.objExcelN().AccesoExcel(book, false);
        const double abre = seconds_since(t);
        t = std::chrono::steady_clock::now();
        dic.GuardaDictamen(book);
        const double guarda = seconds_since(t);
        t = std::chrono::steady_clock::now();
        dic.objExcelN().pfDesHabilitaH();
        dic.objExcelN().ExcApp->active_workbook()->save();
        const double bloquea = seconds_since(t);
        std::printf("of which: open %.3f s, GuardaDictamen %.3f s, lock and save %.3f s\n", abre, guarda, bloquea);
    }
    std::printf("report type %d, %ld cells read, %ju bytes of flat files, package %ju bytes\n", type, cells_read,
                flat_bytes, package_size);
    for (const auto& [level, figures] : by_level)
        std::printf("zip alone at level %d: %.3f s, %ju bytes\n", level, figures.first, figures.second);
    std::printf(
        "package (GeneraDic)  %.3f s\nfloor without the save (read+format+write+zip+folio) %.3f s\nratio %.2f\n",
        best_package, best_floor, best_package / best_floor);
    std::printf("floor (read+format+write+zip+folio+save, flushed) %.3f s\nratio %.2f\n", best_floor_saved,
                best_package / best_floor_saved);
    const auto mmm = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-40s min %.3f  median %.3f  max %.3f\n", what, v.front(), v[v.size() / 2], v.back());
    };
    std::printf("%d interleaved runs:\n", kRuns);
    mmm("package (s)", packages);
    mmm("floor, with the save (s)", floors);
    mmm("ratio of each run", ratios);
    mmm("save of the filled workbook (s)", saves);
    mmm("its parts zipped from memory, flushed (s)", save_floors);
    mmm("ratio of each run", save_ratios);
    fs::remove_all(dir);
    return 0;
}
