// The media extractor (yt-dlp) as a child process: which program it is, the private files
// one run is handed, and the run itself with its output read line by line.
//
// The address goes to the extractor in a batch file that only this user can read, never on
// its command line, where every local user could read it (it may carry a password or a
// token). Each run leads a process group of its own, so that holding, continuing and ending
// it reaches the programs it starts (FFmpeg) as well.
#pragma once

#include "child_process.h"
#include "translate_hook.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// $PLUMO_YT_DLP when it is set and not empty (users keep their own extractor up to date),
// else "yt-dlp", looked up on PATH when the run starts. On Windows: else yt-dlp.exe beside the
// program when it is there, else "yt-dlp.exe" on the PATH.
std::string media_extractor_program();

// What ExtractorRun::start says on Windows when there is no such program (a catalogue key,
// translated where it is shown).
extern const char* const kExtractorMissing;

// A folder only this user can enter, holding the files of one extractor run. It goes, with
// everything in it, when the object goes.
class PrivateScratch {
public:
    static std::unique_ptr<PrivateScratch> create(std::string* error);
    ~PrivateScratch();
    PrivateScratch(const PrivateScratch&) = delete;
    PrivateScratch& operator=(const PrivateScratch&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A new file `name` (mode 0600) holding `content`.
    std::optional<std::filesystem::path> write(const std::string& name, std::string_view content,
                                               std::string* error);
    // The extractor's batch file naming the one address. Fails for an address that a batch
    // file cannot carry as one address (a line break in it, or one that reads as a comment).
    std::optional<std::filesystem::path> write_batch_file(std::string_view url, std::string* error);
    // A private copy of `file`, so that the extractor, which writes its cookies back when it
    // ends, never rewrites the user's own file, and two runs never write one file at once.
    // Only a regular file of a cookie file's size is copied.
    std::optional<std::filesystem::path> copy_of(const std::filesystem::path& file,
                                                 const std::string& name, std::string* error);

private:
    explicit PrivateScratch(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// One run of the extractor. The thread that calls `run_to_end` owns it; `hold`, `carry_on`
// and `end` may come from any thread meanwhile.
class ExtractorRun {
public:
    // Starts `argv` leading a process group of its own, with standard input from /dev/null
    // and standard output and error read through pipes. Fails with `error` set when the
    // program cannot be started.
    static std::unique_ptr<ExtractorRun> start(const std::vector<std::string>& argv, std::string* error);
    // Ends the whole group if it still runs.
    ~ExtractorRun();
    ExtractorRun(const ExtractorRun&) = delete;
    ExtractorRun& operator=(const ExtractorRun&) = delete;

    // Reads standard output until the extractor has ended, handing each line (without its
    // line break) to `on_line`, and returns the exit status (128 + the signal that ended it).
    // Before it returns, whatever is left of the process group is killed.
    int run_to_end(const std::function<void(std::string&& line)>& on_line);

    // Holds every process of the run where it stands (SIGSTOP), and lets it go on (SIGCONT).
    void hold();
    void carry_on();
    // Asks the run to end: SIGCONT and SIGTERM to the group, SIGKILL a moment later if it is
    // still there. `at_once`: SIGKILL right away.
    void end(bool at_once = false);
    bool ending() const { return ending_; }

    // The end of what the extractor wrote on standard error.
    std::string error_output() const;
    pid_t pid() const { return child_->pid(); }

private:
    ExtractorRun(std::unique_ptr<ChildProcess> child, int out_fd, int err_fd)
        : child_(std::move(child)), out_fd_(out_fd), err_fd_(err_fd) {}
    void keep_error_output(std::string_view data);
    void escalate_if_due();

    std::unique_ptr<ChildProcess> child_;
    int out_fd_;
    int err_fd_;
    std::atomic<bool> ending_{false};
    std::atomic<bool> killed_{false};
    std::atomic<std::chrono::steady_clock::rep> end_requested_at_{0};

    mutable std::mutex error_mutex_;
    std::string error_output_;
};

// The extractor's error message out of its standard error: its "ERROR:" lines without that
// word, else the last lines it wrote; when it wrote nothing, the translated sentence
// "The media extractor ended without an answer (exit status {status})."
std::string extractor_error_text(std::string_view error_output, int exit_status,
                                 const Translate& translate);

}  // namespace plumo
