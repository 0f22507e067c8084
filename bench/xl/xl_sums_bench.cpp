// Recalculating range sums against the same sums over a flat array, in one run: 10 sheets of
// 20,000 rows x 20 columns (4 million numbers) and 8,000 formulas, each summing 500 rows of one
// column. One cell of every summed block changes, then the workbook recalculates. The
// reference, the floor of that work, holds the same values as one flat column-major array per
// sheet, so that every summed block is contiguous, and sums the same blocks in the same order;
// both totals must agree.
// Usage: xl_sums_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/calc/calc.h"

using namespace korvel;
using namespace korvel::xl;

namespace {

constexpr int kSheets = 10, kRows = 20000, kCols = 20, kBlock = 500;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double value_at(int s, int r, int c) { return static_cast<double>((s * 131 + r * 7 + c * 3) % 1000) + 0.5; }

}  // namespace

int main() {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& sums = wb->sheet(1);
    sums.set_name("Sumas");
    std::vector<std::vector<double>> flat(kSheets, std::vector<double>(size_t{kRows} * kCols));
    for (int s = 0; s < kSheets; ++s) {
        Worksheet& ws = wb->add_sheet("D" + std::to_string(s + 1));
        Block block(kRows, kCols);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                double v = value_at(s, r, c);
                block.at(r, c) = v;
                flat[s][size_t(c) * kRows + r] = v;
            }
        ws.range("A1").resize(kRows, kCols).set_values(block);
    }
    int row = 1;
    for (int s = 0; s < kSheets; ++s)
        for (int c = 1; c <= kCols; ++c)
            for (int b = 0; b < kRows / kBlock; ++b, ++row) {
                std::string col = calc::column_name(c);
                sums.cells(row, 1).set_formula("=SUM(D" + std::to_string(s + 1) + "!" + col +
                                               std::to_string(b * kBlock + 1) + ":" + col +
                                               std::to_string((b + 1) * kBlock) + ")");
            }
    const int formulas = row - 1;
    wb->calculate();

    double best_ours = 1e9, best_flat = 1e9, total_ours = 0, total_flat = 0;
    for (int round = 0; round < 3; ++round) {
        // One cell of every block changes, in the workbook and in the flat copy alike.
        for (int s = 0; s < kSheets; ++s) {
            Worksheet& ws = wb->sheet(s + 2);
            for (int c = 1; c <= kCols; ++c)
                for (int b = 0; b < kRows / kBlock; ++b) {
                    int r = b * kBlock + 1 + (round * 37 + c) % kBlock;
                    double v = 1000.0 + round + c;
                    ws.cells(r, c).set_value(v);
                    flat[s][size_t(c - 1) * kRows + (r - 1)] = v;
                }
        }
        auto t0 = std::chrono::steady_clock::now();
        wb->calculate();
        best_ours = std::min(best_ours, seconds_since(t0));
        total_ours = 0;
        for (int r = 1; r <= formulas; ++r) total_ours += sums.cells(r, 1).value().to_double();

        t0 = std::chrono::steady_clock::now();
        std::vector<double> results;
        results.reserve(formulas);
        for (int s = 0; s < kSheets; ++s)
            for (int c = 0; c < kCols; ++c)
                for (int b = 0; b < kRows / kBlock; ++b) {
                    double sum = 0;
                    const double* p = flat[s].data() + size_t(c) * kRows + size_t(b) * kBlock;
                    for (int r = 0; r < kBlock; ++r) sum += p[r];
                    results.push_back(sum);
                }
        best_flat = std::min(best_flat, seconds_since(t0));
        total_flat = 0;
        for (double x : results) total_flat += x;
    }
    std::printf("%d sums over %d cells (best of 3)\n", formulas, kSheets * kRows * kCols);
    std::printf("recalculate      %8.4f s  (total %.2f)\n", best_ours, total_ours);
    std::printf("contiguous sums   %8.4f s  (total %.2f)\n", best_flat, total_flat);
    std::printf("ratio            %8.2fx  (totals %s)\n", best_ours / best_flat,
                total_ours == total_flat ? "agree" : "DIFFER");
    app->quit();
    return total_ours == total_flat ? 0 : 1;
}
