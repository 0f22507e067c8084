/*
 * Starts a child process and polls its exit code every 100 ms, yielding to the event loop each
 * time, while BusyPointer shows the hourglass.
 */
#include "common/process_wait.h"

#include <chrono>
#include <thread>

#include "platform/interaction/interaction.h"
#include "platform/process/process.h"

namespace korvel::common {

void EsperaShell(const std::vector<std::string>& sComando, int16_t /*iEstilo*/) {
    process::Process child = process::Process::start(sComando);
    BusyPointer busy;
    uint32_t code;
    do {
        // The code is read before the yield and the sleep, so one more pause follows the child's
        // end.
        code = child.exit_code();
        process::yield_to_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (code == process::kStillActive);
}

}  // namespace korvel::common
