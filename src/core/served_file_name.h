// The file name a server's answer gives: its Content-Disposition header, or the last segment
// of the address, as the engine would name the file by them.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// The name that `header` (the header's value, such as `attachment; filename="a.pdf"`) gives,
// as one file name fit to hand to the engine: the extended `filename*` (UTF-8 or ISO-8859-1,
// percent-encoded) before the plain `filename` (read as UTF-8 when it is valid UTF-8, else as
// ISO-8859-1), cut to its last path segment and passed through undisguised_name. "" when the
// header names no file, or only ".", ".." or nothing visible.
std::string content_disposition_file_name(std::string_view header);

// The undisguised form of the name the engine takes from `url` (its last path segment,
// percent-decoded, without query or fragment) when that name is valid UTF-8 and holds
// something undisguised_name changes; "" when the engine's own name is fine as it is.
std::string undisguised_address_file_name(std::string_view url);

}  // namespace plumo
