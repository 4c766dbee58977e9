#include "platform/windows/pending_installer.h"

#include "installer_command.h"
#include "log.h"
#include "platform/windows/command_interpreter.h"
#include "platform/windows/entry_steps.h"

#include <system_error>

namespace plumo {

Status start_pending_installer(const std::string& installer, const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path restart = program.empty() ? std::filesystem::current_path(error) / "plumomain.exe" : program;
    const std::optional<InterpreterCommand> command = pending_installer_command(installer, utf8_path(restart));
    Status started = command ? start_command_interpreter(command->arguments, command->environment)
                             : Status::failure("its path cannot be handed to the command interpreter");
    log_line(started.ok() ? "Update installer started: " + installer
                          : "The update installer could not be started: " + started.message());
    return started;
}

}  // namespace plumo
