// Shutting the computer down, for the completion action. Each system has its own form:
// linux/shutdown.cc asks logind on the system bus, windows/shutdown.cc runs the system's
// shutdown command.
//
// Threads: main loop.
#pragma once

#include <functional>
#include <string>

namespace plumo {

// Runs on the main loop once the system has answered: with "" when the power-off is on its
// way, else with the system's reason why not.
using PowerOffAnswer = std::function<void(const std::string& failure)>;

// Asks the system to power off. The answer may come at once or later; `answered` is called
// exactly once either way.
void request_power_off(PowerOffAnswer answered);

}  // namespace plumo
