// The steps of the Windows entry before the program proper starts (launcher.cc).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plumo {

// The executable's own path.
std::filesystem::path program_path();

// Asks Windows for the user's UI language, prints its locale name (such as de_DE) and
// installs the catalogue of `domain` for it from `locale_folder` as the translation lookup;
// with no catalogue the texts stay in English. Returns the locale name, or nothing when
// Windows answered with a language the table does not know.
std::optional<std::string> install_user_language(const std::filesystem::path& locale_folder, const std::string& domain);

// The JSON text of this process's command line as Windows splits it, program path first. A
// relative file name is made absolute against `started_in`, the folder the program was
// started from, so it still names the same file from the program's own folder and in the
// running instance it may be handed to.
std::string startup_argument_list(const std::filesystem::path& started_in);

// UTF-8 for a Windows path.
std::string utf8_path(const std::filesystem::path& path);

}  // namespace plumo
