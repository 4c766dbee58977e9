/*
 * Reads a whole regular file into memory, up to a size limit, and reports anything else as an
 * outcome with a reason instead of throwing for it. The name is looked at first, then the file is
 * opened and looked at again through its descriptor, since the name may have changed hands in
 * between. The reading loop then copes with a file that grows or shrinks while it is read.
 */
#include "regular_file.h"

#include "file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace plumo {

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
#ifndef _WIN32
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISLNK(mode)) return "is a symbolic link";
#endif
    return "is not a regular file";
}

std::string kind_of(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::directory: return "is a folder";
    case std::filesystem::file_type::fifo: return "is a pipe";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return "is a device";
    case std::filesystem::file_type::socket: return "is a socket";
    case std::filesystem::file_type::symlink: return "is a symbolic link";
    default: return "is not a regular file";
    }
}

std::string size_text(std::uintmax_t bytes) {
    // Whole mebibytes are shortened, anything else stays exact: 1048576 gives "1 MiB", 1048577
    // gives "1048577 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on whichever return the reader takes; a failed open leaves a negative
// number, which is not closed.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

RegularFileText failed(FileRead outcome, std::string reason) {
    RegularFileText result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

RegularFileText read_regular_file(const std::filesystem::path& file, std::uintmax_t limit, Links links) {
    std::error_code looked;
    const std::filesystem::file_type before = std::filesystem::symlink_status(file, looked).type();
    // Tested ahead of the error code, which may be set for a missing file too.
    if (before == std::filesystem::file_type::not_found) return failed(FileRead::missing, "does not exist");
    if (looked) return failed(FileRead::unreadable, looked.message());
    if (links == Links::refuse && before == std::filesystem::file_type::symlink) {
        return failed(FileRead::not_regular, kind_of(before));
    }
    // A folder cannot be opened for reading everywhere.
    if (before == std::filesystem::file_type::directory) return failed(FileRead::not_regular, kind_of(before));

    // Without blocking on a pipe, and refusing a link swapped in since the look above.
    Descriptor descriptor{open_for_reading(file, links == Links::follow)};
    if (descriptor.fd < 0) {
        // Copied at once, before another call can change errno.
        const int error = errno;
        if (error == ENOENT) return failed(FileRead::missing, "does not exist");
        if (error == ELOOP) return failed(FileRead::not_regular, kind_of(std::filesystem::file_type::symlink));
        if (error == EISDIR) return failed(FileRead::not_regular, kind_of(std::filesystem::file_type::directory));
        return failed(FileRead::unreadable, std::system_category().message(error));
    }
    struct stat opened {};
    if (::fstat(descriptor.fd, &opened) != 0) {
        return failed(FileRead::unreadable, std::system_category().message(errno));
    }
    if (!S_ISREG(opened.st_mode)) return failed(FileRead::not_regular, kind_of(opened.st_mode));
    // Checked before the buffer is sized, so the limit also bounds the memory taken here.
    if (static_cast<std::uintmax_t>(opened.st_size) > limit) {
        return failed(FileRead::too_large, "is larger than " + size_text(limit));
    }
#ifndef _WIN32
    // A regular file never blocks; the flag only mattered for the open.
    ::fcntl(descriptor.fd, F_SETFL, ::fcntl(descriptor.fd, F_GETFL) & ~O_NONBLOCK);
#endif

    RegularFileText result;
    result.content.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t filled = 0;
    char spill[4096];
    for (;;) {
        // One byte past the limit tells a file that grew since the look at its size.
        char* into = filled < result.content.size() ? result.content.data() + filled : spill;
        // Once the expected size is filled, reads go to the spill buffer: for an unchanged 10-byte
        // file the first read may fill the 10 bytes and the next returns 0, which ends the loop.
        const std::size_t room = filled < result.content.size() ? result.content.size() - filled : sizeof spill;
        const ssize_t got = ::read(descriptor.fd, into, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(FileRead::unreadable, std::system_category().message(errno));
        if (got == 0) break;
        if (into == spill) {
            // With a limit of 100 and 98 bytes filled, 3 more make 101 and the file is refused
            // before they are appended.
            if (filled + static_cast<std::size_t>(got) > limit) return failed(FileRead::too_large, "is larger than " + size_text(limit));
            result.content.append(spill, static_cast<std::size_t>(got));
        }
        filled += static_cast<std::size_t>(got);
    }
    // A file that shrank since the look at its size leaves zero bytes at the end of the buffer;
    // they are cut off here.
    result.content.resize(filled);
    result.outcome = FileRead::read;
    return result;
}

}  // namespace plumo
