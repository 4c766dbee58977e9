/*
 * Mounts a size-limited tmpfs over a folder and, for a full one, writes a file into it until no
 * write succeeds. A failed mount fails the current test and leaves mounted_ false, which makes
 * unmount() do nothing.
 */
#include "tmpfs_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace plumo::test {

TmpfsMount::TmpfsMount(std::filesystem::path folder, Kind kind, std::size_t bytes)
    : folder_(std::move(folder)) {
    // A folder that cannot be created is reported by the mount below.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const unsigned long flags = kind == Kind::read_only ? MS_RDONLY : 0;
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a tmpfs over " << folder_ << ": " << std::strerror(errno);
        return;
    }
    // Set before the filling, so the destructor unmounts even when the filler cannot be opened.
    mounted_ = true;
    if (kind != Kind::full) return;
    const std::string filler = (folder_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot fill " << folder_ << ": " << std::strerror(errno);
        return;
    }
    const std::vector<char> block(4096, 'f');
    // With the default 65536 bytes, at most 16 of these blocks fit.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial block as well.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

TmpfsMount::~TmpfsMount() { unmount(); }

void TmpfsMount::unmount() {
    if (!mounted_) return;
    // Lazily: the engine may still hold a file open in it.
    if (::umount2(folder_.c_str(), MNT_DETACH) != 0) {
        ADD_FAILURE() << "cannot unmount " << folder_ << ": " << std::strerror(errno);
    }
    // Cleared after a failed unmount as well, so the destructor does not report it again.
    mounted_ = false;
}

}  // namespace plumo::test
