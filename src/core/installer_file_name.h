// The file a release's installer is downloaded to: "plumoUpdate-" + the release name + ".exe",
// the name made safe first. The release name comes from the feed, so it may hold anything.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// Every character of `release_name` but ASCII letters, digits, '.', '-', '_' and '+' becomes
// '_' (path separators, control characters, what Windows forbids in a name, anything beyond
// ASCII), and the name is cut to 200 bytes, so the result is one plain file name on Linux and
// on Windows that lies directly in the folder it is put in.
std::string installer_file_name(std::string_view release_name);

}  // namespace plumo
