#include "json_parse.h"

#include <utility>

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

// Builds the value from the parser's events, leaving out the members that `keep` refuses
// without building them. (The parser's own filtering looks through a whole array for the
// value it left out each time an element of it ends: hundreds of thousands of times over for
// a long list.)
class KeepingBuilder {
public:
    explicit KeepingBuilder(const std::function<bool(int, const std::string&)>& keep) : keep_(keep) {}

    Json result;
    bool failed = false;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (skipping_ > 0) return true;
        // The depth of the member: 1 inside the outermost object.
        skip_next_ = !keep_(static_cast<int>(open_.size()), name);
        key_ = std::move(name);
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        failed = true;
        return false;
    }

private:
    // Where the next value goes; only the innermost open container is ever added to, so the
    // places of the open ones stay where they are.
    Json* place(Json value) {
        if (open_.empty()) {
            result = std::move(value);
            return &result;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& member = parent[key_];
        member = std::move(value);
        return &member;
    }
    bool put(Json value) {
        if (skipping_ > 0 || std::exchange(skip_next_, false)) return true;
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (skipping_ > 0 || std::exchange(skip_next_, false)) {
            ++skipping_;
            return true;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        if (skipping_ > 0) {
            --skipping_;
        } else if (!open_.empty()) {
            open_.pop_back();
        }
        return true;
    }

    const std::function<bool(int, const std::string&)>& keep_;
    std::vector<Json*> open_;
    std::string key_;
    bool skip_next_ = false;
    int skipping_ = 0;   // how deep inside a left-out container
};

}  // namespace

Json parse_json(std::string_view text) {
    if (nests_deeper_than(text, kJsonDepthLimit)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Json parse_json_keeping(std::string_view text, const std::function<bool(int depth, const std::string& name)>& keep) {
    if (nests_deeper_than(text, kJsonDepthLimit)) return Json(Json::value_t::discarded);
    KeepingBuilder builder(keep);
    if (!Json::sax_parse(text, &builder) || builder.failed) return Json(Json::value_t::discarded);
    return std::move(builder.result);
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
