// The download details dialog's state (window/details.h); only one dialog is open at a time.
//
// Threads: the main loop owns everything here except two things it shares with the
// geolocation worker: `download_details_dialog_shown`, which the worker reads, and the cache,
// which both use under `ip_geolocation_mutex` (never held across a request). The worker is
// joined first when this goes.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace plumo {

struct DetailsDialogState {
    // From opening until the dialog is closed; the refresh and the worker end when it turns false.
    std::atomic<bool> download_details_dialog_shown{false};
    bool details_dialog_message_actionrow_added = false;
    int peers_added_counter = 0;

    // Country flags of torrent peers by address ("" while unknown), kept for the whole run.
    std::mutex ip_geolocation_mutex;
    std::map<std::string, std::string> ip_geolocation_cache;

    // Whether the worker runs; changed under its mutex, so an opening never misses a worker
    // that is just ending.
    std::mutex geolocation_worker_mutex;
    bool geolocation_worker_running = false;
    // Declared last: it ends within the request it is making, before the fields it reads go.
    std::jthread geolocation_worker_thread;
};

}  // namespace plumo
