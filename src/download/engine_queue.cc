#include "download/engine_queue.h"

#include "download/download_context.h"
#include "download/engine_session.h"
#include "download/thread.h"
#include "log.h"
#include "queue_placements.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace plumo {

namespace {

using namespace std::chrono_literals;

// How often the queue is looked at again while it is not settled, and for how long.
constexpr std::chrono::milliseconds kLookAgain = 500ms;
constexpr int kLooks = 120;

// Far more than any queue holds: the whole queue in one answer.
constexpr long long kWholeQueue = 1'000'000;

std::vector<std::string> gids_of(const Json& listing) {
    std::vector<std::string> gids;
    if (!listing.is_array()) return gids;
    for (const Json& entry : listing) {
        if (entry.is_object()) gids.push_back(entry.value("gid", ""));
    }
    return gids;
}

bool starting_any(const DownloadContext& context) {
    for (const auto& entry : context.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (task && task->mode == "regular" && task->starting()) return true;
    }
    return false;
}

// One look: whether the queue has settled (no download of the window's is on its way into
// it). The moves are made when it has, or with `move_anyway`.
bool put_in_order(const DownloadContext& context, Aria2Client& engine, bool move_anyway) {
    const Json keys = Json::array({"gid"});
    const Json answers = engine.multicall({{"aria2.tellWaiting", Json::array({0, kWholeQueue, keys})},
                                           {"aria2.tellActive", Json::array({keys})}});
    if (!answers.is_array() || answers.size() != 2 || !answers[0].is_array() || !answers[1].is_array() ||
        answers[0].empty() || answers[1].empty()) {
        throw std::runtime_error("the engine's listing of its queue is not as asked");
    }
    const std::vector<std::string> waiting = gids_of(answers[0][0]);
    const std::vector<std::string> active_list = gids_of(answers[1][0]);
    const std::unordered_set<std::string> active(active_list.begin(), active_list.end());

    bool settled = true;
    std::vector<std::string> wanted;
    for (const auto& entry : context.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (!task || task->mode != "regular") continue;
        if (task->starting()) settled = false;
        auto download = task->engine_download();
        if (!download || download->gid().empty()) continue;
        // Paused, but still running in the engine: once the pause is carried out the engine
        // puts it at the front.
        if (task->paused && active.contains(download->gid())) settled = false;
        wanted.push_back(download->gid());
    }
    if (!settled && !move_anyway) return false;
    const std::vector<QueuePlacement> moves = queue_placements(waiting, wanted);
    if (!moves.empty()) {
        std::vector<std::pair<std::string, Json>> calls;
        for (const QueuePlacement& move : moves) {
            calls.emplace_back("aria2.changePosition", Json::array({move.gid, move.position, "POS_SET"}));
        }
        // A download that left the queue meanwhile is refused alone; the next look sees the rest.
        engine.multicall(calls);
    }
    return settled;
}

// The newest call of keep_engine_queue_in_order. Each call looks once; only the newest looks
// again while the queue has not settled, since the others' looks would do the same, so that a
// burst of calls (the limit holding downloads in cycle after cycle) goes on as one.
std::atomic<std::uint64_t> newest_call{0};

void look(DownloadContext& context, std::uint64_t call, int looks_left, bool move_anyway, std::function<void()> done,
          std::chrono::milliseconds delay) {
    if (!context.engine_session || !context.engine.api) {
        if (done) context.post(std::move(done));
        return;
    }
    context.engine_session->queue(
        context.engine.api,
        [&context, call, looks_left, move_anyway, done = std::move(done)](Aria2Client& engine) mutable -> EngineSession::Outcome {
            bool settled = false;
            // While downloads are still on their way to the engine (a restore, a burst of adds),
            // the engine is not asked at all: a later look finds them there.
            if (move_anyway || looks_left == 1 || !starting_any(context)) {
                try {
                    settled = put_in_order(context, engine, move_anyway || looks_left == 1);
                } catch (const std::exception& error) {
                    settled = true;
                    log_line(std::string("Couldn't put the engine's queue in order: ") + error.what());
                }
            }
            return [&context, call, settled, looks_left, done = std::move(done)]() mutable {
                if (!settled && looks_left > 1 && !context.terminating && call == newest_call) {
                    look(context, call, looks_left - 1, false, std::move(done), kLookAgain);
                } else if (done) {
                    done();
                }
            };
        },
        delay);
}

}  // namespace

void keep_engine_queue_in_order(DownloadContext& context, QueueLook when, std::function<void()> done) {
    look(context, ++newest_call, kLooks, when == QueueLook::at_once, std::move(done), 0ms);
}

}  // namespace plumo
