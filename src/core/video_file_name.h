// The file name of a video download, made from the page's title.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plumo {

// The title as a single file name: undisguised (undisguised_name.h), path separators (on
// Windows also the characters Windows forbids) replaced by "_", and
// cut at a character boundary so that the name with its extension and the media extractor's
// temporary suffixes stays within the file system's 255 bytes. No markup escaping.
std::string file_name_form_of_title(std::string_view title);

// "<title>.<ext>" in `dir`, or, when that name is taken, "<title>-1.<ext>", "<title>-2.<ext>"
// and so on: the first name that no file in `dir` has. A name counts as taken also while the
// extractor's partial file of it ("<name>.part") is there, so two downloads never share one.
std::string free_video_file_name(std::string_view title, std::string_view ext,
                                 const std::filesystem::path& dir);

}  // namespace plumo
