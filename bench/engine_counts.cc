/*
 * Polls the engine from a thread of its own and keeps the latest counts in atomics, which other
 * threads read without waiting for a request; a failed request leaves the old counts standing.
 */
#include "engine_counts.h"

#include "rpc_client.h"

#include <chrono>
#include <cstdlib>

namespace plumo::bench {

namespace {

int count_field(const Json& stat, const char* key) {
    return stat.contains(key) && stat[key].is_string() ? std::atoi(stat[key].get<std::string>().c_str()) : 0;
}

}  // namespace

EngineCounts::EngineCounts(const std::string& port, const std::string& secret) {
    asker_ = std::thread([this, client = Aria2Client::create("http://127.0.0.1", port, secret)] {
        while (!stop_) {
            try {
                const Json stat = client->call("aria2.getGlobalStat");
                active_ = count_field(stat, "numActive");
                waiting_ = count_field(stat, "numWaiting");
                stopped_total_ = count_field(stat, "numStoppedTotal");
            } catch (const std::exception&) {
            }
            // Short naps make up the quarter second between requests, so stop need not wait it
            // out.
            for (int i = 0; i < 25 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

EngineCounts::~EngineCounts() { stop(); }

void EngineCounts::stop() {
    stop_ = true;
    // Lets the destructor follow an earlier stop.
    if (asker_.joinable()) asker_.join();
}

}  // namespace plumo::bench
