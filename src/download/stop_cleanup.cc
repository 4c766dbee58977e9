#include "download/stop_cleanup.h"

#include "contained_path.h"
#include "log.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// Deletes `candidate` (a file, or a folder with what is in it) when it lies inside `folder`.
void delete_inside(const fs::path& folder, const fs::path& candidate) {
    auto inside = path_inside(folder, candidate);
    if (!inside) return;
    std::error_code ignored;
    fs::remove_all(*inside, ignored);
}

// Whether `candidate` is this download's to delete: inside its folder, and either new since
// the download began or the engine's unfinished file, which it keeps beside a control file
// named after it ("<name>.aria2"; for a torrent's files, after the torrent's top name). A
// file of the user's that only has the download's name is neither.
bool of_this_download(const StopCleanup& cleanup, const fs::path& candidate) {
    const auto inside = path_inside(cleanup.folder, candidate);
    if (!inside) {
        if (!candidate.empty()) log_line("Not deleting a file outside the download folder: " + candidate.string());
        return false;
    }
    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::absolute(cleanup.folder, error), error);
    const fs::path relative = inside->lexically_relative(base);
    if (error || relative.empty()) return false;
    const std::string top = relative.begin()->string();
    if (cleanup.existing_before && !cleanup.existing_before->had(top)) return true;
    if (fs::is_regular_file(fs::symlink_status(base / (top + ".aria2"), error))) return true;
    log_line("Not deleting a file that was there before the download began: " + inside->string());
    return false;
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

// How long the engine gets to close an active download's files after its removal.
constexpr auto kEngineLetGo = std::chrono::seconds(10);
constexpr auto kEngineLetGoPoll = std::chrono::milliseconds(20);

// The engine's status of the download, or nothing once the engine no longer knows it.
std::optional<std::string> engine_status(Aria2Client& api, const std::string& gid) {
    try {
        Json status = api.call("aria2.tellStatus", Json::array({gid, Json::array({"status"})}));
        // An answer of another shape tells nothing of the download.
        const auto found = status.find("status");
        return found != status.end() && found->is_string() ? found->get<std::string>() : "";
    } catch (const RpcError& error) {
        if (error.kind() == RpcError::Kind::engine) return std::nullopt;
        throw;
    }
}

bool is_stopped(const std::string& status) {
    return status == "removed" || status == "complete" || status == "error";
}

// Forced removal; returns once the engine has stopped the download (its files are closed).
// False when the engine no longer knew the download or could not be asked.
bool remove_from_engine(Aria2Client& api, const std::string& gid) {
    try {
        std::optional<std::string> status = engine_status(api, gid);
        if (!status) return false;
        if (!is_stopped(*status)) {
            try {
                api.call("aria2.forceRemove", Json::array({gid}));
            } catch (const RpcError& error) {
                // It may have stopped by itself meanwhile; the status below tells.
                if (error.kind() != RpcError::Kind::engine) throw;
            }
            const auto deadline = std::chrono::steady_clock::now() + kEngineLetGo;
            while (std::chrono::steady_clock::now() < deadline) {
                status = engine_status(api, gid);
                if (!status || is_stopped(*status)) break;
                std::this_thread::sleep_for(kEngineLetGoPoll);
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void drop_engine_result(Aria2Client& api, const std::string& gid) {
    try {
        api.call("aria2.removeDownloadResult", Json::array({gid}));
    } catch (const std::exception&) {
        // Gone already: the outcome is the same.
    }
}

}  // namespace

void stop_cleanup_now(const StopCleanup& cleanup) {
    const bool in_engine = cleanup.api && !cleanup.gid.empty();
    if (in_engine && !remove_from_engine(*cleanup.api, cleanup.gid)) {
        log_line("Download couldn't be removed, probably already removed.");
    }
    if (!cleanup.keep_files) {
        const fs::path folder = cleanup.folder;
        // Decided before anything goes: deleting a control file changes the answer.
        if (!cleanup.is_torrent) {
            std::set<fs::path> targets;
            for (const std::string& path : cleanup.engine_paths) {
                if (!path.empty()) targets.insert(path);
            }
            if (targets.empty() && !cleanup.name.empty()) targets.insert(folder / cleanup.name);
            std::erase_if(targets, [&](const fs::path& target) { return !of_this_download(cleanup, target); });
            for (const fs::path& target : targets) {
                delete_inside(folder, target);
                delete_inside(folder, target.string() + ".aria2");
            }
        } else {
            const bool control_file_owned = !cleanup.name.empty() && of_this_download(cleanup, folder / cleanup.name);
            std::vector<std::string> entries;
            for (const std::string& entry : cleanup.torrent_files) {
                if (of_this_download(cleanup, entry)) entries.push_back(entry);
            }
            for (const std::string& entry : entries) {
                log_line(entry);
                delete_inside(folder, entry);
                remove_empty_parents(folder, fs::path(entry).parent_path());
            }
            if (control_file_owned) delete_inside(folder, (folder / cleanup.name).string() + ".aria2");
        }
    }
    if (in_engine) drop_engine_result(*cleanup.api, cleanup.gid);
    log_line("Download stopped.");
}

void run_stop_cleanup(StopCleanup cleanup) {
    std::thread([cleanup = std::move(cleanup)] { stop_cleanup_now(cleanup); }).detach();
}

}  // namespace plumo
