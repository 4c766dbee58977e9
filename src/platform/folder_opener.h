// Opening a folder in the desktop's file manager, for "Open Download Folder". Each system has
// its own form: linux/folder_opener.cc runs xdg-open, windows/folder_opener.cc the shell's
// open action.
//
// Threads: main loop.
#pragma once

#include <functional>
#include <string>

namespace plumo {

// Runs on the main loop with the reason, when the folder could not be opened.
using FolderOpenFailure = std::function<void(const std::string& reason)>;

// Hands `folder` to the file manager; only a failure is told, at once or later.
void open_folder(const std::string& folder, FolderOpenFailure failed);

}  // namespace plumo
