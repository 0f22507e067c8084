/*
 * Keeps the process-wide registry of macro modules, keyed by text::name_key of their names and
 * guarded by one mutex. Each module sits behind a shared_ptr to a const copy, so a lookup hands
 * out a reference that keeps the module alive while its handler runs, even if the module is
 * replaced or unregistered meanwhile. run_workbook_handler finds a workbook's module this way.
 */
#include "platform/xl/macros.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/text/cp1252.h"
#include "platform/xl/detail.h"
#include "platform/xl/workbook.h"

namespace korvel::xl {

namespace {
std::mutex g_mutex;
// Modules are held by pointer so a handler may look itself up while another is registered.
std::map<std::string, std::shared_ptr<const MacroModule>>& modules() {
    static std::map<std::string, std::shared_ptr<const MacroModule>> m;
    return m;
}
}  // namespace

void register_macro_module(const std::string& name, MacroModule module) {
    std::lock_guard lock(g_mutex);
    modules()[text::name_key(name)] = std::make_shared<const MacroModule>(std::move(module));
}

void unregister_macro_module(const std::string& name) {
    std::lock_guard lock(g_mutex);
    modules().erase(text::name_key(name));
}

// The raw pointer stays valid only while the map's own reference remains.
const MacroModule* find_macro_module(std::string_view name) { return detail::macro_module_ref(name).get(); }

void run_workbook_handler(Workbook& wb, WorkbookHandler MacroModule::*handler) {
    if (wb.macro_module().empty()) return;
    auto module = detail::macro_module_ref(wb.macro_module());
    if (!module || !(module.get()->*handler)) return;
    auto keep = wb.shared_from_this();
    try {
        (module.get()->*handler)(wb);
    } catch (...) {
    }
}

std::shared_ptr<const MacroModule> detail::macro_module_ref(std::string_view name) {
    std::lock_guard lock(g_mutex);
    auto it = modules().find(text::name_key(name));
    return it == modules().end() ? nullptr : it->second;
}

}  // namespace korvel::xl
