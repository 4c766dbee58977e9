/*
 * Probes a folder by using it, and words the result for the user. The check goes from cheap to
 * certain: an empty path, then what the path is, then a temporary file that is created, written,
 * closed and removed. The first step that fails supplies the error number, which becomes the
 * system's own message inside the returned Status. The second function sets such a reason and the
 * folder into a translated sentence.
 */
#include "writable_folder.h"

#include "file_access.h"
#include "placeholder_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>
#include <unistd.h>

namespace plumo {

Status check_writable_folder(const std::filesystem::path& folder) {
    auto failed = [](int error) { return Status::failure(std::system_category().message(error)); };
    if (folder.empty()) return failed(ENOENT);
    std::error_code error;
    const auto kind = std::filesystem::status(folder, error).type();
    // Tested before `error`, because a missing path may set that too; either way the answer is
    // ENOENT.
    if (kind == std::filesystem::file_type::not_found) return failed(ENOENT);
    if (error) return failed(error.value());
    if (kind != std::filesystem::file_type::directory) return failed(ENOTDIR);

    std::string probe = (folder / ".plumo-write-check-XXXXXX").string();
    const int fd = create_unique_file(probe);
    if (fd < 0) return failed(errno);
    // One byte: a full file system takes an empty file but not its content.
    int write_error = 0;
    ssize_t written;
    do {
        written = ::write(fd, "p", 1);
    } while (written < 0 && errno == EINTR);
    // The error number is kept at once, since the close and the removal below can change errno. A
    // write that took 0 bytes sets no errno, so it counts as ENOSPC.
    if (written != 1) write_error = written < 0 ? errno : ENOSPC;
    // Some file systems report a failed write only on close; an earlier write error keeps
    // precedence.
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    remove_file(probe);
    if (write_error != 0) return failed(write_error);
    return Status::success();
}

std::string unwritable_folder_text(const std::string& folder, const std::string& reason,
                                   const Translate& translate) {
    // Translated with its placeholders still in place, so that the lookup key is the same for
    // every folder.
    std::string text = translate("Downloads can't be saved in “{folder}”: {reason}");
    for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"{folder}", folder},
                                     {"{reason}", reason}}) {
        text = with_placeholder(std::move(text), key, value);
    }
    return text;
}

}  // namespace plumo
