// Conditional sums filled down a long column, against a linear control in the same run: SUMIF
// over 40,000 rows and COUNTIF over 20,000, every formula reading the whole column of keys
// (=SUMIF($A$1:$A$40000,A1,$B$1:$B$40000) in C1, filled down), as a report's cross-checks do.
// The control holds the same cells with a plain formula of the row in C (=SUM(A1:B1), or
// =COUNTA(A1:B1) beside text keys), whose recalculation is linear in the rows. Each run writes
// column C afresh (untimed) and times the workbook's recalculation; the figures are the min,
// median and max over the runs, and the ratio of the medians. Every result is checked against
// the sums made directly from the keys.
// Usage: xl_conditional_bench [runs] [SUMIF rows] [COUNTIF rows]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/figures.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

using namespace korvel;
using namespace korvel::xl;
using korvel::bench::Figures;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Key of row r: numbers for the sums, RFC-like texts for the counts; about four rows share one.
Variant key(bool text, int r, int rows) {
    const int k = (r * 7919) % std::max(1, rows / 4);
    if (text) return Variant("RFC" + std::to_string(100000 + k) + "XY");
    return Variant(static_cast<double>(1000 + k));
}
double amount(int r) { return static_cast<double>(r % 1000) + 0.25; }

// A sheet of `rows` keys in A and amounts in B.
void fill(Worksheet& ws, bool text, int rows) {
    Block block(rows, 2);
    for (int r = 1; r <= rows; ++r) {
        block.at(r - 1, 0) = key(text, r, rows);
        block.at(r - 1, 1) = amount(r);
    }
    ws.range("A1").resize(rows, 2).set_values(block);
}

// Writes the formula of each row into column C (untimed), then times the recalculation.
double time_column(Workbook& wb, Worksheet& ws, int rows, const std::function<std::string(int)>& formula) {
    for (int r = 1; r <= rows; ++r) ws.cells(r, 3).set_formula(formula(r));
    const auto t0 = std::chrono::steady_clock::now();
    wb.calculate();
    return seconds_since(t0);
}

// Whether column C holds what the formulas should give: each key's sum (or count) made directly.
bool results_agree(Worksheet& ws, bool text, bool counting, int rows) {
    std::unordered_map<std::string, double> expected;
    for (int r = 1; r <= rows; ++r) expected[key(text, r, rows).to_string()] += counting ? 1 : amount(r);
    for (int r = 1; r <= rows; ++r) {
        const double want = expected[key(text, r, rows).to_string()];
        const Variant got = ws.cells(r, 3).value();
        if (!got.is_number() || std::abs(got.to_double() - want) > 1e-6 * std::max(1.0, want)) {
            std::printf("row %d: %s, expected %.2f\n", r, got.to_string().c_str(), want);
            return false;
        }
    }
    return true;
}

struct Case {
    const char* name;
    bool text, counting;
    int rows;
    std::string function, control;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int sumif_rows = argc > 2 ? std::max(8, std::atoi(argv[2])) : 40000;
    const int countif_rows = argc > 3 ? std::max(8, std::atoi(argv[3])) : 20000;
    const Case cases[] = {
        {"SUMIF", false, false, sumif_rows, "SUMIF", "SUM"},
        {"COUNTIF", true, true, countif_rows, "COUNTIF", "COUNTA"},
    };
    auto app = Application::create();
    bool agree = true;
    for (const Case& c : cases) {
        const std::string n = std::to_string(c.rows);
        const auto conditional = [&](int r) {
            return "=" + c.function + "($A$1:$A$" + n + ",A" + std::to_string(r) +
                   (c.counting ? ")" : ",$B$1:$B$" + n + ")");
        };
        const auto linear = [&](int r) {
            const std::string row = std::to_string(r);
            return "=" + c.control + "(A" + row + ":B" + row + ")";
        };
        auto wb = app->workbooks().add();
        Worksheet& cond = wb->sheet(1);
        Worksheet& plain = wb->add_sheet("Control");
        fill(cond, c.text, c.rows);
        fill(plain, c.text, c.rows);
        Figures ours, control;
        for (int run = 0; run < runs; ++run) {
            ours.runs.push_back(time_column(*wb, cond, c.rows, conditional));
            control.runs.push_back(time_column(*wb, plain, c.rows, linear));
        }
        agree = results_agree(cond, c.text, c.counting, c.rows) && agree;
        std::printf("%-8s over %6d rows, %d runs   min %8.4f s  median %8.4f s  max %8.4f s\n", c.name, c.rows, runs,
                    ours.min(), ours.median(), ours.max());
        std::printf("control  over %6d rows, %d runs   min %8.4f s  median %8.4f s  max %8.4f s\n", c.rows, runs,
                    control.min(), control.median(), control.max());
        std::printf("ratio of medians %8.2fx\n", ours.median() / control.median());
        wb->close(false);
    }
    std::printf("results %s\n", agree ? "agree" : "DIFFER");
    app->quit();
    return agree ? 0 : 1;
}
