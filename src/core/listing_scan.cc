/*
 * Reads a multicall answer as a stream of parser events and keeps just the wanted texts of each
 * entry, without building a JSON tree. scan_entries feeds the body to a ListingScanner, whose
 * depth_ decides what an event may mean; a handler that returns false stops the parser.
 * EntryFields maps a member's name to its place in the entry, so both kinds of entry share one
 * scanner. The entries are handed out only when the parser accepted the text and complete() holds,
 * never as a partial list.
 */
#include "listing_scan.h"

#include <utility>

namespace plumo {

namespace {

// The members an entry of `Entry` takes, by name.
template <typename Entry>
struct EntryFields;

// The names here have to match gid_and_status_keys(). A name that is not listed gives null, and
// the scanner then drops that member's text without refusing the entry.
template <>
struct EntryFields<GidAndStatus> {
    static std::string* field(GidAndStatus& entry, const std::string& name) {
        if (name == "gid") return &entry.gid;
        if (name == "status") return &entry.status;
        return nullptr;
    }
};

template <>
struct EntryFields<ListedFigures> {
    static std::string* field(ListedFigures& entry, const std::string& name) {
        if (name == "gid") return &entry.gid;
        if (name == "status") return &entry.status;
        if (name == "totalLength") return &entry.total_length;
        if (name == "completedLength") return &entry.completed_length;
        if (name == "downloadSpeed") return &entry.download_speed;
        return nullptr;
    }
};

// Follows the answer's events by nesting: 1 the answer object, 2 its result, 3 one call's
// answer, 4 the list in it, 5 a download's object. Any event outside that shape ends the scan.
template <typename Entry>
class ListingScanner : public nlohmann::json_sax<Json> {
public:
    // The id is kept as a view, so its text must outlive the scanner.
    ListingScanner(std::string_view id, std::size_t calls) : id_(id), calls_(calls) {}

    // Needed besides the parser's own verdict, because some wrong answers break no rule on the
    // way: "{}" goes from depth 0 to 1 and back without a failure, yet holds no id and no result.
    // Fewer answers than calls also show up only here.
    bool complete() const { return !failed_ && depth_ == 0 && seen_id_ && seen_result_ && answers_ == calls_; }
    std::vector<Entry> take() { return std::move(listed_); }
    const std::vector<std::size_t>& per_call() const { return per_call_; }

    // A value that is no text is accepted only for "jsonrpc" at the top. An id sent as a number or
    // null therefore ends the scan, as does a number inside a download's entry.
    bool null() override { return top_member_scalar(); }
    bool boolean(bool) override { return top_member_scalar(); }
    bool number_integer(number_integer_t) override { return top_member_scalar(); }
    bool number_unsigned(number_unsigned_t) override { return top_member_scalar(); }
    bool number_float(number_float_t, const string_t&) override { return top_member_scalar(); }
    bool binary(binary_t&) override { return fail(); }

    bool string(string_t& text) override {
        if (depth_ == 1) {
            if (member_ == Member::id) {
                // Compared as soon as it is read, so an answer to another request stops here when
                // its id comes before the result.
                seen_id_ = text == id_;
                return seen_id_ || fail();
            }
            return member_ == Member::other_scalar || fail();
        }
        if (depth_ != 5) return fail();
        // The text is moved out of the parser's buffer. A name repeated within one entry
        // overwrites the earlier text.
        if (field_) *field_ = std::move(text);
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
            // Growing listed_ may move its entries, which would leave field_ pointing into freed
            // memory; it stays null until the new entry's first key sets it.
            field_ = nullptr;
            listed_.emplace_back();
            // per_call_ cannot be empty here: depth 4 is reached only through an answer opened at
            // depth 2, which added its counter.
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
            // The pointer into the last entry stays good until the next entry is added, and the
            // member's value follows its key directly.
            field_ = EntryFields<Entry>::field(listed_.back(), name);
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

    // With two calls, the result [[[{..},{..}]],[[]]] opens two answers with one list each and
    // leaves per_call_ as {2, 0}. A second "result" member fails, as its entries would mix with
    // those of the first.
    bool start_array(std::size_t) override {
        if (depth_ == 1 && member_ == Member::result && !seen_result_) {
            seen_result_ = true;
            depth_ = 2;
            return true;
        }
        if (depth_ == 2) {
            // One call's answer: a list of one, its result.
            if (++answers_ > calls_) return fail();
            // Counted anew for each call's answer, so that end_array can tell an answer without a
            // list from one with an empty list.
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
        // An answer "[]" holds no list and is refused, while "[[]]" is a valid answer with no
        // downloads.
        if (depth_ == 3 && lists_in_answer_ != 1) return fail();
        if (depth_ < 2 || depth_ > 4) return fail();
        depth_ = depth_ == 2 ? 1 : depth_ - 1;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    enum class Member { id, result, other_scalar };

    bool top_member_scalar() { return (depth_ == 1 && member_ == Member::other_scalar) || fail(); }
    bool fail() {
        failed_ = true;
        return false;
    }

    const std::string_view id_;
    const std::size_t calls_;
    int depth_ = 0;
    Member member_ = Member::other_scalar;
    // Borrowed from the last element of listed_; null while the current member is one the entry
    // does not take.
    std::string* field_ = nullptr;  // the member of the entry that the next text goes to
    bool seen_id_ = false;
    bool seen_result_ = false;
    bool failed_ = false;
    std::size_t answers_ = 0;
    std::size_t lists_in_answer_ = 0;
    std::vector<Entry> listed_;
    std::vector<std::size_t> per_call_;
};

}  // namespace

// Built once, on the first call, and then shared; the reference stays valid until the program
// ends.
const Json& gid_and_status_keys() {
    static const Json keys = Json::array({"gid", "status"});
    return keys;
}

namespace {

template <typename Entry>
std::optional<std::vector<Entry>> scan_entries(std::string_view body, std::string_view id, std::size_t calls,
                                               std::vector<std::size_t>* per_call) {
    ListingScanner<Entry> scanner(id, calls);
    // The parser keeps its own nesting on the heap, and the scanner refuses anything nested
    // deeper than a download's entry.
    const bool read = Json::sax_parse(body.begin(), body.end(), &scanner, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true);
    if (!read || !scanner.complete()) return std::nullopt;
    // Written only after a complete scan, so a caller's vector keeps its old content when nothing
    // is returned.
    if (per_call) *per_call = scanner.per_call();
    return scanner.take();
}

}  // namespace

std::optional<std::vector<GidAndStatus>> scan_listing(std::string_view body, std::string_view id, std::size_t calls,
                                                      std::vector<std::size_t>* per_call) {
    return scan_entries<GidAndStatus>(body, id, calls, per_call);
}

// Has to agree with EntryFields<ListedFigures>: a key asked for here but missing there would be
// read and dropped, leaving its figure empty.
const Json& listed_figures_keys() {
    static const Json keys = Json::array({"gid", "status", "totalLength", "completedLength", "downloadSpeed"});
    return keys;
}

std::optional<std::vector<ListedFigures>> scan_listed_figures(std::string_view body, std::string_view id,
                                                              std::size_t calls) {
    return scan_entries<ListedFigures>(body, id, calls, nullptr);
}

}  // namespace plumo
