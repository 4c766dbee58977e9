// Callbacks by id, called in the order they were added. A callback may remove itself or
// another while it runs: each is looked up again before it is called. One thread only (the
// main loop).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace plumo {

template <typename... Args>
class Watchers {
public:
    using Callback = std::function<void(Args...)>;

    std::size_t add(Callback callback) {
        const std::size_t id = next_id_++;
        entries_.emplace_back(id, std::move(callback));
        return id;
    }

    void remove(std::size_t id) {
        std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
    }

    void call(Args... args) const {
        std::vector<std::size_t> ids;
        ids.reserve(entries_.size());
        for (const auto& entry : entries_) ids.push_back(entry.first);
        for (std::size_t id : ids) {
            auto found = std::find_if(entries_.begin(), entries_.end(),
                                      [id](const auto& entry) { return entry.first == id; });
            if (found == entries_.end()) continue;
            Callback callback = found->second;   // the entry may go while it runs
            callback(args...);
        }
    }

private:
    std::vector<std::pair<std::size_t, Callback>> entries_;
    std::size_t next_id_ = 1;
};

}  // namespace plumo
