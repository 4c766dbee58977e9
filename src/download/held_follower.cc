/*
 * Keeps a paused torrent out of the watcher's adoption until the user has said which of its files
 * to fetch. Each watcher pass offers its unknown downloads here; the first time one qualifies, its
 * gid is marked as awaiting and the window is asked. The answer comes back through a callback,
 * which clears the marks and queues the engine calls on the engine session. From then on a later
 * pass sees an ordinary download.
 */
#include "download/held_follower.h"

#include "download/download_context.h"
#include "download/engine_session.h"
#include "log.h"
#include "magnet_metadata.h"

#include <filesystem>

namespace plumo {
namespace {

namespace fs = std::filesystem;

// The chosen files set, then the download let go; or, declined, removed with its result.
void answer_choice(DownloadContext& context, const std::string& gid, int file_count,
                   std::optional<std::vector<int>> chosen) {
    context.engine_watcher.followers_awaiting_choice.erase(gid);
    context.engine_watcher.torrents_held_for_choice.erase(gid);
    if (!context.engine.api) return;
    // An empty list counts as declined, just like no answer at all.
    const bool take = chosen && !chosen->empty();
    const Json options = take ? chosen_files_options(*chosen, file_count) : Json::object();
    context.engine_session->queue(context.engine.api, [gid, take, options](Aria2Client& engine) -> EngineSession::Outcome {
        try {
            if (!take) {
                engine.call("aria2.forceRemove", Json::array({gid}));
                log_line("The torrent's files were not chosen; removed: " + gid);
                return {};
            }
            // The selection must reach the engine before the unpause, or files the user left out
            // could start downloading.
            if (!options.empty()) engine.call("aria2.changeOption", Json::array({gid, options}));
            engine.call("aria2.unpause", Json::array({gid}));
            log_line("The torrent's files were chosen: " + gid);
        } catch (const RpcError& refusal) {
            log_line(std::string("The engine did not take the choice of files: ") + refusal.what());
        }
        return {};
    });
}

}  // namespace

TorrentContents torrent_contents_of(const EngineDownload& download) {
    TorrentContents contents;
    contents.name = download.name();
    contents.info_hash = download.info_hash();
    const Json raw = download.raw();
    const fs::path dir = raw.value("dir", "");
    const std::vector<EngineFile> files = download.files();
    contents.single_file = files.size() == 1;
    int index = 0;
    for (const EngineFile& file : files) {
        TorrentFileEntry entry;
        // The engine numbers files from 1, so the first file gets 1, not 0.
        entry.index = ++index;
        entry.length = file.length;
        // With dir "/dl" and name "Album", "/dl/Album/a.flac" becomes "Album", "a.flac", and the
        // step below leaves just "a.flac".
        const fs::path relative = dir.empty() ? fs::path(file.path) : fs::path(file.path).lexically_relative(dir);
        for (const fs::path& part : relative) entry.path.push_back(part.string());
        // Below the torrent's own folder, as the tree has it.
        if (!contents.single_file && entry.path.size() > 1 && entry.path.front() == contents.name) {
            entry.path.erase(entry.path.begin());
        }
        contents.total_length += file.length;
        contents.files.push_back(std::move(entry));
    }
    return contents;
}

bool hold_for_choice(DownloadContext& context, const EngineDownload& download) {
    const std::string gid = download.gid();
    // A torrent added from a file follows no other download, so only the watcher's mark identifies
    // it.
    const bool held = !download.following().empty() || context.engine_watcher.torrents_held_for_choice.count(gid);
    if (!download.is_torrent() || !download.is_paused() || !held) return false;
    // Already asked: true keeps it unadopted without raising the question again on every pass.
    if (context.engine_watcher.followers_awaiting_choice.count(gid)) return true;
    if (context.appconf.text("torrent_choose_files") == "0") return false;
    TorrentContents contents = torrent_contents_of(download);
    // One file leaves nothing to choose: the adopted task lets it go.
    if (contents.files.size() < 2) {
        context.engine_watcher.torrents_held_for_choice.erase(gid);
        return false;
    }
    // Marked before the window is asked, so that even an immediate answer finds the mark to clear.
    context.engine_watcher.followers_awaiting_choice.insert(gid);
    log_line("A magnet link's torrent waits for the choice of its files: " + gid);
    const int file_count = static_cast<int>(contents.files.size());
    context.events.choose_torrent_files(contents, [&context, alive = context.alive, gid, file_count](
                                                      std::optional<std::vector<int>> chosen) {
        // The answer may come after the context is gone, so this check precedes any use of the
        // captured reference.
        if (alive.expired()) return;
        answer_choice(context, gid, file_count, std::move(chosen));
    });
    return true;
}

}  // namespace plumo
