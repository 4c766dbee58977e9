/*
 * Thin POSIX wrappers that keep no state and leave errno as the system call set it. Descriptors
 * they return belong to the caller, who must close them.
 */
#include "file_access.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumo {

int open_for_reading(const std::filesystem::path& file, bool follow_links) {
    // O_NONBLOCK: opening a pipe waits for a writer otherwise.
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
}

// O_EXCL makes the check and the creation one step, so no other process can slip a file in
// between. The umask may still clear bits of `mode`.
int create_new_file(const std::filesystem::path& file, unsigned mode) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// The name is written into the string's own buffer, which must end in "XXXXXX".
int create_unique_file(std::string& pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

bool create_unique_folder(std::string& pattern) { return ::mkdtemp(pattern.data()) != nullptr; }

bool create_folder(const std::filesystem::path& folder) { return ::mkdir(folder.c_str(), 0700) == 0; }

bool flush_to_disk(int fd) { return ::fsync(fd) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool remove_file(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0; }

}  // namespace plumo
