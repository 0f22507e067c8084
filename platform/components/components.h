#pragma once
// Components created by class name, and C functions of shared libraries bound by name.
//
// A component library exports
//     extern "C" korvel::Component* korvel_component_create(const char* class_name);
// which returns a new object of that class, or nullptr for a class it does not offer. The
// registry file in the program folder maps class names ("Tessar.clsEQuery") to library files,
// one "class=library" line each; class names match without regard to case, and a relative
// library path is taken from the registry file's folder. "Registering" a component adds its
// line, "unregistering" removes it. Loaded libraries stay loaded until the process ends, so
// objects never outlive their code.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/components/component.h"

namespace korvel {

// The name of the factory that every component library exports.
inline constexpr const char* kComponentFactory = "korvel_component_create";
using ComponentFactory = Component* (*)(const char* class_name);

// The registry file: the one set by set_component_registry, otherwise "Componentes.reg" in the
// program folder ($KORVEL_HOME, else $XDG_DATA_HOME/korvel, else $HOME/.local/share/korvel).
std::filesystem::path component_registry();
// Uses `file` as the registry (tests, or a program folder chosen at start-up); an empty path
// goes back to the default.
void set_component_registry(const std::filesystem::path& file);

// Adds the line of `class_name`, or replaces its library when it is already registered.
// Throws VbError 5 for an empty class name or one holding "=" or a line end, 75 when the
// registry exists but cannot be read, or cannot be written (the old file is then left as it
// was; the two removals below fail the same way). Lookups see an unreadable registry as empty.
void register_component(const std::string& class_name, const std::filesystem::path& library);
// Removes the line of `class_name`; false when it was not registered. Throws VbError 75 when
// the registry cannot be written.
bool unregister_component(const std::string& class_name);
// Removes the lines of every class whose library is `library` (as written in the registry or
// as resolved from its folder); returns how many. Throws VbError 75 as above.
int unregister_library(const std::filesystem::path& library);
// The library registered for `class_name` (resolved against the registry's folder), if any.
std::optional<std::filesystem::path> registered_library(const std::string& class_name);
// The registered class names, in file order.
std::vector<std::string> registered_classes();
// Each registered class name with its library (resolved as above), in file order, read with
// one look at the registry.
std::vector<std::pair<std::string, std::filesystem::path>> registered_libraries();

// VB's CreateObject: loads the class's library and asks its factory for an object, which the
// caller owns. Throws VbError 429 "ActiveX component can't create object" when the class is
// not registered, the library cannot be loaded, has no factory, or the factory returns nullptr.
std::unique_ptr<Component> create_object(const std::string& class_name);

// A shared library bound by name on first use, as a declared DLL function is: nothing is
// loaded until the first symbol() call. A bare name ("Mordan32") is looked for, as
// "libMordan32.so", "Mordan32.so" and "Mordan32", in the running program's folder, then in the
// program folder, then by the system's own search; a name with "/" is used as given.
class LateBoundLibrary {
public:
    explicit LateBoundLibrary(std::string name);
    LateBoundLibrary(const LateBoundLibrary&) = delete;
    LateBoundLibrary& operator=(const LateBoundLibrary&) = delete;

    // The address of C function `entry`. Throws VbError 53 "File not found: <name>" when the
    // library cannot be loaded (tried again at the next call), 453 "Can't find DLL entry point
    // <entry> in <name>" when it has no such function.
    void* symbol(const std::string& entry);
    // The same, typed: `auto f = lib.function<int(int)>("entry");`
    template <class Signature>
    Signature* function(const std::string& entry) {
        return reinterpret_cast<Signature*>(symbol(entry));
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    void* handle_ = nullptr;
    std::mutex mutex_;
};

}  // namespace korvel
