// The Windows form of file_access.h: the W functions with UTF-16 paths. Handles are made
// uninheritable (no security attributes), readers share the file for deletion so that a
// replacement is never refused because of them, and descriptors come from _open_osfhandle in
// binary mode.
#include "file_access.h"

#include "windows/wide_text.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>

namespace plumo {

namespace {

// The errno a POSIX call would have set.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SUPPORTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

// Returns false whatever the error, so that a BOOL call can be written as `call ||
// failed_with_last_error()`: the right side runs only after a failure, while the thread's last
// error is still that call's.
bool failed_with_last_error() {
    errno = errno_of(GetLastError());
    return false;
}

// Takes ownership of the handle: afterwards it belongs to the descriptor, and closing the
// descriptor closes it. An invalid handle is accepted, so the result of CreateFileW can be passed
// straight in, provided no other system call has replaced its error.
int descriptor_of(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        failed_with_last_error();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        // No descriptor took the handle over, so it would leak if it were not closed here.
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Six letters and digits for the end of a pattern.
void fill_unique(std::string& pattern) {
    // 62 characters and the terminating zero make sizeof 63; the distribution includes both ends,
    // so its upper bound is 63 - 2 = 61, the index of '9'.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator for each thread, so that concurrent callers need no lock; it is seeded once,
    // at the thread's first use.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    // Overwrites the last six characters whatever they are, which lets a retry replace the name
    // tried before. The pattern must have at least six, or the start index wraps round;
    // ends_in_pattern checks that first.
    for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i) pattern[i] = kLetters[pick(generator)];
}

bool ends_in_pattern(const std::string& pattern) {
    return pattern.size() >= 6 && pattern.compare(pattern.size() - 6, 6, "XXXXXX") == 0;
}

constexpr int kUniqueAttempts = 100;

std::wstring wide_path(const std::filesystem::path& path) { return path.native(); }

// Patterns are UTF-8 text, unlike paths, whose native form is already UTF-16.
std::wstring wide_path(const std::string& utf8) { return wide_from_utf8(utf8); }

HANDLE create_new(const std::wstring& file) {
    // A link by that name counts as a name taken: CREATE_NEW never follows it.
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

int open_for_reading(const std::filesystem::path& file, bool follow_links) {
    const std::wstring name = wide_path(file);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
    // missing file would be reported as EISDIR. It goes on to CreateFileW instead, which gives the
    // real error. A directory has to be caught here because CreateFileW refuses it with a plain
    // access denied.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of failing, so the link must be
    // recognised afterwards. Asking the open handle, not the name, means the answer is about the
    // very file that would be read.
    if (handle != INVALID_HANDLE_VALUE && !follow_links) {
        BY_HANDLE_FILE_INFORMATION facts{};
        if (GetFileInformationByHandle(handle, &facts) && (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(handle);
            errno = ELOOP;
            return -1;
        }
    }
    return descriptor_of(handle, _O_RDONLY | _O_BINARY);
}

int create_new_file(const std::filesystem::path& file, unsigned) {
    return descriptor_of(create_new(wide_path(file)), _O_WRONLY | _O_BINARY);
}

// On success `pattern` holds the name created. After a failure past the first check it holds the
// last name tried, so a caller must restore the XXXXXX before calling again.
int create_unique_file(std::string& pattern) {
    if (!ends_in_pattern(pattern)) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        fill_unique(pattern);
        HANDLE handle = create_new(wide_path(pattern));
        // Only a taken name is worth another try; another error, such as a missing folder, would
        // meet each new name as well.
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        return descriptor_of(handle, _O_WRONLY | _O_BINARY);
    }
    errno = EEXIST;
    return -1;
}

bool create_unique_folder(std::string& pattern) {
    if (!ends_in_pattern(pattern)) {
        errno = EINVAL;
        return false;
    }
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        fill_unique(pattern);
        if (CreateDirectoryW(wide_path(pattern).c_str(), nullptr)) return true;
        // CreateDirectoryW reports a taken name as ERROR_ALREADY_EXISTS, where CREATE_NEW gives
        // ERROR_FILE_EXISTS.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return failed_with_last_error();
    }
    errno = EEXIST;
    return false;
}

// The folder takes the permissions of its parent: in the user's profile, the user's alone.
bool create_folder(const std::filesystem::path& folder) {
    return CreateDirectoryW(wide_path(folder).c_str(), nullptr) || failed_with_last_error();
}

// FlushFileBuffers needs a handle with write access: a descriptor from open_for_reading fails here
// with EACCES.
bool flush_to_disk(int fd) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return FlushFileBuffers(handle) || failed_with_last_error();
}

// MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails rather than turning into a
// copy.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           failed_with_last_error();
}

// Without MOVEFILE_REPLACE_EXISTING a target that exists makes the move fail, and errno becomes
// EEXIST.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH) ||
           failed_with_last_error();
}

bool remove_file(const std::filesystem::path& file) {
    return DeleteFileW(wide_path(file).c_str()) || failed_with_last_error();
}

}  // namespace plumo
