// Plain log lines on standard output, without levels or time stamps.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// Prints one line and flushes, so lines from several threads never interleave.
void log_line(std::string_view text);

// An address with any user name and password removed ("http://u:p@host/" -> "http://host/"),
// for the few places that print an address.
std::string without_credentials(std::string_view url);

}  // namespace plumo
