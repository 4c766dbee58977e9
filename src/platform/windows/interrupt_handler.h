// Ctrl+C and the closing of the console on Windows, which has no SIGINT to catch.
#pragma once

namespace plumo {

// `stop` runs on the main loop after Ctrl+C or Ctrl+Break, and at once when the console
// closes or the session ends (the process is ended right after).
void install_interrupt_handler(void (*stop)());

}  // namespace plumo
