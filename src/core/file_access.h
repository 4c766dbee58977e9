// The few file calls whose form differs between the systems, each with the care Plumo's own
// files need: nothing inherited by child processes, binary content, no blocking on a pipe put
// in a file's place, no following of a link where that is refused, new files never opened over
// old ones. Two forms: file_access.cc (POSIX) and windows/file_access.cc (the W functions with
// UTF-16 paths, descriptors of the C runtime).
//
// Each call returns -1 (or false) with errno set when it fails, so callers report the reason
// with std::strerror as for any POSIX call; descriptors are read, written and closed with the
// runtime's read, write and close.
#pragma once

#include <filesystem>
#include <string>

namespace plumo {

// Opens `file` for reading. With follow_links false a symbolic link is refused (ELOOP).
int open_for_reading(const std::filesystem::path& file, bool follow_links = true);

// Creates `file`, which must not exist yet (EEXIST) and must not be a link, for writing, with
// the permission bits `mode` where the system has them.
int create_new_file(const std::filesystem::path& file, unsigned mode = 0600);

// Creates a new file named `pattern` with its last six characters ("XXXXXX") made unique,
// for writing; `pattern` then names it. Readable by the owner only on POSIX until changed.
int create_unique_file(std::string& pattern);

// Creates a new folder named `pattern` with its last six characters made unique, for its owner
// only; `pattern` then names it.
bool create_unique_folder(std::string& pattern);

// Creates `folder` (not its parents), for its owner only where the system has permission bits.
bool create_folder(const std::filesystem::path& folder);

// Waits until what was written to the descriptor is on the disk.
bool flush_to_disk(int fd);

// Renames `from` over `to`, replacing it in one step (on Windows writing through the cache).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when nothing has that name: false with EEXIST when something has.
// EINVAL or ENOSYS: the file system cannot tell (the caller then tries another way).
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file (not a folder).
bool remove_file(const std::filesystem::path& file);

}  // namespace plumo
