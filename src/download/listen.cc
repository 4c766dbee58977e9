#include "download/listen.h"

#include "download/adoption.h"
#include "download/download_context.h"
#include "download/engine_session.h"
#include "download/held_follower.h"
#include "download/thread.h"
#include "download/torrent_guard.h"
#include "log.h"
#include "rpc_client.h"
#include "status_batch.h"
#include "state_file.h"
#include "stringstorage.h"
#include "torrent_destination.h"
#include "torrent_metadata.h"
#include "undisguised_name.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string first_address(const EngineDownload& download) {
    std::vector<EngineFile> files = download.files();
    if (files.empty() || files.front().uris.empty()) return "";
    return files.front().uris.front();
}

std::vector<std::shared_ptr<DownloadThread>> regular_tasks(const DownloadContext& context) {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const auto& task : context.downloads_snapshot()) {
        if (task->mode != "regular") continue;
        if (auto thread = std::dynamic_pointer_cast<DownloadThread>(task)) tasks.push_back(std::move(thread));
    }
    return tasks;
}

bool listed_in(const DownloadContext& context, const DownloadTask* task) {
    for (const auto& each : context.downloads_snapshot()) {
        if (each.get() == task) return true;
    }
    return false;
}

// What a pass reads on the main loop before its engine requests.
struct PassInput {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    bool torrent_enabled = false;
    Json torrent_options = Json::object();
    std::set<std::string> refused_torrents;
    bool hold_for_choice = false;          // a torrent file is added paused for the choice of files
    GidSet known;                          // the gids the tasks had when the listing began
    // Where the torrents' metadata is kept, and the writer that keeps it.
    fs::path record_folder;
    RecordWriter* writer = nullptr;
    fs::path own_folder;                   // where no torrent may write
};

// A finished torrent file or magnet metadata download whose task gives way to the torrent.
struct FollowUp {
    std::shared_ptr<DownloadThread> task;
    std::optional<fs::path> torrent_file;  // absent for magnet metadata
    std::string refused;                   // the engine's reason when it refused the file
    std::string added_gid;                 // the torrent the file became, when it waits paused
};

// What the engine requests of a pass found out, applied on the main loop.
struct PassFindings {
    std::vector<FollowUp> follow_ups;
    std::vector<std::shared_ptr<EngineDownload>> listing;
    StatusesByGid listed_statuses;         // of every download listed, by gid
    std::vector<std::string> hand_offs;    // video page addresses, already out of the engine
    std::optional<std::string> failure;    // the engine could not be reached: nothing else holds
    GidSet known_before;                   // the pass's input.known, handed on
    std::size_t fingerprint = 0;           // of listed_statuses, whatever their order
};

std::size_t fingerprint_of(const StatusesByGid& statuses) {
    std::size_t sum = 0;
    const std::hash<std::string> hash;
    for (const auto& [gid, status] : statuses) sum += hash(gid) * 31 + hash(status);
    return sum;
}

// A finished torrent file download: the torrent it holds, with its metadata kept.
void add_torrent_file(Aria2Client& engine, const PassInput& input, const fs::path& file, FollowUp& follow_up) {
    std::string torrent;
    if (Status read = read_torrent_file(file, torrent); !read) {
        follow_up.refused = "cannot read " + file.string() + ": " + read.message();
        return;
    }
    refuse_torrent_into_own_folder(engine, torrent, input.torrent_options, input.own_folder);
    // Paused until the user has chosen its files (download/held_follower.h).
    Json options = input.torrent_options;
    if (input.hold_for_choice) options["pause"] = "true";
    std::string gid = add_torrent_keeping_metadata(engine, *input.writer, input.record_folder, torrent, options);
    if (input.hold_for_choice) follow_up.added_gid = std::move(gid);
}

// A magnet link's first stage has saved the metadata into the record folder: the torrent is
// added from it into the task's folder, with its metadata kept, and paused if the task was.
// Without a file the magnet link is added once more as the engine follows it itself; a file
// that is there but cannot be used (one too large, say) is refused rather than followed
// unchecked.
// Returns the torrent's gid when it waits paused for the choice of its files, else "".
std::string add_fetched_metadata(Aria2Client& engine, const PassInput& input, const DownloadThread& task,
                                 const EngineDownload& download) {
    const fs::path saved = magnet_metadata_file(input.record_folder, download.info_hash());
    const std::string hash = saved.stem().string();
    Json options = Json::object();
    options["dir"] = task.downloaddir();
    if (task.restored()) options["check-integrity"] = "true";
    if (task.paused) options["pause"] = "true";
    // A choice of files made before (a restored record's) goes on to the torrent; without one,
    // a new magnet link's torrent waits paused for the choice of its files.
    const std::string chosen = task.chosen_files();
    if (!chosen.empty()) options["select-file"] = chosen;
    const bool hold = input.hold_for_choice && chosen.empty() && !task.restored() && !task.paused;
    if (hold) options["pause"] = "true";
    std::string held;
    // A file kept while the engine is out of reach is read again at the next pass; one that
    // is refused goes.
    const auto remove_saved = [&saved] {
        std::error_code ignored;
        if (!saved.empty()) fs::remove(saved, ignored);
    };
    std::string torrent;
    Status read = saved.empty() ? Status::failure("no info hash") : read_torrent_metadata(saved, hash, torrent);
    if (read) {
        try {
            refuse_torrent_into_own_folder(engine, torrent, options, input.own_folder);
        } catch (const TorrentRefused&) {
            remove_saved();
            throw;
        }
        std::string gid = add_torrent_keeping_metadata(engine, *input.writer, input.record_folder, torrent, options);
        if (hold) held = std::move(gid);
    } else {
        log_line("The fetched metadata of " + download.gid() + " is not used (" + read.message() + ")");
        std::error_code error;
        if (!saved.empty() && fs::symlink_status(saved, error).type() != fs::file_type::not_found) {
            remove_saved();
            throw TorrentRefused(gettext(kTorrentUnreadable));
        }
        options["follow-torrent"] = "true";
        engine.add_uris({task.url()}, options);
    }
    remove_saved();
    return held;
}

// The engine session's part of a pass, through its client.
PassFindings engine_requests(Aria2Client& engine, const PassInput& input) {
    PassFindings found;
    if (input.torrent_enabled) {
        for (const auto& task : input.tasks) {
            std::shared_ptr<EngineDownload> download = task->engine_download();
            if (!download || !download->is_complete()) continue;
            const bool metadata = download->is_metadata();
            if (!metadata && !ends_with(download->name(), ".torrent")) continue;
            if (input.refused_torrents.count(download->gid())) continue;
            FollowUp follow_up{task, std::nullopt, ""};
            try {
                if (!metadata) {
                    // The file as the engine wrote it; the task's name is its undisguised form.
                    follow_up.torrent_file =
                        task->filepath().value_or((fs::path(task->downloaddir()) / task->downloadname()).string());
                    add_torrent_file(engine, input, *follow_up.torrent_file, follow_up);
                } else if (task->fetches_metadata_only()) {
                    follow_up.added_gid = add_fetched_metadata(engine, input, *task, *download);
                }
            } catch (const RpcError& error) {
                // A file that is no torrent is refused for good; an engine out of reach
                // is asked again at the next pass.
                if (error.kind() != RpcError::Kind::engine && error.kind() != RpcError::Kind::local_file) {
                    found.failure = error.what();
                    return found;
                }
                follow_up.refused = error.what();
            }
            found.follow_ups.push_back(std::move(follow_up));
        }
    }
    try {
        found.listing = list_unknown_downloads(engine, input.known, &found.listed_statuses);
    } catch (const RpcError& error) {
        found.failure = error.what();
        return found;
    }

    for (const auto& download : found.listing) {
        if (download->name() != kVideoHandOffName) continue;
        std::string address = first_address(*download);
        if (address.empty()) continue;
        try {
            download->remove(true);
            found.hand_offs.push_back(std::move(address));
        } catch (const RpcError&) {
            // Not handed over: the next pass meets it again.
        }
    }
    return found;
}

void hand_over_video(DownloadContext& context, const std::string& address) {
    context.events.hand_over_video(address);
    log_line("Video added through browser extension");
}

// The main loop's part of a pass.
void apply_findings(DownloadContext& context, PassFindings found) {
    if (context.terminating) return;
    bool currently_downloading = false;

    for (const FollowUp& follow_up : found.follow_ups) {
        std::shared_ptr<EngineDownload> download = follow_up.task->engine_download();
        if (!follow_up.refused.empty()) {
            if (download) context.engine_watcher.refused_torrent_gids.insert(download->gid());
            // Nothing more comes of it: a magnet link's metadata stays a complete download in
            // the engine, and the session's next step would put its progress back over the reason.
            follow_up.task->end_following();
            follow_up.task->show_message(std::string(gettext("Couldn't add the torrent file")) +
                                         ": " + follow_up.refused);
            continue;
        }
        if (!follow_up.added_gid.empty()) context.engine_watcher.torrents_held_for_choice.insert(follow_up.added_gid);
        // The engine holds the torrent now; its row comes with the adoption below.
        currently_downloading = true;
        if (listed_in(context, follow_up.task.get())) {
            follow_up.task->cancelled = true;
            follow_up.task->stop();
        }
        if (follow_up.torrent_file) {
            std::error_code ignored;
            fs::remove(*follow_up.torrent_file, ignored);
        }
    }

    if (found.failure) {
        if (!context.engine_watcher.failing) {
            log_line("The engine's downloads could not be listed: " + *found.failure);
        }
        context.engine_watcher.failing = true;
        schedule_listen_to_aria2(context, kWatcherPeriodMs);
        return;
    }
    context.engine_watcher.failing = false;

    // These are out of the engine already: whatever holds the rest of the pass, they go on.
    for (const std::string& address : found.hand_offs) hand_over_video(context, address);

    // The restored downloads come first, in their order, before anything is adopted.
    if (context.restore_under_way) {
        schedule_listen_to_aria2(context, kWatcherPeriodMs);
        return;
    }
    // Downloads that a task knows now or knew when the listing began: one stopped meanwhile
    // is still in the listing, and must not come back. The listing holds only downloads
    // unknown when it began, mostly none: the tasks' gids are gathered only for those.
    const bool listed_any = !found.listing.empty();
    GidSet known_now;
    for (const auto& task : regular_tasks(context)) {
        if (std::shared_ptr<EngineDownload> download = task->engine_download()) {
            if (listed_any) known_now.insert(download->gid());
            // A finished torrent that seeds on is followed, but downloads nothing.
            if (task->loop_running() && !task->is_complete) currently_downloading = true;
        } else if (task->starting()) {
            // It may have reached the engine after all, without knowing it yet.
            schedule_listen_to_aria2(context, kWatcherPeriodMs);
            return;
        }
        // A task that ended before reaching the engine never gets a download: it holds nothing.
    }

    // Adopted together: many added at once by another client cost one insertion into the
    // list, one thread and one notification (download/adoption.h).
    std::vector<std::shared_ptr<EngineDownload>> adopting;
    for (const auto& download : found.listing) {
        if (download->name() == kVideoHandOffName) continue;
        const std::string& gid = download->gid();
        if (found.known_before.count(gid) || known_now.count(gid) || download->is_metadata() ||
            download->is_complete() || download->status() == "removed") {
            continue;
        }
        // A magnet link's torrent that waits paused for the choice of its files.
        if (hold_for_choice(context, *download)) continue;
        if (!download->is_torrent()) {
            log_line("Download added directly to aria2c, adding it to the UI: " +
                     without_credentials(first_address(*download)));
        }
        // The task polls through the window's client, with its usual time-outs.
        adopting.push_back(std::make_shared<EngineDownload>(context.engine.api, download->raw()));
        known_now.insert(download->gid());
        currently_downloading = true;
    }
    adopt_downloads(context, adopting);

    bool resting = false;
    context.events.set_completion_actions_enabled(currently_downloading);
    if (!currently_downloading) {
        if (!context.completion.shutdown_dialog_raised && context.completion.shutdown_mode) {
            context.completion.shutdown_dialog_raised = true;
            context.events.raise_shutdown_countdown();
            resting = true;
        }
        if (context.completion.exit_mode && !context.completion.exit_dialog_raised) {
            context.completion.exit_dialog_raised = true;
            context.events.raise_exit_countdown();
        }
    }

    context.events.check_all_status();
    // Nothing downloads and the engine holds what it held: the next passes may come later.
    EngineWatcherState& watcher = context.engine_watcher;
    const bool quiet = !currently_downloading && !found.failure && found.follow_ups.empty() &&
                       found.hand_offs.empty() && found.fingerprint == watcher.listing_fingerprint;
    watcher.listing_fingerprint = found.fingerprint;
    watcher.quiet_passes = quiet ? watcher.quiet_passes + 1 : 0;
    constexpr unsigned kQuietPassesBeforeRest = 2;
    if (!resting) {
        schedule_listen_to_aria2(context, watcher.quiet_passes >= kQuietPassesBeforeRest ? kQuietWatcherPeriodMs
                                                                                          : kWatcherPeriodMs);
    }
}

}  // namespace

void listen_to_aria2(DownloadContext& context) {
    if (context.engine_watcher.busy || context.terminating || context.completion.shutdown_dialog_raised ||
        !context.engine.api) {
        return;
    }
    context.engine_watcher.busy = true;

    PassInput input;
    input.tasks = regular_tasks(context);
    input.torrent_enabled = context.appconf.text("torrent_enabled") == "1";
    if (context.appconf.text("torrent_download_directory_custom_enabled") == "1") {
        input.torrent_options["dir"] = context.appconf.text("torrent_download_directory");
    }
    input.refused_torrents = context.engine_watcher.refused_torrent_gids;
    input.record_folder = state_folder(context.appdir);
    input.writer = context.record_writer.get();
    input.own_folder = context.appdir;
    input.hold_for_choice = context.appconf.text("torrent_choose_files") != "0";

    context.engine_session->queue(
        context.engine.api, [&context, input = std::move(input)](Aria2Client& engine) mutable -> EngineSession::Outcome {
            // Gathered here rather than on the main loop, right before the listing: a thousand
            // gids cost the window nothing, and a gid that came meanwhile is known already.
            input.known.reserve(input.tasks.size());
            for (const auto& task : input.tasks) {
                if (auto download = task->engine_download()) input.known.insert(download->gid());
            }
            PassFindings found = engine_requests(engine, input);
            found.known_before = std::move(input.known);
            input.tasks.clear();  // the main loop holds the tasks; none ends on the worker
            // Paused downloads changed by another client are asked again at the next tick.
            found.fingerprint = fingerprint_of(found.listed_statuses);
            if (!found.failure) context.engine_session->take_listing(std::exchange(found.listed_statuses, {}));
            return [&context, found = std::move(found)]() mutable {
                context.engine_watcher.busy = false;
                apply_findings(context, std::move(found));
            };
        });
}

void schedule_listen_to_aria2(DownloadContext& context, unsigned delay_ms) {
    if (context.engine_watcher.busy || context.terminating) return;
    context.engine_watcher.busy = true;
    context.post_after(delay_ms, [&context] {
        context.engine_watcher.busy = false;
        listen_to_aria2(context);
    });
}

std::string adopted_address(const EngineDownload& download) {
    if (download.is_torrent()) return "magnet:?xt=urn:btih:" + download.info_hash();
    std::string address = first_address(download);
    return without_credentials(address.substr(0, address.find('?')));
}

void add_download_to_ui(DownloadContext& context, const std::shared_ptr<EngineDownload>& download) {
    adopt_downloads(context, {download});
}

}  // namespace plumo
