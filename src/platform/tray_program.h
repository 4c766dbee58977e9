// Which tray program to start (app/tray_link.h). Each system has its own form; the Linux one
// is linux/tray_program.cc.
#pragma once

#include <filesystem>

namespace plumo {

// The tray program to start: the installed one, or the one in the build folder when this
// program runs from there.
std::filesystem::path tray_program_path();

}  // namespace plumo
