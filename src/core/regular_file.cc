#include "regular_file.h"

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
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISLNK(mode)) return "is a symbolic link";
    return "is not a regular file";
}

std::string size_text(std::uintmax_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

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
    struct stat before {};
    if (::lstat(file.c_str(), &before) != 0) {
        const int error = errno;
        if (error == ENOENT) return failed(FileRead::missing, "does not exist");
        return failed(FileRead::unreadable, std::system_category().message(error));
    }
    if (links == Links::refuse && S_ISLNK(before.st_mode)) return failed(FileRead::not_regular, kind_of(before.st_mode));

    // O_NONBLOCK: opening a pipe waits for a writer otherwise. O_NOFOLLOW with a link swapped
    // in since the look above.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    Descriptor descriptor{::open(file.c_str(), flags)};
    if (descriptor.fd < 0) {
        const int error = errno;
        if (error == ENOENT) return failed(FileRead::missing, "does not exist");
        if (error == ELOOP) return failed(FileRead::not_regular, kind_of(S_IFLNK));
        return failed(FileRead::unreadable, std::system_category().message(error));
    }
    struct stat opened {};
    if (::fstat(descriptor.fd, &opened) != 0) {
        return failed(FileRead::unreadable, std::system_category().message(errno));
    }
    if (!S_ISREG(opened.st_mode)) return failed(FileRead::not_regular, kind_of(opened.st_mode));
    if (static_cast<std::uintmax_t>(opened.st_size) > limit) {
        return failed(FileRead::too_large, "is larger than " + size_text(limit));
    }
    // A regular file never blocks; the flag only mattered for the open.
    ::fcntl(descriptor.fd, F_SETFL, ::fcntl(descriptor.fd, F_GETFL) & ~O_NONBLOCK);

    RegularFileText result;
    result.content.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t filled = 0;
    char spill[4096];
    for (;;) {
        // One byte past the limit tells a file that grew since the look at its size.
        char* into = filled < result.content.size() ? result.content.data() + filled : spill;
        const std::size_t room = filled < result.content.size() ? result.content.size() - filled : sizeof spill;
        const ssize_t got = ::read(descriptor.fd, into, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(FileRead::unreadable, std::system_category().message(errno));
        if (got == 0) break;
        if (into == spill) {
            if (filled + static_cast<std::size_t>(got) > limit) return failed(FileRead::too_large, "is larger than " + size_text(limit));
            result.content.append(spill, static_cast<std::size_t>(got));
        }
        filled += static_cast<std::size_t>(got);
    }
    result.content.resize(filled);
    result.outcome = FileRead::read;
    return result;
}

}  // namespace plumo
