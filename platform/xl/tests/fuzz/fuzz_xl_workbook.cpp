// Opens arbitrary bytes as a workbook file: either a clean refusal (VbError 1004) or a
// workbook whose every cell can be shown and which saves and opens again.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/text/vb_error.h"
#include "platform/xl/application.h"

namespace fs = std::filesystem;
using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("korvel-fuzz-xl-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    const fs::path file = dir / "libro.xls", copy = dir / "copia.xls";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Caps lowered so that inputs of a few hundred kilobytes reach them, and a workbook within
    // them stays well inside the run's memory limit.
    static const xl::CellLimitsForTest caps(
        xl::CellLimits{size_t{1} << 20, size_t{1} << 21, size_t{64} << 20, size_t{16} << 20, size_t{1} << 21,
                       size_t{128} << 20});
    auto app = xl::Application::create();
    try {
        auto wb = app->workbooks().open(file);
        for (int s = 1; s <= wb->sheet_count(); ++s) {
            xl::Worksheet& ws = wb->sheet(s);
            auto used = ws.used_range();
            for (int32_t r = used.row(); r < used.row() + std::min(used.rows_count(), 64); ++r)
                for (int32_t c = used.column(); c < used.column() + std::min(used.columns_count(), 16); ++c)
                    (void)ws.cells(r, c).text();
        }
        bool saved = false;
        try {
            wb->save_as(copy);
            saved = true;
        } catch (const VbError& e) {
            if (e.number() != 1004) __builtin_trap();  // a save refuses what would not open again
        }
        wb->close(false);
        // What the save wrote, the open reads: any error is a fault of ours.
        if (saved) {
            try {
                app->workbooks().open(copy)->close(false);
            } catch (...) {
                __builtin_trap();
            }
        }
    } catch (const VbError& e) {
        if (e.number() != 1004) __builtin_trap();  // any other error is a fault of ours
    }
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(copy, ec);
    return 0;
}
