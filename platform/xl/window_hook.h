#pragma once
// Where the program's workbook window attaches to the layer, which knows nothing of windows.
// The program installs one observer at start-up; the layer calls it whenever what a window
// shows of an application may have changed: the application was made visible or hidden, a
// workbook was opened, added or activated, a workbook was closed, or the application quit.
// Without an observer (tests, tools, no display) the layer works windowless.
#include <functional>

namespace korvel::xl {

class Application;

// Receives the application whose window may need to change. It runs synchronously inside the
// layer's call, so it must not close workbooks or quit the application itself. It may be
// called from the application's destructor: when has_quit() is true only the object's address
// and flags may be used.
using WindowObserver = std::function<void(Application& app)>;

// Installs the process-wide observer; an empty function removes it.
void set_window_observer(WindowObserver observer);
// Calls the observer for `app`; does nothing when none is installed.
void notify_window(Application& app);

}  // namespace korvel::xl
