// Windows only: UTF-8, which every text of Plumo is, to the UTF-16 the system's W functions
// take, and back. The one place these conversions are made.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plumo {

// Invalid UTF-8 (or UTF-16) becomes U+FFFD, so a damaged name still names something.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// A path from UTF-8 text, and a path's UTF-8 text (std::filesystem's own narrow forms on
// Windows follow the ANSI code page, not UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// An environment variable's value in UTF-8, "" when it is not set (getenv gives it in the ANSI
// code page, which cannot hold every name of a folder).
std::string environment_text(const char* name);

// The text of a system error number (GetLastError), in UTF-8, without the trailing line break.
std::string system_error_text(unsigned long error_number);

}  // namespace plumo
