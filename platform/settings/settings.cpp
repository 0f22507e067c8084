#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> g_folder;

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
using Store = std::vector<Section>;

// Bytes that would break a line or a name are written as "\xHH".
std::string escape(const std::string& s, bool name) {
    std::string out;
    for (char c : s) {
        const bool special =
            c == '\\' || c == '\n' || c == '\r' || c == '\0' || (name && (c == '=' || c == '[' || c == ']'));
        if (!special) {
            out += c;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            const std::string hex = s.substr(i + 2, 2);
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The application's file; the name cannot leave the folder.
fs::path file_of(const std::string& application) {
    std::string name;
    for (char c : application) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (!name.empty() && name[0] == '.') name[0] = '_';
    return settings_folder() / (name + ".ini");
}

// The settings file `file` cannot be used: error 75, saying in the user's words what stands at
// its name (a folder, a pipe) or why it cannot be read or written (`cause`, an errno), and
// keeping the cause and the file.
[[noreturn]] void write_failed(const fs::path& file, int cause) {
    std::string why = files::not_a_file(file);
    why = why.empty() ? files::write_failure(cause, file.string()) : "el archivo " + file.string() + " " + why;
    if (why.empty()) throw VbError(75, vb_error(75).description() + ": " + file.string(), cause, file.string());
    throw VbError(75, why, cause, file.string());
}

// A settings file holds a few kilobytes. One larger than this is damaged (a runaway line,
// millions of keys): it is never read, so that no call stalls on it.
constexpr std::uintmax_t kMaxSettingsBytes = std::uintmax_t{1} << 20;

// Thrown by load for a file larger than kMaxSettingsBytes.
struct TooLarge {};

// What a file was when it was last read, and its entries then: a file that still is what it
// was is not read again. A change replaces the file or changes its times, so a change by
// another program is always seen.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const FileState& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};
FileState state_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
struct Remembered {
    FileState state;
    Store store;
};
std::map<fs::path, Remembered> g_remembered;

// The file's entries. A missing file is an empty store; one that exists but cannot be read
// throws VbError 75, so that a change never rewrites it without the entries it holds; one
// larger than kMaxSettingsBytes throws TooLarge.
Store load(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        g_remembered.erase(file);
        if (errno == ENOENT) return {};
        write_failed(file, errno);
    }
    struct Closes {
        int fd;
        ~Closes() { ::close(fd); }
    } closes{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) write_failed(file, errno);  // a folder, a pipe
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsBytes) throw TooLarge{};
    const FileState now = state_of(st);
    if (auto it = g_remembered.find(file); it != g_remembered.end() && it->second.state == now) return it->second.store;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) write_failed(file, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    Store store;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            store.push_back({unescape(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || store.empty()) continue;
        store.back().entries.emplace_back(unescape(line.substr(0, eq)), unescape(line.substr(eq + 1)));
    }
    // Remembered only once its time lies a second in the past: a file changed again within the
    // clock's step after this read would otherwise look unchanged.
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    if (clock.tv_sec - st.st_mtim.tv_sec > 1)
        g_remembered[file] = {now, store};
    else
        g_remembered.erase(file);
    return store;
}

// The file's entries for a change. A file too large to be a settings file is set aside under
// "<name>.damaged" (replacing an older one), kept for whoever wants to look into it, and the
// change starts from an empty store.
Store load_for_change(const fs::path& file) {
    try {
        return load(file);
    } catch (const TooLarge&) {
        fs::path aside = file;
        aside += ".damaged";
        if (::rename(file.c_str(), aside.c_str()) != 0) write_failed(file, errno);
        g_remembered.erase(file);
        return {};
    }
}

void save(const fs::path& file, const Store& store) {
    std::string text;
    for (const auto& s : store) {
        text += "[" + escape(s.name, true) + "]\n";
        for (const auto& [k, v] : s.entries) text += escape(k, true) + "=" + escape(v, false) + "\n";
    }
    g_remembered.erase(file);
    try {
        files::write_file(file, text, 0600);  // readable by its owner only
    } catch (const VbError& e) {
        write_failed(file, e.cause());
    }
}

Section* find_section(Store& store, const std::string& name) {
    for (auto& s : store)
        if (text::same_name(s.name, name)) return &s;
    return nullptr;
}

void require_name(const std::string& name) {
    if (name.empty()) throw vb_error(kErrInvalidProcedureCall);
}

}  // namespace

fs::path settings_folder() {
    if (g_folder) return *g_folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return fs::path(config) / "korvel";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config" / "korvel";
}

void set_settings_folder(const fs::path& folder) {
    if (folder.empty())
        g_folder.reset();
    else
        g_folder = folder;
}

std::string GetSetting(const std::string& application, const std::string& section, const std::string& key,
                       const std::string& default_value) {
    return setting_in(GetAllSettings(application, section), key, default_value);
}

std::vector<std::pair<std::string, std::string>> GetAllSettings(const std::string& application,
                                                                const std::string& section) {
    Store store;
    try {
        store = load(file_of(application));
    } catch (const VbError&) {
        return {};
    } catch (const TooLarge&) {
        return {};
    }
    if (Section* s = find_section(store, section)) return std::move(s->entries);
    return {};
}

std::string setting_in(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key,
                       const std::string& default_value) {
    for (const auto& [k, v] : entries)
        if (text::same_name(k, key)) return v;
    return default_value;
}

void SaveSetting(const std::string& application, const std::string& section, const std::string& key,
                 const std::string& value) {
    SaveSettings(application, section, {{key, value}});
}

void SaveSettings(const std::string& application, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values) {
    require_name(application);
    require_name(section);
    for (const auto& [key, value] : values) require_name(key);
    const fs::path file = file_of(application);
    files::FolderLock lock(file.parent_path());  // no change of another program is lost
    Store store = load_for_change(file);
    Section* s = find_section(store, section);
    if (!s) {
        store.push_back({section, {}});
        s = &store.back();
    }
    for (const auto& [key, value] : values) {
        bool found = false;
        for (auto& [k, v] : s->entries)
            if (text::same_name(k, key)) {
                v = value;
                found = true;
                break;
            }
        if (!found) s->entries.emplace_back(key, value);
    }
    save(file, store);
}

void DeleteSetting(const std::string& application, const std::string& section) {
    const fs::path file = file_of(application);
    files::FolderLock lock(file.parent_path());  // no change of another program is lost
    Store store = load_for_change(file);
    for (auto it = store.begin(); it != store.end(); ++it)
        if (text::same_name(it->name, section)) {
            store.erase(it);
            save(file, store);
            return;
        }
    throw vb_error(kErrInvalidProcedureCall);
}

void DeleteSetting(const std::string& application, const std::string& section, const std::string& key) {
    const fs::path file = file_of(application);
    files::FolderLock lock(file.parent_path());  // no change of another program is lost
    Store store = load_for_change(file);
    if (Section* s = find_section(store, section))
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (text::same_name(it->first, key)) {
                s->entries.erase(it);
                save(file, store);
                return;
            }
    throw vb_error(kErrInvalidProcedureCall);
}

}  // namespace korvel
