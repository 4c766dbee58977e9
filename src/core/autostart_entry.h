// The login autostart entry of the freedesktop autostart scheme: a desktop entry in the
// "autostart" folder of the user's configuration folder, which the session starts at login.
#pragma once

#include "status.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace plumo {

inline constexpr const char* kAutostartFileName = "org.plumo.Plumo.desktop";

// <config_home>/autostart/org.plumo.Plumo.desktop
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// One argument of a desktop entry's Exec line, quoted so that no character of it (blanks,
// quotes, "$", "%", backslashes) changes the command the session runs.
std::string desktop_exec_argument(std::string_view argument);

// The entry's text: an application entry that starts `program` without arguments.
std::string autostart_entry_text(const std::filesystem::path& program);

// Creates the autostart folder when needed and writes the entry, replacing an older one.
Status install_autostart_entry(const std::filesystem::path& config_home,
                               const std::filesystem::path& program);

// Removes the entry. An entry that is already gone is no failure: the program no longer
// starts at login, which is what was asked.
Status remove_autostart_entry(const std::filesystem::path& config_home);

}  // namespace plumo
