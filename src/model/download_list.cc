/*
 * Keeps the tasks in order with their states and tells watchers how the list changed. Methods
 * change entries_ under mutex_, release it and then announce, so a watcher can call back into the
 * list. Additions are announced at once or held back while a Batch is open; the entries from
 * unannounced_from_ onward are the ones watchers have not heard of. Removing or moving first
 * announces what is held back, so that the positions in a change match what the watchers know.
 */
#include "model/download_list.h"

#include <algorithm>

namespace plumo {

DownloadList::DownloadList(std::shared_ptr<MainLoopLink> loop)
    : relay_(std::make_shared<ChangeRelay>(std::move(loop))) {}

// The watches set in follow() hold a bare pointer to this list, and a state can outlive it through
// other owners, so each watch is taken back here.
DownloadList::~DownloadList() {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) entry.state->unwatch(entry.watch_id);
}

std::shared_ptr<DownloadState> DownloadList::make_state(std::string name, std::string percentage) const {
    return std::make_shared<DownloadState>(relay_, std::move(name), std::move(percentage));
}

std::vector<std::shared_ptr<DownloadTask>> DownloadList::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<DownloadTask>> tasks;
    tasks.reserve(entries_.size());
    for (const Entry& entry : entries_) tasks.push_back(entry.task);
    return tasks;
}

// Cut short at the end: of 5 entries, slice(3, 10) gives the last two, and a start past the end
// gives none. Comparing i - from with count avoids the overflow that from + count could have.
std::vector<DownloadList::Listed> DownloadList::slice(std::size_t from, std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<Listed> listed;
    for (std::size_t i = from; i < entries_.size() && i - from < count; ++i) {
        listed.emplace_back(entries_[i].task, entries_[i].state);
    }
    return listed;
}

std::size_t DownloadList::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<DownloadState> DownloadList::state_of(const DownloadTask* task) const {
    std::lock_guard lock(mutex_);
    const std::size_t at = index_of_locked(task);
    return at < entries_.size() ? entries_[at].state : nullptr;
}

std::size_t DownloadList::index_of(const DownloadTask* task) const {
    std::lock_guard lock(mutex_);
    return index_of_locked(task);
}

DownloadFilter DownloadList::filter() const {
    std::lock_guard lock(mutex_);
    return filter_;
}

std::size_t DownloadList::count_passing(DownloadFilter filter) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [filter](const Entry& entry) {
        return passes(filter, entry.state->filters());
    }));
}

bool DownloadList::shows(const DownloadState& state) const { return passes(filter(), state.filters()); }

// The caller must hold mutex_. A task that is not listed gives entries_.size(), which callers have
// to test before using the index.
std::size_t DownloadList::index_of_locked(const DownloadTask* task) const {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [task](const Entry& entry) { return entry.task.get() == task; });
    return static_cast<std::size_t>(found - entries_.begin());
}

// The state keeps this callback, so it captures a weak pointer; a strong one would make the state
// own itself until unwatched. It reports the state and not an index, because entries move while
// the watch stays.
void DownloadList::follow(Entry& entry) {
    entry.watch_id = entry.state->watch([this, weak = std::weak_ptr<DownloadState>(entry.state)](ChangeMask changed) {
        ListChange change;
        change.kind = ListChange::Kind::state;
        change.state = weak.lock();
        change.changed = changed;
        if (change.state) announce(change);
    });
}

void DownloadList::add(std::shared_ptr<DownloadTask> task, std::shared_ptr<DownloadState> state) {
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(Entry{std::move(task), std::move(state)});
        follow(entries_.back());
        index = entries_.size() - 1;
    }
    // Inside a batch the entry is listed, but unannounced_from_ stays put, which leaves the entry
    // for the batch's announcement.
    if (open_batches_ > 0) return;
    unannounced_from_ = index + 1;
    announce(ListChange{ListChange::Kind::inserted, index, 1});
}

void DownloadList::add_all(std::vector<Listed> entries) {
    if (entries.empty()) return;
    std::size_t from, count = entries.size();
    {
        std::lock_guard lock(mutex_);
        from = entries_.size();
        entries_.reserve(entries_.size() + entries.size());
        for (auto& [task, state] : entries) {
            entries_.push_back(Entry{std::move(task), std::move(state)});
            follow(entries_.back());
        }
    }
    if (open_batches_ > 0) return;
    unannounced_from_ = from + count;
    announce(ListChange{ListChange::Kind::inserted, from, count});
}

void DownloadList::remove(const DownloadTask* task) {
    announce_batch();
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        index = index_of_locked(task);
        if (index >= entries_.size()) return;
        entries_[index].state->unwatch(entries_[index].watch_id);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
        // Everything was announced above, so the boundary follows the smaller size. Left alone it
        // would lie one past the end and hide the next entry added in a batch.
        unannounced_from_ = entries_.size();
    }
    announce(ListChange{ListChange::Kind::removed, index});
}

void DownloadList::move_before(const DownloadTask* moving, const DownloadTask* anchor) {
    announce_batch();
    std::size_t from, to;
    {
        std::lock_guard lock(mutex_);
        from = index_of_locked(moving);
        if (from >= entries_.size() || index_of_locked(anchor) >= entries_.size() || moving == anchor) return;
        Entry entry = std::move(entries_[from]);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
        // Looked up again because the erase may have shifted the anchor. Moving A before C in A B
        // C D: C slides from 2 to 1, A goes in at 1, and the order is B A C D.
        to = index_of_locked(anchor);
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(to), std::move(entry));
    }
    // Both changes are sent once the list has its final order, so during the removal size()
    // already counts the moved entry again.
    announce(ListChange{ListChange::Kind::removed, from});
    announce(ListChange{ListChange::Kind::inserted, to, 1});
}

void DownloadList::move_to(const DownloadTask* moving, std::size_t index) {
    announce_batch();
    std::size_t from, to;
    {
        std::lock_guard lock(mutex_);
        from = index_of_locked(moving);
        if (from >= entries_.size()) return;
        // The index is the place in the finished order, held to the last one: 10 in a list of
        // three becomes 2. The list is not empty here, so the subtraction cannot wrap.
        to = std::min(index, entries_.size() - 1);
        if (from == to) return;
        Entry entry = std::move(entries_[from]);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(to), std::move(entry));
    }
    announce(ListChange{ListChange::Kind::removed, from});
    announce(ListChange{ListChange::Kind::inserted, to, 1});
}

void DownloadList::set_filter(DownloadFilter filter) {
    {
        std::lock_guard lock(mutex_);
        if (filter_ == filter) return;
        filter_ = filter;
    }
    announce(ListChange{ListChange::Kind::filter});
}

DownloadList::Batch::Batch(DownloadList& list) : list_(list) { ++list_.open_batches_; }

// Batches nest; only the end of the outermost one announces.
DownloadList::Batch::~Batch() {
    if (--list_.open_batches_ == 0) list_.announce_batch();
}

// Announces part of the held-back entries and returns how many remain. With 25 entries,
// unannounced_from_ at 10 and at_most 8, it announces 10 to 17, moves the boundary to 18 and
// returns 7.
std::size_t DownloadList::announce_pending(std::size_t at_most) {
    std::size_t from, count, left;
    {
        std::lock_guard lock(mutex_);
        from = unannounced_from_;
        const std::size_t pending = entries_.size() > from ? entries_.size() - from : 0;
        count = std::min(pending, at_most);
        unannounced_from_ = from + count;
        left = pending - count;
    }
    if (count > 0) announce(ListChange{ListChange::Kind::inserted, from, count});
    return left;
}

void DownloadList::announce_batch() {
    std::size_t from, count;
    {
        std::lock_guard lock(mutex_);
        from = unannounced_from_;
        count = entries_.size() > from ? entries_.size() - from : 0;
        unannounced_from_ = entries_.size();
    }
    if (count > 0) announce(ListChange{ListChange::Kind::inserted, from, count});
}

std::size_t DownloadList::watch(Watcher watcher) { return watchers_.add(std::move(watcher)); }

void DownloadList::unwatch(std::size_t id) { watchers_.remove(id); }

void DownloadList::announce(const ListChange& change) { watchers_.call(change); }

}  // namespace plumo
