#include "installer_command.h"

#include <algorithm>

namespace plumo {

namespace {

bool can_be_quoted(const std::string& path) {
    return !path.empty() && std::none_of(path.begin(), path.end(), [](char c) {
        return c == '"' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f;
    });
}

std::string quoted_variable(const char* name) { return std::string("\"%") + name + "%\""; }

}  // namespace

std::optional<InterpreterCommand> pending_installer_command(const std::string& installer, const std::string& program) {
    if (!can_be_quoted(installer) || !can_be_quoted(program)) return std::nullopt;
    // /d: no AutoRun commands of the registry; /v:off: "!" is plain text; /s /c: the outer
    // pair of quotes is taken off and the rest run as it stands.
    const std::string command = quoted_variable(kInstallerPathVariable) +
                                " /SILENT /SUPPRESSMSGBOXES /SP- /NOICONS /MERGETASKS=\"!desktopicon\" && " +
                                quoted_variable(kRestartPathVariable);
    return InterpreterCommand{"/d /v:off /s /c \"" + command + "\"",
                              {{kInstallerPathVariable, installer}, {kRestartPathVariable, program}}};
}

}  // namespace plumo
