#include "release_check.h"

#include "log.h"
#include "regular_file.h"
#include "updater_runs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// A list of every release with its files is a few megabytes at most.
constexpr std::uintmax_t kLargestFeed = 32 * 1024 * 1024;
constexpr std::chrono::milliseconds kDeleteRetry{500};

// Removes `file`; true when it is gone, or was not there.
bool gone(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    return !error;
}

// Sleeps for `duration` unless `stop` comes first; false when it came.
bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

fs::path feed_file(const fs::path& appdir) { return appdir / kFeedFileName; }

bool delete_feed_file(const fs::path& appdir) {
    const fs::path file = feed_file(appdir);
    const bool feed_gone = gone(file);
    const bool control_gone = gone(file.string() + ".aria2");
    return feed_gone && control_gone;
}

std::optional<FoundRelease> check_release_feed(const std::string& aria2c, const fs::path& appdir,
                                               const UpdateSettings& settings, std::stop_token stop) {
    // Two checks at once (the start-up's and one asked for in the preferences) would write,
    // read and delete the one feed file under each other: one waits for the other.
    static std::mutex one_check_at_a_time;
    std::lock_guard check_lock(one_check_at_a_time);
    if (stop.stop_requested()) return std::nullopt;
    // aria2c would write a numbered name beside a file left from before.
    delete_feed_file(appdir);

    std::error_code error;
    const fs::path working_directory = fs::current_path(error);
    run_updater_child(feed_fetch_arguments(resolved_against(aria2c, working_directory), settings.feed_address),
                      appdir, stop);
    if (stop.stop_requested()) return std::nullopt;

    std::optional<std::string> feed_text;
    const RegularFileText read = read_regular_file(feed_file(appdir), kLargestFeed, Links::refuse);
    if (read.outcome != FileRead::missing) {
        if (read.outcome == FileRead::read) feed_text = read.content;
        while (!delete_feed_file(appdir)) {
            if (!sleep_unless_stopped(kDeleteRetry, stop)) return std::nullopt;
        }
    }

    std::optional<FoundRelease> found;
    if (feed_text) found = newest_windows_release(*feed_text, settings.releases_base);
    if (!found) log_line("Couldn't check for updates.");
    return found;
}

}  // namespace plumo
