// Replacing a file so that a crash or a full disk never leaves it truncated: the content goes
// to a temporary file in the same folder, is flushed to disk, and is renamed over the target.
#pragma once

#include "status.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace plumo {

// mode: the permission bits of the new file (0600 for anything private).
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             unsigned mode = 0644);

// Many such replacements at once: each file goes to its own temporary file and is flushed,
// then all are renamed, in their order, and each folder is flushed once for all of them
// rather than once a file. One Status for each write, in their order; a write that fails
// leaves its target as it was and the others go on.
struct AtomicWrite {
    std::filesystem::path target;
    std::string_view content;
    unsigned mode = 0644;
};
std::vector<Status> write_files_atomically(const std::vector<AtomicWrite>& writes);

// Moves a file that could not be read aside as "<name>.broken-<n>" (never over another file);
// returns the new path, or an empty path when the move failed.
std::filesystem::path keep_aside(const std::filesystem::path& file);

// Makes `folder` (not its parents) with mode 0700 when it is missing, and takes every
// permission but the owner's from it; fails when it is no folder (a symbolic link included).
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace plumo
