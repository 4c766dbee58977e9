#include "download/stop_cleanup.h"

#include "contained_path.h"
#include "log.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// Deletes `candidate` (a file, or a folder with what is in it) when it lies inside `folder`.
void delete_inside(const fs::path& folder, const fs::path& candidate) {
    auto inside = path_inside(folder, candidate);
    if (!inside) {
        if (!candidate.empty()) log_line("Not deleting a file outside the download folder: " + candidate.string());
        return;
    }
    std::error_code ignored;
    fs::remove_all(*inside, ignored);
}

// Removes the empty folders between `start` and `folder`, innermost first.
void remove_empty_parents(const fs::path& folder, fs::path start) {
    while (auto inside = path_inside(folder, start)) {
        std::error_code error;
        if (!fs::is_directory(*inside, error) || !fs::is_empty(*inside, error) || error) return;
        if (!fs::remove(*inside, error) || error) return;
        start = inside->parent_path();
    }
}

}  // namespace

void stop_cleanup_now(const StopCleanup& cleanup) {
    if (cleanup.download) {
        try {
            cleanup.download->remove(true);
        } catch (const std::exception&) {
            log_line("Download couldn't be removed, probably already removed.");
        }
    }
    if (!cleanup.keep_files) {
        const fs::path folder = cleanup.folder;
        if (!cleanup.is_torrent) {
            std::set<fs::path> targets;
            for (const std::string& path : cleanup.engine_paths) {
                if (!path.empty()) targets.insert(path);
            }
            if (targets.empty() && !cleanup.name.empty()) targets.insert(folder / cleanup.name);
            for (const fs::path& target : targets) {
                delete_inside(folder, target);
                delete_inside(folder, target.string() + ".aria2");
            }
        } else {
            for (const std::string& entry : cleanup.torrent_files) {
                log_line(entry);
                delete_inside(folder, entry);
                remove_empty_parents(folder, fs::path(entry).parent_path());
            }
            if (!cleanup.name.empty()) delete_inside(folder, (folder / cleanup.name).string() + ".aria2");
        }
    }
    log_line("Download stopped.");
}

void run_stop_cleanup(StopCleanup cleanup) {
    std::thread([cleanup = std::move(cleanup)] { stop_cleanup_now(cleanup); }).detach();
}

}  // namespace plumo
