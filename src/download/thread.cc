#include "download/thread.h"

#include "atomic_file.h"
#include "contained_path.h"
#include "cookie_jar.h"
#include "download/download_context.h"
#include "download/engine_driver.h"
#include "download/engine_session.h"
#include "download/engine_supervisor.h"
#include "download/extractor_driver.h"
#include "download/stop_cleanup.h"
#include "download/sus_picture.h"
#include "engine_error_text.h"
#include "expected_checksum.h"
#include "gobject_ptr.h"
#include "head_request.h"
#include "host_secrets.h"
#include "log.h"
#include "magnet_link.h"
#include "magnet_metadata.h"
#include "origin_bound_secrets.h"
#include "placeholder_text.h"
#include "progress_format.h"
#include "select_file_option.h"
#include "served_file_name.h"
#include "state_file.h"
#include "stringstorage.h"
#include "thread_name.h"
#include "torrent_metadata.h"
#include "undisguised_name.h"
#include "url_check.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>

namespace plumo {

using stringstorage::gettext;
namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}


}  // namespace

// --- Event ---

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void Event::clear() {
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    changed_.notify_all();
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// --- construction ---

DownloadThread::DownloadThread(DownloadContext& app_, std::string url, std::shared_ptr<DownloadState> row_state,
                               std::string downloadname, std::shared_ptr<EngineDownload> download,
                               std::string mode_, Json video_options, bool paused_, std::string dir)
    : DownloadTask(std::move(mode_)),
      app(app_),
      api(app_.engine.api),
      row_state_(std::move(row_state)),
      url_(std::move(url)),
      downloadname_(std::move(downloadname)),
      download_(std::move(download)),
      video_options_(video_options.is_object() ? std::move(video_options) : Json::object()),
      downloaddir_(std::move(dir)),
      auth_(app_.appconf.text("auth")),
      auth_username_(app_.appconf.text("auth_username")),
      auth_password_(app_.appconf.text("auth_password")) {
    paused = paused_;
    take_typed_credentials_locked();
    if (downloaddir_.empty()) downloaddir_ = app.appconf.text("download_directory");
    if (!downloadname_.empty()) filepath_ = (fs::path(downloaddir_) / downloadname_).string();
    download_details_.status = gettext("Downloading");
    if (mode == "video") {
        driver_ = std::make_unique<ExtractorDriver>(*this);
    } else {
        driver_ = std::make_unique<EngineDriver>(*this);
    }
}

DownloadThread::~DownloadThread() { end_thread(); }

void DownloadThread::end_thread() {
    seeding_kept_ = false;
    cancelled = true;
    wake();
    // The last reference may go on the task's own thread (a posted closure never holds one
    // there, but a caller might): a thread cannot join itself.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void DownloadThread::start() {
    thread_ = std::thread([this] { run(); });
}

void DownloadThread::start_together(std::vector<std::shared_ptr<DownloadThread>> tasks) {
    if (tasks.empty()) return;
    auto folders = std::make_shared<SharedFolderNames>();
    for (const auto& task : tasks) task->shared_folder_names_ = folders;
    DownloadThread& lead = *tasks.front();
    // The others are held weakly: one that leaves the list meanwhile goes at once.
    std::vector<std::weak_ptr<DownloadThread>> rest(tasks.begin() + 1, tasks.end());
    lead.thread_ = std::thread([&lead, rest = std::move(rest)] {
        lead.run();
        for (const auto& each : rest) {
            if (lead.app.terminating) break;
            auto task = each.lock();
            if (!task || !lead.app.downloads.state_of(task.get())) continue;
            task->run();
        }
    });
}

void DownloadThread::adopt_restored_state_file(fs::path file, std::vector<fs::path> earlier) {
    {
        std::lock_guard lock(fields_mutex);
        restored_ = true;
    }
    std::lock_guard lock(state_mutex_);
    state_file_ = std::move(file);
    state_file_restored_ = !state_file_.empty();
    earlier_state_files_ = std::move(earlier);
    if (mode == "video" && !state_file_.empty()) app.record_names.claim(state_file_, this);
}

void DownloadThread::keep_torrent_metadata(std::string torrent) {
    std::lock_guard lock(fields_mutex);
    torrent_metadata_ = std::move(torrent);
}

bool DownloadThread::fetches_metadata_only() const {
    std::lock_guard lock(fields_mutex);
    return metadata_only_;
}

bool DownloadThread::restored() const {
    std::lock_guard lock(fields_mutex);
    return restored_;
}

fs::path DownloadThread::record_folder() const { return state_folder(app.appdir); }

fs::path DownloadThread::release_state_file() {
    std::lock_guard lock(state_mutex_);
    state_file_restored_ = false;
    app.record_names.release(state_file_, this);
    return std::exchange(state_file_, fs::path());
}

std::vector<fs::path> DownloadThread::release_earlier_state_files() {
    std::lock_guard lock(state_mutex_);
    return std::exchange(earlier_state_files_, {});
}

void DownloadThread::remove_state_files_locked() {
    RecordWriter& writer = *app.record_writer;
    auto remove_record = [&](const fs::path& file) {
        writer.remove(file);
        writer.remove(torrent_metadata_path(file));
        app.record_names.release(file, this);
    };
    if (!state_file_.empty()) remove_record(state_file_);
    for (const fs::path& earlier : earlier_state_files_) remove_record(earlier);
    // The metadata kept for the download before its first record was written.
    if (auto download = current_download()) {
        if (fs::path kept = torrent_metadata_path(record_folder(), download->gid()); !kept.empty()) writer.remove(std::move(kept));
    }
}

// --- readers ---

bool DownloadThread::has_download() const { return driver_->has_download(); }

std::shared_ptr<EngineDownload> DownloadThread::engine_download() const { return driver_->engine_download(); }

std::shared_ptr<EngineDownload> DownloadThread::current_download() const {
    std::lock_guard lock(fields_mutex);
    return download_;
}

std::string DownloadThread::video_status() const { return driver_->video_status(); }

void DownloadThread::update_labels_and_things(const VideoProgressReport* report) {
    driver_->progress_step(report, nullptr);
}

void DownloadThread::end_video_worker() { driver_->end_worker(); }

std::string DownloadThread::url() const {
    std::lock_guard lock(fields_mutex);
    return url_;
}

std::string DownloadThread::address_as_typed() const {
    std::lock_guard lock(fields_mutex);
    if (typed_user_information_.empty()) return url_;
    const std::size_t authority = url_.find("://");
    if (authority == std::string::npos) return url_;
    return url_.substr(0, authority + 3) + typed_user_information_ + url_.substr(authority + 3);
}

bool DownloadThread::secrets_gate_refused() const {
    std::lock_guard lock(fields_mutex);
    return origin_gate_ && origin_gate_->refused();
}

void DownloadThread::take_typed_credentials_locked() {
    TypedCredentials typed = split_typed_credentials(url_);
    if (!typed.credentials) return;
    url_ = std::move(typed.url);
    typed_credentials_ = std::move(typed.credentials);
    typed_user_information_ = std::move(typed.user_information);
}

std::string DownloadThread::downloadname() const {
    std::lock_guard lock(fields_mutex);
    return downloadname_;
}

std::optional<std::string> DownloadThread::filepath() const {
    std::lock_guard lock(fields_mutex);
    return filepath_;
}

std::string DownloadThread::downloaddir() const {
    std::lock_guard lock(fields_mutex);
    return downloaddir_;
}

Json DownloadThread::video_options() const {
    std::lock_guard lock(fields_mutex);
    return video_options_;
}

fs::path DownloadThread::state_file() const {
    std::lock_guard lock(state_mutex_);
    return state_file_;
}

DownloadDetails DownloadThread::details() const {
    std::lock_guard lock(details_mutex_);
    return download_details_;
}

std::optional<bool> DownloadThread::return_is_paused() const {
    if (!has_download()) return std::nullopt;
    return driver_->is_paused();
}

bool DownloadThread::window_terminating() const { return app.terminating; }

// Without a snapshot: every record written asks, and a snapshot of a thousand tasks is a
// thousand reference counts turned twice.
std::size_t DownloadThread::index_in_downloads() const { return app.downloads.index_of(this); }

void DownloadThread::post_to_task(TaskStep step) {
    if (app.on_main_thread() && applying_step_) {
        if (app.events.window_open()) step(*this);
        return;
    }
    app.post([self = weak_from_this(), step = std::move(step), &context = app] {
        auto task = self.lock();
        if (!task || !context.events.window_open()) return;
        step(*task);
    });
}

void DownloadThread::through_session(SessionJob job) {
    app.engine_session->queue(api, [self = weak_from_this(), job = std::move(job)](
                                       Aria2Client& engine) -> EngineSession::Outcome {
        TaskOutcome outcome = job(engine);
        if (!outcome) return {};
        return [self, outcome = std::move(outcome)] {
            if (auto task = self.lock()) outcome(*task);
        };
    });
}

void DownloadThread::through_session_calls(std::vector<EngineCall> calls, std::vector<EngineCall> then,
                                           CallsAnswered done, std::chrono::milliseconds delay) {
    app.engine_session->queue_calls(api, std::move(calls), std::move(then), [self = weak_from_this(), done = std::move(done)](
                                                               std::vector<CallAnswer> answers) -> EngineSession::Outcome {
        TaskOutcome outcome = done(std::move(answers));
        if (!outcome) return {};
        return [self, outcome = std::move(outcome)] {
            if (auto task = self.lock()) outcome(*task);
        };
    }, delay);
}

void DownloadThread::publish_filters() {
    row_state_->set_filters(driver_->filters());
}

void DownloadThread::publish_settled() {
    row_state_->set_settled(is_complete || cancelled || paused);
}

void DownloadThread::rest(std::chrono::milliseconds duration) {
    std::unique_lock lock(rest_mutex_);
    rest_wake_.wait_for(lock, duration, [this] { return cancelled.load() || stopped_.load(); });
}

void DownloadThread::wake() {
    { std::lock_guard lock(rest_mutex_); }
    rest_wake_.notify_all();
    if ((cancelled && !seeding_kept_) || stopped_) end_following();
}

bool DownloadThread::followed() const {
    return (!cancelled || seeding_kept_) && !stopped_ && stage_ == Stage::polling;
}

void DownloadThread::end_following() {
    Stage following = Stage::polling;
    if (stage_.compare_exchange_strong(following, Stage::ended)) speed = 0;
}

void DownloadThread::expect_checksum(std::string engine_option) {
    std::lock_guard lock(fields_mutex);
    expected_checksum_ = std::move(engine_option);
}

std::string DownloadThread::expected_checksum() const {
    std::lock_guard lock(fields_mutex);
    return expected_checksum_;
}

namespace {

// The engine's "select-file" of a torrent download: "" when every file is chosen (or the
// files are not known yet).
std::string chosen_files_of(const EngineDownload& download) {
    const std::vector<EngineFile> files = download.files();
    std::vector<int> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].selected) chosen.push_back(static_cast<int>(i) + 1);
    }
    if (chosen.size() == files.size()) return "";
    return select_file_option(std::move(chosen));
}

}  // namespace

void DownloadThread::choose_files(std::string select_file) {
    std::lock_guard lock(fields_mutex);
    engine_options_["select-file"] = std::move(select_file);
}

std::string DownloadThread::chosen_files() const {
    std::lock_guard lock(fields_mutex);
    const auto chosen = engine_options_.find("select-file");
    return chosen != engine_options_.end() && chosen->is_string() ? chosen->get<std::string>() : "";
}

// --- the work ---

void DownloadThread::run() {
    name_this_thread("plumo-task");
    try {
        run_common_start();
    } catch (const std::exception& failure) {
        // The row keeps its last texts; the engine or the window went away meanwhile.
        log_line(std::string("The download task ended: ") + failure.what());
    }
    // A download handed to the engine session stays followed.
    Stage starting = Stage::starting;
    stage_.compare_exchange_strong(starting, Stage::ended);
}

void DownloadThread::run_common_start() {
    download_message_shown = false;
    const std::string address = url();

    if (address == "sus") {
        show_message(kSusPicture);
        for (RowPart part : {RowPart::pause_button, RowPart::progress_bar, RowPart::info_button}) {
            row_state_->set_part_visible(part, false);
        }
        return;
    }

    // An adopted download is in the engine already: there is no address to check.
    const bool adopted = current_download() != nullptr;
    if (starts_with(address, "magnet:")) {
        if (app.appconf.text("torrent_enabled") != "1") {
            log_line("Error: Can't add magnet link because torrenting is disabled.");
            end_before_engine(FailureStage::torrenting_disabled, "");
            return;
        }
        const std::string torrent_dir = app.appconf.text("torrent_download_directory");
        // The local engine saves the metadata of a magnet link it adds itself into the record
        // folder, where the watcher takes it to add the torrent and keep its metadata.
        const bool metadata_here = !adopted && app.engine.aria2c_subprocess && !app.engine.remote_successful &&
                                   make_private_folder(magnet_metadata_folder(record_folder())).ok();
        std::lock_guard lock(fields_mutex);
        // A restored torrent's partial files are where its record says.
        if (!restored_ || downloaddir_.empty()) downloaddir_ = torrent_dir;
        engine_options_["dir"] = downloaddir_;
        // Whatever of it the folder holds is checked and taken up, a kill having left the
        // engine's control file behind the data or none at all.
        if (restored_) engine_options_["check-integrity"] = "true";
        if (metadata_here && torrent_metadata_.empty()) {
            metadata_only_ = true;
            engine_options_["dir"] = magnet_metadata_folder(record_folder()).string();
            engine_options_["bt-metadata-only"] = "true";
            engine_options_["bt-save-metadata"] = "true";
        } else {
            engine_options_["follow-torrent"] = "true";
            // The torrent the metadata makes waits paused for the choice of its files, so that
            // none of them is written before it (download/held_follower.h); a choice kept from
            // before goes on to it as it is.
            if (!restored_ && !engine_options_.contains("select-file") &&
                app.appconf.text("torrent_choose_files") != "0") {
                engine_options_.update(held_follower_options());
            }
        }
    } else if (!adopted) {
        if (!is_valid_url()) {
            log_line("Error: Not a valid url.");
            end_before_engine(FailureStage::invalid_address, "");
            return;
        }
        // A password typed into the address is sent as one of its own, never inside it.
        HeadSecrets secrets;
        std::string address_checked;
        {
            std::lock_guard lock(fields_mutex);
            take_typed_credentials_locked();
            secrets.credentials = typed_credentials_;
            address_checked = url_;
        }
        if (is_ftp_url(address_checked)) {
            // The HEAD request is an HTTP probe: an FTP address goes to the engine as it is,
            // with a typed user and password as its own options.
            std::lock_guard lock(fields_mutex);
            engine_url_ = url_;
            host_bound_options_ = ftp_credential_options(typed_credentials_);
            // A connection kept for reuse waits for the server's "226 Transfer complete". When
            // that reply came in one read with the transfer's opening one (a fast server, a
            // busy machine), the engine never sees it arrive and holds the finished download at
            // 100% for its whole time-out (a minute).
            host_bound_options_["ftp-reuse-connection"] = "false";
        } else {
        if (app.appconf.text("cookies_txt") == "1") {
            Status read = read_cookies_txt(app.appdir / "cookies.txt", secrets.cookies);
            if (!read.ok()) log_line("Couldn't read cookies.txt: " + read.message());
        }
        secrets.credentials_up_front = secrets.credentials.has_value();
        if (!secrets.credentials && auth_ == "1") secrets.credentials = Credentials{auth_username_, auth_password_};
        HeadAnswer answer = head_request(address_checked, HeadTimeouts{},
                                         [this] { return cancelled.load() || stopped_.load(); }, secrets);
        if (stopped_ || cancelled) return;
        if (!answer.reached) {
            log_line("The server could not be reached: " + answer.failure);
            end_before_engine(FailureStage::unreachable, answer.failure);
            return;
        }
        if (!bind_secrets_to_origin(answer, secrets)) return;
        // The name the server gives (its Content-Disposition, else a disguised name in the
        // address) is handed to the engine undisguised, so that the file on disk has the name
        // the row shows, whatever the server's later answers say.
        std::lock_guard lock(fields_mutex);
        head_status_ = answer.status;
        if (downloadname_.empty()) downloadname_ = content_disposition_file_name(answer.content_disposition);
        if (downloadname_.empty()) downloadname_ = undisguised_address_file_name(answer.final_url);
        }
    }

    log_line(downloadname());
    publish_settled();

    {
        auto existing = shared_folder_names_ ? shared_folder_names_->of(downloaddir())
                                             : std::make_shared<const ExistingNames>(ExistingNames::of(downloaddir()));
        std::lock_guard lock(fields_mutex);
        existing_before_ = std::move(existing);
    }
    driver_->start();
}

bool DownloadThread::bind_secrets_to_origin(const HeadAnswer& answer, const HeadSecrets& secrets) {
    std::string address;
    {
        std::lock_guard lock(fields_mutex);
        // With a cookie or the password on the way, the engine starts where the redirects
        // ended, with only what belongs to that host. Otherwise it follows them itself, as
        // before: a signed link at the end of them may have expired by the time a long pause
        // ends, and the engine then asks for a fresh one.
        engine_url_ = answer.carried_secrets ? answer.final_url : url_;
        if (answer.credentials_for_final && !typed_credentials_) {
            send_credentials_ = true;
            log_line("Authentication enabled.");
        }
        address = engine_url_;
    }
    // An engine on another machine cannot reach the gate; the extractor gets no engine options.
    OriginBoundSecrets bound = origin_bound_secrets(
        address, answer.credentials_for_final ? secrets.credentials : std::nullopt,
        cookie_header_for(address, secrets.cookies), mode != "video" && !app.engine.remote_successful);
    if (!bound.failure.empty()) {
        log_line("The download's proxy could not be opened: " + bound.failure);
        end_before_engine(FailureStage::add_refused, bound.failure);
        return false;
    }
    std::lock_guard lock(fields_mutex);
    host_bound_options_ = std::move(bound.options);
    origin_gate_ = std::move(bound.gate);
    head_final_url_ = answer.final_url;
    head_cookies_ = secrets.cookies;
    if (answer.credentials_for_final) head_credentials_for_final_ = secrets.credentials;
    return true;
}

bool DownloadThread::is_valid_url() {
    std::lock_guard lock(fields_mutex);
    std::optional<std::string> checked = checked_http_url(url_);
    if (!checked) return false;
    url_ = std::move(*checked);
    return true;
}

void DownloadThread::end_before_engine(FailureStage stage, const std::string& reason) {
    FailureFacts facts;
    facts.stage = stage;
    facts.reason = reason;
    end_before_engine(failure_advice(facts, gettext));
}

void DownloadThread::end_before_engine(FailureAdvice advice) {
    cancelled = true;
    speed = 0;
    post_to_task([advice = std::move(advice)](DownloadThread& task) mutable {
        task.show_failed(std::nullopt, std::move(advice));
    });
}

void DownloadThread::show_message(const std::string& message) {
    log_line("Download message shown: " + message);
    row_state_->set_status_line(message);
    set_details([&](DownloadDetails& details) { details.message = message; });
    download_message_shown = true;
    shown_since_step_ = true;
}

Json DownloadThread::loggable_options() const {
    std::lock_guard lock(fields_mutex);
    Json shown = engine_options_;
    for (const char* secret : {"http-passwd", "ftp-passwd", "header"}) {
        if (shown.contains(secret)) shown[secret] = "********";
    }
    return shown;
}

std::optional<StatusQuery> DownloadThread::session_query() const {
    // session_follows, with the download read under the same lock.
    if (!followed()) return std::nullopt;
    auto download = current_download();
    if (!download) return std::nullopt;
    return StatusQuery{download->gid(), download->is_torrent()};
}

bool DownloadThread::session_follows() const {
    if (!followed()) return false;
    std::lock_guard lock(fields_mutex);
    return download_ != nullptr;
}

bool DownloadThread::session_step(StatusAnswer&& answer, std::optional<std::uint64_t> record_when_answered) {
    auto download = current_download();
    if (!followed() || !download) {
        end_following();
        return false;
    }
    // A pause's refresh came after this answer: the answer would put back the state before
    // the pause, and the next click would go by that. The next tick asks again.
    if (record_when_answered && download->changes() != *record_when_answered) return true;
    if (!answer.status.is_object()) {
        // The engine no longer has the download: the row keeps its last texts.
        log_line("Stopped following a download: " + answer.refusal);
        end_following();
        return false;
    }
    const bool changed = download->update(std::move(answer.status));
    return step_after_answer(*download, changed, answer.peers);
}

bool DownloadThread::session_step(const ListedFigures& figures, std::optional<std::uint64_t> record_when_answered) {
    auto download = current_download();
    if (!followed() || !download) {
        end_following();
        return false;
    }
    if (record_when_answered && download->changes() != *record_when_answered) return true;
    static const Json kNoPeers = Json::array();
    const bool changed = download->update(figures);
    return step_after_answer(*download, changed, kNoPeers);
}

bool DownloadThread::step_after_answer(EngineDownload& download, bool changed, const Json& peers) {
    // The engine answers again: a pause or resume it may have missed meanwhile is asked again.
    if (change_while_away_) {
        change_while_away_ = false;
        log_line("A download paused or resumed while the remote engine did not answer is asked again.");
        ask_engine_as_paused_now();
    }
    // Nothing the step reads has changed since the last one, and nothing else wrote the
    // row meanwhile: the step would show the same again. A torrent's peers move by
    // themselves; it always takes its step.
    const std::uint64_t record = download.changes();
    if (!changed && record == stepped_record_ && !shown_since_step_ && !download.is_torrent()) return true;
    shown_since_step_ = false;
    bool going_on = false;
    applying_step_ = true;
    try {
        going_on = poll_step(download, peers);
        stepped_record_ = record;
    } catch (const std::exception& failure) {
        if (!stopped_) log_line(std::string("Stopped following a download: ") + failure.what());
    }
    applying_step_ = false;
    if (!going_on) end_following();
    return going_on;
}

void DownloadThread::step_texts(EngineDownload& download, const Json& peers) {
    texts_stale_ = false;
    const bool engine_paused = download.is_paused();
    set_details([engine_paused](DownloadDetails& details) {
        details.status = gettext(engine_paused ? "Paused" : "Downloading");
    });
    {
        // What has come of the whole, once the whole is known.
        std::string size = download.total_length() > 0
                               ? done_of_total_text(download.completed_length_string(),
                                                    download.total_length_string(), gettext)
                               : download.total_length_string();
        std::lock_guard lock(fields_mutex);
        total_file_size_text_ = std::move(size);
    }
    driver_->progress_step(nullptr, &peers);
}

void DownloadThread::bring_texts_up_to_date() {
    if (!texts_stale_ || !followed() || is_complete || applying_step_) return;
    auto download = current_download();
    if (!download) return;
    static const Json kNoPeers = Json::array();
    try {
        step_texts(*download, kNoPeers);
    } catch (const std::exception& failure) {
        log_line(std::string("The download's texts could not be made: ") + failure.what());
    }
}

bool DownloadThread::poll_step(EngineDownload& download, const Json& peers) {
    if (seeding_kept_) {
        const std::string status = download.status();
        if (download.seeder() && status != "complete" && status != "removed" && status != "error") return true;
        // The seeding has ended (its ratio reached, or removed): nothing is left to come back.
        log_line("Seeding ended: " + download.gid());
        seeding_kept_ = false;
        std::lock_guard lock(state_mutex_);
        remove_state_files_locked();
        return false;
    }
    const std::string engine_name = download.name();
    const bool metadata_name = download.is_torrent() && starts_with(engine_name, "[METADATA]");
    bool renamed = false;
    if (!metadata_name && !engine_name.empty()) {
        // Shown and stored undisguised; the file itself is where the engine wrote it (a
        // torrent's files keep the torrent's own names, which its peers and the engine's
        // checks go by).
        const std::string name = undisguised_name(engine_name);
        std::lock_guard lock(fields_mutex);
        const std::string engine_path = (fs::path(downloaddir_) / engine_name).string();
        if (name != downloadname_ || filepath_ != engine_path) {
            // The record holds the file's name: a change of either is written.
            renamed = true;
            downloadname_ = name;
            filepath_ = engine_path;
        }
    }
    if (renamed) save_state();
    if (const std::string shown = downloadname(); !shown.empty()) row_state_->set_name(shown);

    // A regular download whose row no widget shows (scrolled out of view) keeps its figures
    // in the record, and its bar's fraction for the list's order; its texts are made when a
    // widget binds the row or the details ask for them (bring_texts_up_to_date).
    if (download.is_torrent() || row_state_->bound_to_row()) {
        step_texts(download, peers);
    } else {
        texts_stale_ = true;
        speed = download.is_paused() ? 0 : std::max(0LL, download.download_speed());
        row_state_->set_fraction(download.progress() / 100.0);
    }
    publish_filters();

    if (download.is_complete() && !download.is_metadata()) {
        log_line("Download complete: " + download.gid());
        set_complete();
        return false;
    }
    if (download.is_torrent() && download.seeder()) {
        log_line("Torrent complete, seeding: " + download.gid());
        set_complete();
        return seeding_kept_;
    }
    if (download.status() == "error") {
        set_failed(std::nullopt);
        return false;
    }
    // Removed by another client: nothing more will happen to it, and a loop that went
    // on would count as a running download for ever.
    if (download.status() == "removed") {
        log_line("The download was removed from the engine: " + download.gid());
        return false;
    }
    return true;
}

void DownloadThread::finish_progress_step(double progress, const std::string& speed_shown,
                                          const std::string& remaining, const std::string& percentage) {
    std::string size;
    {
        std::lock_guard lock(fields_mutex);
        size = total_file_size_text_;
    }
    // Held, nothing moves: the row says so rather than showing a speed of 0.
    const std::string line = driver_->is_paused() ? paused_status_line(size, gettext)
                                    : status_line(size, speed_shown, remaining, gettext);
    set_details([](DownloadDetails& details) { details.message.clear(); });
    if (is_complete) return;
    row_state_->set_progress(progress / 100.0, line, percentage);
    set_details([&](DownloadDetails& details) {
        details.remaining = remaining;
        details.percentage = percentage;
        details.download_speed = speed_shown;
    });
}

// --- the user's operations ---

void DownloadThread::pause(bool change_pause_button_icon, PauseCause cause) {
    if (!has_download() || is_complete) return;
    // Every pause makes the task its pauser's; the limit marks its own pauses after this.
    paused_because_exceeds_limit = false;
    const bool terminating = window_terminating();
    if (!terminating) {
        // A hold over the user's own pause leaves it the user's.
        if (cause == PauseCause::user) {
            held_ = false;
        } else if (!paused) {
            held_ = true;
        }
        paused = true;
    }
    driver_->pause(change_pause_button_icon);
}

void DownloadThread::finish_pause(bool change_pause_button_icon) {
    if (!window_terminating()) {
        publish_settled();
        change_pause_button_icon = true;
    }
    log_line("Download paused.");
    save_state();
    if (change_pause_button_icon) row_state_->set_pause_face(PauseFace::paused);
    if (!window_terminating() && !is_complete) {
        std::string size;
        {
            std::lock_guard lock(fields_mutex);
            size = total_file_size_text_;
        }
        row_state_->set_status_line(paused_status_line(size, gettext));
    }
    publish_filters();
    set_details([](DownloadDetails& details) { details.status = gettext("Paused"); });
}

void DownloadThread::resume() {
    if (!has_download() || is_complete) {
        publish_settled();
        return;
    }
    driver_->resume();
}

void DownloadThread::finish_resume(bool change_icon) {
    if (change_icon) row_state_->set_pause_face(PauseFace::running);
    publish_filters();
    set_details([](DownloadDetails& details) { details.status = gettext("Downloading"); });
    publish_settled();
}

void DownloadThread::show_lost(const RpcError& refusal) {
    post_to_task([message = refusal_text(refusal.what(), gettext)](DownloadThread& task) {
        task.show_failed(std::nullopt, message);
    });
}

bool DownloadThread::hand_back_to_engine(Aria2Client& engine) {
    if (is_complete || cancelled || stopped_ || stage_ != Stage::polling) return false;
    // Only the engine's driver has an engine download to hand back.
    auto download = engine_download();
    if (!download || download->gid().empty()) return false;
    const bool torrent = download->is_torrent() || starts_with(url(), "magnet:");
    std::string address;
    Json options;
    std::string torrent_metadata;
    {
        std::lock_guard lock(fields_mutex);
        address = engine_url_.empty() ? url_ : engine_url_;
        options = engine_options_;
        // The partial file under the name the engine gave it, which the row may show
        // undisguised.
        if (!torrent && !downloadname_.empty()) {
            options["out"] = filepath_ ? fs::path(*filepath_).filename().string() : downloadname_;
        }
        // A magnet link's first stage saves its metadata where the watcher looks for it.
        if (!downloaddir_.empty() && !metadata_only_) options["dir"] = downloaddir_;
        torrent_metadata = torrent_metadata_;
    }
    // A torrent whose metadata is kept comes back from it, with no need of a peer first.
    if (torrent && !download->is_metadata()) {
        if (torrent_metadata.empty()) {
            const fs::path kept = torrent_metadata_path(record_folder(), download->gid());
            if (kept.empty() || !read_torrent_metadata(kept, download->info_hash(), torrent_metadata).ok()) {
                torrent_metadata.clear();
            }
        }
        if (!torrent_metadata.empty()) {
            options.erase("follow-torrent");
            options["gid"] = download->gid();
            const bool paused_now = paused;
            if (paused_now) options["pause"] = "true";
            try {
                engine.add_torrent_content(torrent_metadata, options);
                handed_back_ = paused_now ? HandedBack::paused : HandedBack::running;
                log_line("Download handed back to the engine. | " + download->gid());
                return true;
            } catch (const RpcError& refusal) {
                log_line(std::string("The new engine did not take the torrent back: ") + refusal.what());
                options.erase("pause");
            }
        }
    }
    // An adopted download's address lost its query in the row; the engine had it whole. An
    // adopted torrent's address is its info hash alone: the new engine gets its trackers too.
    if (engine_url_is_unknown()) {
        if (!torrent) {
            const std::vector<EngineFile> files = download->files();
            if (!files.empty() && !files.front().uris.empty()) address = files.front().uris.front();
        } else if (std::string link = magnet_link_of(download->raw()); !link.empty()) {
            address = std::move(link);
        }
    }
    options["gid"] = download->gid();
    // The control file beside a partial file says how far it got; a file the old engine
    // finished just before it ended has none, and is taken as it is rather than fetched anew
    // under another name.
    if (!torrent) options["continue"] = "true";
    const bool handed_back_paused = paused;
    if (handed_back_paused) options["pause"] = "true";
    try {
        engine.call("aria2.addUri", Json::array({Json::array({address}), options}));
    } catch (const RpcError& refusal) {
        log_line(std::string("The new engine did not take the download back: ") + refusal.what());
        return false;
    }
    handed_back_ = handed_back_paused ? HandedBack::paused : HandedBack::running;
    log_line("Download handed back to the engine. | " + download->gid());
    return true;
}

void DownloadThread::catch_up_with_hand_back() {
    const HandedBack handed = handed_back_.exchange(HandedBack::none);
    if (handed == HandedBack::none || is_complete || cancelled || stopped_) return;
    const bool paused_now = paused;
    if (paused_now == (handed == HandedBack::paused)) return;
    log_line(std::string("A download ") + (paused_now ? "paused" : "resumed") +
             " while the engine was away is " + (paused_now ? "paused" : "resumed") + " in the new one.");
    ask_engine_as_paused_now();
}

void DownloadThread::ask_engine_as_paused_now() {
    if (paused) {
        driver_->pause(true);
    } else {
        driver_->resume();
    }
}

bool DownloadThread::engine_url_is_unknown() const {
    std::lock_guard lock(fields_mutex);
    return engine_url_.empty();
}

void DownloadThread::show_engine_gone(const std::string& message) {
    post_to_task([message](DownloadThread& task) { task.show_failed(std::nullopt, message); });
}

void DownloadThread::stop() {
    {
        // Queued after every save of the record, which the flag ends.
        std::lock_guard lock(state_mutex_);
        stopped_ = true;
        remove_state_files_locked();
    }
    wake();

    std::shared_ptr<EngineDownload> download;
    std::vector<std::string> temp_files;
    std::string folder;
    std::shared_ptr<const ExistingNames> existing_before;
    {
        std::lock_guard lock(fields_mutex);
        download = std::exchange(download_, nullptr);
        temp_files = std::exchange(download_temp_files_, {});
        folder = downloaddir_;
        existing_before = existing_before_;
    }

    driver_->stop(StoppedDownload{std::move(download), std::move(temp_files), std::move(folder),
                                  std::move(existing_before)});

    speed = 0;

    auto leave_window = [self = weak_from_this(), &context = app, ended = history_id()] {
        if (!ended.empty()) context.events.download_forgotten(ended);
        if (auto task = self.lock()) context.downloads.remove(task.get());
    };
    if (app.on_main_thread()) {
        // The caller may hold the only other reference; keep this task alive to the end.
        auto keep = shared_from_this();
        leave_window();
    } else {
        app.post(std::move(leave_window));
    }
}

// --- the end states, on the main loop ---

void DownloadThread::set_complete() {
    if (complete_shown_ || stopped_) return;
    // A torrent that seeds on comes back seeding after a restart while seeding is allowed:
    // its record stays, and goes once the seeding ends.
    const auto download = current_download();
    seeding_kept_ = mode == "regular" && download && download->is_torrent() && download->seeder() &&
                    !download->is_complete() && app.appconf.text("torrent_seeding_enabled") == "1" &&
                    !window_terminating();
    complete_shown_ = true;
    is_complete = true;
    cancelled = true;
    speed = 0;
    wake();
    row_state_->set_look(RowLook::complete);
    // The engine completes a download with a checksum only once the file has matched it.
    std::string complete_line = gettext("Download complete.");
    if (auto checksum = checksum_from_engine_option(expected_checksum()); checksum && mode == "regular") {
        complete_line = with_placeholder(gettext("Verified ({algorithm})"), "{algorithm}", std::string(checksum_display_name(*checksum)));
    }
    // A torrent the engine goes on sharing says so.
    if (const auto download = driver_->engine_download();
        download && download->is_torrent() && download->seeder() &&
        app.appconf.text("torrent_seeding_enabled") == "1") {
        complete_line += std::string(kFigureSeparator) + gettext("Seeding");
    }
    row_state_->set_status_line(complete_line);
    row_state_->set_fraction(1.0);
    row_state_->set_part_visible(RowPart::percentage, false);
    publish_filters();
    set_details([](DownloadDetails& details) {
        details.status = gettext("Completed");
        details.remaining.clear();
        details.download_speed.clear();
    });
    driver_->complete_cleanup();
    if (seeding_kept_) {
        save_state();
    } else {
        std::lock_guard lock(state_mutex_);
        remove_state_files_locked();
    }
    // The engine is done with the address; its gate closes (outside the lock).
    std::shared_ptr<OriginGate> gate;
    {
        std::lock_guard lock(fields_mutex);
        gate = std::move(origin_gate_);
    }
    gate.reset();
    row_state_->set_pause_face(PauseFace::open_file);
    publish_settled();
    report_outcome(HistoryOutcome::finished, "");
    check_published_sums();
}

void DownloadThread::set_failed(std::optional<double> fraction) {
    show_failed(fraction, driver_->failure_advice());
}

void DownloadThread::show_failed(std::optional<double> fraction, const std::string& message) {
    FailureAdvice advice;
    advice.headline = message;
    show_failed(fraction, std::move(advice));
}

namespace {

PauseFace face_for(FailureAction action) {
    switch (action) {
        case FailureAction::show_existing: return PauseFace::show_existing;
        case FailureAction::use_existing: return PauseFace::use_existing;
        case FailureAction::change_folder: return PauseFace::change_folder;
        case FailureAction::retry:
        case FailureAction::none: break;
    }
    return PauseFace::retry;
}

}  // namespace

void DownloadThread::show_failed(std::optional<double> fraction, FailureAdvice advice) {
    if (failed_shown_ || complete_shown_ || stopped_) return;
    failed_shown_ = true;
    cancelled = true;
    speed = 0;
    wake();
    if (fraction) row_state_->set_fraction(*fraction);
    row_state_->set_look(RowLook::failed);
    // The history keeps the plain words, as the row shows them.
    const std::string reason = advice.headline;
    if (!advice.headline.empty()) {
        show_message(advice.headline);
        // The engine's own words stay at hand: on hover and in the details, below the
        // headline. A long headline is cut short in the row, and is whole there too.
        const std::string& words = advice.details.empty() ? advice.headline : advice.details;
        row_state_->set_status_tooltip(words);
        if (!advice.details.empty()) {
            set_details([&](DownloadDetails& details) { details.message = advice.headline + "\n" + advice.details; });
        }
        if (!advice.details.empty()) log_line("Download failed: " + advice.details);
    }
    set_details([](DownloadDetails& details) {
        details.status = gettext("Failed");
        details.remaining.clear();
        details.download_speed.clear();
    });
    row_state_->set_pause_face(face_for(advice.action));
    // Nothing the same request can mend: the row offers only Stop.
    if (advice.action == FailureAction::none) row_state_->set_part_visible(RowPart::pause_button, false);
    {
        std::lock_guard lock(fields_mutex);
        failure_ = std::move(advice);
    }
    publish_filters();
    publish_settled();
    // One with a record comes back through it at the next start; the history keeps the rest.
    bool recorded = false;
    {
        std::lock_guard lock(state_mutex_);
        recorded = !state_file_.empty() || !earlier_state_files_.empty();
    }
    if (!recorded) report_outcome(HistoryOutcome::failed, reason);
}

void DownloadThread::report_outcome(HistoryOutcome outcome, const std::string& reason) {
    HistoryEntry entry;
    {
        std::lock_guard lock(fields_mutex);
        if (history_id_.empty()) history_id_ = new_history_id();
        entry.id = history_id_;
        entry.address = url_;
        entry.folder = downloaddir_;
        entry.file = filepath_.value_or("");
    }
    entry.name = row_state_->name();
    entry.mode = mode;
    entry.outcome = outcome;
    entry.reason = reason;
    entry.ended = static_cast<std::int64_t>(g_get_real_time() / G_USEC_PER_SEC);
    app.events.download_ended(entry);
}

std::string DownloadThread::history_id() const {
    std::lock_guard lock(fields_mutex);
    return history_id_;
}

void DownloadThread::show_from_history(const HistoryEntry& entry) {
    {
        std::lock_guard lock(fields_mutex);
        history_id_ = entry.id;
        if (!entry.file.empty()) filepath_ = entry.file;
    }
    // Ended: no loop, no limit and no "Pause All" counts it as going.
    cancelled = true;
    stage_ = Stage::ended;
    row_state_->set_part_visible(RowPart::percentage, false);
    if (entry.outcome == HistoryOutcome::finished) {
        is_complete = true;
        complete_shown_ = true;
        row_state_->set_look(RowLook::complete);
        row_state_->set_status_line(gettext("Download complete."));
        row_state_->set_fraction(1.0);
        row_state_->set_pause_face(PauseFace::open_file);
        row_state_->set_filters(filter_bit(DownloadFilter::completed));
        set_details([](DownloadDetails& details) { details.status = gettext("Completed"); });
    } else {
        failed_shown_ = true;
        row_state_->set_look(RowLook::failed);
        row_state_->set_status_line(entry.reason);
        if (!entry.reason.empty()) row_state_->set_status_tooltip(entry.reason);
        row_state_->set_pause_face(PauseFace::retry);
        row_state_->set_filters(filter_bit(DownloadFilter::failed));
        set_details([&](DownloadDetails& details) {
            details.status = gettext("Failed");
            details.message = entry.reason;
        });
    }
    set_details([](DownloadDetails& details) {
        details.remaining.clear();
        details.download_speed.clear();
    });
    row_state_->set_settled(true);
}

std::optional<FailureAdvice> DownloadThread::failure() const {
    std::lock_guard lock(fields_mutex);
    return failure_;
}

std::string DownloadThread::kept_torrent_metadata() const {
    const auto download = current_download();
    if (mode != "regular" || !download || !download->is_torrent() || download->gid().empty()) return "";
    const std::string hash = download->info_hash();
    std::string torrent;
    for (const fs::path& kept : {torrent_metadata_path(record_folder(), download->gid()),
                                 magnet_metadata_file(record_folder(), hash)}) {
        if (!kept.empty() && read_torrent_metadata(kept, hash, torrent).ok()) return torrent;
    }
    return "";
}

void DownloadThread::use_existing_files() {
    std::lock_guard lock(fields_mutex);
    // Its files are where the folder says, and a magnet link's torrent is checked as well.
    restored_ = true;
    // A torrent's data is checked piece by piece against it and seeded when whole; a file
    // fetched over HTTP goes on from where it ends.
    engine_options_["check-integrity"] = "true";
    engine_options_["continue"] = "true";
}

// --- the state file ---

void DownloadThread::save_state() {
    std::lock_guard state_lock(state_mutex_);
    if (stopped_ || (is_complete && !seeding_kept_) || !has_download()) return;

    StateRecord record;
    {
        std::lock_guard lock(fields_mutex);
        record.gid = download_ ? download_->gid() : "";
        record.url = url_;
        // An adopted torrent is known by its info hash alone: its record carries its name and
        // trackers too, so that it finds its swarm again without the DHT.
        if (mode == "regular" && download_ && url_.find('&') == std::string::npos &&
            !magnet_info_hash(url_).empty()) {
            if (std::string link = magnet_link_of(download_->raw()); !link.empty()) record.url = std::move(link);
        }
        // The file's own name, which the engine is handed again after a restart; the row
        // shows it undisguised.
        record.filename = filepath_ ? fs::path(*filepath_).filename().string() : downloadname_;
        record.type = mode;
        record.video_options = video_options_;
        record.dir = downloaddir_;
        record.limits = speed_limits_;
        record.checksum = expected_checksum_;
        // A torrent's choice as the engine holds it (the details may have changed it).
        // A choice made here (restored, or changed in the details) first: the engine's record
        // of the files may not have caught up with it yet.
        if (engine_options_.contains("select-file") && engine_options_["select-file"].is_string()) {
            record.selected_files = engine_options_["select-file"].get<std::string>();
        } else if (download_ && download_->is_torrent() && !download_->files().empty()) {
            record.selected_files = chosen_files_of(*download_);
        }
    }
    record.paused = paused && !held_ && !seeding_kept_;
    record.seeding = seeding_kept_;
    record.index = static_cast<long long>(index_in_downloads());

    const fs::path folder = state_folder(app.appdir);
    // A video download keeps the record it has; a new one takes the first name of its address
    // that no other download holds.
    if (mode == "video") {
        record.file_name = state_file_.empty() ? app.record_names.claim_free(state_file_path(folder, record), this).filename().string()
                                               : state_file_.filename().string();
    }
    const fs::path path = state_file_path(folder, record);
    // The file written before (a restored download's, or one under the engine download's
    // earlier name) goes only once the new one is in place.
    if (!state_file_.empty() && state_file_ != path &&
        std::find(earlier_state_files_.begin(), earlier_state_files_.end(), state_file_) ==
            earlier_state_files_.end()) {
        earlier_state_files_.push_back(state_file_);
    }
    // The earlier records' torrent metadata goes with them, once the new metadata (queued
    // before this, at the engine's add) is in place.
    std::vector<fs::path> replaced = earlier_state_files_;
    for (const fs::path& earlier : earlier_state_files_) {
        if (fs::path metadata = torrent_metadata_path(earlier); metadata != torrent_metadata_path(path)) {
            replaced.push_back(std::move(metadata));
        }
    }
    Status queued = queue_state_file(*app.record_writer, folder, record, std::move(replaced));
    if (!queued.ok()) {
        // The download goes on without it; an older file, if any, stays as it was.
        log_line("Couldn't save the state of a download: " + queued.message());
        if (window_terminating()) {
            cancelled = true;
        } else {
            app.events.report_record_failure(queued.message());
        }
        return;
    }
    log_line("State saved for download.");
    if (window_terminating()) {
        cancelled = true;
        wake();
    }
    state_file_ = path;
    state_file_restored_ = false;
}

}  // namespace plumo
