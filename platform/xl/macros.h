#pragma once
// The macro modules of workbook templates. A template names its module (Workbook::
// macro_module); Application::run calls the module's macro by name, and the module's change
// handler runs after each cell edit made through the user's window, its control handler after
// each choice the user makes in an embedded combo or list box. Modules are C++ code registered
// once per process under their name.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/variant.h"

namespace korvel::xl {

class Application;
class Workbook;
class Worksheet;
class Range;
class Control;

// Runs macro `macro` (matched as the module chooses; names are case-insensitive in VB) with
// up to three arguments. Returns the macro's result (Empty for a Sub), or nullopt when the
// module has no macro of that name. Errors raised inside travel to Application::run's caller.
using MacroHandler = std::function<std::optional<Variant>(Application& app, Workbook& wb, std::string_view macro,
                                                          std::span<const Variant> args)>;

// Called after the user changed `target` (a cell of `sheet`) through the workbook window,
// inside the same call, with the new value already in place and formulas up to date. `before`
// is the cell's value before the change (Empty for an empty cell), so that a handler that
// refuses the entry can put it back.
using ChangeHandler =
    std::function<void(Application& app, Workbook& wb, Worksheet& sheet, const Range& target, const Variant& before)>;

// Called after the user chose an entry of `control` (a combo or list box of `sheet`) through
// the workbook window, inside the same call, with the new selection already in place. This is
// where a template carries a choice into the cell that the rest of the system reads.
using ControlHandler = std::function<void(Application& app, Workbook& wb, Worksheet& sheet, Control& control)>;

// Called when a workbook of the module was opened from its file (Workbooks::open, once it is
// read and in its application), when it was written to its file (save or save_as), and when it
// leaves its application (closed, or the application quit) whether its last changes were
// saved or not (Workbook::saved tells). A module that carries the user's entries elsewhere
// keeps them in step with what the file holds here. Called whether or not events are enabled;
// exceptions are swallowed, since the open, the save or the close has already happened.
using WorkbookHandler = std::function<void(Workbook& wb)>;

struct MacroModule {
    MacroHandler run;                // required
    ChangeHandler on_change;         // optional
    ControlHandler on_control = {};  // optional
    WorkbookHandler on_saved = {};   // optional
    WorkbookHandler on_closed = {};  // optional
    WorkbookHandler on_opened = {};  // optional
};

// Runs the on_opened, on_saved or on_closed handler of `wb`'s module, if any (see WorkbookHandler).
void run_workbook_handler(Workbook& wb, WorkbookHandler MacroModule::*handler);

// Registers (or replaces) the module `name` (case-insensitive).
void register_macro_module(const std::string& name, MacroModule module);
void unregister_macro_module(const std::string& name);
// The module of that name, nullptr when none is registered. The pointer stays valid until the
// module is replaced or unregistered.
const MacroModule* find_macro_module(std::string_view name);

}  // namespace korvel::xl
