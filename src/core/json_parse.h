// Reading JSON text that comes from outside the program: plumo.conf, the state files, the
// engine's answers, the media extractor's output, web services. The text is refused when it
// is not JSON or nests deeper than kJsonDepthLimit, so that no later copy, comparison or
// writing of the value recurses without bound. Safe to call from any thread.
#pragma once

#include "json_text.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// Far deeper than anything the program reads (an engine answer nests about eight levels).
inline constexpr int kJsonDepthLimit = 64;

// The value, or a discarded value (is_discarded()) when the text is not JSON or nests
// deeper than the limit. Never throws.
Json parse_json(std::string_view text);

// As parse_json, keeping of each object only the members for which `keep` (the member's
// depth, 1 for the members of the outermost object, and its name) is true: the others are
// skipped as they are read, so that a large text whose reader needs little of it costs little
// more than its reading.
Json parse_json_keeping(std::string_view text, const std::function<bool(int depth, const std::string& name)>& keep);

// For a text that holds an object whose members stand on their own (plumo.conf): a member
// that nests deeper than the limit is left out and its name added to `too_deep`; the others
// are read as usual. Any other text as parse_json. Never throws.
Json parse_json_leaving_out_deep_members(std::string_view text, std::vector<std::string>& too_deep);

}  // namespace plumo
