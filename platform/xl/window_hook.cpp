#include "platform/xl/window_hook.h"

#include <utility>

namespace korvel::xl {

namespace {
WindowObserver& observer() {
    static WindowObserver o;
    return o;
}
}  // namespace

void set_window_observer(WindowObserver o) { observer() = std::move(o); }

void notify_window(Application& app) {
    if (!observer()) return;
    auto call = observer();  // the observer may replace itself
    call(app);
}

}  // namespace korvel::xl
