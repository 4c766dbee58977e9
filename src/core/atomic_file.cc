#include "atomic_file.h"

#include "file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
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
    // The member is cleared before the call, so the destructor does not close the same number
    // again, even after an error; another thread may have been given that number by then.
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
        if (!path_.empty()) remove_file(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // For use once the rename has succeeded: an empty path tells the destructor that there is
    // nothing left to unlink.
    void release() { path_.clear(); }

private:
    std::string path_;
};

// write() may take less than it was given, so the view shrinks by what was taken: of 10 bytes with
// 4 written, the next turn offers 6. An interrupted call is repeated. On false, errno still holds
// the cause for the caller's message.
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

// A bare name such as "a.conf" has an empty parent path, which open() would refuse when the folder
// is flushed.
fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view content, unsigned mode) {
    return write_files_atomically({{target, content, mode}}).front();
}

std::vector<Status> write_files_atomically(const std::vector<AtomicWrite>& writes) {
    std::vector<Status> outcomes(writes.size(), Status::success());
    std::vector<std::unique_ptr<TemporaryFile>> temporaries(writes.size());

    // Each content in its temporary file, on the disk before anything is renamed.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const fs::path& target = writes[i].target;
        std::string pattern = (folder_of(target) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
        FileDescriptor fd(create_unique_file(pattern));
        if (fd.get() < 0) {
            outcomes[i] = failure_for(target, "create temporary file", errno);
            continue;
        }
        auto temporary = std::make_unique<TemporaryFile>(pattern);
#ifndef _WIN32
        // (Windows files take their permissions from the folder.)
        if (::fchmod(fd.get(), static_cast<mode_t>(writes[i].mode)) != 0) {
            outcomes[i] = failure_for(target, "set mode", errno);
        } else
#endif
        if (!write_all(fd.get(), writes[i].content)) {
            outcomes[i] = failure_for(target, "write", errno);
        } else if (!flush_to_disk(fd.get())) {
            outcomes[i] = failure_for(target, "flush", errno);
        } else if (fd.close() != 0) {
            outcomes[i] = failure_for(target, "close", errno);
        } else {
            temporaries[i] = std::move(temporary);
        }
    }

    // In their order, so that of two writes to one file the later one stays.
    struct Folder {
        fs::path path;
        std::vector<std::size_t> renamed;  // the writes renamed into it
    };
    std::vector<Folder> folders;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!temporaries[i]) continue;
        const fs::path& target = writes[i].target;
        if (!replace_file(temporaries[i]->path(), target)) {
            outcomes[i] = failure_for(target, "replace", errno);
            continue;
        }
        temporaries[i]->release();
        const fs::path folder = folder_of(target);
        auto known = std::find_if(folders.begin(), folders.end(), [&](const Folder& each) { return each.path == folder; });
        if (known == folders.end()) known = folders.insert(folders.end(), Folder{folder, {}});
        known->renamed.push_back(i);
    }

    // The renames themselves live in the folders; without this a crash could still lose them.
    // (Windows writes a rename through at once, see replace_file, and has no folder to flush.)
#ifndef _WIN32
    for (const Folder& folder : folders) {
        FileDescriptor folder_fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder_fd.get() >= 0 && ::fsync(folder_fd.get()) == 0) continue;
        const int error = errno;
        for (std::size_t i : folder.renamed) outcomes[i] = failure_for(writes[i].target, "flush folder", error);
    }
#endif
    return outcomes;
}

fs::path keep_aside(const fs::path& file) {
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = file;
        aside += ".broken-" + std::to_string(n);
        // Fails instead of replacing an earlier copy.
        if (rename_without_replacing(file, aside)) return aside;
        if (errno == EEXIST) continue;
#ifdef _WIN32
        return {};
#else
        if (errno != EINVAL && errno != ENOSYS) return {};
        // Filesystems without RENAME_NOREPLACE: link() refuses an existing name as well.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            if (::unlink(file.c_str()) == 0) return aside;
            ::unlink(aside.c_str());
            return {};
        }
        if (errno != EEXIST) return {};
#endif
    }
    return {};
}

Status make_private_folder(const fs::path& folder) {
    if (!create_folder(folder) && errno != EEXIST) {
        const int error = errno;
        return Status::failure("Couldn't make " + folder.string() + ": " + describe_errno(error));
    }
#ifdef _WIN32
    // A folder of the user's profile is the user's alone by the permissions it inherits.
    std::error_code failure;
    if (fs::symlink_status(folder, failure).type() != fs::file_type::directory) {
        return Status::failure(folder.string() + " is not a folder");
    }
#else
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status::failure(folder.string() + " is not a folder");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        const int error = errno;
        return Status::failure("Couldn't protect " + folder.string() + ": " + describe_errno(error));
    }
#endif
    return Status::success();
}

}  // namespace plumo
