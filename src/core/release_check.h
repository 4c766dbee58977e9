// One check of the release feed: aria2c fetches it into the application data directory as
// updater-all-releases.txt, the text is read and the file deleted, and the newest release
// with a Windows installer is searched for (release_feed.h). Runs on a worker thread.
#pragma once

#include "release_feed.h"
#include "update_settings.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace plumo {

// The feed file in `appdir`.
std::filesystem::path feed_file(const std::filesystem::path& appdir);

// Deletes the feed file and the control file aria2c keeps beside an unfinished one; true when
// neither is left (or none was there).
bool delete_feed_file(const std::filesystem::path& appdir);

// The newest release for Windows, or nothing ("Couldn't check for updates." is printed) when
// the feed could not be fetched, read or searched; nothing without a line when `stop` came.
// `aria2c` is resolved against the program's working directory. A feed file that cannot be
// deleted after the reading (still held by another program) is tried again every 0.5 s
// until it goes or `stop` comes. Checks run one at a time: a second waits for the first.
std::optional<FoundRelease> check_release_feed(const std::string& aria2c, const std::filesystem::path& appdir,
                                               const UpdateSettings& settings, std::stop_token stop);

}  // namespace plumo
