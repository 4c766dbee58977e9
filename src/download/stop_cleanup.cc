#include "download/stop_cleanup.h"

#include "contained_path.h"
#include "download/engine_session.h"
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

// Where the engine's removal stands.
enum class Removal {
    gone,       // the engine did not know the download, or could not be asked
    stopping,   // removed, but still closing its files
    stopped,
};

// Forced removal, unless the engine has stopped the download already.
Removal begin_removal(Aria2Client& api, const std::string& gid) {
    try {
        std::optional<std::string> status = engine_status(api, gid);
        if (!status) return Removal::gone;
        if (is_stopped(*status)) return Removal::stopped;
        try {
            api.call("aria2.forceRemove", Json::array({gid}));
        } catch (const RpcError& error) {
            // It may have stopped by itself meanwhile; the status below tells.
            if (error.kind() != RpcError::Kind::engine) throw;
        }
        status = engine_status(api, gid);
        return !status || is_stopped(*status) ? Removal::stopped : Removal::stopping;
    } catch (const std::exception&) {
        return Removal::gone;
    }
}

// Whether the engine has let go of a removed download: stopped, forgotten, or no longer to be
// asked.
bool let_go(Aria2Client& api, const std::string& gid) {
    try {
        std::optional<std::string> status = engine_status(api, gid);
        return !status || is_stopped(*status);
    } catch (const std::exception&) {
        return true;
    }
}

void drop_engine_result(Aria2Client& api, const std::string& gid) {
    try {
        api.call("aria2.removeDownloadResult", Json::array({gid}));
    } catch (const std::exception&) {
        // Gone already: the outcome is the same.
    }
}

// Once the engine has let go: the files, then the engine's result.
void finish_cleanup(const StopCleanup& cleanup, Aria2Client* engine, bool removed) {
    if (engine && !removed) log_line("Download couldn't be removed, probably already removed.");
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
    if (engine) drop_engine_result(*engine, cleanup.gid);
    log_line("Download stopped.");
}

bool in_engine(const StopCleanup& cleanup) { return cleanup.api && !cleanup.gid.empty(); }

// The session's part after the removal: a check every poll until the engine lets go, each a
// job of its own, so that the ticks and other calls go on meanwhile.
void finish_when_let_go(EngineSession& session, std::shared_ptr<const StopCleanup> cleanup,
                        std::chrono::steady_clock::time_point deadline) {
    session.queue(
        cleanup->api,
        [&session, cleanup, deadline](Aria2Client& engine) -> EngineSession::Outcome {
            if (let_go(engine, cleanup->gid) || std::chrono::steady_clock::now() >= deadline) {
                finish_cleanup(*cleanup, &engine, true);
            } else {
                finish_when_let_go(session, cleanup, deadline);
            }
            return {};
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kEngineLetGoPoll));
}

}  // namespace

void stop_cleanup_now(const StopCleanup& cleanup) {
    if (!in_engine(cleanup)) return finish_cleanup(cleanup, nullptr, false);
    Aria2Client& engine = *cleanup.api;
    const Removal removal = begin_removal(engine, cleanup.gid);
    if (removal == Removal::stopping) {
        const auto deadline = std::chrono::steady_clock::now() + kEngineLetGo;
        while (!let_go(engine, cleanup.gid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kEngineLetGoPoll);
        }
    }
    finish_cleanup(cleanup, &engine, removal != Removal::gone);
}

void queue_stop_cleanup(EngineSession& session, StopCleanup cleanup) {
    auto shared = std::make_shared<const StopCleanup>(std::move(cleanup));
    if (!in_engine(*shared)) {
        // Nothing to ask the engine; the files still go beside the window.
        std::thread([shared] { finish_cleanup(*shared, nullptr, false); }).detach();
        return;
    }
    session.queue(shared->api, [&session, shared](Aria2Client& engine) -> EngineSession::Outcome {
        const Removal removal = begin_removal(engine, shared->gid);
        if (removal == Removal::stopping) {
            finish_when_let_go(session, shared, std::chrono::steady_clock::now() + kEngineLetGo);
        } else {
            finish_cleanup(*shared, &engine, removal != Removal::gone);
        }
        return {};
    });
}

}  // namespace plumo
