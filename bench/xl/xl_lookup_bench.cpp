// Recalculation of a report's lookup columns, side by side with LibreOffice on the same file: a
// sheet of keys (A), amounts (B) and categories (C) with four columns of formulas of each row,
// every one reading the whole block, as a report's cross-checks do:
//   D =VLOOKUP(A1,$A$1:$B$n,2,FALSE)        E =INDEX($B$1:$B$n,MATCH(A1,$A$1:$A$n,0))
//   F =SUMIFS($B$1:$B$n,$A$1:$A$n,A1,$C$1:$C$n,"x")   G =COUNTIFS($A$1:$A$n,A1,$C$1:$C$n,"<>y")
// For each size, every run writes the keys afresh (untimed: every formula is then to be
// calculated) and times the workbook's recalculation; the figures are the min, median and max
// over the runs, and the time per row, which stays flat when the work grows linearly with the
// rows. Every result is checked against the values made directly from the data.
// LibreOffice converts the saved file to CSV with every formula recalculated on loading, and
// again with the stored results believed; the difference of the medians is its recalculation.
// Usage: xl_lookup_bench [runs] [rows ...]   (default: 5 runs of 5000, 10000 and 20000 rows)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/run_quiet.h"

using namespace korvel;
using namespace korvel::xl;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    std::vector<double> runs;
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double max() const { return *std::max_element(runs.begin(), runs.end()); }
    double median() const {
        std::vector<double> s = runs;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

// About four rows share a key.
std::string key(int r, int rows) { return "RFC" + std::to_string(100000 + (r * 7919) % std::max(1, rows / 4)) + "XY"; }
double amount(int r) { return static_cast<double>(r % 1000) + 0.25; }
std::string category(int r) { return r % 3 == 0 ? "x" : r % 3 == 1 ? "y" : "z"; }

void write_keys(Worksheet& ws, int rows) {
    Block block(rows, 1);
    for (int r = 1; r <= rows; ++r) block.at(r - 1, 0) = Variant(key(r, rows));
    ws.range("A1").resize(rows, 1).set_values(block);
}

void build(Worksheet& ws, int rows) {
    write_keys(ws, rows);
    Block data(rows, 2);
    for (int r = 1; r <= rows; ++r) {
        data.at(r - 1, 0) = amount(r);
        data.at(r - 1, 1) = Variant(category(r));
    }
    ws.range("B1").resize(rows, 2).set_values(data);
    const std::string n = std::to_string(rows);
    for (int r = 1; r <= rows; ++r) {
        const std::string a = "A" + std::to_string(r);
        ws.cells(r, 4).set_formula("=VLOOKUP(" + a + ",$A$1:$B$" + n + ",2,FALSE)");
        ws.cells(r, 5).set_formula("=INDEX($B$1:$B$" + n + ",MATCH(" + a + ",$A$1:$A$" + n + ",0))");
        ws.cells(r, 6).set_formula("=SUMIFS($B$1:$B$" + n + ",$A$1:$A$" + n + "," + a + ",$C$1:$C$" + n + ",\"x\")");
        ws.cells(r, 7).set_formula("=COUNTIFS($A$1:$A$" + n + "," + a + ",$C$1:$C$" + n + ",\"<>y\")");
    }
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
    const fs::path profile = file.parent_path() / (recalc ? "lo-always" : "lo-never");
    fs::create_directories(profile / "user");
    std::ofstream(profile / "user" / "registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>"
        << (recalc ? 0 : 1) << "</value></prop></item>\n</oor:items>\n";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = testing::run_quiet({"timeout", "900", "soffice", "--headless", "--norestore",
                                       "-env:UserInstallation=file://" + profile.string(), "--convert-to", "csv",
                                       "--outdir", file.parent_path().string(), file.string()});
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
        auto wb = app->workbooks().add();
        Worksheet& ws = wb->sheet(1);
        build(ws, rows);
        Figures ours;
        for (int run = 0; run < runs; ++run) {
            write_keys(ws, rows);
            const auto t0 = std::chrono::steady_clock::now();
            wb->calculate();
            ours.runs.push_back(seconds_since(t0));
        }
        agree = results_agree(ws, rows) && agree;
        print("ours: recalculation", rows, ours);
        const fs::path file = dir / ("Reporte" + std::to_string(rows) + ".xlsx");
        wb->save_as(file);
        wb->close(false);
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
        std::printf("%-26s %6d rows: %.4f s (difference of the medians; ours %.1fx faster)\n",
                    "LibreOffice: recalculation", rows, always.median() - never.median(),
                    (always.median() - never.median()) / ours.median());
    }
    std::printf("results %s\n", agree ? "agree" : "DIFFER");
    app->quit();
    fs::remove_all(dir);
    return agree ? 0 : 1;
}
