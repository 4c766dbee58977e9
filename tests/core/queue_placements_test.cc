// The moves that put the engine's waiting queue into the user's order, replayed the way the
// engine carries out aria2.changePosition with POS_SET.
#include "queue_placements.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plumo {
namespace {

using Gids = std::vector<std::string>;

// The engine's own move: the download is taken out and put back at `position` (the last
// place at most).
Gids replayed(Gids queue, const std::vector<QueuePlacement>& moves) {
    for (const QueuePlacement& move : moves) {
        auto at = std::find(queue.begin(), queue.end(), move.gid);
        if (at == queue.end()) ADD_FAILURE() << "moves a download not in the queue: " << move.gid;
        if (at == queue.end()) continue;
        queue.erase(at);
        const auto position = std::min<std::size_t>(static_cast<std::size_t>(move.position), queue.size());
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(position), move.gid);
    }
    return queue;
}

TEST(QueuePlacements, theQueueEndsInTheWantedOrderWithOthersLeftInTheirPlaces) {
    struct Case {
        const char* what;
        Gids queue, wanted, result;
        std::size_t moves;
    };
    const Case cases[] = {
        {"in order already", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, 0},
        {"the last to the top", {"a", "b", "c"}, {"c", "a", "b"}, {"c", "a", "b"}, 1},
        {"the first to the bottom", {"a", "b", "c"}, {"b", "c", "a"}, {"b", "c", "a"}, 1},
        {"reversed", {"d", "c", "b", "a"}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, 3},
        // Another client's downloads x and y keep the places they hold.
        {"others stay", {"x", "c", "y", "a", "b"}, {"a", "b", "c"}, {"x", "a", "y", "b", "c"}, 2},
        // Ours that are not waiting (running, or not in the engine yet) are passed over.
        {"not waiting", {"c", "a"}, {"a", "b", "c", "d"}, {"a", "c"}, 1},
        {"nothing of ours", {"x", "y"}, {"a"}, {"x", "y"}, 0},
        {"an empty queue", {}, {"a", "b"}, {}, 0},
        {"a gid twice in the wanted order counts once", {"b", "a"}, {"a", "b", "a"}, {"a", "b"}, 1},
    };
    for (const Case& c : cases) {
        const auto moves = queue_placements(c.queue, c.wanted);
        EXPECT_EQ(replayed(c.queue, moves), c.result) << c.what;
        EXPECT_EQ(moves.size(), c.moves) << c.what;
    }
}

// The length of the longest run of `wanted` that stands in `queue`'s order, counted the
// slow way: every subset.
std::size_t longest_kept(const Gids& queue, const Gids& wanted) {
    std::size_t best = 0;
    for (unsigned subset = 0; subset < (1u << queue.size()); ++subset) {
        Gids picked;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            if (subset & (1u << i)) picked.push_back(queue[i]);
        }
        Gids in_wanted;
        for (const auto& gid : wanted) {
            if (std::find(picked.begin(), picked.end(), gid) != picked.end()) in_wanted.push_back(gid);
        }
        if (in_wanted == picked) best = std::max(best, picked.size());
    }
    return best;
}

// Every order of six is reached, each with as few moves as there can be: one for each
// download outside the longest run that already stands in order.
TEST(QueuePlacements, everyOrderOfSixIsReachedWithTheFewestMoves) {
    const Gids queue = {"a", "b", "c", "d", "e", "f"};
    Gids wanted = queue;
    do {
        const auto moves = queue_placements(queue, wanted);
        EXPECT_EQ(replayed(queue, moves), wanted);
        EXPECT_EQ(moves.size(), queue.size() - longest_kept(queue, wanted)) << testing::PrintToString(wanted);
    } while (std::next_permutation(wanted.begin(), wanted.end()));
}

// Moving the first of a long queue to its end is one move, not one for each of the others.
TEST(QueuePlacements, aLongQueueMovesOnlyWhatChangedPlace) {
    Gids queue;
    for (int i = 0; i < 1000; ++i) queue.push_back("g" + std::to_string(i));
    Gids wanted(queue.begin() + 1, queue.end());
    wanted.push_back(queue.front());
    const auto moves = queue_placements(queue, wanted);
    EXPECT_EQ(moves, (std::vector<QueuePlacement>{{"g0", 999}}));
    EXPECT_EQ(replayed(queue, moves), wanted);
}

}  // namespace
}  // namespace plumo
