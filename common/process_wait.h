#pragma once
// Running an outside program and waiting for it while the user interface stays responsive.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::common {

// Window styles of a started program (they matter only to programs with a window; on this
// platform the program's own window manager decides, so they are accepted and not used).
inline constexpr int16_t vbHide = 0;
inline constexpr int16_t vbNormalFocus = 1;
inline constexpr int16_t vbMinimizedFocus = 2;
inline constexpr int16_t vbMaximizedFocus = 3;

// Starts the program sComando[0] with the arguments sComando[1..] (never through a shell),
// shows the hourglass, and polls the process every 100 ms, yielding to the event loop at
// every poll, until it has ended; then shows the default pointer.
// Throws VbError 53 when the program does not exist, 70 when it may not be run, 5 for an
// empty vector (nothing is started and the pointer is not changed then).
void EsperaShell(const std::vector<std::string>& sComando, int16_t iEstilo);

}  // namespace korvel::common
