/*
 * Builds a magnet link from an engine status, working on borrowed pointers into that status.
 * magnet_link_of gives "" unless there is a bittorrent object and a valid info hash; the name and
 * the trackers are optional, and a missing or misshapen one is passed over while the rest of the
 * link is still built.
 */
#include "magnet_link.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace plumo {

namespace {

// Takes hexadecimal digits of either case; the 32-character base32 form of an info hash is
// refused.
bool is_info_hash(std::string_view text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool is_tracker(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://", "udp://"}) {
        if (address.size() > scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), address.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; })) {
            return true;
        }
    }
    return false;
}

// Null stands for both a missing key and a value that is no object, so callers can go down level
// by level with one test. The pointer is valid only as long as the object it came from.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        // ASCII only: std::isalnum follows the C locale, where a single-byte code page (as on
        // Windows) takes bytes of UTF-8 for letters.
        const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (ascii_alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // High four bits first: a space (0x20) becomes %20, and the two bytes of "é" become
            // %C3%A9.
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string magnet_link_of(const Json& status) {
    const Json* bittorrent = member(status, "bittorrent");
    const Json* hash = member(status, "infoHash");
    if (!bittorrent || !bittorrent->is_object() || !hash || !hash->is_string()) return "";
    const std::string& info_hash = hash->get_ref<const std::string&>();
    if (!is_info_hash(info_hash)) return "";

    // The hash goes in unencoded, which is sound only because is_info_hash has just limited it to
    // hexadecimal digits.
    std::string link = "magnet:?xt=urn:btih:" + info_hash;
    if (const Json* info = member(*bittorrent, "info")) {
        if (const Json* name = member(*info, "name"); name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
            link += "&dn=" + percent_encoded(name->get_ref<const std::string&>());
        }
    }
    const Json* tiers = member(*bittorrent, "announceList");
    if (!tiers || !tiers->is_array()) return link;
    std::set<std::string> seen;
    for (const Json& tier : *tiers) {
        if (!tier.is_array()) continue;
        for (const Json& tracker : tier) {
            if (!tracker.is_string()) continue;
            const std::string& address = tracker.get_ref<const std::string&>();
            // A tracker named in several tiers is written once, at its first place. Addresses are
            // compared as exact text, so two spellings of one tracker both stay.
            if (!is_tracker(address) || !seen.insert(address).second) continue;
            link += "&tr=" + percent_encoded(address);
        }
    }
    return link;
}

}  // namespace plumo
