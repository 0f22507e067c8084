// The capture's writes on a report-shaped workbook, in a process of its own: 15 sheets, each with
// 100 formatted index rows (A..H), their control columns (CV, CW) and a row of sums over them.
// Timed: opening the saved workbook, then per sheet inserting 20,000 rows below its last index
// row and writing them in two blocks (A..H: a key, a concept, five amounts and a text; CV..CZ:
// an index number, a kind and a marker), then the save and the close. The values are made
// before the clock starts. The reference, the floor of the writes, puts the same values into
// one flat array of 24-byte cells sized once, texts copied into one buffer.
// Usage: xl_capture_bench [rows per sheet]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

using namespace korvel;
using namespace korvel::xl;
namespace fs = std::filesystem;

namespace {

constexpr int kSheets = 15, kIndexRows = 100, kFirst = 3, kCols = 8;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The template: formatted index rows and their control cells, sums in row 2.
void make_template(const fs::path& file) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    for (int s = 1; s <= kSheets; ++s) {
        Worksheet& ws = s == 1 ? wb->sheet(1) : wb->add_sheet("Anexo " + std::to_string(s));
        const int last = kFirst + kIndexRows - 1;
        ws.range(ws.cells(kFirst, 1), ws.cells(last, kCols)).set_number_format("#,##0");
        Block rows(kIndexRows, kCols), control(kIndexRows, 2);
        for (int r = 0; r < kIndexRows; ++r) {
            rows.at(r, 0) = Variant(std::to_string(r + 1));
            rows.at(r, 1) = Variant(std::string("Concepto del renglón ") + std::to_string(r + 1));
            for (int c = 2; c < 7; ++c) rows.at(r, c) = Variant(1000.0 * r + c);
            rows.at(r, 7) = Variant(std::string("NO"));
            control.at(r, 0) = Variant(10.0 * (r + 1));
            control.at(r, 1) = Variant(std::string("I"));
        }
        ws.range(ws.cells(kFirst, 1), ws.cells(last, kCols)).set_values(rows);
        ws.range(ws.cells(kFirst, 100), ws.cells(last, 101)).set_values(control);
        for (int c = 3; c <= 7; ++c)
            ws.cells(2, c).set_formula("=SUM(" + ws.cells(kFirst, c).address() + ":" +
                                       ws.cells(last, c).address() + ")");
    }
    wb->save_as(file);
    wb->close(false);
}

struct Rows {
    Block data, control;
};

Rows make_rows(int sheet, int n) {
    Rows r{Block(n, kCols), Block(n, 5)};
    for (int k = 0; k < n; ++k) {
        r.data.at(k, 0) = Variant(std::string("X") + std::to_string(k));
        r.data.at(k, 1) = Variant(std::string("Renglón añadido ") + std::to_string(k));
        for (int c = 2; c < 7; ++c) r.data.at(k, c) = Variant(1234567.25 + sheet * 1e6 + k * 7 + c);
        r.data.at(k, 7) = Variant(std::string("Texto ") + std::to_string(k));
        r.control.at(k, 0) = Variant(900000.0 + k);
        r.control.at(k, 1) = Variant(std::string("I"));
        r.control.at(k, 4) = Variant(std::string("M"));
    }
    return r;
}

long peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// The floor: the same values into cells sized once.
double reference(const std::vector<Rows>& all) {
    struct FlatCell {
        double number;
        uint64_t text;
        uint32_t style;
        uint16_t col, kind;
    };
    static_assert(sizeof(FlatCell) == 24);
    const auto t = std::chrono::steady_clock::now();
    size_t cells = 0, bytes = 0;
    for (const Rows& r : all) {
        cells += r.data.values.size() + r.control.values.size();
        for (const Variant& v : r.data.values)
            if (v.is_string()) bytes += v.str().size();
        for (const Variant& v : r.control.values)
            if (v.is_string()) bytes += v.str().size();
    }
    std::vector<FlatCell> flat(cells);
    std::vector<char> texts(bytes);
    size_t at = 0, text_at = 0;
    for (const Rows& r : all)
        for (const Block* b : {&r.data, &r.control})
            for (size_t i = 0; i < b->values.size(); ++i) {
                const Variant& v = b->values[i];
                FlatCell& c = flat[at++];
                c.col = static_cast<uint16_t>(i % static_cast<size_t>(b->cols));
                if (v.is_string()) {
                    std::memcpy(texts.data() + text_at, v.str().data(), v.str().size());
                    c.text = text_at;
                    text_at += v.str().size();
                    c.kind = 2;
                } else if (const double* d = v.if_double()) {
                    c.number = *d;
                    c.kind = 1;
                }
            }
    const double s = seconds_since(t);
    if (flat[cells / 2].kind == 0 && texts.size() == 1) std::puts("");  // keeps the work
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const fs::path dir = fs::temp_directory_path() / ("korvel-capture-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "captura.xlsx";
    make_template(file);
    std::vector<Rows> all;
    for (int s = 1; s <= kSheets; ++s) all.push_back(make_rows(s, n));

    auto app = Application::create();
    const auto t0 = std::chrono::steady_clock::now();
    auto wb = app->workbooks().open(file);
    const int last = kFirst + kIndexRows - 1;
    for (int s = 1; s <= kSheets; ++s) {
        Worksheet& ws = wb->sheet(s);
        ws.insert_rows(last + 1, n);
        ws.range(ws.cells(last + 1, 1), ws.cells(last + n, kCols)).set_values(all[s - 1].data);
        ws.range(ws.cells(last + 1, 100), ws.cells(last + n, 104)).set_values(all[s - 1].control);
    }
    const double writes = seconds_since(t0);
    auto t = std::chrono::steady_clock::now();
    wb->save();
    const double save = seconds_since(t);
    t = std::chrono::steady_clock::now();
    wb->close(false);
    wb.reset();
    const double close = seconds_since(t);
    const double total = seconds_since(t0);
    const long peak = peak_mb();
    const double floor = reference(all);
    std::printf("capture of %d rows x %d sheets: open+writes %.3f s, save %.3f s, close %.3f s, total %.3f s, "
                "peak %ld MB; reference writes %.3f s\n",
                n, kSheets, writes, save, close, total, peak, floor);
    fs::remove_all(dir);
    return 0;
}
