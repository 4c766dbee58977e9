#include "download/listen.h"

#include "download/download_context.h"
#include "download/engine_session.h"
#include "download/held_follower.h"
#include "download/thread.h"
#include "log.h"
#include "rpc_client.h"
#include "status_batch.h"
#include "stringstorage.h"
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
};

// The engine session's part of a pass, through its client.
PassFindings engine_requests(Aria2Client& engine, const PassInput& input) {
    PassFindings found;
    if (input.torrent_enabled) {
        for (const auto& task : input.tasks) {
            std::shared_ptr<EngineDownload> download = task->engine_download();
            if (!download || !download->is_complete()) continue;
            const bool metadata = download->is_metadata();
            if (!metadata && !ends_with(download->name(), ".torrent")) continue;
            FollowUp follow_up{task, std::nullopt, ""};
            if (!metadata) {
                if (input.refused_torrents.count(download->gid())) continue;
                // The file as the engine wrote it; the task's name is its undisguised form.
                follow_up.torrent_file =
                    task->filepath().value_or((fs::path(task->downloaddir()) / task->downloadname()).string());
                try {
                    // Paused until the user has chosen its files (download/held_follower.h).
                    Json options = input.torrent_options;
                    if (input.hold_for_choice) options["pause"] = "true";
                    std::string gid = engine.add_torrent(follow_up.torrent_file->string(), options);
                    if (input.hold_for_choice) follow_up.added_gid = std::move(gid);
                } catch (const RpcError& error) {
                    // A file that is no torrent is refused for good; an engine out of reach
                    // is asked again at the next pass.
                    if (error.kind() != RpcError::Kind::engine && error.kind() != RpcError::Kind::local_file) {
                        found.failure = error.what();
                        return found;
                    }
                    follow_up.refused = error.what();
                }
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
            if (task->loop_running()) currently_downloading = true;
        } else if (task->starting()) {
            // It may have reached the engine after all, without knowing it yet.
            schedule_listen_to_aria2(context, kWatcherPeriodMs);
            return;
        }
        // A task that ended before reaching the engine never gets a download: it holds nothing.
    }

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
        add_download_to_ui(context, std::make_shared<EngineDownload>(context.engine.api, download->raw()));
        known_now.insert(download->gid());
        currently_downloading = true;
    }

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
    if (!resting) schedule_listen_to_aria2(context, kWatcherPeriodMs);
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
    const std::string address = adopted_address(*download);
    context.events.send_notification(undisguised_name(download->name()), "");
    std::shared_ptr<DownloadState> state = context.events.create_row_state(address);
    auto task = std::make_shared<DownloadThread>(context, address, state, address, download, "regular",
                                                 Json::object(), false,
                                                 context.appconf.text("download_directory"));
    context.downloads.add(task, state);
    task->start();
}

}  // namespace plumo
