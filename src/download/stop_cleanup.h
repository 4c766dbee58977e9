// What stopping an unfinished download leaves to clear away: the engine's download (and its
// result) and the partial files. Runs on the engine session's worker, so the window never
// waits for the engine; it works on copies only and never touches the task or a widget.
#pragma once

#include "existing_names.h"
#include "rpc_client.h"

#include <memory>
#include <string>
#include <vector>

namespace plumo {

class EngineSession;

struct StopCleanup {
    std::shared_ptr<Aria2Client> api;
    std::string gid;                         // "" : nothing to remove from the engine
    std::string folder;                      // the task's download folder; nothing outside goes
    bool keep_files = false;                 // complete or seeding: the files are the user's now
    bool is_torrent = false;
    std::string name;                        // the engine's name of the download
    std::vector<std::string> engine_paths;   // the engine's file entries, as last refreshed
    std::vector<std::string> torrent_files;  // a torrent's file entries seen while it ran
    // What `folder` held before the download began; null when that is not known, and then
    // everything there counts as older.
    std::shared_ptr<const ExistingNames> existing_before;
};

// Removes the download from the engine, deletes what it wrote into `folder` (each file and its
// ".aria2" control file; for a torrent also the folders this leaves empty, never `folder`
// itself) once the engine has let go of it, but no file that was there before the download
// began unless the engine keeps its control file beside it (an unfinished download of an
// earlier run), and only then drops the engine's result, so a
// download that has left the engine's lists has left the disk too. Returns at once; the work
// runs as jobs of `session`, the wait for the engine to let go included, so no status tick
// waits for it.
void queue_stop_cleanup(EngineSession& session, StopCleanup cleanup);

// The same work on the calling thread.
void stop_cleanup_now(const StopCleanup& cleanup);

}  // namespace plumo
