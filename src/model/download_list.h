// The window's downloads: the tasks in order of creation, each with the state its row shows,
// the current filter, and one change signal the window's list, header and filter buttons
// follow.
//
// Threads: the list changes on the main loop only, under its lock; other threads read a
// snapshot. Watchers are called on the main loop.
#pragma once

#include "model/change_relay.h"
#include "model/download_filter.h"
#include "model/download_state.h"
#include "model/watchers.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plumo {

class DownloadTask;

struct ListChange {
    enum class Kind {
        inserted,   // `count` entries from `index` on are new
        removed,    // the entry at `index` has gone
        filter,     // the current filter is another one
        state,      // the state of an entry changed: `state`, `changed`
    };
    Kind kind = Kind::state;
    std::size_t index = 0;
    std::size_t count = 0;
    std::shared_ptr<DownloadState> state;
    ChangeMask changed = 0;
};

class DownloadList {
public:
    explicit DownloadList(std::shared_ptr<MainLoopLink> loop);
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // Any thread: a state for a new row, delivering its changes through this list's relay.
    std::shared_ptr<DownloadState> make_state(std::string name, std::string percentage) const;

    // --- any thread ---
    std::vector<std::shared_ptr<DownloadTask>> snapshot() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Up to `count` entries from `from` on, each task with its state.
    using Listed = std::pair<std::shared_ptr<DownloadTask>, std::shared_ptr<DownloadState>>;
    std::vector<Listed> slice(std::size_t from, std::size_t count) const;
    // The state of a listed task; null when the task is not listed.
    std::shared_ptr<DownloadState> state_of(const DownloadTask* task) const;
    // Where a task stands in creation order; size() when it is not listed.
    std::size_t index_of(const DownloadTask* task) const;
    DownloadFilter filter() const;
    // How many listed downloads `filter` lets through.
    std::size_t count_passing(DownloadFilter filter) const;

    // --- main loop ---
    void add(std::shared_ptr<DownloadTask> task, std::shared_ptr<DownloadState> state);
    // Adds `entries` in their order, announced as one insertion (unless a batch is open).
    void add_all(std::vector<Listed> entries);
    void remove(const DownloadTask* task);
    // Moves `moving` to the place of `anchor`, which then stands right after it.
    void move_before(const DownloadTask* moving, const DownloadTask* anchor);
    // Moves `moving` to stand at `index` in creation order (the end when past it).
    void move_to(const DownloadTask* moving, std::size_t index);
    void set_filter(DownloadFilter filter);
    // Whether the current filter lets `state` through.
    bool shows(const DownloadState& state) const;

    // While a batch is open, added entries are announced together when it closes, as one
    // insertion. Removing or moving closes it first.
    // announce_pending() announces up to `at_most` of them before that, the oldest first, as
    // one insertion, and returns how many are still to be announced.
    std::size_t announce_pending(std::size_t at_most);
    class Batch {
    public:
        explicit Batch(DownloadList& list);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DownloadList& list_;
    };

    using Watcher = std::function<void(const ListChange&)>;
    std::size_t watch(Watcher watcher);
    void unwatch(std::size_t id);

private:
    struct Entry {
        std::shared_ptr<DownloadTask> task;
        std::shared_ptr<DownloadState> state;
        std::size_t watch_id = 0;
    };
    std::size_t index_of_locked(const DownloadTask* task) const;
    void announce(const ListChange& change);
    void announce_batch();
    void follow(Entry& entry);

    const std::shared_ptr<ChangeRelay> relay_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    DownloadFilter filter_ = DownloadFilter::all;

    // Main loop only.
    int open_batches_ = 0;
    std::size_t unannounced_from_ = 0;     // entries from here on are not announced yet
    Watchers<const ListChange&> watchers_;
};

}  // namespace plumo
