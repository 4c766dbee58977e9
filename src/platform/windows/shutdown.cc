// Powering off through the system's shutdown command, run by the command interpreter.
#include "platform/shutdown.h"

#include "platform/windows/command_interpreter.h"
#include "platform/windows/shutdown_runner.h"

#include <mutex>

namespace plumo {

namespace {

std::mutex runner_mutex;

PowerOffRunner& installed_runner() {
    static PowerOffRunner runner = [](const std::string& arguments) { return start_command_interpreter(arguments); };
    return runner;
}

}  // namespace

void set_power_off_runner(PowerOffRunner runner) {
    std::lock_guard lock(runner_mutex);
    installed_runner() = std::move(runner);
}

void request_power_off(PowerOffAnswer answered) {
    PowerOffRunner runner;
    {
        std::lock_guard lock(runner_mutex);
        runner = installed_runner();
    }
    const Status started = runner(kPowerOffInterpreterArguments);
    answered(started.ok() ? "" : started.message());
}

}  // namespace plumo
