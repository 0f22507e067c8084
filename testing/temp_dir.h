#pragma once
// Shared by every test binary: a scratch folder for one test, removed with everything in it
// at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korvel::testing {

// The system's temporary folder, or /tmp when its path is long: the register keeps a report's
// folder in 80 characters, and the whole-job tests put reports a few levels below their scratch
// folder.
inline std::filesystem::path short_temp_root() {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    return tmp.string().size() <= 40 ? tmp : std::filesystem::path("/tmp");
}

class TempDir {
public:
    // A fresh folder under `root` (the system's temporary folder unless given).
    explicit TempDir(const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
        std::string tmpl = (root / "korvel-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace korvel::testing
