// Shared by the fuzz targets: fixture bytes and a scratch file per process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

inline std::vector<uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string scratch(const char* what) { return "/tmp/korvel-fuzz-" + std::to_string(getpid()) + "-" + what; }

inline void write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace fuzz
