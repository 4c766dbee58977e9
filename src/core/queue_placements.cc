#include "queue_placements.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace plumo {

namespace {

// Which of `sequence` (distinct numbers) form a longest run that rises, not necessarily
// side by side: those need not move.
std::vector<bool> longest_rising(const std::vector<std::size_t>& sequence) {
    std::vector<std::size_t> tails;                     // indices into sequence
    std::vector<std::size_t> before(sequence.size(), sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                   [&](std::size_t tail, std::size_t value) { return sequence[tail] < value; });
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end()) {
            tails.push_back(i);
        } else {
            *at = i;
        }
    }
    std::vector<bool> in_run(sequence.size(), false);
    for (std::size_t i = tails.empty() ? sequence.size() : tails.back(); i < sequence.size(); i = before[i]) in_run[i] = true;
    return in_run;
}

}  // namespace

std::vector<QueuePlacement> queue_placements(const std::vector<std::string>& queue, const std::vector<std::string>& wanted) {
    const std::unordered_set<std::string> queued(queue.begin(), queue.end());
    std::vector<std::string> ours;
    std::unordered_set<std::string> seen;
    for (const std::string& gid : wanted) {
        if (queued.contains(gid) && seen.insert(gid).second) ours.push_back(gid);
    }
    // The queue as it is to stand: our places, filled in our order.
    std::vector<std::string> target = queue;
    auto next = ours.begin();
    for (std::string& gid : target) {
        if (seen.contains(gid)) gid = *next++;
    }

    // The longest run of the queue that stands in the target's order stays; each of the rest
    // goes, in the target's order, right behind the one it follows there.
    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < target.size(); ++i) place[target[i]] = i;
    std::vector<std::size_t> places;
    for (const std::string& gid : queue) places.push_back(place[gid]);
    const std::vector<bool> stays = longest_rising(places);
    std::unordered_set<std::string> moving;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!stays[i]) moving.insert(queue[i]);
    }

    std::vector<QueuePlacement> moves;
    std::vector<std::string> current = queue;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (!moving.contains(target[i])) continue;
        current.erase(std::find(current.begin(), current.end(), target[i]));
        std::size_t position = 0;
        if (i > 0) position = static_cast<std::size_t>(std::find(current.begin(), current.end(), target[i - 1]) - current.begin()) + 1;
        current.insert(current.begin() + static_cast<std::ptrdiff_t>(position), target[i]);
        moves.push_back({target[i], static_cast<long long>(position)});
    }
    return moves;
}

}  // namespace plumo
