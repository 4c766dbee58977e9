// Peer: the item type of the details dialog's peers table, a GObject with five text
// properties ("peerId", "downloadSpeed", "uploadSpeed", "ip", "seeder"), each "" by default.
#pragma once

#include <glib-object.h>

#include <string>

G_BEGIN_DECLS
#define PLUMO_TYPE_PEER (peer_get_type())
G_DECLARE_FINAL_TYPE(Peer, peer, PLUMO, PEER, GObject)
G_END_DECLS

namespace plumo {

struct PeerTexts {
    std::string peerId;          // the client text
    std::string downloadSpeed;
    std::string uploadSpeed;
    std::string ip;              // flag text, a blank, the address
    std::string seeder;
};

// A new Peer holding `texts`; the caller owns the reference.
Peer* peer_new(const PeerTexts& texts);

// The text of one of the five properties.
std::string peer_property(Peer* peer, const char* name);

}  // namespace plumo
