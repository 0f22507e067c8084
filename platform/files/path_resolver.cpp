#include "platform/files/path_resolver.h"

#include <dirent.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/text/cp1252.h"

namespace korvel::files {

namespace fs = std::filesystem;

namespace {

enum class Match { None, One, Several };

// The entry of `folder` whose name matches `name` without regard to case, put in `found` when
// it is the only one. An unreadable folder has none.
Match only_match(const fs::path& folder, std::string_view name, std::string& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Match::None;
    Match match = Match::None;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view candidate(e->d_name);
        if (candidate == "." || candidate == ".." || !text::same_name(candidate, name)) continue;
        if (match == Match::One) {
            match = Match::Several;  // of two spellings, which is meant is unknown
            break;
        }
        match = Match::One;
        found = candidate;
    }
    ::closedir(dir);
    return match;
}

}  // namespace

std::optional<std::string> name_in(const std::vector<std::string>& names, std::string_view name) {
    const std::string* found = nullptr;
    int matches = 0;
    for (const std::string& n : names) {
        if (n == name) return n;
        if (text::same_name(n, name) && ++matches == 1) found = &n;
    }
    if (matches != 1) return std::nullopt;
    return *found;
}

fs::path resolve_path(const fs::path& path) {
    fs::path out;
    std::error_code ec;
    // A path that exists as spelled is its own answer (each component is its exact match): one
    // look instead of one per component. A doubled "/" takes the long way, which drops it.
    if (path.native().find("//") != std::string::npos) {
        // the long way
    } else if (fs::exists(path, ec)) {
        return path;
    } else if (const fs::path name = path.filename(); path.has_parent_path() && !name.empty() && name != "." &&
                                                       name != ".." && fs::is_directory(path.parent_path(), ec)) {
        // A new name in a folder spelled as it exists (a file about to be made): only the last
        // name is looked for.
        std::string found;
        return only_match(path.parent_path(), name.native(), found) == Match::One ? path.parent_path() / found : path;
    }
    bool matching = true;
    for (const fs::path& part : path) {
        const std::string name = part.string();
        if (!matching || name.empty() || name == "/" || name == "." || name == "..") {
            out /= part;
            continue;
        }
        const fs::path folder = out.empty() ? fs::path(".") : out;
        if (fs::exists(folder / part, ec)) {
            out /= part;
            continue;
        }
        // Only the one entry that matches is taken: of two spellings, which is meant is unknown.
        std::string found;
        if (only_match(folder, name, found) != Match::One) {
            matching = false;
            out /= part;
        } else {
            out /= found;
        }
    }
    return out;
}

std::optional<fs::path> resolve_for_removal(const fs::path& path) {
    std::error_code ec;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    if (fs::exists(fs::symlink_status(path, ec))) return path;
    std::string found;
    if (only_match(folder, name.native(), found) != Match::One) return std::nullopt;
    return path.has_parent_path() ? path.parent_path() / found : fs::path(found);
}

bool exists_nocase(const fs::path& path) {
    std::error_code ec;
    return fs::exists(resolve_path(path), ec);
}

}  // namespace korvel::files
