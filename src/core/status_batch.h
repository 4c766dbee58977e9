// The status of many engine downloads in one exchange: one system.multicall of
// aria2.tellStatus with only the fields the download rows, their details and their end
// states read, and the peers of those that ask for them.
#pragma once

#include "rpc_client.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

namespace plumo {

// The fields asked of each download.
const Json& followed_status_keys();
// The fields the engine watcher lists of every download: enough to tell what it is, and for
// the download it adopts to set out before its first status.
const Json& listed_status_keys();

struct StatusQuery {
    std::string gid;
    bool with_peers = false;   // a torrent: its aria2.getPeers too
};

struct StatusAnswer {
    Json status;               // the fields asked for; null when the engine refused
    std::string refusal;       // the engine's reason when it refused the status
    Json peers = Json::array();  // empty when not asked for or refused
};

// One answer for each query, in their order. Throws RpcError when the exchange itself
// fails (the engine out of reach, an answer of the wrong shape); a download the engine no
// longer has is only that answer's refusal.
std::vector<StatusAnswer> ask_statuses(Aria2Client& engine, const std::vector<StatusQuery>& queries);

// The calls a query makes, written as multicall text with `engine`'s token: what a caller
// that asks the same downloads every tick keeps, rather than writing them anew each time.
std::string status_calls_text(const Aria2Client& engine, const StatusQuery& query);
// As ask_statuses, with the calls of each query written already: `calls[i]` is
// status_calls_text of `queries[i]`.
std::vector<StatusAnswer> ask_written_statuses(Aria2Client& engine, const std::vector<StatusQuery>& queries,
                                               const std::vector<const std::string*>& calls);

// The engine watcher's listing: every download the engine holds (active, waiting, stopped)
// that is not in `known`, with listed_status_keys. The known ones are listed with only their
// gid and status, so that a pass over a thousand downloads does not carry all their files.
// Throws RpcError as get_all_downloads does; a download gone between the two exchanges is
// left out. With `listed`: the status of every download listed, known or not, by gid.
using GidSet = std::unordered_set<std::string>;
using StatusesByGid = std::unordered_map<std::string, std::string>;
std::vector<std::shared_ptr<EngineDownload>> list_unknown_downloads(Aria2Client& engine, const GidSet& known,
                                                                     StatusesByGid* listed = nullptr);

}  // namespace plumo
