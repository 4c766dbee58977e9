// Whether a path that came from outside (an engine's file name, a torrent's file entry)
// stays inside a folder, so that deleting it can never reach anything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace plumo {

// `candidate` resolved against `folder` when it is relative, with ".." and symbolic links of
// its existing part resolved; absent unless the result lies strictly inside `folder` (the
// folder itself does not count).
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder,
                                                 const std::filesystem::path& candidate);

// `folder` in normal form without a trailing separator, so that two ways of writing one
// folder's name compare equal ("/a/./b/" and "/a/b"). Links are not looked at.
std::filesystem::path comparable_folder(const std::filesystem::path& folder);

// `folder` as it really is: absolute, links resolved, in comparable form; empty when that
// cannot be found out.
std::filesystem::path real_folder(const std::filesystem::path& folder);

// A name that stays inside its folder when joined to it: not empty, not "." or "..", with
// no "/" and no NUL in it.
bool is_plain_file_name(std::string_view name);

}  // namespace plumo
