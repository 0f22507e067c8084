#include "platform/components/components.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/files/files.h"
#include "platform/files/path_resolver.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;  // guards the registry choice and the loaded libraries
std::optional<fs::path> g_registry;
std::map<std::string, void*> g_loaded;  // library path -> handle, kept for the process's life

fs::path program_folder() {
    if (const char* home = std::getenv("KORVEL_HOME"); home && *home) return home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "korvel";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".local" / "share" / "korvel";
}

// One line of the registry file: a class line, or any other line kept as it is.
struct Line {
    std::string text;        // the line as read, its line end excluded
    std::string class_name;  // empty for a line that is not a class line
    std::string library;
    bool edited = false;  // a class line changed or added here: written from its fields
};

[[noreturn]] void write_failed() { throw vb_error(75); }

// The registry's lines. A missing file holds none; one that exists but cannot be read throws
// VbError 75, so that a change never rewrites it without the classes it holds.
std::vector<Line> read_registry(const fs::path& file) {
    std::vector<Line> lines;
    std::error_code ec;
    const auto type = fs::status(file, ec).type();
    if (type == fs::file_type::not_found) return lines;
    if (type != fs::file_type::regular) write_failed();  // a folder, a pipe, a link loop
    std::ifstream in(file, std::ios::binary);
    if (!in) write_failed();
    std::string s;
    while (std::getline(in, s)) {
        Line line{s, {}, {}};
        if (!s.empty() && s.back() == '\r') s.pop_back();
        const std::size_t eq = s.find('=');
        if (eq != std::string::npos && eq > 0 && s[0] != '#' && s[0] != ';') {
            line.class_name = s.substr(0, eq);
            line.library = s.substr(eq + 1);
        }
        lines.push_back(std::move(line));
    }
    if (in.bad()) write_failed();
    return lines;
}

// For lookups: an unreadable registry offers no classes.
std::vector<Line> read_registry_or_none(const fs::path& file) {
    try {
        return read_registry(file);
    } catch (const VbError&) {
        return {};
    }
}

void write_registry(const fs::path& file, const std::vector<Line>& lines) {
    std::string text;
    // Lines read and not changed are written back byte for byte (a CR LF file keeps its CRs).
    for (const auto& l : lines) text += (l.edited ? l.class_name + "=" + l.library : l.text) + "\n";
    try {
        files::write_file(file, text, 0644);
    } catch (const VbError&) {
        write_failed();
    }
}

fs::path registry_folder(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

fs::path resolve_library(const fs::path& registry, const std::string& library) {
    const fs::path p(library);
    return p.is_absolute() ? p : registry.parent_path() / p;
}

[[noreturn]] void cannot_create() { throw vb_error(429); }

void* load(const fs::path& path) {
    std::lock_guard lock(g_mutex);
    const std::string key = path.string();
    if (auto it = g_loaded.find(key); it != g_loaded.end()) return it->second;
    void* handle = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) g_loaded.emplace(key, handle);
    return handle;
}

fs::path running_program_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

fs::path component_registry() {
    std::lock_guard lock(g_mutex);
    // Found whatever the case of its name, as every file of the program folder is.
    return g_registry ? *g_registry : files::resolve_path(program_folder() / "Componentes.reg");
}

void set_component_registry(const fs::path& file) {
    std::lock_guard lock(g_mutex);
    if (file.empty())
        g_registry.reset();
    else
        g_registry = file;
}

void register_component(const std::string& class_name, const fs::path& library) {
    if (class_name.empty() || class_name.find_first_of("=\r\n") != std::string::npos || class_name[0] == '#' ||
        class_name[0] == ';' || library.string().find_first_of("\r\n") != std::string::npos)
        throw vb_error(kErrInvalidProcedureCall);
    const fs::path file = component_registry();
    files::FolderLock lock(registry_folder(file));  // no change of another program is lost
    auto lines = read_registry(file);
    bool replaced = false;
    for (auto& l : lines)
        if (!l.class_name.empty() && text::same_name(l.class_name, class_name)) {
            l.class_name = class_name;
            l.library = library.string();
            l.edited = true;
            replaced = true;
            break;
        }
    if (!replaced) lines.push_back({"", class_name, library.string(), true});
    write_registry(file, lines);
}

bool unregister_component(const std::string& class_name) {
    const fs::path file = component_registry();
    files::FolderLock lock(registry_folder(file));  // no change of another program is lost
    auto lines = read_registry(file);
    const auto before = lines.size();
    std::erase_if(lines,
                  [&](const Line& l) { return !l.class_name.empty() && text::same_name(l.class_name, class_name); });
    if (lines.size() == before) return false;
    write_registry(file, lines);
    return true;
}

int unregister_library(const fs::path& library) {
    const fs::path file = component_registry();
    files::FolderLock lock(registry_folder(file));  // no change of another program is lost
    auto lines = read_registry(file);
    const fs::path wanted = resolve_library(file, library.string()).lexically_normal();
    const auto before = lines.size();
    std::erase_if(lines, [&](const Line& l) {
        return !l.class_name.empty() &&
               (l.library == library.string() || resolve_library(file, l.library).lexically_normal() == wanted);
    });
    const int removed = static_cast<int>(before - lines.size());
    if (removed > 0) write_registry(file, lines);
    return removed;
}

std::optional<fs::path> registered_library(const std::string& class_name) {
    for (auto& [name, library] : registered_libraries())
        if (text::same_name(name, class_name)) return std::move(library);
    return std::nullopt;
}

std::vector<std::pair<std::string, fs::path>> registered_libraries() {
    const fs::path file = component_registry();
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& l : read_registry_or_none(file))
        if (!l.class_name.empty()) out.emplace_back(l.class_name, resolve_library(file, l.library));
    return out;
}

std::vector<std::string> registered_classes() {
    std::vector<std::string> names;
    for (const auto& l : read_registry_or_none(component_registry()))
        if (!l.class_name.empty()) names.push_back(l.class_name);
    return names;
}

std::unique_ptr<Component> create_object(const std::string& class_name) {
    // The factory is asked for the class under the spelling it was registered with.
    const fs::path file = component_registry();
    const Line* found = nullptr;
    const auto lines = read_registry_or_none(file);
    for (const auto& l : lines)
        if (!l.class_name.empty() && text::same_name(l.class_name, class_name)) {
            found = &l;
            break;
        }
    if (!found) cannot_create();
    void* handle = load(resolve_library(file, found->library));
    if (!handle) cannot_create();
    auto factory = reinterpret_cast<ComponentFactory>(::dlsym(handle, kComponentFactory));
    if (!factory) cannot_create();
    std::unique_ptr<Component> object(factory(found->class_name.c_str()));
    if (!object) cannot_create();
    return object;
}

LateBoundLibrary::LateBoundLibrary(std::string name) : name_(std::move(name)) {}

void* LateBoundLibrary::symbol(const std::string& entry) {
    std::lock_guard lock(mutex_);
    if (!handle_) {
        std::vector<fs::path> candidates;
        if (name_.find('/') != std::string::npos) {
            candidates.emplace_back(name_);
        } else {
            const std::string names[] = {"lib" + name_ + ".so", name_ + ".so", name_};
            for (const fs::path& folder : {running_program_folder(), program_folder()})
                if (!folder.empty())
                    for (const auto& n : names) candidates.push_back(folder / n);
            for (const auto& n : names) candidates.emplace_back(n);  // the system's search
        }
        for (const auto& c : candidates) {
            const bool bare = !c.has_parent_path();
            std::error_code ec;
            if (!bare && !fs::exists(c, ec)) continue;
            if ((handle_ = load(c))) break;
        }
        if (!handle_) throw vb_error(53, name_);
    }
    void* address = ::dlsym(handle_, entry.c_str());
    if (!address) throw VbError(453, "Can't find DLL entry point " + entry + " in " + name_);
    return address;
}

}  // namespace korvel
