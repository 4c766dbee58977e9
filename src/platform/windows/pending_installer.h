// The installer at exit on Windows: the downloaded installer runs once the program has ended,
// and the program starts again when the installer has succeeded.
#pragma once

#include "status.h"

#include <filesystem>
#include <string>

namespace plumo {

// Starts, through the command interpreter and without waiting, `installer` with the silent
// installer flags, then (on success) `program`, by default plumomain.exe in the working
// folder. A failure is logged and returned.
Status start_pending_installer(const std::string& installer, const std::filesystem::path& program = {});

}  // namespace plumo
