// A reader of bencoded data (torrent files), made for input from anywhere: it never reads
// past the end, nests at most kMaxBencodeDepth levels (so a hostile file cannot exhaust the
// stack), and allocates nothing that the input's own bytes do not account for (a string's
// declared length is checked against what is left before anything is reserved).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plumo {

inline constexpr int kMaxBencodeDepth = 32;

struct BencodeValue;
using BencodeList = std::vector<BencodeValue>;
// In the order written; keys are byte strings.
using BencodeDict = std::vector<std::pair<std::string, BencodeValue>>;

struct BencodeValue {
    std::variant<std::int64_t, std::string, BencodeList, BencodeDict> value;

    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const BencodeList* list() const { return std::get_if<BencodeList>(&value); }
    const BencodeDict* dict() const { return std::get_if<BencodeDict>(&value); }
    // The value of `key` when this is a dictionary that has it; the first when written twice.
    const BencodeValue* find(std::string_view key) const;
};

// The one value `data` holds; absent when it is malformed, nested too deep, has an integer
// out of range or a leading zero, or has anything after the value.
std::optional<BencodeValue> parse_bencode(std::string_view data);

// The bencoded text of `value`, members in their order. For anything parse_bencode read this
// is the very text it read (the reader takes only the one way of writing each value), which
// is what a torrent's info hash is taken over.
std::string bencode_text(const BencodeValue& value);

}  // namespace plumo
