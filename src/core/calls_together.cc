/*
 * Joins the queued calls into one multicall text, sends it, and turns the entry at each position
 * into the answer at the same position. An exception on the way does not reach the caller as such:
 * it becomes the refusal of each call. Nothing is kept between exchanges.
 */
#include "calls_together.h"

#include <exception>

namespace plumo {

namespace {

// A multicall entry: the call's result wrapped in a list of one, or a fault object.
CallAnswer answer_of(Json& entry) {
    CallAnswer answer;
    // The list around it tells a result from a fault: an object inside a list of one is a result,
    // a bare object is a refusal.
    if (entry.is_array() && entry.size() == 1) {
        answer.result = std::move(entry[0]);
        return answer;
    }
    if (entry.is_object()) {
        answer.refusal = engine_fault(entry, "the engine refused the call");
        return answer;
    }
    answer.refusal = RpcError(RpcError::Kind::bad_answer, 0, "the engine sent an answer of the wrong shape");
    return answer;
}

}  // namespace

std::vector<CallAnswer> ask_together(Aria2Client& engine, const std::vector<EngineCall>& calls) {
    std::vector<CallAnswer> answers(calls.size());
    if (calls.empty()) return answers;
    std::optional<RpcError> failure;
    try {
        std::string joined;
        for (const EngineCall& call : calls) {
            if (!joined.empty()) joined += ", ";
            joined += engine.multicall_entry_text(call.method, call.params);
        }
        Json entries = engine.multicall_text(joined, calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) answers[i] = answer_of(entries[i]);
        return answers;
    } catch (const RpcError& refused) {
        // Copied whole, so its kind and code reach the requesters; other standard exceptions
        // become a bad answer with code 0.
        failure = refused;
    } catch (const std::exception& broken) {
        failure = RpcError(RpcError::Kind::bad_answer, 0, broken.what());
    }
    for (CallAnswer& answer : answers) answer.refusal = failure;
    return answers;
}

}  // namespace plumo
