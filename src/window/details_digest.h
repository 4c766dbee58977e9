// The details dialog's "File Digest" group: for a finished download, the SHA-256 of its file
// (each file of a torrent), computed on a worker when the user asks for it, with a button that
// copies it.
//
// Threads: main loop only; the digest itself is read on a worker of the window, which never
// touches a widget.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

// The files of a finished download whose digest can be asked for: the file of a regular
// download, the chosen files of a torrent; empty while it is not finished.
std::vector<std::filesystem::path> finished_files_of(const DownloadThread& task);

// One row of the group.
struct DigestRow {
    std::filesystem::path file;
    AdwActionRow* row = nullptr;
    GtkButton* compute = nullptr;
    GtkButton* copy = nullptr;
    GtkLabel* digest = nullptr;   // the hex digest once known, else what is going on
};

struct DigestGroup {
    GObjectPtr<AdwPreferencesGroup> group;
    std::vector<std::shared_ptr<DigestRow>> rows;
};

// The group for `files` (null for none). A computation still running when `dialog` closes
// is cancelled.
std::shared_ptr<DigestGroup> build_digest_group(MainWindow& win, AdwDialog* dialog,
                                                const std::vector<std::filesystem::path>& files);

}  // namespace plumo
