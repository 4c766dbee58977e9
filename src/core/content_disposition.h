// The file name a server gives in its Content-Disposition header.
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

}  // namespace plumo
