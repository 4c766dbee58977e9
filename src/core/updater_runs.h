// The self-updater's aria2c runs, each a child process of its own, independent of the engine:
// the feed fetch and the file fetch, with their fixed argument lists, handed to the child
// unchanged (no command shell). The thread that calls a run owns its child and waits for it;
// a stop request ends the child at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

inline constexpr std::string_view kFeedFileName = "updater-all-releases.txt";

// aria2c "--quiet=true" "--console-log-level=warn" "--download-result=hide"
// "--out=updater-all-releases.txt" <feed address>; it runs in the application data directory.
std::vector<std::string> feed_fetch_arguments(const std::string& aria2c, const std::string& feed_address);

// aria2c "--dir=<folder>" "--out=<file name>" "--quiet=false" "--summary-interval=1" <address>.
std::vector<std::string> file_fetch_arguments(const std::string& aria2c, const std::filesystem::path& folder,
                                              const std::string& file_name, const std::string& address);

// A program path relative to a folder ("bin/aria2c", "./aria2c") taken from
// `working_directory`; an absolute path stays as it is, and so does a bare name on Linux
// (looked up on PATH), while on Windows a bare name ("aria2c.exe") is taken from there too.
std::string resolved_against(const std::string& program, const std::filesystem::path& working_directory);

// Runs `argv` in `working_directory` until it ends; its exit code, or nothing when it could
// not start or was ended by `stop`.
std::optional<int> run_updater_child(const std::vector<std::string>& argv,
                                     const std::optional<std::filesystem::path>& working_directory,
                                     std::stop_token stop);

// As run_updater_child, with the child's standard error merged into its standard output,
// which is read as text: each time two lines have come (or one, at the end), `on_text` gets
// them joined. Lines are cut at 64 KiB so output without line breaks cannot grow memory.
std::optional<int> run_updater_child_reading(const std::vector<std::string>& argv, std::stop_token stop,
                                             const std::function<void(const std::string& text)>& on_text);

}  // namespace plumo
