#include "json_parse.h"

namespace plumo {

namespace {

// Whether the brackets outside strings ever open more than `limit` levels. A scan of the
// bytes, before any value is built: no allocation and no recursion, whatever the text.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            --depth;  // unbalanced text is the parser's to refuse
            break;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

Json parse_json(std::string_view text) {
    if (nests_deeper_than(text, kJsonDepthLimit)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Json parse_json_leaving_out_deep_members(std::string_view text, std::vector<std::string>& too_deep) {
    if (!nests_deeper_than(text, kJsonDepthLimit)) return Json::parse(text, nullptr, false);

    // The parser builds without recursion; a container it is told not to keep is skipped,
    // and an object's member whose value was skipped is left out of the object.
    bool top_is_object = false;
    bool refused = false;
    std::string member;
    bool member_too_deep = false;
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::key:
            if (depth == 1 && parsed.is_string()) {
                member = parsed.get<std::string>();
                member_too_deep = false;
            }
            return true;
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // A container at `depth` is the (depth + 1)th level.
            if (depth == 0) top_is_object = event == Json::parse_event_t::object_start;
            if (depth < kJsonDepthLimit) return true;
            if (!top_is_object) {
                refused = true;
            } else if (!member_too_deep) {
                member_too_deep = true;
                too_deep.push_back(member);
            }
            return false;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            // The member's whole value goes, not only its part beyond the limit.
            return !(depth == 1 && member_too_deep);
        default:
            return true;
        }
    };
    Json parsed = Json::parse(text, callback, /*allow_exceptions=*/false);
    if (refused || !parsed.is_object()) return Json(Json::value_t::discarded);
    // The parser leaves a discarded member's place behind.
    for (const std::string& name : too_deep) {
        if (auto found = parsed.find(name); found != parsed.end() && found->is_discarded()) parsed.erase(found);
    }
    return parsed;
}

}  // namespace plumo
