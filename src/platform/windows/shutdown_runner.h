// What the Windows shut-down runs, and a way for tests to run something else instead.
#pragma once

#include "status.h"

#include <functional>
#include <string>

namespace plumo {

// The command interpreter's arguments: no AutoRun commands, then "shutdown -s -t 0".
inline constexpr const char* kPowerOffInterpreterArguments = "/d /c shutdown -s -t 0";

// Runs the interpreter with the arguments; its failure is what request_power_off answers.
using PowerOffRunner = std::function<Status(const std::string& interpreter_arguments)>;

// Replaces the runner (by default start_command_interpreter). Any thread.
void set_power_off_runner(PowerOffRunner runner);

}  // namespace plumo
