// The command that runs a downloaded installer when the program has ended, and starts the
// program again once the installer has succeeded, through the Windows command interpreter
// (cmd.exe). Built here, as plain text, so that what the interpreter is given can be checked
// on any system.
//
// The interpreter reads its command line for operators (& | < > ^ ( )) and expands %NAME%
// wherever it stands, also inside quotes. So neither path is written into the command: each
// goes into an environment variable of the interpreter, which the command names inside
// double quotes. The interpreter expands a variable once and reads operators in its value
// as plain text between quotes, so no character of a path acts (a Windows path holds no
// double quote). Delayed expansion (!NAME!) is turned off for the run.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumo {

struct InterpreterCommand {
    // What follows the interpreter's own path on its command line.
    std::string arguments;
    // Variables to add to the interpreter's environment (name, value).
    std::vector<std::pair<std::string, std::string>> environment;
};

// The environment variables that carry the two paths.
inline constexpr const char* kInstallerPathVariable = "PLUMO_UPDATE_INSTALLER";
inline constexpr const char* kRestartPathVariable = "PLUMO_UPDATE_RESTART";

// `installer` /SILENT /SUPPRESSMSGBOXES /SP- /NOICONS /MERGETASKS="!desktopicon" && `program`.
// Nothing when a path is empty or holds a character no Windows path has (a double quote, a
// control character), which could end the quoting.
std::optional<InterpreterCommand> pending_installer_command(const std::string& installer, const std::string& program);

}  // namespace plumo
