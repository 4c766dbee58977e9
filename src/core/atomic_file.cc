#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace plumo {

namespace fs = std::filesystem;

namespace {

std::string describe_errno(int error) { return std::system_category().message(error); }

Status failure_for(const fs::path& target, const char* step, int error) {
    return Status::failure("Cannot write " + target.string() + " (" + step +
                           "): " + describe_errno(error));
}

// A descriptor that closes itself; close() reports the error of a late write-back.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

// Removes the temporary file unless the rename has taken it over.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view content, unsigned mode) {
    const fs::path folder = folder_of(target);
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return failure_for(target, "create temporary file", errno);
    TemporaryFile temporary(pattern);

    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        return failure_for(target, "set mode", errno);
    }
    if (!write_all(fd.get(), content)) return failure_for(target, "write", errno);
    if (::fsync(fd.get()) != 0) return failure_for(target, "flush", errno);
    if (fd.close() != 0) return failure_for(target, "close", errno);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        return failure_for(target, "replace", errno);
    }
    temporary.release();

    // The rename itself lives in the folder; without this a crash could still lose it.
    FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0 || ::fsync(folder_fd.get()) != 0) {
        return failure_for(target, "flush folder", errno);
    }
    return Status::success();
}

fs::path keep_aside(const fs::path& file) {
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = file;
        aside += ".broken-" + std::to_string(n);
        // RENAME_NOREPLACE fails instead of replacing an earlier copy.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // Filesystems without RENAME_NOREPLACE: link() refuses an existing name as well.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            if (::unlink(file.c_str()) == 0) return aside;
            ::unlink(aside.c_str());
            return {};
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

Status make_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return Status::failure("Couldn't make " + folder.string() + ": " + describe_errno(error));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status::failure(folder.string() + " is not a folder");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        const int error = errno;
        return Status::failure("Couldn't protect " + folder.string() + ": " + describe_errno(error));
    }
    return Status::success();
}

}  // namespace plumo
