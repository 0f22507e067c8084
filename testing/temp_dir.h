#pragma once
// Shared by every test binary: a scratch folder for one test, removed with everything in it
// at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korvel::testing {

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
