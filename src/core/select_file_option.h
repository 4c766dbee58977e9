// The engine's "select-file" option: which files of a torrent to download, by their 1-based
// numbers, written with ranges ("1,3-5"). Kept in this form too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// The numbers in ascending order, runs of consecutive numbers as "a-b"; numbers below 1 and
// repeats are dropped. "" for an empty choice (which the engine would read as "all": a caller
// must not start a torrent with nothing chosen).
std::string select_file_option(std::vector<int> chosen);

// The numbers an option text names, ascending and without repeats, each within 1 to
// `file_count`. Absent for a malformed text or one that names a file the torrent lacks (a
// kept record from another torrent); "" is absent too.
std::optional<std::vector<int>> parse_select_file_option(std::string_view text, int file_count);

}  // namespace plumo
