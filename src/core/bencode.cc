/*
 * Turns bencoded bytes into a tree of values, and such a tree back into bytes. Reading is
 * recursive descent over one shared cursor: each step starts where the last one stopped and leaves
 * the cursor just past what it took. A failed step returns nothing and its callers pass that up,
 * so a half-built tree never gets out.
 */
#include "bencode.h"

#include <limits>

namespace plumo {

namespace {

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    bool at_end() const { return at_ == data_.size(); }

    std::optional<BencodeValue> value(int depth) {
        // The outermost value is at depth 0 and each list or dictionary adds one, so a value at
        // depth 32 is still read and one at 33 is refused.
        if (at_end() || depth > kMaxBencodeDepth) return std::nullopt;
        const char c = data_[at_];
        if (c == 'i') {
            ++at_;
            std::optional<std::int64_t> number = integer_until('e');
            if (!number) return std::nullopt;
            return BencodeValue{*number};
        }
        if (c == 'l') {
            ++at_;
            BencodeList list;
            while (!at_end() && data_[at_] != 'e') {
                std::optional<BencodeValue> item = value(depth + 1);
                if (!item) return std::nullopt;
                list.push_back(std::move(*item));
            }
            // The loop stops at the closing "e" or at the end of the input; the latter means the
            // list was never closed.
            if (at_end()) return std::nullopt;
            ++at_;
            return BencodeValue{std::move(list)};
        }
        if (c == 'd') {
            ++at_;
            BencodeDict dict;
            while (!at_end() && data_[at_] != 'e') {
                // Neither the order of keys nor repeats are checked: each pair is kept as it came,
                // so writing the dictionary out again gives the same bytes.
                std::optional<std::string> key = string();
                if (!key) return std::nullopt;
                std::optional<BencodeValue> item = value(depth + 1);
                if (!item) return std::nullopt;
                dict.emplace_back(std::move(*key), std::move(*item));
            }
            if (at_end()) return std::nullopt;
            ++at_;
            return BencodeValue{std::move(dict)};
        }
        // Whatever is left must be a string; a byte that cannot begin one fails there, because a
        // length needs at least one digit.
        std::optional<std::string> text = string();
        if (!text) return std::nullopt;
        return BencodeValue{std::move(*text)};
    }

private:
    // Decimal digits (with a "-" for integers) up to `end`, which is consumed.
    std::optional<std::int64_t> integer_until(char end, bool allow_negative = true) {
        bool negative = false;
        if (allow_negative && !at_end() && data_[at_] == '-') {
            negative = true;
            ++at_;
        }
        const std::size_t first = at_;
        std::uint64_t magnitude = 0;
        // The negative range reaches one further than the positive: 9223372036854775808 against
        // 9223372036854775807.
        const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
        while (!at_end() && data_[at_] >= '0' && data_[at_] <= '9') {
            const unsigned digit = static_cast<unsigned>(data_[at_] - '0');
            // Tested before multiplying, so the magnitude never passes the limit. With a limit of
            // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits (the quotient
            // is equal), while an 8 lowers the quotient to 922337203685477579 and is refused.
            if (magnitude > (limit - digit) / 10) return std::nullopt;
            magnitude = magnitude * 10 + digit;
            ++at_;
        }
        const std::size_t digits = at_ - first;
        if (digits == 0 || at_end() || data_[at_] != end) return std::nullopt;
        // "i-0e" and leading zeros are not bencode.
        if (digits > 1 && data_[first] == '0') return std::nullopt;
        if (negative && magnitude == 0) return std::nullopt;
        ++at_;
        // The lowest value's magnitude has no positive std::int64_t, so it is returned directly
        // instead of being negated.
        if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
        return static_cast<std::int64_t>(magnitude);
    }

    std::optional<std::string> string() {
        std::optional<std::int64_t> length = integer_until(':', false);
        if (!length) return std::nullopt;
        // The length has no sign, so the cast keeps its value, and comparing with what is left
        // avoids a sum that could overflow. For "5:abc" the cursor is at 2, three bytes are left,
        // and 5 is refused.
        if (static_cast<std::uint64_t>(*length) > data_.size() - at_) return std::nullopt;
        std::string text(data_.substr(at_, static_cast<std::size_t>(*length)));
        at_ += static_cast<std::size_t>(*length);
        return text;
    }

    std::string_view data_;
    std::size_t at_ = 0;
};

}  // namespace

// The pointer leads into this value's own dictionary, so it holds only while that is neither
// changed nor destroyed.
const BencodeValue* BencodeValue::find(std::string_view key) const {
    const BencodeDict* entries = dict();
    if (!entries) return nullptr;
    for (const auto& [name, item] : *entries) {
        if (name == key) return &item;
    }
    return nullptr;
}

namespace {

void append_text(const BencodeValue& value, std::string& text) {
    if (const std::int64_t* number = value.integer()) {
        text += "i" + std::to_string(*number) + "e";
    } else if (const std::string* bytes = value.string()) {
        text += std::to_string(bytes->size()) + ":" + *bytes;
    } else if (const BencodeList* list = value.list()) {
        text += "l";
        for (const BencodeValue& item : *list) append_text(item, text);
        text += "e";
    } else if (const BencodeDict* dict = value.dict()) {
        text += "d";
        for (const auto& [key, item] : *dict) {
            text += std::to_string(key.size()) + ":" + key;
            append_text(item, text);
        }
        text += "e";
    }
}

}  // namespace

std::string bencode_text(const BencodeValue& value) {
    std::string text;
    append_text(value, text);
    return text;
}

std::optional<BencodeValue> parse_bencode(std::string_view data) {
    Reader reader(data);
    std::optional<BencodeValue> value = reader.value(0);
    // Bytes after the first value make the whole input invalid: "i1ei2e" stops at 3 of 6.
    if (!value || !reader.at_end()) return std::nullopt;
    return value;
}

}  // namespace plumo
