// Reading a file Plumo keeps (settings, states, cookies) only when it really is a file: a
// folder, a pipe or a device by that name (a link to /dev/zero, say) would stop, hang or
// exhaust the reader instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace plumo {

enum class FileRead {
    read,         // `content` holds the whole file
    missing,      // nothing by that name
    not_regular,  // a folder, pipe, device or socket (or a link, when links are not followed)
    too_large,    // larger than the limit
    unreadable,   // it could not be opened or read; `reason` says why
};

struct RegularFileText {
    FileRead outcome = FileRead::unreadable;
    std::string content;
    std::string reason;  // what is wrong, for the log: "is a folder", "is larger than 1 MiB", ...
};

enum class Links { follow, refuse };

// The content of `file` when it is a regular file of at most `limit` bytes. It is opened
// without blocking and looked at through the open descriptor, so a name swapped for a pipe
// between a listing and the read cannot hang it either; at most `limit` bytes are ever read.
// With Links::refuse a symbolic link is not_regular, whatever it points to.
RegularFileText read_regular_file(const std::filesystem::path& file, std::uintmax_t limit,
                                  Links links = Links::follow);

// The largest files read back: a state is a line of a few hundred bytes, settings a few
// kilobytes, and a browser's cookie export rarely passes a few megabytes.
inline constexpr std::uintmax_t kLargestStateFile = 1024 * 1024;
inline constexpr std::uintmax_t kLargestSettingsFile = 16 * 1024 * 1024;
inline constexpr std::uintmax_t kLargestCookieFile = 64 * 1024 * 1024;

}  // namespace plumo
