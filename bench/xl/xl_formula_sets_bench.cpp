// Formula sets of a report's size, side by side with LibreOffice on the same files: n rows of ten
// lookup and criteria formulas each (SUMIFS, VLOOKUP over a 1,000-row table, INDEX/MATCH, IFS,
// TEXT, ROUND, COUNTIFS, ...), in three files: as another program writes them without results,
// each column one shared fill-down ("shared") or each formula its own text ("own text"), and as
// the layer saves them once typed ("saved by the layer"). Each run is a process of its own, so that its peak
// resident memory is its own: it opens the file, calculates and saves it (each timed), and gives
// what the formulas were charged against the cap on what they build. The results of sample rows
// are checked against values worked out here.
//
// The open's cycle walk is timed apart: walked again over the opened workbook, as a share of the
// open. And a block of formulas that all read one another (A:J each reading the whole block) is
// opened beside the same formulas reading a block of constants as wide (L:U), of the same count,
// each with its walk timed: what the cycles cost the open.
//
// LibreOffice loads each file, recalculating every formula, and saves it as xlsx: its time and
// its peak resident memory. Figures are the min, median and max over the runs.
// Usage: xl_formula_sets_bench [runs] [rows ...]   (default: 5 runs of 5000, 10000 and 20000 rows)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/bounded_child.h"
#include "testing/formula_sets.h"
#include "testing/heaps.h"
#include "testing/package_parts.h"
#include "testing/run_quiet.h"

using namespace korvel;
using namespace korvel::xl;
using korvel::bench::Figures;
namespace fs = std::filesystem;
namespace sets = korvel::testing::formula_sets;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each run's process may take this much beyond the bench's own size, and this long.
constexpr double kChildBudgetMb = 8192;
constexpr unsigned kChildSeconds = 1800;

// A workbook file whose first sheet is `sheet`, as another program writes it.
bool foreign_file(const fs::path& file, const std::string& sheet) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).range("A1").set_value(Variant(1.0));
    wb->save_as(file);
    wb->close(false);
    return korvel::testing::replace_part(file, "xl/worksheets/sheet1.xml", sheet);
}

// The same workbook typed through the layer: the table, then the formulas, each its own text,
// and saved (the layer writes them as it saves its fill-downs).
void typed_file(const fs::path& file, int rows) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    Block table(sets::kTableRows, 3);
    for (int r = 1; r <= sets::kTableRows; ++r) {
        table.at(r - 1, 0) = Variant(static_cast<double>(r));
        table.at(r - 1, 1) = Variant(sets::category(r));
        table.at(r - 1, 2) = Variant(3.0 * r);
    }
    ws.range("L1").resize(sets::kTableRows, 3).set_values(table);
    Block formulas(rows, 10);
    for (int r = 1; r <= rows; ++r) {
        const std::vector<std::string> row = sets::row_formulas(r);
        for (int c = 0; c < 10; ++c) formulas.at(r - 1, c) = Variant("=" + row[c]);
    }
    ws.range("A1").resize(rows, 10).set_values(formulas);
    wb->save_as(file);
    wb->close(false);
}

// Every formula of the workbook, in the order of its cells.
std::vector<detail::FormulaCell*> all_formulas(Workbook& wb) {
    std::vector<detail::FormulaCell*> out;
    for (auto& ws : wb.data().sheets)
        for (auto& [r, row] : ws->data().rows)
            for (detail::Cell& c : row.cells)
                if (c.formula) out.push_back(c.formula.get());
    return out;
}

double walk_seconds(Workbook& wb) {
    const std::vector<detail::FormulaCell*> formulas = all_formulas(wb);
    const auto t0 = std::chrono::steady_clock::now();
    detail::find_cycles(wb, formulas);
    return seconds_since(t0);
}

// The first sample row that differs from what it should give, or "".
std::string differing_row(Worksheet& ws, int rows) {
    for (const int r : {1, 2, std::min(rows, 999), std::min(rows, 1'001), rows / 2 + 1, rows}) {
        std::string shown;
        for (int c = 1; c <= 10; ++c) shown += (c > 1 ? " " : "") + ws.cells(r, c).value().to_string();
        if (shown != sets::expected_row(r))
            return "row " + std::to_string(r) + " gives " + shown + ", expected " + sets::expected_row(r);
    }
    return "";
}

struct Run {
    bool ok = false;
    double open = 0, calculate = 0, walk = 0, save = 0, charged_mb = 0, peak_mb = 0;
};

// One run in a process of its own: `file` opened, calculated, walked for cycles again, its
// sample rows checked and saved; or (`rows` 0) only opened and walked again.
Run measured_run(const fs::path& file, int rows) {
    const auto outcome = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            auto app = Application::create();
            auto t = std::chrono::steady_clock::now();
            auto wb = app->workbooks().open(file);
            const double open = seconds_since(t);
            std::ostringstream out;
            const double charged = static_cast<double>(wb->data().formula_built) / (1 << 20);
            if (rows == 0) {
                out << open << " 0 " << walk_seconds(*wb) << " 0 " << charged;
                return out.str();
            }
            t = std::chrono::steady_clock::now();
            wb->calculate();
            const double calculate = seconds_since(t);
            const double walk = walk_seconds(*wb);
            if (std::string wrong = differing_row(wb->sheet(1), rows); !wrong.empty()) return wrong;
            t = std::chrono::steady_clock::now();
            wb->save_as(file.parent_path() / "guardado.xls");
            const double save = seconds_since(t);
            wb->close(false);
            out << open << ' ' << calculate << ' ' << walk << ' ' << save << ' ' << charged;
            return out.str();
        },
        kChildBudgetMb, kChildSeconds);
    Run run;
    std::istringstream in(outcome.report);
    if (!outcome.finished || !(in >> run.open >> run.calculate >> run.walk >> run.save >> run.charged_mb)) {
        std::printf("run on %s failed: %s\n", file.filename().c_str(), outcome.report.substr(0, 300).c_str());
        return run;
    }
    run.ok = true;
    run.peak_mb = outcome.peak_mb;
    return run;
}

// Makes a fixture in a process of its own, so that this one stays as small as at its start.
bool made(const std::function<void()>& make) {
    return korvel::testing::run_in_bounded_child(
               [&]() -> std::string {
                   make();
                   return "";
               },
               kChildBudgetMb, kChildSeconds)
        .finished;
}

void print(const char* what, const Figures& f, const char* unit = "s") {
    std::printf("  %-30s min %9.4f %s  median %9.4f %s  max %9.4f %s\n", what, f.min(), unit, f.median(), unit, f.max(),
                unit);
}

// LibreOffice's load of `file` with every formula recalculated and save as xlsx, `runs` times.
void reference(const fs::path& file, int runs) {
    Figures time, peak;
    for (int run = 0; run < runs; ++run) {
        long peak_kb = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (korvel::testing::libreoffice_convert(file, "xlsx", file.parent_path() / "lo-profile", true, &peak_kb) !=
            0) {
            std::printf("  LibreOffice headless conversion failed or is not installed\n");
            return;
        }
        time.runs.push_back(seconds_since(t0));
        peak.runs.push_back(static_cast<double>(peak_kb) / 1024);
    }
    print("LibreOffice: load+recalc+save", time);
    print("LibreOffice: peak resident", peak, "MiB");
}

// The block A1:J`rows`, each formula reading `block`, with a stored result of 0, beside column L
// of numbers; the file's results are believed, so the open calculates nothing. Both blocks read
// are ten columns wide, so that the dependency index holds as many entries for either.
std::string block_sheet(int rows, const std::string& block) {
    std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\">";
        for (int c = 0; c < 10; ++c)
            sheet +=
                "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + n + "\"><f>SUM(" + block + ")</f><v>0</v></c>";
        sheet += "<c r=\"L" + n + "\"><v>" + n + "</v></c></row>";
    }
    return sheet + "</sheetData></worksheet>";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {5000, 10000, 20000};
    const bool with_reference = getenv("KORVEL_BENCH_NO_REFERENCE") == nullptr;
    const fs::path dir = fs::temp_directory_path() / ("korvel-formula-sets-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    double address_mb = 0, base_mb = 0;
    korvel::testing::own_size_mb(address_mb, base_mb);
    std::printf("each run is a process of its own, started at %.1f MiB resident; its peak is given in full\n", base_mb);
    std::printf("cap on what formulas build: %zu MiB\n", kMaxFormulaBuiltBytes >> 20);
    bool agree = true;
    for (const int rows : sizes) {
        const std::string n = std::to_string(rows);
        const struct {
            const char* what;
            fs::path file;
            std::function<void()> make;
        } forms[] = {
            {"shared, no results", dir / ("compartidas" + n + ".xls"),
             [&] { foreign_file(dir / ("compartidas" + n + ".xls"), sets::sheet_xml(rows, true)); }},
            {"own text, no results", dir / ("propias" + n + ".xls"),
             [&] { foreign_file(dir / ("propias" + n + ".xls"), sets::sheet_xml(rows, false)); }},
            {"saved by the layer", dir / ("capa" + n + ".xls"), [&] { typed_file(dir / ("capa" + n + ".xls"), rows); }},
        };
        for (const auto& form : forms) {
            if (!made(form.make)) {
                std::printf("%s of %d rows could not be made\n", form.what, rows);
                return 1;
            }
            std::printf("%d rows x 10 formulas (%d formulas), %s, %.0f KB:\n", rows, rows * 10, form.what,
                        static_cast<double>(fs::file_size(form.file)) / 1024);
            Figures open, calculate, walk, save, peak;
            double charged = 0;
            for (int run = 0; run < runs; ++run) {
                const Run r = measured_run(form.file, rows);
                if (!r.ok) {
                    agree = false;
                    break;
                }
                open.runs.push_back(r.open);
                calculate.runs.push_back(r.calculate);
                walk.runs.push_back(r.walk);
                save.runs.push_back(r.save);
                peak.runs.push_back(base_mb + r.peak_mb);
                charged = r.charged_mb;
            }
            if (open.runs.empty()) continue;
            print("ours: open", open);
            print("ours: calculate", calculate);
            print("ours: save", save);
            print("ours: peak resident", peak, "MiB");
            std::printf("  %-30s %.1f MiB of %zu MiB\n", "ours: charged for formulas", charged,
                        kMaxFormulaBuiltBytes >> 20);
            print("ours: cycle walk", walk);
            std::printf("  %-30s %.1f %% of the open (medians)\n", "ours: cycle walk share",
                        100 * walk.median() / open.median());
            std::fflush(stdout);
            if (with_reference) reference(form.file, runs);
            std::fflush(stdout);
        }

        // The open of a block of formulas reading one another, against the same count reading
        // constants: what finding (a few of) their cycles adds.
        const fs::path cyclic = dir / ("ciclos" + n + ".xls"), acyclic = dir / ("sin_ciclos" + n + ".xls");
        if (!made([&] { foreign_file(cyclic, block_sheet(rows, "$A$1:$J$" + n)); }) ||
            !made([&] { foreign_file(acyclic, block_sheet(rows, "$L$1:$U$" + n)); })) {
            std::printf("the blocks of %d rows could not be made\n", rows);
            return 1;
        }
        Figures with_cycles, without, walk_cycles, walk_without;
        for (int run = 0; run < runs; ++run) {
            const Run c = measured_run(cyclic, 0), a = measured_run(acyclic, 0);
            with_cycles.runs.push_back(c.open);
            walk_cycles.runs.push_back(c.walk);
            without.runs.push_back(a.open);
            walk_without.runs.push_back(a.walk);
        }
        std::printf("%d formulas, each reading the block of all (cycles) or a block of constants:\n", rows * 10);
        print("ours: open with cycles", with_cycles);
        print("ours: its cycle walk", walk_cycles);
        print("ours: open without cycles", without);
        print("ours: its cycle walk", walk_without);
        std::fflush(stdout);
    }
    std::printf("results %s\n", agree ? "agree" : "DIFFER");
    fs::remove_all(dir);
    return agree ? 0 : 1;
}
