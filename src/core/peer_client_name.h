// The client program a BitTorrent peer names in its peer id, as the details dialog shows it.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

// The valid UTF-8 characters of `bytes`, without invalid sequences and control characters.
std::string valid_utf8_text(std::string_view bytes);

// "%XX" escapes turned into their bytes; a "%" without two hex digits stays as it is.
std::string percent_decoded_bytes(std::string_view text);

// The same, the result read as UTF-8 with every invalid sequence and control character dropped.
std::string percent_decode_utf8(std::string_view text);

// The decoded peer id; one that begins with a known client's prefix ("-AR", "-TR", "-qB",
// "-DE", "-UT", "-AZ", "-LT") becomes that client's name with the rest of the id in
// parentheses, e.g. "qBittorrent (4650-...)"; undisguised (undisguised_name.h).
std::string peer_client_text(std::string_view peer_id);

}  // namespace plumo
