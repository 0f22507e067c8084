#include "platform/files/path_resolver.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/text/cp1252.h"

namespace korvel::files {

namespace fs = std::filesystem;

fs::path resolve_path(const fs::path& path) {
    fs::path out;
    std::error_code ec;
    // A path that exists as spelled is its own answer (each component is its exact match): one
    // look instead of one per component. A doubled "/" takes the long way, which drops it.
    if (path.native().find("//") == std::string::npos && fs::exists(path, ec)) return path;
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
        bool several = false;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !several; it.increment(ec)) {
            const std::string candidate = it->path().filename().string();
            if (!text::same_name(candidate, name)) continue;
            several = !found.empty();
            found = candidate;
        }
        if (found.empty() || several) {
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
    std::optional<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!text::same_name(it->path().filename().string(), name.string())) continue;
        if (found) return std::nullopt;  // two spellings: which one is meant is unknown
        found = path.has_parent_path() ? path.parent_path() / it->path().filename() : it->path().filename();
    }
    return found;
}

bool exists_nocase(const fs::path& path) {
    std::error_code ec;
    return fs::exists(resolve_path(path), ec);
}

}  // namespace korvel::files
