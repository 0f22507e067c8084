// Arbitrary bytes as the lock file beside a workbook: reading it never fails, a lock file that
// is not one of ours left behind refuses the taker and is never removed or changed, and a stale
// one of ours is taken over.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/xl/lock_file.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("korvel-fuzz-lock-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    const fs::path book = dir / "Reporte.xls";
    const fs::path lock = korvel::xl::lock_file_path(book);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (FILE* f = std::fopen(lock.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const bool present = korvel::xl::lock_file_present(book);
    try {
        korvel::xl::LockFile held(book);
        if (present && held.held()) __builtin_trap();  // a live lock was taken over
    } catch (const korvel::xl::LockRefused&) {
        if (!present) __builtin_trap();  // a stale lock of ours was not taken over
    }
    if (present) {
        std::ifstream in(lock, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), {});
        if (after != bytes) __builtin_trap();  // another program's lock was changed
    }
    std::error_code ec;
    fs::remove(lock, ec);
    return 0;
}
