#pragma once
// The folder of Jet files made by other programs, beside the project's folder in the shared
// tree (or named by KORVEL_JET_FIXTURES). Empty when absent, as in a plain clone: tests that
// need it skip with a message.
#include <cstdlib>
#include <filesystem>

namespace korvel::testing {

inline std::filesystem::path jet_fixtures() {
    const char* env = std::getenv("KORVEL_JET_FIXTURES");
    std::filesystem::path dir = env && *env
                                    ? std::filesystem::path(env)
                                    : std::filesystem::path(KORVEL_SOURCE_DIR) / ".." / "shared" / "fixtures" / "jet";
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "nwind.mdb", ec) ? dir : std::filesystem::path();
}

}  // namespace korvel::testing
