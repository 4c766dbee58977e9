// Regular mode's driver: the download made and followed through the engine, by way of the
// window's engine session.
#include "download/engine_driver.h"

#include "download/download_context.h"
#include "download/engine_session.h"
#include "download/engine_supervisor.h"
#include "download/stop_cleanup.h"
#include "download/torrent_guard.h"
#include "engine_error_text.h"
#include "host_secrets.h"
#include "log.h"
#include "placeholder_text.h"
#include "progress_format.h"
#include "state_file.h"
#include "stringstorage.h"
#include "torrent_metadata.h"
#include "url_check.h"

#include <algorithm>
#include <future>

namespace plumo {

using stringstorage::gettext;
namespace fs = std::filesystem;

namespace {

// How long a new download waits for a local engine that is being started again.
constexpr std::chrono::seconds kEngineBackLimit{30};
// How often, and how far apart, a pause's refresh is asked again while the engine has not
// carried the pause out yet: two seconds in all.
constexpr int kPauseRefreshes = 20;
constexpr std::chrono::milliseconds kPauseRefreshInterval{100};


// The refresh of `download` as a call of its own.
EngineCall status_call(const EngineDownload& download) {
    return {"aria2.tellStatus", Json::array({download.gid(), followed_status_keys()})};
}

// What the engine answered a change of `download` and the refresh asked after it, the last
// of the answers.
struct ChangeAnswer {
    std::optional<RpcError> refusal;   // of the change
    // Refused, and the engine has lost the download (removed, failed, or the engine itself
    // gone), so that nothing but adding it anew can bring it back.
    bool lost = false;
};

// Takes the refresh into the download's record. A change the engine took counts as made
// even when the refresh after it failed: the ticks refresh the download again.
ChangeAnswer change_answer(EngineDownload& download, std::vector<CallAnswer>& answers) {
    ChangeAnswer answer;
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
        if (answers[i].refusal) {
            answer.refusal = answers[i].refusal;
            break;
        }
    }
    CallAnswer& refresh = answers.back();
    const bool refreshed = !refresh.refusal && refresh.result.is_object();
    if (refreshed) download.update(std::move(refresh.result));
    if (answer.refusal) {
        const std::string status = download.status();
        answer.lost = !refreshed || status == "removed" || status == "error";
    }
    return answer;
}

// How many new local engines have taken over, as a change is asked for.
unsigned engines_taken_over(const DownloadThread& task) {
    return task.app.engine_supervisor ? task.app.engine_supervisor->engines_taken_over() : 0;
}

// Whether a change failed only because the engine was out of reach (the local one gone with a
// new one on its way, or the remote one not answering), as its outcome sees it on the main
// loop.
enum class EngineAway {
    no,        // a refusal of its own
    coming,    // the new engine has not taken over yet: the hand-back, or the catch-up after
               // it, gives it the download as the task has it by then
    came,      // it took over meanwhile, and what it was handed may be as before the change
    remote,    // the remote engine was not reached: it may still have the download, and is
               // asked again once it answers
};

EngineAway engine_away(const DownloadThread& task, const RpcError& refusal, unsigned taken_over_when_asked) {
    if (refusal.kind() != RpcError::Kind::transport) return EngineAway::no;
    // Adding it anew would give the remote a second copy of what it may still have.
    if (task.app.engine.remote_successful) return EngineAway::remote;
    if (!task.app.engine_supervisor) return EngineAway::no;
    if (task.app.engine_supervisor->local_engine_coming_back()) return EngineAway::coming;
    return engines_taken_over(task) != taken_over_when_asked ? EngineAway::came : EngineAway::no;
}

// What stopping leaves to clear away of `download`.
StopCleanup cleanup_of(std::shared_ptr<Aria2Client> api, const EngineDownload& download, std::string folder,
                       std::vector<std::string> torrent_files, std::shared_ptr<const ExistingNames> existing_before) {
    StopCleanup cleanup;
    cleanup.api = std::move(api);
    cleanup.gid = download.gid();
    cleanup.folder = std::move(folder);
    cleanup.keep_files = download.is_complete() || (download.is_torrent() && download.seeder());
    cleanup.is_torrent = download.is_torrent();
    cleanup.name = download.name();
    for (const EngineFile& file : download.files()) cleanup.engine_paths.push_back(file.path);
    cleanup.torrent_files = std::move(torrent_files);
    cleanup.existing_before = std::move(existing_before);
    return cleanup;
}

}  // namespace

bool EngineDriver::has_download() const {
    std::lock_guard lock(task_.fields_mutex);
    return task_.download_ != nullptr;
}

bool EngineDriver::is_paused() const {
    auto download = task_.current_download();
    return download && download->is_paused();
}

std::shared_ptr<EngineDownload> EngineDriver::engine_download() const { return task_.current_download(); }

FilterSet EngineDriver::filters() const {
    auto download = task_.current_download();
    return download ? engine_filters(download->status(), download->seeder()) : 0;
}

template <typename Result>
Result EngineDriver::on_session_worker(std::function<Result(Aria2Client&)> call) {
    // A job the session drops at its end breaks the promise, and the wait ends with it.
    auto answer = std::make_shared<std::promise<Result>>();
    std::future<Result> answered = answer->get_future();
    task_.app.engine_session->queue(task_.api, [answer, call = std::move(call)](Aria2Client& engine) -> EngineSession::Outcome {
        try {
            answer->set_value(call(engine));
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
        return {};
    });
    return answered.get();
}

void EngineDriver::start() {
    {
        std::lock_guard lock(task_.fields_mutex);
        if (!task_.downloadname_.empty()) task_.engine_options_["out"] = task_.downloadname_;
        // The partial file of a restored download is where it was left.
        if (!task_.engine_options_.contains("dir") && !task_.downloaddir_.empty()) task_.engine_options_["dir"] = task_.downloaddir_;
        task_.engine_options_.update(task_.host_bound_options_);
        if (!task_.expected_checksum_.empty()) task_.engine_options_["checksum"] = task_.expected_checksum_;
    }

    const bool start_paused = task_.paused || !task_.app.scheduler_currently_downloading;
    if (!task_.current_download()) {
        Json options;
        {
            std::lock_guard lock(task_.fields_mutex);
            options = task_.engine_options_;
        }
        // A download that is paused right away must not fetch a byte before that.
        if (start_paused) options["pause"] = "true";
        std::string address;
        {
            std::lock_guard lock(task_.fields_mutex);
            address = task_.engine_url_.empty() ? task_.url_ : task_.engine_url_;
        }
        // An engine that is just being started again is waited for; one that was given up
        // is tried once more.
        wait_until_engine_answers(task_.app, kEngineBackLimit,
                                  [this] { return task_.cancelled.load() || task_.stopped_.load(); });
        // A task ended meanwhile (the window is going) adds nothing.
        if (task_.cancelled) return;
        std::shared_ptr<EngineDownload> added;
        std::string torrent;
        {
            std::lock_guard lock(task_.fields_mutex);
            torrent = std::exchange(task_.torrent_metadata_, {});
        }
        if (!torrent.empty()) {
            // A restored torrent: the engine checks its partial files against the metadata and
            // goes on from them, with its trackers and no need of a peer for the metadata.
            Json torrent_options = options;
            torrent_options.erase("follow-torrent");
            torrent_options["check-integrity"] = "true";
            try {
                added = std::make_shared<EngineDownload>(
                    task_.api, on_session_worker<Json>([torrent, torrent_options, &app = task_.app](Aria2Client& engine) {
                        refuse_torrent_into_own_folder(engine, torrent, torrent_options, app.appdir);
                        const std::string gid = add_torrent_keeping_metadata(
                            engine, *app.record_writer, state_folder(app.appdir), torrent, torrent_options);
                        return engine.get_download(gid)->raw();
                    }));
            } catch (const TorrentRefused& refusal) {
                // Not the magnet link either: the engine would fetch the same files.
                log_line(std::string("The kept torrent is refused: ") + refusal.what());
                // Another folder, one that does not hold Plumo's own, is what helps.
                FailureAdvice advice;
                advice.kind = FailureKind::not_added;
                advice.headline = with_placeholder(gettext("Couldn't add the download: {reason}"), "{reason}", refusal.what());
                advice.action = FailureAction::change_folder;
                task_.end_before_engine(std::move(advice));
                return;
            } catch (const RpcError& refusal) {
                if (refusal.kind() == RpcError::Kind::transport) {
                    log_line(std::string("The engine refused the download: ") + refusal.what());
                    task_.end_before_engine(FailureStage::add_refused, refusal.what());
                    return;
                }
                log_line(std::string("The engine refused the kept torrent metadata, the magnet link is used: ") +
                         refusal.what());
            }
        }
        try {
            // The handle the task keeps asks through the window's client, not the session's.
            if (!added) {
                added = std::make_shared<EngineDownload>(
                    task_.api, on_session_worker<Json>([address, options](Aria2Client& engine) {
                             return engine.add_uris({address}, options)->raw();
                         }));
            }
        } catch (const RpcError& refusal) {
            // A bad option, an engine that has gone: nothing was added, Retry asks again.
            log_line(std::string("The engine refused the download: ") + refusal.what());
            task_.end_before_engine(FailureStage::add_refused, refusal.what());
            return;
        }
        std::lock_guard state_lock(task_.state_mutex_);
        if (task_.stopped_) {
            // Stopped while the engine was adding it: it must not stay behind in the engine.
            std::lock_guard lock(task_.fields_mutex);
            queue_stop_cleanup(*task_.app.engine_session,
                               cleanup_of(task_.api, *added, task_.downloaddir_, task_.download_temp_files_, task_.existing_before_));
            return;
        }
        std::lock_guard lock(task_.fields_mutex);
        task_.download_ = std::move(added);
    }
    auto download = task_.current_download();
    // The files are where the engine puts them: a torrent file added without a folder goes to
    // the engine's global one, whatever folder its magnet address would choose.
    if (const std::string engine_dir = download->dir();
        task_.app.engine.aria2c_subprocess && fs::path(engine_dir).is_absolute() && !task_.fetches_metadata_only()) {
        std::lock_guard lock(task_.fields_mutex);
        task_.downloaddir_ = engine_dir;
    }

    if (!start_paused && !download->gid().empty()) {
        if (download->is_paused()) {
            on_session_worker<bool>([gid = download->gid()](Aria2Client& engine) {
                engine.call("aria2.unpause", Json::array({gid}));
                return true;
            });
        }
        task_.set_details([](DownloadDetails& details) { details.status = gettext("Downloading"); });
    } else {
        task_.pause(true, task_.paused ? PauseCause::user : PauseCause::hold);
    }

    const bool torrent = download->is_torrent() || task_.url().starts_with("magnet:");
    task_.set_details([torrent](DownloadDetails& details) {
        details.type = gettext(torrent ? "Torrent" : "Regular");
    });
    task_.publish_filters();
    {
        std::lock_guard lock(task_.fields_mutex);
        if (!task_.downloadname_.empty()) task_.filepath_ = (fs::path(task_.downloaddir_) / task_.downloadname_).string();
    }
    task_.save_state();

    log_line("Download added. | " + download->gid() + "\n" + task_.downloaddir() + "\n" +
             without_credentials(task_.url()));
    log_line(to_json_text(task_.loggable_options()));

    task_.stage_ = DownloadThread::Stage::polling;
    if (task_.cancelled || task_.stopped_) {
        task_.end_following();
        return;
    }
    task_.app.engine_session->follow(task_.shared_from_this());
}

void EngineDriver::progress_step(const VideoProgressReport*, const Json* engine_peers) {
    // Without a fresh answer of the engine: the peers as last reported.
    regular_progress_step(engine_peers ? *engine_peers : task_.details().torrent_peers);
}

void EngineDriver::regular_progress_step(const Json& engine_peers) {
    auto download = task_.current_download();
    if (!download) return;
    const double progress = download->progress();
    // A paused download keeps reporting the speed it last had; nothing moves while paused.
    const long long bytes_per_second =
        download->is_paused() ? 0 : std::max(0LL, download->download_speed());
    task_.speed = bytes_per_second;

    if (download->is_torrent()) {
        Json peers = engine_peers;
        const long long completed = download->completed_length();
        const long long uploaded = download->upload_length();
        const std::string seeding_speed = speed_text(
            static_cast<std::uint64_t>(std::max(0LL, download->upload_speed())), gettext);
        task_.set_details([&](DownloadDetails& details) {
            details.torrent_peers = peers.is_array() ? std::move(peers) : Json::array();
            details.completed_length = completed;
            details.upload_length = uploaded;
            details.torrent_seeding_speed = seeding_speed;
        });
        if (download->seeder()) {
            if (task_.app.appconf.text("torrent_seeding_enabled") == "1") {
                task_.show_message(gettext("Seeding torrent"));
            } else {
                task_.post_to_task([](DownloadThread& task) { task.set_complete(); });
            }
            return;
        }
    }

    const auto bytes = static_cast<std::uint64_t>(bytes_per_second);
    const auto eta = download->eta();
    const std::string remaining =
        eta ? remaining_time_text(static_cast<double>(eta->count()), bytes) : kUnknownRemaining;
    const std::string percentage = percentage_text(progress, gettext);
    const std::string speed_shown = speed_text(bytes, gettext);

    if (download->is_torrent()) {
        std::lock_guard lock(task_.fields_mutex);
        for (const EngineFile& file : download->files()) {
            if (file.path.empty()) continue;
            if (std::find(task_.download_temp_files_.begin(), task_.download_temp_files_.end(), file.path) ==
                task_.download_temp_files_.end()) {
                task_.download_temp_files_.push_back(file.path);
            }
        }
    }

    task_.finish_progress_step(progress, speed_shown, remaining, percentage);
}

void EngineDriver::pause(bool change_pause_button_icon) {
    const bool terminating = task_.window_terminating();
    auto download = task_.current_download();
    if (!download) {
        task_.finish_pause(change_pause_button_icon);
        return;
    }
    // The pause goes in one exchange with the pauses of the other tasks queued beside it, and
    // its refresh in the one after.
    std::vector<EngineCall> calls;
    if (!download->is_paused()) calls.push_back({"aria2.forcePause", Json::array({download->gid()})});
    if (terminating && std::this_thread::get_id() != task_.app.main_thread_id) {
        // The exit's own pauses, whose outcome does not wait for the main loop: each state
        // file is queued as soon as the engine has answered, and the exit waits until the
        // session has served them before it asks the engine to shut down.
        task_.app.engine_session->queue_calls(
            task_.api, std::move(calls), {status_call(*download)},
            [task = task_.weak_from_this(), download, change_pause_button_icon](
                std::vector<CallAnswer> answers) -> EngineSession::Outcome {
                const ChangeAnswer answer = change_answer(*download, answers);
                if (answer.refusal) log_line(std::string("The engine did not pause the download: ") + answer.refusal->what());
                if (auto still = task.lock()) still->finish_pause(change_pause_button_icon);
                return {};
            });
        return;
    }
    pause_through_session(task_, std::move(download), std::move(calls), change_pause_button_icon,
                          engines_taken_over(task_), kPauseRefreshes, std::chrono::milliseconds(0));
}

void EngineDriver::pause_through_session(DownloadThread& task, std::shared_ptr<EngineDownload> download,
                                         std::vector<EngineCall> calls, bool change_pause_button_icon,
                                         unsigned taken_over_when_asked, int refreshes_left,
                                         std::chrono::milliseconds delay) {
    EngineCall refresh = status_call(*download);
    task.through_session_calls(
        std::move(calls), {std::move(refresh)},
        [weak = task.weak_from_this(), download, change_pause_button_icon, asked = taken_over_when_asked,
         refreshes_left](std::vector<CallAnswer> answers) -> DownloadThread::TaskOutcome {
            const ChangeAnswer answer = change_answer(*download, answers);
            if (answer.refusal) log_line(std::string("The engine did not pause the download: ") + answer.refusal->what());
            const bool not_yet = download->is_active() || download->status() == "waiting";
            if (!answer.refusal && not_yet && refreshes_left > 0) {
                if (auto still = weak.lock()) {
                    pause_through_session(*still, download, {}, change_pause_button_icon, asked, refreshes_left - 1,
                                          kPauseRefreshInterval);
                    return {};
                }
            }
            if (!answer.lost && download->is_complete() && !download->is_metadata()) {
                // It ended before the pause reached it (the engine says "cannot be paused now"):
                // the download is complete, not paused, and no later tick would say so, since
                // the session does not follow a paused task.
                return [download](DownloadThread& task) {
                    task.paused = false;
                    task.held_ = false;
                    task.paused_because_exceeds_limit = false;
                    static const Json kNoPeers = Json::array();
                    task.poll_step(*download, kNoPeers);
                };
            }
            return [refusal = answer.refusal, lost = answer.lost, change_pause_button_icon, asked](DownloadThread& task) {
                // Removed behind the row's back, or the engine is gone for good: only Retry can
                // help. A new engine is handed the download paused, or paused in the catch-up
                // after its hand-back: the task was paused before the pause was asked for.
                const EngineAway away = lost ? engine_away(task, *refusal, asked) : EngineAway::no;
                if (lost && !task.window_terminating() && away == EngineAway::no) return task.show_lost(*refusal);
                if (away == EngineAway::remote) task.change_while_away_ = true;
                task.finish_pause(change_pause_button_icon);
            };
        },
        delay);
}

void EngineDriver::resume() {
    auto download = task_.current_download();
    if (!download) {
        task_.publish_settled();
        return;
    }
    // An unpause of a download that is not paused is refused; the refresh after it tells that
    // apart from a refusal that counts.
    task_.through_session_calls(
        {{"aria2.unpause", Json::array({download->gid()})}}, {status_call(*download)},
        [download, asked = engines_taken_over(task_)](std::vector<CallAnswer> answers) -> DownloadThread::TaskOutcome {
            const ChangeAnswer answer = change_answer(*download, answers);
            if (answer.refusal && !answer.lost && !download->is_paused()) {
                return [](DownloadThread& task) { task.finish_resume(false); };
            }
            return [refusal = answer.refusal, lost = answer.lost, asked](DownloadThread& task) {
                const EngineAway away = lost ? engine_away(task, *refusal, asked) : EngineAway::no;
                task.paused = false;
                task.held_ = false;
                // The new engine was handed the download still paused: it is asked again.
                if (away == EngineAway::came) return task.resume();
                if (away == EngineAway::remote) task.change_while_away_ = true;
                if (!refusal || away == EngineAway::coming || away == EngineAway::remote) {
                    log_line("Download resumed.");
                    task.save_state();
                    return task.finish_resume(true);
                }
                const std::string reason = refusal->what();
                log_line("An error occurred when resuming. " + reason);
                if (lost) {
                    task.show_lost(*refusal);
                } else {
                    task.show_message(refusal_text(reason, gettext));
                }
                task.finish_resume(!lost);
            };
        });
}

void EngineDriver::stop(StoppedDownload stopped) {
    if (!stopped.download) return;
    queue_stop_cleanup(*task_.app.engine_session,
                       cleanup_of(task_.api, *stopped.download, std::move(stopped.folder),
                                  std::move(stopped.temp_files), std::move(stopped.existing_before)));
}

FailureAdvice EngineDriver::failure_advice() const {
    auto download = task_.current_download();
    // The server sent the engine elsewhere, and the download's gate (or, for a remote engine,
    // the proxy nothing can hold) stopped it there.
    if (task_.secrets_gate_refused() || (download && sent_to_unreachable_proxy(download->error_message()))) {
        FailureAdvice advice;
        advice.headline =
            gettext("Stopped: the server sent it to another address, which must not get its password or cookies.");
        if (download) advice.details = engine_error_text(download->error_code(), download->error_message(), gettext);
        return advice;
    }
    FailureFacts facts;
    facts.stage = FailureStage::engine;
    if (download) {
        facts.error_code = download->error_code();
        facts.error_message = download->error_message();
    }
    {
        std::lock_guard lock(task_.fields_mutex);
        facts.http_status = task_.head_status_;
        facts.sent_password = task_.send_credentials_ || task_.typed_credentials_.has_value();
    }
    return plumo::failure_advice(facts, gettext);
}

}  // namespace plumo
