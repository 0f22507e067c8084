// Helpers of the toolkit tests: hex, random bytes, files and outside oracle programs
// (run with an argument vector, never through a shell).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace toolkit_test {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(const std::string& hex);  // whitespace and ':' ignored
std::string to_hex(const unsigned char* data, size_t len);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
Bytes ascii(const std::string& text);

// Deterministic pseudo-random bytes for oracle comparisons.
Bytes pseudo_random(size_t len, uint32_t seed);

void write_file(const std::filesystem::path& path, const Bytes& data);
Bytes read_file(const std::filesystem::path& path);

// Runs a program found on PATH with its arguments; its standard output goes to stdout_path
// (when not empty) and standard error is discarded. Returns the exit status, or -1 when it
// could not be started.
int run(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path = {});
// Whether a program is on PATH.
bool have_program(const std::string& name);

}  // namespace toolkit_test
