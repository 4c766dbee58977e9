/*
 * Packs the questions about many downloads into one multicall and takes the answers apart by
 * position. The calls are written as text first, either here or by a caller that keeps them, then
 * joined, sent and read back in the same order, so writer and reader must agree on how many calls
 * each query makes. A refusal touches one answer only, while an answer of an unexpected shape
 * throws and ends the whole batch. Listing works in two steps: gids and statuses of everything,
 * then the details of the unknown ones.
 */
#include "status_batch.h"

#include <utility>

namespace plumo {

namespace {

// A multicall answer: the call's result wrapped in a list of one, or a fault object.
bool result_of(Json& answer, Json* result, std::string* refusal) {
    // The result is moved out of the answer, so each answer can be read only once.
    if (answer.is_array() && answer.size() == 1) {
        *result = std::move(answer[0]);
        return true;
    }
    if (answer.is_object()) {
        auto message = answer.find("message");
        *refusal = message != answer.end() && message->is_string() ? message->get<std::string>()
                                                                   : "the engine refused the call";
        return false;
    }
    throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent an answer of the wrong shape");
}

}  // namespace

const Json& followed_status_keys() {
    static const Json keys = Json::array(
        {"gid", "status", "totalLength", "completedLength", "uploadLength", "downloadSpeed", "uploadSpeed",
         "connections", "numSeeders", "seeder", "errorCode", "errorMessage", "files", "bittorrent",
         "infoHash", "dir", "followedBy", "following"});
    return keys;
}

const Json& listed_status_keys() {
    static const Json keys =
        Json::array({"gid", "status", "files", "bittorrent", "infoHash", "dir", "followedBy", "following"});
    return keys;
}

std::string status_calls_text(const Aria2Client& engine, const StatusQuery& query) {
    std::string text = engine.multicall_entry_text(
        "aria2.tellStatus", Json::array({query.gid, followed_status_keys()}));
    // The status call comes first and the peers call second; ask_written_statuses reads the
    // answers in that order.
    if (query.with_peers) text += ", " + engine.multicall_entry_text("aria2.getPeers", Json::array({query.gid}));
    return text;
}

std::vector<StatusAnswer> ask_statuses(Aria2Client& engine, const std::vector<StatusQuery>& queries) {
    std::vector<std::string> written;
    written.reserve(queries.size());
    for (const StatusQuery& query : queries) written.push_back(status_calls_text(engine, query));
    std::vector<const std::string*> calls;
    calls.reserve(written.size());
    // The pointers are taken only once the vector of texts is complete, since growing it could
    // move the strings they point to.
    for (const std::string& each : written) calls.push_back(&each);
    return ask_written_statuses(engine, queries, calls);
}

std::vector<StatusAnswer> ask_written_statuses(Aria2Client& engine, const std::vector<StatusQuery>& queries,
                                               const std::vector<const std::string*>& calls) {
    // `calls` must hold a valid pointer for each query, as it is indexed alongside `queries`.
    std::vector<StatusAnswer> answers(queries.size());
    if (queries.empty()) return answers;
    std::size_t count = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // Counts calls, not queries: one query with peers and one without make three. The added 2
        // is room for the ", " separator.
        count += queries[i].with_peers ? 2 : 1;
        length += calls[i]->size() + 2;
    }
    std::string joined;
    joined.reserve(length);
    for (const std::string* each : calls) {
        if (!joined.empty()) joined += ", ";
        joined += *each;
    }
    Json results = engine.multicall_text(joined, count);

    std::size_t at = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        StatusAnswer& answer = answers[i];
        Json status;
        // The position advances even on a refusal, which keeps later answers aligned. With peers
        // asked for the first of two queries, answers 0 and 1 belong to it and 2 to the second.
        if (result_of(results[at++], &status, &answer.refusal)) {
            if (!status.is_object())
                throw RpcError(RpcError::Kind::bad_answer, 0, "the engine sent no status for " + queries[i].gid);
            answer.status = std::move(status);
        }
        if (!queries[i].with_peers) continue;
        // No peer data between a download's stages (a magnet's metadata just fetched): no
        // peers this time.
        Json peers;
        std::string ignored;
        // A refused peers call leaves the answer's default empty array, and the reason is dropped.
        if (result_of(results[at++], &peers, &ignored) && peers.is_array()) answer.peers = std::move(peers);
    }
    return answers;
}

std::vector<std::shared_ptr<EngineDownload>> list_unknown_downloads(Aria2Client& engine, const GidSet& known,
                                                                     StatusesByGid* listed) {
    std::vector<std::string> unknown;
    // Read straight from the answer's text: a pass over a thousand downloads makes no record,
    // nor any tree, of each.
    std::vector<GidAndStatus> statuses = engine.list_gids_and_statuses();
    if (listed) listed->reserve(listed->size() + statuses.size());
    for (GidAndStatus& each : statuses) {
        if (each.gid.empty()) continue;  // nothing to ask of it
        // The gid is looked up and copied before the next line moves it away.
        if (!known.count(each.gid)) unknown.push_back(each.gid);
        if (listed) (*listed)[std::move(each.gid)] = std::move(each.status);
    }
    std::vector<std::shared_ptr<EngineDownload>> found;
    // `listed` is already filled here, so a pass that finds nothing new still reports every status
    // and spares the second exchange.
    if (unknown.empty()) return found;
    std::vector<std::pair<std::string, Json>> calls;
    calls.reserve(unknown.size());
    for (const std::string& gid : unknown) {
        calls.emplace_back("aria2.tellStatus", Json::array({gid, listed_status_keys()}));
    }
    Json results = engine.multicall(calls);
    // Requires that a shared_ptr already owns the engine; otherwise this throws.
    auto self = engine.shared_from_this();
    for (Json& answer : results) {
        Json status;
        std::string refusal;
        // Unlike in ask_written_statuses, a result that is not an object is skipped rather than
        // thrown.
        if (!result_of(answer, &status, &refusal) || !status.is_object()) continue;
        found.push_back(std::make_shared<EngineDownload>(self, std::move(status)));
    }
    return found;
}

}  // namespace plumo
