// Recalculation of a report's lookup columns, side by side with LibreOffice on the same file: a
// sheet of keys (A), amounts (B) and categories (C) with four columns of formulas of each row,
// filled down, every one reading the whole block, as a report's cross-checks do:
//   D =VLOOKUP(A1,$A$1:$B$n,2,FALSE)        E =INDEX($B$1:$B$n,MATCH(A1,$A$1:$A$n,0))
//   F =SUMIFS($B$1:$B$n,$A$1:$A$n,A1,$C$1:$C$n,"x")   G =COUNTIFS($A$1:$A$n,A1,$C$1:$C$n,"<>y")
// For each size the file is made once, as the program saves it (with its results, asking for
// calculation on opening). Each run opens it and calculates (timed), then writes the keys afresh
// (untimed: every formula is then to be calculated) and times the recalculation. The figures
// are the min, median and max over the runs, and the time per row, which stays flat when the
// work grows linearly with the rows. The results are checked against values made directly from
// the data. LibreOffice converts the same file to CSV with every formula recalculated on loading,
// and again with the stored results believed; the difference of the medians is its
// recalculation.
// Usage: xl_lookup_bench [runs] [rows ...]   (default: 5 runs of 5000, 10000 and 20000 rows)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/figures.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/package_parts.h"
#include "testing/run_quiet.h"

using namespace korvel;
using namespace korvel::xl;
using korvel::bench::Figures;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// About four rows share a key.
std::string key(int r, int rows) { return "RFC" + std::to_string(100000 + (r * 7919) % std::max(1, rows / 4)) + "XY"; }
double amount(int r) { return static_cast<double>(r % 1000) + 0.25; }
std::string category(int r) { return r % 3 == 0 ? "x" : r % 3 == 1 ? "y" : "z"; }

void write_keys(Worksheet& ws, int rows) {
    Block block(rows, 1);
    for (int r = 1; r <= rows; ++r) block.at(r - 1, 0) = Variant(key(r, rows));
    ws.range("A1").resize(rows, 1).set_values(block);
}

// The report's sheet as another program writes it: the data, and each column of formulas as a
// fill-down in the format's shared form, without results.
std::string sheet_xml(int rows) {
    const std::string n = std::to_string(rows);
    const std::string formulas[] = {
        "VLOOKUP(A1,$A$1:$B$" + n + ",2,FALSE)",
        "INDEX($B$1:$B$" + n + ",MATCH(A1,$A$1:$A$" + n + ",0))",
        "SUMIFS($B$1:$B$" + n + ",$A$1:$A$" + n + ",A1,$C$1:$C$" + n + ",\"x\")",
        "COUNTIFS($A$1:$A$" + n + ",A1,$C$1:$C$" + n + ",\"&lt;&gt;y\")",
    };
    std::string xml =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        xml += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"inlineStr\"><is><t>" + key(r, rows) +
               "</t></is></c><c r=\"B" + row + "\"><v>" + std::to_string(amount(r)) + "</v></c><c r=\"C" + row +
               "\" t=\"inlineStr\"><is><t>" + category(r) + "</t></is></c>";
        for (int k = 0; k < 4; ++k) {
            const std::string col(1, static_cast<char>('D' + k));
            xml += "<c r=\"" + col + row + "\">";
            if (r == 1)
                xml += "<f t=\"shared\" ref=\"" + col + "1:" + col + n + "\" si=\"" + std::to_string(k) + "\">" +
                       formulas[k] + "</f>";
            else
                xml += "<f t=\"shared\" si=\"" + std::to_string(k) + "\"/>";
            xml += "</c>";
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

// The report file of `rows` rows with its results, as the program saves it.
fs::path report_file(Application& app, const fs::path& dir, int rows) {
    const fs::path raw = dir / ("Datos" + std::to_string(rows) + ".xlsx");
    const fs::path file = dir / ("Reporte" + std::to_string(rows) + ".xlsx");
    app.workbooks().add()->save_as(raw);
    app.workbooks().item(1)->close(false);
    if (!testing::replace_part(raw, "xl/worksheets/sheet1.xml", sheet_xml(rows))) return {};
    auto wb = app.workbooks().open(raw);
    wb->calculate();
    wb->save_as(file);
    wb->close(false);
    return file;
}

bool results_agree(Worksheet& ws, int rows) {
    struct Group {
        double first = -1, sum_x = 0, count_not_y = 0;
    };
    std::unordered_map<std::string, Group> by_key;
    for (int r = 1; r <= rows; ++r) {
        Group& g = by_key[key(r, rows)];
        if (g.first < 0) g.first = amount(r);
        if (category(r) == "x") g.sum_x += amount(r);
        if (category(r) != "y") g.count_not_y += 1;
    }
    for (int r = 1; r <= rows; ++r) {
        const Group& g = by_key[key(r, rows)];
        const double want[] = {g.first, g.first, g.sum_x, g.count_not_y};
        for (int c = 0; c < 4; ++c) {
            const Variant got = ws.cells(r, 4 + c).value();
            if (!got.is_number() || std::abs(got.to_double() - want[c]) > 1e-6 * std::max(1.0, want[c])) {
                std::printf("row %d column %d: %s, expected %.2f\n", r, 4 + c, got.to_string().c_str(), want[c]);
                return false;
            }
        }
    }
    return true;
}

// LibreOffice's headless conversion of `file` to CSV, recalculating every formula on loading
// (`recalc`) or believing the stored results; the seconds it took, or -1 when it failed.
double libreoffice(const fs::path& file, bool recalc) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc =
        testing::libreoffice_convert(file, "csv", file.parent_path() / (recalc ? "lo-always" : "lo-never"), recalc);
    return rc == 0 ? seconds_since(t0) : -1;
}

void print(const char* what, int rows, const Figures& f) {
    std::printf("%-26s %6d rows, %d runs  min %8.4f s  median %8.4f s  max %8.4f s  (%.2f us/row)\n", what, rows,
                static_cast<int>(f.runs.size()), f.min(), f.median(), f.max(), f.median() / rows * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(8, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {5000, 10000, 20000};
    const fs::path dir = fs::temp_directory_path() / ("korvel-lookup-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto app = Application::create();
    bool agree = true;
    for (const int rows : sizes) {
        const fs::path file = report_file(*app, dir, rows);
        if (file.empty()) return 1;
        // Opening calculates every formula: the file asks for it.
        Figures open, recalc;
        for (int run = 0; run < runs; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            auto wb = app->workbooks().open(file);
            wb->calculate();
            open.runs.push_back(seconds_since(t0));
            Worksheet& ws = wb->sheet(1);
            write_keys(ws, rows);
            const auto t1 = std::chrono::steady_clock::now();
            wb->calculate();
            recalc.runs.push_back(seconds_since(t1));
            if (run == 0) agree = results_agree(ws, rows) && agree;
            wb->close(false);
        }
        print("ours: open+calculation", rows, open);
        print("ours: recalculation", rows, recalc);
        std::fflush(stdout);
        if (getenv("KORVEL_BENCH_NO_REFERENCE")) continue;
        Figures always, never;
        for (int run = 0; run < runs; ++run) {
            always.runs.push_back(libreoffice(file, true));
            never.runs.push_back(libreoffice(file, false));
        }
        if (always.min() < 0 || never.min() < 0) {
            std::printf("LibreOffice headless conversion failed or is not installed\n");
            continue;
        }
        print("LibreOffice: load+recalc", rows, always);
        print("LibreOffice: load only", rows, never);
        std::printf("%-26s %6d rows: %.4f s (difference of the medians)\n", "LibreOffice: recalculation", rows,
                    always.median() - never.median());
        std::fflush(stdout);
    }
    std::printf("results %s\n", agree ? "agree" : "DIFFER");
    app->quit();
    fs::remove_all(dir);
    return agree ? 0 : 1;
}
