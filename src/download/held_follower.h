// The torrent a magnet link's metadata made paused ("pause-metadata"), or one added paused
// from a torrent file that a download fetched, held until the user has chosen its files:
// nothing of them is written before that. The engine watcher hands each one
// it finds to the window's choice once; the choice is set on it ("select-file") and it is
// unpaused, after which the watcher adopts it as any other; declined, it is removed.
//
// Threads: main loop only.
#pragma once

#include "rpc_client.h"
#include "torrent_files.h"

namespace plumo {

struct DownloadContext;

// The files of a torrent download as the engine lists them, as the choice shows them.
TorrentContents torrent_contents_of(const EngineDownload& download);

// Whether `download`, which no task knows, waits paused for the choice of its files and is
// taken care of here (asked for, or being asked): the watcher does not adopt it meanwhile.
bool hold_for_choice(DownloadContext& context, const EngineDownload& download);

}  // namespace plumo
