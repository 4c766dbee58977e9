// The moves that put the engine's queue of waiting downloads into the order the user gave
// the window's downloads, as aria2.changePosition takes them (POS_SET: the download ends up
// at that index of the queue).
#pragma once

#include <string>
#include <vector>

namespace plumo {

struct QueuePlacement {
    std::string gid;
    long long position = 0;
    bool operator==(const QueuePlacement&) const = default;
};

// `queue`: the gids of the engine's waiting queue, front first. `wanted`: the gids in the
// order the user gave them (those not in `queue` are passed over). The downloads of `wanted`
// take the places that they hold in `queue` between them, in `wanted`'s order; the others
// (another client's) keep theirs. The moves, made one after the other, give that queue; none
// when it stands so already.
std::vector<QueuePlacement> queue_placements(const std::vector<std::string>& queue, const std::vector<std::string>& wanted);

}  // namespace plumo
