#include "listing_scan.h"

#include <utility>

namespace plumo {

namespace {

// Follows the answer's events by nesting: 1 the answer object, 2 its result, 3 one call's
// answer, 4 the list in it, 5 a download's object. Any event outside that shape ends the scan.
class ListingScanner : public nlohmann::json_sax<Json> {
public:
    ListingScanner(std::string_view id, std::size_t calls) : id_(id), calls_(calls) {}

    bool complete() const { return !failed_ && depth_ == 0 && seen_id_ && seen_result_ && answers_ == calls_; }
    std::vector<GidAndStatus> take() { return std::move(listed_); }
    const std::vector<std::size_t>& per_call() const { return per_call_; }

    bool null() override { return top_member_scalar(); }
    bool boolean(bool) override { return top_member_scalar(); }
    bool number_integer(number_integer_t) override { return top_member_scalar(); }
    bool number_unsigned(number_unsigned_t) override { return top_member_scalar(); }
    bool number_float(number_float_t, const string_t&) override { return top_member_scalar(); }
    bool binary(binary_t&) override { return fail(); }

    bool string(string_t& text) override {
        if (depth_ == 1) {
            if (member_ == Member::id) {
                seen_id_ = text == id_;
                return seen_id_ || fail();
            }
            return member_ == Member::other_scalar || fail();
        }
        if (depth_ != 5) return fail();
        GidAndStatus& entry = listed_.back();
        if (field_ == Field::gid) entry.gid = std::move(text);
        else if (field_ == Field::status) entry.status = std::move(text);
        return true;
    }

    bool start_object(std::size_t) override {
        // The answer itself, or a download's entry; a fault object in place of a call's list
        // is read the usual way.
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (depth_ == 4) {
            depth_ = 5;
            field_ = Field::other;
            listed_.emplace_back();
            ++per_call_.back();
            return true;
        }
        return fail();
    }

    bool key(string_t& name) override {
        if (depth_ == 1) {
            if (name == "id") member_ = Member::id;
            else if (name == "result") member_ = Member::result;
            else if (name == "jsonrpc") member_ = Member::other_scalar;
            else return fail();  // "error" among them
            return true;
        }
        if (depth_ == 5) {
            field_ = name == "gid" ? Field::gid : name == "status" ? Field::status : Field::other;
            return true;
        }
        return fail();
    }

    bool end_object() override {
        if (depth_ == 5) {
            depth_ = 4;
            return true;
        }
        if (depth_ == 1) {
            depth_ = 0;
            return true;
        }
        return fail();
    }

    bool start_array(std::size_t) override {
        if (depth_ == 1 && member_ == Member::result && !seen_result_) {
            seen_result_ = true;
            depth_ = 2;
            return true;
        }
        if (depth_ == 2) {
            // One call's answer: a list of one, its result.
            if (++answers_ > calls_) return fail();
            lists_in_answer_ = 0;
            per_call_.push_back(0);
            depth_ = 3;
            return true;
        }
        if (depth_ == 3) {
            if (++lists_in_answer_ > 1) return fail();
            depth_ = 4;
            return true;
        }
        return fail();
    }

    bool end_array() override {
        if (depth_ == 3 && lists_in_answer_ != 1) return fail();
        if (depth_ < 2 || depth_ > 4) return fail();
        depth_ = depth_ == 2 ? 1 : depth_ - 1;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    enum class Member { id, result, other_scalar };
    enum class Field { gid, status, other };

    bool top_member_scalar() { return (depth_ == 1 && member_ == Member::other_scalar) || fail(); }
    bool fail() {
        failed_ = true;
        return false;
    }

    const std::string_view id_;
    const std::size_t calls_;
    int depth_ = 0;
    Member member_ = Member::other_scalar;
    Field field_ = Field::other;
    bool seen_id_ = false;
    bool seen_result_ = false;
    bool failed_ = false;
    std::size_t answers_ = 0;
    std::size_t lists_in_answer_ = 0;
    std::vector<GidAndStatus> listed_;
    std::vector<std::size_t> per_call_;
};

}  // namespace

const Json& gid_and_status_keys() {
    static const Json keys = Json::array({"gid", "status"});
    return keys;
}

std::optional<std::vector<GidAndStatus>> scan_listing(std::string_view body, std::string_view id, std::size_t calls,
                                                      std::vector<std::size_t>* per_call) {
    ListingScanner scanner(id, calls);
    // The parser keeps its own nesting on the heap, and the scanner refuses anything nested
    // deeper than a download's entry.
    const bool read = Json::sax_parse(body.begin(), body.end(), &scanner, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true);
    if (!read || !scanner.complete()) return std::nullopt;
    if (per_call) *per_call = scanner.per_call();
    return scanner.take();
}

}  // namespace plumo
