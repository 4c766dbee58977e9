// Reading the engine's answer to the watcher's listing (tellActive, tellWaiting and
// tellStopped in one system.multicall, each asked for the gid and status alone) straight from
// its text. A thousand downloads are listed every two seconds; building the answer's tree
// only to take two texts out of each entry cost more than everything else the listing does.
#pragma once

#include "json_text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// The fields the listing asks of each download.
const Json& gid_and_status_keys();

struct GidAndStatus {
    std::string gid;     // empty when the entry has none
    std::string status;  // empty when the entry has none
};

// The entries of every list in order, when `body` is a JSON-RPC answer with the id `id` whose
// result holds `calls` answers, each a list of one list of objects whose members are all
// texts. Anything else (a fault in place of a list, an error answer, another id, another
// shape, a member that is no text, text that is no JSON) gives nothing: the caller reads such
// an answer the usual way, which says what is wrong with it. With `per_call`: how many
// entries each call's list held, in the calls' order (so that a caller sees a full page).
std::optional<std::vector<GidAndStatus>> scan_listing(std::string_view body, std::string_view id, std::size_t calls,
                                                      std::vector<std::size_t>* per_call = nullptr);

// The figures a download's row shows as it runs, as the engine's texts: what the engine
// session reads of every active download at each tick, straight from the answer's text.
struct ListedFigures {
    std::string gid;
    std::string status;
    std::string total_length;
    std::string completed_length;
    std::string download_speed;

    bool operator==(const ListedFigures&) const = default;
};

// The fields asked for ListedFigures.
const Json& listed_figures_keys();

// scan_listing's reading for ListedFigures: the entries of every list in order, or nothing for
// an answer of any other shape.
std::optional<std::vector<ListedFigures>> scan_listed_figures(std::string_view body, std::string_view id,
                                                              std::size_t calls);

}  // namespace plumo
