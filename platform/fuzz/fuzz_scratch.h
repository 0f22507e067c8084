// Shared by the platform fuzz targets: one private scratch folder per process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

inline std::filesystem::path& scratch_folder() {
    static std::filesystem::path folder;
    return folder;
}

inline void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_folder(), ec);
}

// Where the scratch folder is made: memory (/dev/shm) when the machine offers it, since the
// layers flush what they write to disk and a disk flush per input would set the pace of the
// run; otherwise the temporary folder.
inline std::filesystem::path scratch_root() {
    std::error_code ec;
    const std::filesystem::path shm("/dev/shm");
    if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

// A folder made once per process (removed at exit) and emptied by each target for each input.
inline const std::filesystem::path& scratch() {
    std::filesystem::path& folder = scratch_folder();
    if (folder.empty()) {
        std::string tmpl = (scratch_root() / "korvel-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        folder = tmpl;
        std::atexit(remove_scratch);
    }
    return folder;
}

inline void clear(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(e.path(), ec);
}

inline void write(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz
