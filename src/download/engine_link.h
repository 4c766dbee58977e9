// The main window's link to the engine: the client every request goes through, the local
// engine's process (absent in remote mode) and what was used to reach it.
//
// Threads: written on the main thread during the start (initiate.cc), before any worker or
// task runs; read-only afterwards and then read from any thread. The client is safe to use
// from many threads at once; a restarted local engine is taken over by the same process
// handle (StartedEngine::take_over), so neither pointer changes while workers hold copies.
#pragma once

#include <memory>
#include <set>
#include <string>

namespace plumo {

class Aria2Client;
class StartedEngine;

struct EngineLink {
    std::shared_ptr<Aria2Client> api;
    std::shared_ptr<StartedEngine> aria2c_subprocess;  // null in remote mode
    std::string aria2cexec;                            // the aria2c program's path
    std::string aria2cLocation;                        // the engine's base address
    std::string secret;                                // the token's secret for every request
    bool remote_successful = false;                    // connected to a remote engine
};

// The engine watcher's state between its passes (download/listen.h).
//
// Threads: main thread only; a pass packs what it needs on the main loop.
struct EngineWatcherState {
    bool busy = false;     // a pass is scheduled or under way
    bool failing = false;  // the last listing failed; said once until one works again
    // Torrent downloads whose finished file the engine refused: not offered again.
    std::set<std::string> refused_torrent_gids;
    // Torrents that a magnet link's metadata made paused and that wait for the user's choice
    // of files (download/held_follower.h); not adopted meanwhile.
    std::set<std::string> followers_awaiting_choice;
    // Torrents added paused from a torrent file a download fetched, for the same choice.
    std::set<std::string> torrents_held_for_choice;
    // The last listing's gids and statuses in one figure, and how many passes in a row found
    // it so with nothing downloading: after a few such passes they come less often.
    std::size_t listing_fingerprint = 0;
    unsigned quiet_passes = 0;
};

}  // namespace plumo
