// Times the calculator on a report-sized load: parsing and printing 100,000 formulas,
// evaluating them against an in-memory sheet, shifting them for a row insertion and
// rendering a million values through number formats.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xl/calc/calc.h"

using namespace korvel;
using namespace korvel::xl::calc;

namespace {

// A dense 500 x 20 block of numbers on every sheet.
class Grid : public EvalContext {
public:
    Variant cell_value(const std::string&, int32_t row, int32_t col) override {
        return static_cast<double>(row * 100 + col);
    }
    bool sheet_exists(const std::string&) const override { return true; }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    constexpr int kFormulas = 100000;
    std::vector<std::string> texts;
    texts.reserve(kFormulas);
    for (int i = 0; i < kFormulas; ++i) {
        int r = 1 + i % 480, c = 1 + i % 20;
        std::string col = column_name(c);
        switch (i % 4) {
            case 0: texts.push_back("=SUM(" + col + std::to_string(r) + ":" + col + std::to_string(r + 20) + ")"); break;
            case 1: texts.push_back("=ROUND(" + col + std::to_string(r) + "*1.16,2)+'13.1'!C5"); break;
            case 2: texts.push_back("=IF(" + col + std::to_string(r) + ">100,\"Sí\",\"No\")"); break;
            default: texts.push_back("=" + col + std::to_string(r) + "-" + col + "$" + std::to_string(r + 1) + "*(1+2)^2"); break;
        }
    }

    auto t0 = std::chrono::steady_clock::now();
    std::vector<Formula> formulas;
    formulas.reserve(kFormulas);
    for (const auto& t : texts) formulas.push_back(Formula::parse(t));
    double parse_s = seconds_since(t0);
    // Again, into memory the first pass already touched.
    formulas.clear();
    t0 = std::chrono::steady_clock::now();
    for (const auto& t : texts) formulas.push_back(Formula::parse(t));
    double reparse_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t chars = 0;
    for (const auto& f : formulas) chars += f.to_text().size();
    double print_s = seconds_since(t0);

    Grid grid;
    t0 = std::chrono::steady_clock::now();
    double sum = 0;
    for (const auto& f : formulas) {
        Variant v = f.evaluate("Hoja", grid);
        if (v.is_number()) sum += v.to_double();
    }
    double eval_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t moved = 0;
    for (const auto& f : formulas) moved += f.with_rows_inserted("Hoja", "Hoja", 200, 3).to_text().size();
    double shift_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t shown = 0;
    const char* formats[] = {"General", "#,##0", "#,##0.00", "dd/mm/yyyy"};
    for (int i = 0; i < 1000000; ++i) shown += format_value(Variant(i * 1.37), formats[i % 4]).size();
    double format_s = seconds_since(t0);

    std::printf("parse   %d formulas: %.3f s (%.2f us each)\n", kFormulas, parse_s, parse_s * 1e6 / kFormulas);
    std::printf("reparse %d formulas: %.3f s\n", kFormulas, reparse_s);
    std::printf("print   %d formulas: %.3f s\n", kFormulas, print_s);
    std::printf("eval    %d formulas: %.3f s\n", kFormulas, eval_s);
    std::printf("shift   %d formulas: %.3f s\n", kFormulas, shift_s);
    std::printf("format  1000000 values: %.3f s\n", format_s);
    std::printf("(checksums %zu %.0f %zu %zu)\n", chars, sum, moved, shown);
    return 0;
}
