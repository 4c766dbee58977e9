// Starting a command through the Windows command interpreter, without waiting for it: the
// system shut-down and the installer at exit.
#pragma once

#include "status.h"

#include <string>
#include <utility>
#include <vector>

namespace plumo {

// Starts the system folder's cmd.exe (never one from the program's or the current folder)
// with `arguments` after its path and `environment` added to its own, in a process group of
// its own and outside the program's job, so that it outlives the program.
Status start_command_interpreter(const std::string& arguments,
                                 const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace plumo
