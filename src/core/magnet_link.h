// The magnet link that brings a torrent back to an engine that no longer has it (one started
// again after the old one ended): the engine keeps no torrent file, so the link carries the
// info hash, the torrent's name and every tracker it announces to, and the new engine finds
// the swarm again through them (a link with the info hash alone would depend on the DHT,
// which a private torrent does not use).
#pragma once

#include "json_text.h"

#include <string>
#include <string_view>

namespace plumo {

// From an engine status with the fields "infoHash" and "bittorrent": "" when it is no
// torrent or its info hash is not one (40 hexadecimal digits). Trackers other than
// http, https and udp ones are left out; the name and the trackers are percent-encoded, so
// that nothing in them can add a part of its own to the link.
std::string magnet_link_of(const Json& status);

// Every byte of `text` but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX,
// as a part of a magnet link is written.
std::string percent_encoded(std::string_view text);

}  // namespace plumo
