#pragma once
// Shared by every test binary: a scratch folder for one test, removed with everything in it
// at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korvel::testing {

// The register keeps a report's folder in 80 characters: the whole-job tests put their program
// folder in a scratch folder of a fixed length, so that their reports' folders come near that
// limit whatever TMPDIR is.
struct Length {
    std::size_t chars;
};

class TempDir {
public:
    // A fresh folder under `root` (the system's temporary folder unless given).
    explicit TempDir(const std::filesystem::path& root = std::filesystem::temp_directory_path()) {
        std::string tmpl = (root / "korvel-XXXXXX").string();
        const char* hecho = mkdtemp(tmpl.data());
        path_ = top_ = hecho ? hecho : "";
    }
    // A fresh folder whose path (without a final "/") has exactly `length.chars` characters: a
    // fresh folder of the system's temporary folder (of /tmp when that is too long), padded with
    // a folder of "x"s when needed. Length 0: any fresh folder of the system's temporary folder.
    explicit TempDir(Length length) : TempDir(base_for(length.chars)) {
        const std::size_t largo = path_.string().size();
        if (largo + 1 < length.chars) {
            path_ /= std::string(length.chars - largo - 1, 'x');
            std::filesystem::create_directory(path_);
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    // The folder to make a fresh folder in, leaving room for a padding folder of one character
    // at least.
    static std::filesystem::path base_for(std::size_t chars) {
        const std::filesystem::path tmp = std::filesystem::temp_directory_path();
        if (chars == 0) return tmp;
        constexpr std::size_t kNombre = sizeof("/korvel-XXXXXX/x") - 1;
        return tmp.string().size() + kNombre <= chars ? tmp : std::filesystem::path("/tmp");
    }

    std::filesystem::path top_;   // the folder made, removed with everything in it
    std::filesystem::path path_;  // the folder given: top_ or its padding folder
};

}  // namespace korvel::testing
