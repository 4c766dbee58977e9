// The engine watcher: a pass every two seconds that keeps the window in step with the engine
// (every five while nothing downloads and the engine's listing stays as it was).
// It turns finished torrent files and finished magnet metadata into torrent downloads, hands
// the videos that the browser extension announces to the video probe, adopts the downloads
// that reach the engine from elsewhere, switches the completion actions and raises their
// countdowns when nothing downloads any more.
//
// Threads: a pass begins and ends on the main loop. Its engine requests (the listing, adding
// a torrent file, removing a hand-off) run in between as a job of the window's engine session,
// on its worker, over its connection and with its short time-outs, so a stalled engine never
// freezes the window; whatever the pass changes is applied on the main loop. At most one pass
// is scheduled or under way at any time.
#pragma once

#include <memory>
#include <string>

namespace plumo {

class EngineDownload;
struct DownloadContext;

// The engine download name under which the browser extension hands over a video page.
inline constexpr const char* kVideoHandOffName = "plumo-video-download.plumovideo";
inline constexpr unsigned kWatcherPeriodMs = 2000;
// While the engine's listing stays the same and nothing downloads.
inline constexpr unsigned kQuietWatcherPeriodMs = 5000;

// Starts one pass, which schedules the next itself. Does nothing while the window terminates
// or the shutdown countdown is up (the watcher rests then), or while a pass is under way.
void listen_to_aria2(DownloadContext& context);

// The next pass after `delay_ms`, unless one is already scheduled or under way.
void schedule_listen_to_aria2(DownloadContext& context, unsigned delay_ms);

// Adopts an engine download that no task knows: a notification titled by its name, a row and
// a running task for it. Main loop only.
void add_download_to_ui(DownloadContext& context, const std::shared_ptr<EngineDownload>& download);

// The address an adopted download is known by: "magnet:?xt=urn:btih:" and the info hash for a
// torrent; otherwise the first address of its first file, cut before its first "?" and
// without a user name and password.
std::string adopted_address(const EngineDownload& download);

}  // namespace plumo
