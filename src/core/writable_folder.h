// Whether downloads can be saved in a folder, found out by really creating a file there: file
// modes alone say nothing for root, nor for a read-only or full file system.
#pragma once

#include "status.h"
#include "translate_hook.h"

#include <filesystem>
#include <string>

namespace plumo {

// Fails, with the system's reason ("No such file or directory", "Read-only file system",
// "Permission denied", "No space left on device", "Not a directory"), when `folder` is no
// folder or a file cannot be created and written in it. The probe file is removed again.
Status check_writable_folder(const std::filesystem::path& folder);

// "Downloads can't be saved in “/media/disk”: Read-only file system", through `translate`.
std::string unwritable_folder_text(const std::string& folder, const std::string& reason,
                                   const Translate& translate);

}  // namespace plumo
