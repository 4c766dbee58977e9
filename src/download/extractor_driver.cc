// Video mode's driver: the media extractor instead of the engine.
//
// Threads: run_video runs on the task's own thread and waits there; the extractor worker
// runs the extractor and its progress steps on a thread of its own; pause, resume and stop
// come from the main loop (or the limit loop). The extractor is held with SIGSTOP and let go
// with SIGCONT, so a pause stands still at once, and ended with its whole process group, so
// that nothing it started (FFmpeg) outlives a stop.
#include "download/extractor_driver.h"

#include "contained_path.h"
#include "download/download_context.h"
#include "gobject_ptr.h"
#include "json_parse.h"
#include "json_text.h"
#include "log.h"
#include "media_extractor.h"
#include "progress_format.h"
#include "state_record_check.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "thread_name.h"
#include "video_download.h"

#include <gio/gio.h>

#include <algorithm>
#include <set>

namespace plumo {

using stringstorage::gettext;
namespace fs = std::filesystem;

// One video download's extractor: what a run needs, the run while it lasts, and whether the
// worker has finished.
struct VideoSession {
    VideoDownloadRequest request;          // all but the batch file and the cookie copy
    std::string url;                       // with credentials when the server asked for them
    std::string credentials;               // the "user:password@" put into it, or ""
    std::optional<fs::path> cookie_file;

    std::mutex mutex;
    ExtractorRun* run = nullptr;           // while the extractor runs
    // Stopped or exiting: end now, silently. Set under `mutex`; read without it at the pause
    // gate.
    std::atomic<bool> ending{false};
    bool worker_started = false;
    bool worker_done = false;
    std::condition_variable finished;

    std::string first_part_file;           // the extractor worker's thread only
};

namespace {

constexpr std::chrono::milliseconds kScheduleCheck{1000};
constexpr std::chrono::milliseconds kPauseCheck{250};
constexpr std::chrono::milliseconds kGatePoll{250};
constexpr std::chrono::milliseconds kWorkerEndWait{3000};
// Completion, failure, stop and the exit wake the task at once; this only bounds the wait for
// a `cancelled` set without a wake (the emergency stop).
constexpr std::chrono::milliseconds kEndCheck{1000};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The address with `inserted` ("user:password@") right after its scheme.
std::string with_credentials(const std::string& url, const std::string& inserted) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (starts_with(url, scheme)) return url.substr(0, scheme.size()) + inserted + url.substr(scheme.size());
    }
    return inserted + url;
}

std::string without_text(std::string text, const std::string& unwanted) {
    if (unwanted.empty()) return text;
    for (std::size_t at; (at = text.find(unwanted)) != std::string::npos;) text.erase(at, unwanted.size());
    return text;
}

bool schedule_enabled(const AppConfig& appconf) {
    const Json value = appconf.get("schedule_enabled");
    return value.is_number() && value.get<double>() == 1.0;
}

std::vector<std::string> paths_in(const Json& options) {
    std::vector<std::string> paths;
    const auto found = options.find("temp_files");
    if (found == options.end() || !found->is_string()) return paths;
    const Json list = parse_json(found->get<std::string>());
    if (!list.is_array()) return paths;
    for (const Json& item : list) {
        if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    return paths;
}

// The extractor names its files after the output file: "<stem>.f137.mp4.part", "<stem>.mp4.part",
// "<stem>.temp.mp4". Only such a file directly in the download folder is deleted, never the
// finished file itself, whatever a state file says.
bool is_own_temp_file(const fs::path& folder, const std::string& downloadname, const fs::path& file) {
    if (folder.empty()) return false;
    const std::optional<fs::path> inside = path_inside(folder, file);
    if (!inside) return false;
    std::error_code error;
    const fs::path resolved_folder = fs::weakly_canonical(folder, error);
    if (error || inside->parent_path() != resolved_folder) return false;
    return is_temp_file_name_of(downloadname, inside->filename().string());
}

// A partial file with what the extractor keeps beside it: its fragments and its record.
std::set<fs::path> with_companions(const std::vector<std::string>& files, const fs::path& folder) {
    std::set<fs::path> all;
    std::vector<std::string> fragment_prefixes;
    for (const std::string& file : files) {
        all.insert(file);
        if (!ends_with(file, ".part")) continue;
        all.insert(file.substr(0, file.size() - 5) + ".ytdl");
        fragment_prefixes.push_back(fs::path(file).filename().string() + "-Frag");
    }
    if (fragment_prefixes.empty()) return all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& prefix : fragment_prefixes) {
            if (starts_with(name, prefix)) all.insert(entry.path());
        }
    }
    return all;
}

}  // namespace

std::shared_ptr<VideoSession> ExtractorDriver::video_session() const {
    std::lock_guard lock(task_.fields_mutex);
    return extractor_;
}

ExtractorDriver::~ExtractorDriver() {
    if (!extractor_thread_.joinable()) return;
    if (extractor_thread_.get_id() == std::this_thread::get_id()) {
        extractor_thread_.detach();
    } else {
        extractor_thread_.join();
    }
}

bool ExtractorDriver::has_download() const {
    std::lock_guard lock(task_.fields_mutex);
    return extractor_ != nullptr;
}

std::string ExtractorDriver::video_status() const {
    std::lock_guard lock(video_status_mutex_);
    return video_status_;
}

FilterSet ExtractorDriver::filters() const {
    return has_download() ? video_filters(video_status()) : 0;
}

void ExtractorDriver::progress_step(const VideoProgressReport* report, const Json*) {
    if (report) video_progress_step(*report);
}

void ExtractorDriver::pause(bool change_pause_button_icon) {
    pause_video();
    task_.finish_pause(change_pause_button_icon);
}

void ExtractorDriver::resume() { task_.finish_resume(resume_video()); }

void ExtractorDriver::stop(StoppedDownload) { stop_video(); }

void ExtractorDriver::end_worker() {
    const std::shared_ptr<VideoSession> session = video_session();
    if (!session) return;
    std::unique_lock lock(session->mutex);
    session->ending = true;
    video_pause_event_.set();
    if (session->run) session->run->end();
    session->finished.wait_for(lock, kWorkerEndWait,
                               [&] { return session->worker_done || !session->worker_started; });
}

// --- the task's own thread ---

void ExtractorDriver::run_video() {
    task_.set_details([](DownloadDetails& details) { details.type = gettext("Video / Audio"); });

    auto session = std::make_shared<VideoSession>();
    std::string name;
    std::string address;
    {
        std::lock_guard lock(task_.fields_mutex);
        const auto size = task_.video_options_.find("filesize_to_show");
        task_.total_file_size_text_ = size != task_.video_options_.end() && size->is_string() ? size->get<std::string>() : "";
        const auto format = task_.video_options_.find("format");
        session->request.format = format != task_.video_options_.end() && format->is_string() ? format->get<std::string>() : "";
        // The files of earlier runs stay recorded beside those of this one.
        for (const std::string& path : paths_in(task_.video_options_)) {
            if (std::find(task_.download_temp_files_.begin(), task_.download_temp_files_.end(), path) == task_.download_temp_files_.end()) {
                task_.download_temp_files_.push_back(path);
            }
        }
        name = task_.downloadname_;
        address = task_.url_;
        session->request.output_file = fs::path(task_.downloaddir_) / task_.downloadname_;
        if (task_.send_credentials_) session->credentials = task_.auth_username_ + ":" + task_.auth_password_ + "@";
        if (!task_.typed_user_information_.empty()) session->credentials = task_.typed_user_information_;
    }
    session->url = session->credentials.empty() ? address : with_credentials(address, session->credentials);
    session->request.program = media_extractor_program();
    session->request.ffmpeg = task_.app.ffmpegexec;
    session->request.no_mtime = task_.app.appconf.text("remote_time") == "0";
    if (task_.app.appconf.text("cookies_txt") == "1") session->cookie_file = task_.app.appdir / "cookies.txt";
    video_download_combined_ = session->request.format.find('+') != std::string::npos;
    {
        std::lock_guard lock(task_.fields_mutex);
        extractor_ = session;
    }

    task_.row_state_->set_name(name);
    task_.publish_filters();
    task_.save_state();

    auto ended = [this] { return task_.cancelled.load() || task_.stopped_.load(); };
    if (schedule_enabled(task_.app.appconf) && !task_.app.scheduler_currently_downloading) {
        task_.pause(false, task_.paused ? PauseCause::user : PauseCause::hold);
        while (!task_.app.scheduler_currently_downloading && !ended()) task_.rest(kScheduleCheck);
        if (ended()) return;
        task_.resume();
    }
    if (task_.paused) {
        task_.pause(true);
        while (task_.paused && !ended()) task_.rest(kPauseCheck);
        if (ended()) return;
    }

    task_.row_state_->set_status_line(gettext("Starting download..."));
    {
        std::lock_guard lock(session->mutex);
        if (session->ending) return;
        session->worker_started = true;
        extractor_thread_ = std::thread([this, session] { run_extractor_worker(session); });
    }

    // Woken by completion, failure, stop and the state save at exit.
    while (!ended()) task_.rest(kEndCheck);
    task_.cancelled = true;
    if (!task_.stopped_ && !task_.is_complete) {
        // Ended by the exit (or the window going): the extractor stops where it is, and the
        // state file lets the next start continue from the partial files.
        std::lock_guard lock(session->mutex);
        session->ending = true;
        if (session->run) session->run->end();
    }
}

// --- the extractor worker's thread ---

void ExtractorDriver::run_extractor_worker(std::shared_ptr<VideoSession> session) {
    name_this_thread("plumo-video");
    std::string error;
    std::unique_ptr<PrivateScratch> scratch = PrivateScratch::create(&error);
    std::optional<fs::path> batch_file;
    if (scratch) batch_file = scratch->write_batch_file(session->url, &error);
    std::optional<fs::path> cookie_copy;
    if (batch_file && session->cookie_file) {
        std::error_code missing;
        if (fs::exists(*session->cookie_file, missing)) {
            std::string cookie_error;
            cookie_copy = scratch->copy_of(*session->cookie_file, "cookies.txt", &cookie_error);
            if (!cookie_copy) log_line("Video download without cookies: " + cookie_error);
        }
    }

    std::unique_ptr<ExtractorRun> run;
    if (batch_file) {
        VideoDownloadRequest request = session->request;
        request.batch_file = *batch_file;
        request.cookie_file = cookie_copy;
        std::lock_guard lock(session->mutex);
        if (!session->ending) {
            run = ExtractorRun::start(video_download_arguments(request), &error);
            session->run = run.get();
            // Paused between the start and now: it holds from its first step.
            if (run && !video_pause_event_.is_set()) run->hold();
        }
    }

    int status = -1;
    if (run) {
        status = run->run_to_end([this](std::string&& line) {
            const std::optional<ExtractorProgress> progress = read_progress_line(line);
            if (!progress) return;
            VideoProgressReport report;
            report.status = progress->status;
            report.percent = progress->percent;
            report.speed = progress->speed;
            report.remaining = progress->remaining;
            report.temp_file = progress->temp_file;
            report.file = progress->file;
            video_progress_step(report);
        });
    }

    bool ending;
    {
        std::lock_guard lock(session->mutex);
        session->run = nullptr;
        ending = session->ending;
    }
    if (ending || task_.stopped_ || video_stop_event_.is_set()) {
        // Stopped or exiting: no message, not failed.
        task_.cancelled = true;
        // What the extractor wrote while it was ending.
        if (task_.stopped_ || video_stop_event_.is_set()) video_remove_temp_files();
    } else if (run && status == 0) {
        // Only now, with the merge of a pair done, is the file there to open.
        log_line("Download complete.");
        task_.post_to_task([](DownloadThread& task) { task.set_complete(); });
    } else {
        const std::string reason = run ? extractor_error_text(run->error_output(), status, gettext)
                                       : std::string(gettext(error.c_str()));
        // The label shows plain text; only the terminal's escape sequences go.
        task_.show_message(std::string(gettext("An error occurred:")) + " " +
                     without_terminal_escapes(without_text(reason, session->credentials)));
        task_.cancelled = true;
        task_.post_to_task([](DownloadThread& task) { task.set_failed(std::nullopt); });
    }
    task_.speed = 0;
    {
        std::lock_guard lock(session->mutex);
        session->worker_done = true;
    }
    session->finished.notify_all();
    task_.wake();
}

bool ExtractorDriver::record_temp_file(const std::string& path) {
    std::lock_guard lock(task_.fields_mutex);
    // Only what may be deleted later is kept, so a state never names another file.
    if (!is_own_temp_file(task_.downloaddir_, task_.downloadname_, path)) return false;
    if (std::find(task_.download_temp_files_.begin(), task_.download_temp_files_.end(), path) != task_.download_temp_files_.end()) {
        return false;
    }
    task_.download_temp_files_.push_back(path);
    Json list = Json::array();
    for (const std::string& file : task_.download_temp_files_) list.push_back(file);
    task_.video_options_["temp_files"] = to_json_text(list);
    return true;
}

void ExtractorDriver::video_progress_step(const VideoProgressReport& report) {
    double progress = video_download_progress_previous_;
    std::string percentage;
    std::string speed_shown;
    std::string remaining = kUnknownRemaining;
    auto set_video_status = [this](const char* status) {
        {
            std::lock_guard lock(video_status_mutex_);
            video_status_ = status;
        }
        task_.publish_filters();
    };

    const bool downloading = report.status == "downloading";
    const bool finished = report.status == "finished";
    if (finished) {
        // Completion waits for the extractor's end: a pair is merged after its second part.
        set_video_status("finished");
    } else if (report.status == "error") {
        set_video_status("error");
        task_.post_to_task([fraction = progress / 100.0](DownloadThread& task) { task.set_failed(fraction); });
    } else if (report.status == "idle") {
        set_video_status("idle");
    }

    // The pause gate: the extractor is held meanwhile. A stop, the exit or the task's end
    // opens it for good.
    const std::shared_ptr<VideoSession> session = video_session();
    auto leaving = [this, &session] {
        return video_stop_event_.is_set() || task_.cancelled.load() || (session && session->ending.load());
    };
    video_pause_event_.wait_until_set(leaving, kGatePoll);
    if (leaving()) return;  // the run is ending; nothing more to show

    if (downloading || finished) {
        if (downloading) set_video_status("downloading");
        const VideoReportFigures figures =
            read_video_report({report.percent, report.speed, report.remaining}, gettext);
        speed_shown = figures.speed_text;
        percentage = figures.percentage_text;
        if (figures.progress) progress = *figures.progress;
        remaining = figures.remaining_text;
        // Set once, so the header's total never reads a passing 0.
        task_.speed = downloading ? static_cast<long long>(figures.bytes_per_second) : 0;
    } else {
        task_.speed = 0;
    }

    bool recorded = false;
    if (report.temp_file) recorded |= record_temp_file(*report.temp_file);
    // One part of a pair, which the merge deletes: until then it is a temporary file too.
    if (report.file && session && fs::path(*report.file) != session->request.output_file) {
        recorded |= record_temp_file(*report.file);
    }
    if (recorded) task_.save_state();

    // The second part of a pair has begun when the extractor writes another file; without
    // file names, when the progress falls back by more than half.
    if (session && report.file && (downloading || finished)) {
        if (session->first_part_file.empty()) {
            session->first_part_file = *report.file;
        } else if (*report.file != session->first_part_file) {
            video_download_stage_ = 1;
        }
    } else if (downloading) {
        video_download_stage_ = video_stage_after(video_download_stage_, video_download_progress_previous_, progress);
    }
    video_download_progress_previous_ = progress;
    if (video_download_combined_) percentage = combined_part_prefix(video_download_stage_, gettext) + percentage;

    task_.finish_progress_step(progress, speed_shown, remaining, percentage);
}

// --- the user's operations, from the main loop or the limit loop ---

void ExtractorDriver::pause_video() {
    task_.speed = 0;  // held: nothing moves until the resume
    const std::shared_ptr<VideoSession> session = video_session();
    if (!session) {
        video_pause_event_.clear();
        return;
    }
    std::lock_guard lock(session->mutex);
    video_pause_event_.clear();
    if (session->run) session->run->hold();
}

bool ExtractorDriver::resume_video() {
    const std::shared_ptr<VideoSession> session = video_session();
    {
        std::unique_lock<std::mutex> lock;
        if (session) lock = std::unique_lock(session->mutex);
        if (video_pause_event_.is_set()) return false;
        task_.paused = false;
        task_.held_ = false;
        if (session && session->run) session->run->carry_on();
        video_pause_event_.set();
    }
    log_line("Download resumed.");
    task_.save_state();
    return true;
}

void ExtractorDriver::stop_video() {
    // The stop first, so that a worker held at the gate sees it when the gate changes.
    video_stop_event_.set();
    video_pause_event_.clear();
    if (const std::shared_ptr<VideoSession> session = video_session()) {
        std::lock_guard lock(session->mutex);
        session->ending = true;
        if (session->run) session->run->end();
    }
    video_remove_temp_files();
}

void ExtractorDriver::video_remove_temp_files() {
    std::vector<std::string> files;
    fs::path folder;
    std::string name;
    std::shared_ptr<const ExistingNames> existing_before;
    std::string format;
    {
        std::lock_guard lock(task_.fields_mutex);
        const auto chosen = task_.video_options_.find("format");
        if (chosen != task_.video_options_.end() && chosen->is_string()) format = chosen->get<std::string>();
        for (const std::string& path : paths_in(task_.video_options_)) {
            if (std::find(task_.download_temp_files_.begin(), task_.download_temp_files_.end(), path) == task_.download_temp_files_.end()) {
                task_.download_temp_files_.push_back(path);
            }
        }
        files = task_.download_temp_files_;
        folder = task_.downloaddir_;
        name = task_.downloadname_;
        existing_before = task_.existing_before_;
    }
    std::set<fs::path> doomed = with_companions(files, folder);
    if (!name.empty()) {
        // The merge writes here before it renames to the finished name; the extractor does
        // not report it, so it goes only when it is new since this task set out.
        const fs::path output(name);
        const std::string merged = output.stem().string() + ".temp" + output.extension().string();
        if (existing_before && !existing_before->had(merged)) doomed.insert(folder / merged);
    }
    for (const fs::path& file : doomed) {
        std::error_code ignored;
        if (!is_own_temp_file(folder, name, file) || !fs::is_regular_file(fs::symlink_status(file, ignored))) continue;
        // As with the engine's files: one that was there before this run began goes only when
        // it is an unfinished file of the extractor's, whatever a state recorded.
        const std::string file_name = file.filename().string();
        if ((!existing_before || existing_before->had(file_name)) && !is_partial_file_name_of(name, format, file_name)) {
            log_line("Not deleting a file that was there before the download began: " + file.string());
            continue;
        }
        fs::remove(file, ignored);
    }
}

}  // namespace plumo
