// One download task: the thread that drives one download through its driver, the engine's
// (regular mode, download/engine_driver.h) or the media extractor's (video mode,
// download/extractor_driver.h), and the user's operations on it.
//
// Threads: `run` runs on the task's own thread up to the engine download; from then on the
// window's engine session (download/engine_session.h) asks the engine for it and runs its
// progress step on the main loop. Pause, resume and stop come from the main loop or the limit
// loop; the video worker runs on a thread of its own. What the task shows goes into its row
// state (model/download_state.h) from any thread; the row on screen applies it on the main
// loop.
// The flags of DownloadTask are atomic; `download_details` is guarded by its own lock.
#pragma once

#include "download/download_driver.h"
#include "download/task.h"
#include "model/download_state.h"
#include "background_jobs.h"
#include "calls_together.h"
#include "download_history.h"
#include "download_limits.h"
#include "existing_names.h"
#include "failure_advice.h"
#include "head_request.h"
#include "host_secrets.h"
#include "json_text.h"
#include "origin_gate.h"
#include "rpc_client.h"
#include "status_batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plumo {

struct DownloadContext;

// The figures the details dialog shows, written by the task and read on the main loop.
struct DownloadDetails {
    std::string type;                      // translated "Torrent", "Regular", "Video / Audio"
    std::string status;                    // translated "Downloading", "Paused", "Completed", "Failed"
    std::string remaining = "\u221e";
    std::string download_speed = "0 B/s";
    std::string percentage = "0%";
    std::string message;
    long long completed_length = 0;
    long long upload_length = 0;
    std::string torrent_seeding_speed = "0 B/s";
    Json torrent_peers = Json::array();    // the engine's "aria2.getPeers" result as sent
};

// One progress report of the media extractor, as the progress step reads it.
struct VideoProgressReport {
    std::string status;                    // "downloading", "finished", "error", "idle"
    std::optional<std::string> percent;    // such as " 45.3%"
    std::optional<std::string> speed;      // such as "  1.50MiB/s"
    std::optional<std::string> remaining;  // such as "00:12"
    std::optional<std::string> temp_file;  // the file being written, when named
    std::optional<std::string> file;       // the file it becomes (one part of a pair)
};

// A gate that threads wait at while it is clear (video mode's pause) or until it is set
// (the stop signal). Any thread may set or clear it.
class Event {
public:
    explicit Event(bool initially_set) : set_(initially_set) {}
    void set();
    void clear();
    bool is_set() const;
    // Blocks until the event is set or `give_up` returns true (checked whenever the event
    // changes and at least every `poll`).
    template <typename Predicate>
    void wait_until_set(Predicate give_up, std::chrono::milliseconds poll) const {
        std::unique_lock lock(mutex_);
        while (!set_ && !give_up()) changed_.wait_for(lock, poll);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_;
};

class DownloadThread : public DownloadTask, public std::enable_shared_from_this<DownloadThread> {
public:
    // The nine parameters, in their order. `downloadname` "" means none; `download` is an
    // engine download to adopt (null: the task adds one); `video_options` an object.
    DownloadThread(DownloadContext& app, std::string url, std::shared_ptr<DownloadState> row_state,
                   std::string downloadname, std::shared_ptr<EngineDownload> download,
                   std::string mode, Json video_options, bool paused, std::string dir);
    // Joins the task's thread; the task's loops end once `cancelled` is set or its download
    // is gone.
    ~DownloadThread() override;

    // Starts the task's thread, which runs `run`.
    void start();
    // Starts `tasks` one after the other on one thread, the first task's own, rather than on
    // a thread each, and with one listing of each download folder for them all: the start of
    // a thousand adopted downloads costs one thread and one read of the folder. A task taken
    // off the list before its turn never runs. Main loop.
    static void start_together(std::vector<std::shared_ptr<DownloadThread>> tasks);

    // Before start: a restored download's old state file (and the files of its record before
    // that one, which a write that failed may have left). The task keeps them as its own until
    // its first save has written the new one, and only then are they removed; a task that ends
    // before that keeps them, so the download comes back at the next start.
    void adopt_restored_state_file(std::filesystem::path file, std::vector<std::filesystem::path> earlier = {});
    // Before start: a restored torrent's metadata (the bytes of its torrent file), which the
    // engine is given in place of the magnet link, so that the torrent goes on from its files
    // with no peer but its trackers.
    void keep_torrent_metadata(std::string torrent);
    // A magnet link whose first stage fetches only the metadata, which the engine saves into
    // the record folder (torrent_metadata.h); the engine watcher then adds the torrent.
    bool fetches_metadata_only() const;
    // Came back from a record (the restore, or Retry): its files are where the record says,
    // and a torrent's partial files there are checked and taken up.
    bool restored() const;
    // Before start: the download takes up what is there of its files rather than fail on
    // them (a torrent's data is checked against it, a partial file goes on where it ends).
    void use_existing_files();
    // A torrent's metadata as kept in the record folder (its own, or a magnet link's fetched
    // one), "" when none is kept: Retry hands it to the new task, which needs no peer for it.
    std::string kept_torrent_metadata() const;
    // Retry: hands this task's state file to the task that replaces it, so that `stop` leaves
    // it for the new task to take over; release_earlier_state_files() hands over the rest.
    std::filesystem::path release_state_file();
    std::vector<std::filesystem::path> release_earlier_state_files();

    // Before start, instead of it: the row of a download that ended in an earlier run, from
    // the history. The task starts nothing; it shows the outcome, opens the file or retries on
    // the user's click, and leaves the history when it is stopped.
    void show_from_history(const HistoryEntry& entry);
    // The history's id of this download once it ended ("" before). Main loop only.
    std::string history_id() const;
    // Before start: the engine checks the finished file against `engine_option`, its
    // "checksum" option ("sha-256=<hex>"), and the record keeps it.
    void expect_checksum(std::string engine_option);
    // That option, "" for none.
    std::string expected_checksum() const;
    // Before start: a torrent's files to download, as the engine's "select-file" option
    // takes them ("1,3-5"); a magnet link hands it on to the torrent that follows it.
    void choose_files(std::string select_file);
    // That choice, "" for none made.
    std::string chosen_files() const;

    // --- DownloadTask ---
    bool has_download() const override;
    std::shared_ptr<EngineDownload> engine_download() const override;
    std::string video_status() const override;
    void pause(bool change_pause_button_icon, PauseCause cause = PauseCause::user) override;
    void resume() override;
    void stop() override;
    void end_thread() override;

    // Still on its way to its download: not started yet, or its start has neither reached
    // the poll loop nor ended.
    bool starting() const { return stage_ == Stage::starting; }
    // The engine session follows the regular download.
    bool loop_running() const { return stage_ == Stage::polling; }

    // For the engine session. Any thread: what to ask the engine for this task; absent once
    // the task is no longer followed.
    std::optional<StatusQuery> session_query() const;
    // Any thread: whether the session still follows the task (session_query would ask).
    bool session_follows() const;
    // Main loop: the progress step and the end states with one answer of the engine. False
    // once the task is no longer followed. With `record_when_answered`, the record's changes()
    // when the answer came: an answer older than a refresh made since is not taken.
    bool session_step(StatusAnswer&& answer, std::optional<std::uint64_t> record_when_answered = std::nullopt);
    // The same with the moving figures of a regular download, as the tick's listing of the
    // active downloads has them.
    bool session_step(const ListedFigures& figures, std::optional<std::uint64_t> record_when_answered);
    // Any thread: the task is no longer followed, nothing of it is downloading.
    void end_following();
    // Main loop: the row's and the details' texts of the last step, made now if the step left
    // them to be made (no widget showed the row then). For a row widget that binds it and for
    // the details.
    void bring_texts_up_to_date();

    // A new engine took the place of one that ended: hands it this task's unfinished regular
    // download again under the same gid, so that the task's engine download stays valid. The
    // download goes on from its partial file (the engine's control file beside it says how
    // far it got), and a paused task's comes back paused. False when the task has nothing to
    // hand back or `engine`, the new engine's client, refused it. Any thread.
    bool hand_back_to_engine(Aria2Client& engine);
    // Main loop, once the new engine has taken over: when the task was paused or resumed
    // after its hand-back, the engine is asked to do the same.
    void catch_up_with_hand_back();
    // The engine that had the download is gone and will not come back by itself: the failed
    // face with `message`, so that Retry adds it anew once an engine answers. Any thread.
    void show_engine_gone(const std::string& message);

    // Absent without a download; else whether it is paused (regular: as the engine last
    // reported; video: the pause gate is clear).
    std::optional<bool> return_is_paused() const;
    // Shows `message` in the row's status line (posted to the main loop) and the details.
    void show_message(const std::string& message);
    // Main loop only.
    void set_complete();
    void set_failed(std::optional<double> fraction);
    // What the failed row says and offers; absent while the task has not failed.
    std::optional<FailureAdvice> failure() const;
    // The progress step: regular mode with no report, video mode with the extractor's.
    void update_labels_and_things(const VideoProgressReport* report);
    // Queues the task's record for the window's record writer (so it never waits for the
    // disk); a write that fails is reported by the writer.
    void save_state();
    // The exit path: opens the pause gate, ends the media extractor (and what it started) and
    // waits a moment for the extractor worker to finish. The state file stays; the download
    // continues from its partial files at the next start. Any thread; harmless when the task
    // has no extractor worker.
    void end_video_worker();

    // The download's own speed limits (download/download_limits_task.cc). Every later add
    // or hand-back to an engine carries them, and the record keeps them. A regular download
    // already in the engine is told at once, on the calling thread (not the main loop's: it
    // is a network call); false when the engine refused or could not be reached.
    bool set_speed_limits(const DownloadLimits& limits);
    DownloadLimits speed_limits() const;

    DownloadDetails details() const;       // a copy, taken under the lock
    // What the task's row shows.
    const std::shared_ptr<DownloadState>& row_state() const { return row_state_; }

    // What the task works with (download/download_context.h).
    DownloadContext& app;
    // Read by the window (main loop); set at construction or by the task's own thread
    // before it posts anything that reads them.
    std::shared_ptr<Aria2Client> api;
    std::atomic<bool> paused_because_exceeds_limit{false};
    std::atomic<bool> download_message_shown{false};

    // Copies for readers on other threads; all are guarded by fields_mutex.
    std::string url() const;
    // `url` with the user name and password typed into it, for Retry: held in memory only.
    std::string address_as_typed() const;
    // Whether this download's gate refused a request for another address (a redirect of the
    // engine's GET away from the origin its secrets belong to).
    bool secrets_gate_refused() const;
    std::string downloadname() const;
    std::optional<std::string> filepath() const;
    std::string downloaddir() const;
    Json video_options() const;
    // The record's file, as last queued for writing (the writer may not have written it yet).
    std::filesystem::path state_file() const;

private:
    // The drivers do the mode's part of the task's work with the task's fields.
    friend class EngineDriver;
    friend class ExtractorDriver;

    void run();
    void run_common_start();
    bool is_valid_url();
    // With fields_mutex: moves a user name and password out of `url_` into memory.
    void take_typed_credentials_locked();
    // The HEAD step's outcome for the engine: its address, the secrets that go along and the
    // gate they go through. False when the gate cannot be opened (the task has ended).
    bool bind_secrets_to_origin(const HeadAnswer& answer, const HeadSecrets& secrets);
    // Ends the task before it reached the engine: the failed face, with what the stage and
    // the `reason` (may be "") tell of it.
    void end_before_engine(FailureStage stage, const std::string& reason);
    // The same, with advice worked out by the caller.
    void end_before_engine(FailureAdvice advice);
    // One refresh of the followed download: false when it has reached its end.
    bool poll_step(EngineDownload& download, const Json& peers);
    // The texts of a step: the details' status, the size text and the driver's progress step.
    void step_texts(EngineDownload& download, const Json& peers);
    // session_step's work once the answer is in the record: `changed` tells whether it changed it.
    bool step_after_answer(EngineDownload& download, bool changed, const Json& peers);
    // The end of both modes' progress steps: the status line, the bar and the percentage to
    // the row (unless complete), and the figures to the details.
    void finish_progress_step(double progress, const std::string& speed_shown,
                              const std::string& remaining, const std::string& percentage);
    // The engine refused a pause or resume because it no longer has the download: the failed
    // face with the engine's reason, so that Retry adds it anew. Any thread.
    void show_lost(const RpcError& refusal);
    // A change for the engine as a job of the window's engine session, so that the caller
    // never waits for the engine: `call` runs on the session's worker with the session's
    // client; the outcome it returns (may be empty) runs on the main loop while this task and
    // the window exist.
    using TaskOutcome = std::function<void(DownloadThread&)>;
    using SessionJob = std::function<TaskOutcome(Aria2Client& engine)>;
    void through_session(SessionJob job);
    // The same for a change made of engine calls alone, which goes in one exchange with the
    // calls other tasks queued beside it (a "Pause All"), and the calls asked after it: `done`
    // gets the answers to both (EngineSession::queue_calls).
    using CallsAnswered = std::function<TaskOutcome(std::vector<CallAnswer> answers)>;
    void through_session_calls(std::vector<EngineCall> calls, std::vector<EngineCall> then, CallsAnswered done,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Main loop: a pause or resume that the engine may have missed is asked of it again, as
    // the task stands now.
    void ask_engine_as_paused_now();
    // What a pause and a resume do once the engine has answered them.
    void finish_pause(bool change_pause_button_icon);
    void finish_resume(bool change_icon);
    // Main loop: the failed face of the row with `message` in its status line, and Retry.
    void show_failed(std::optional<double> fraction, const std::string& message);
    // Main loop: the history (and whoever else follows the window's events) learns the end.
    void report_outcome(HistoryOutcome outcome, const std::string& reason);
    // Main loop: the failed face with the advice's headline in the status line, its details
    // in the tooltip and the details dialog, and its action on the pause button.
    void show_failed(std::optional<double> fraction, FailureAdvice advice);
    // No address was worked out for the engine (an adopted download).
    bool engine_url_is_unknown() const;
    // The engine options as they may be logged: secrets masked.
    Json loggable_options() const;
    std::shared_ptr<EngineDownload> current_download() const;
    // Sleeps up to `duration`, less when the task is cancelled or stopped.
    void rest(std::chrono::milliseconds duration);
    void wake();
    // Runs `step` on the main loop while the window and this task exist: at once within the
    // session step, else posted.
    using TaskStep = std::function<void(DownloadThread&)>;
    void post_to_task(TaskStep step);
    // Any thread: the list filters the download passes, from its engine or extractor status.
    void publish_filters();
    // Any thread: whether the download is settled (paused, complete or stopped), which the
    // header's "Pause All" follows.
    void publish_settled();
    std::size_t index_in_downloads() const;
    // With state_mutex_: queues the deletion of every file of the task's record (its
    // torrent's metadata included).
    void remove_state_files_locked();
    // The task is followed by the session: polling, not stopped, and not ended (a seeding
    // torrent whose record stays is followed after its end).
    bool followed() const;
    // The record folder.
    std::filesystem::path record_folder() const;

    template <typename Change>
    void set_details(Change change) {
        std::lock_guard lock(details_mutex_);
        change(download_details_);
    }
    bool window_terminating() const;

    const std::shared_ptr<DownloadState> row_state_;

    mutable std::mutex fields_mutex;
    std::string url_;                      // never with credentials added by the task
    // The server asked for a password (HEAD answered 401) and `auth` is on: the engine (or
    // the extractor) gets `auth_username_` and `auth_password_` as options of their own,
    // never inside the address.
    bool send_credentials_ = false;
    // The address the engine is given, without credentials ("" until the HEAD step, and for
    // magnet links): where the HEAD step's redirects ended when a cookie or the password went
    // along, else `url_`; with the cookies and credentials that belong to its host and
    // nothing else (host_bound_engine_options).
    std::string engine_url_;
    Json host_bound_options_ = Json::object();
    // A user name and password typed into the address, taken out of `url_` as soon as the
    // task has it and kept in memory only: no record, log or list shows them.
    std::optional<Credentials> typed_credentials_;
    std::string typed_user_information_;   // as typed, with its "@"; for the extractor and Retry
    // The proxy that holds the engine's requests of this download to the origin its cookies
    // and credentials belong to, while the task lives (none without such secrets).
    std::shared_ptr<OriginGate> origin_gate_;
    std::string downloadname_;
    std::optional<std::string> filepath_;
    std::shared_ptr<EngineDownload> download_;
    Json video_options_;
    std::string downloaddir_;
    std::string auth_, auth_username_, auth_password_;
    std::string total_file_size_text_;
    std::string history_id_;               // set once the download ended (or came from the history)
    std::vector<std::string> download_temp_files_;
    Json engine_options_ = Json::object();
    std::string torrent_metadata_;         // "" when the task has none in hand
    long head_status_ = 0;                 // the HEAD request's final status; 0 unknown
    std::optional<FailureAdvice> failure_; // set once the task failed
    bool restored_ = false;
    bool metadata_only_ = false;
    DownloadLimits speed_limits_;
    std::string expected_checksum_;        // the engine's "checksum" option, "" for none
    // What the download folder held when this task set out: stop and completion never delete
    // those files unless they are the download's own from an earlier run.
    std::shared_ptr<const ExistingNames> existing_before_;
    // Set when the task starts together with others: their shared folder listings.
    std::shared_ptr<SharedFolderNames> shared_folder_names_;

    // Serialises writing and deleting the state file with stop and completion, so that no
    // save lands after the file was deleted.
    mutable std::mutex state_mutex_;
    std::filesystem::path state_file_;
    bool state_file_restored_ = false;     // state_file_ is a restored download's old file
    // Files the record had before state_file_ (a restored one, or one handed over by Retry).
    // Every write replaces them, and they are deleted with the record: a write that failed
    // leaves them on disk, and no record must come back after its download was stopped.
    std::vector<std::filesystem::path> earlier_state_files_;
    std::atomic<bool> stopped_{false};
    // A finished torrent that seeds on while seeding is allowed: its record stays (marked
    // seeding) and the session follows it until the seeding ends.
    std::atomic<bool> seeding_kept_{false};
    // Paused only by the limit or the schedule: the record keeps `paused` false, so that the
    // download comes back waiting for its turn rather than paused by the user.
    std::atomic<bool> held_{false};
    // How the last hand-back to a new engine left the download: paused or not (none: not
    // handed back since the new engine took over).
    enum class HandedBack { none, running, paused };
    std::atomic<HandedBack> handed_back_{HandedBack::none};
    // A pause or resume the remote engine was not reached for, to be asked again with the
    // next answer of the engine. Main loop only.
    bool change_while_away_ = false;
    enum class Stage { starting, polling, ended };
    std::atomic<Stage> stage_{Stage::starting};
    bool complete_shown_ = false;          // main loop only
    // The session step runs: its end states apply at once, in their order. Main loop only.
    bool applying_step_ = false;
    // The last step left the row's and the details' texts to be made; main loop only.
    bool texts_stale_ = false;
    // The engine download's record (EngineDownload::changes) the last step showed; main loop
    // only. A message shown since then (any thread) is replaced by the next step.
    std::uint64_t stepped_record_ = ~std::uint64_t{0};
    std::atomic<bool> shown_since_step_{false};
    bool failed_shown_ = false;            // main loop only

    std::mutex rest_mutex_;
    std::condition_variable rest_wake_;

    mutable std::mutex details_mutex_;
    DownloadDetails download_details_;

    // What depends on the mode, chosen at construction. Declared after every field its worker
    // uses, so that it ends (and joins that worker) while they are still there.
    std::unique_ptr<DownloadDriver> driver_;

    std::thread thread_;

    // --- the checksum list its server publishes (download/published_sums_check.cc) ---
    // Main loop, at completion: when the preference allows and the user gave no checksum,
    // looks on a worker for the list beside the file and checks the file against it.
    void check_published_sums();
    // Where the HEAD step's redirects ended, and the secrets that went there; set once by
    // the task's thread before it reaches the engine, guarded by fields_mutex.
    std::string head_final_url_;
    std::vector<Cookie> head_cookies_;
    std::optional<Credentials> head_credentials_for_final_;
    // The worker of that check; declared last, so that it is stopped and joined first.
    std::unique_ptr<BackgroundJobs> sums_check_;
};

}  // namespace plumo
