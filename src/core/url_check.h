// The address check of a regular or video download: what the HTTP client and the engine
// will accept.
#pragma once

#include <optional>
#include <string>

namespace plumo {

// The address made ready for the HEAD request and the engine, or absent when it is not a
// usable one. Without a scheme "http://" is put in front; "http", "https" and "ftp" are
// accepted in any case and written in lower case; any other scheme is refused. The address must parse
// and name a host; white space and control characters are refused rather than guessed at.
std::optional<std::string> checked_http_url(const std::string& text);

// Whether a checked address is an FTP one: the engine fetches it, Plumo's own HEAD request
// (an HTTP probe) is not made for it.
bool is_ftp_url(const std::string& checked);

}  // namespace plumo
