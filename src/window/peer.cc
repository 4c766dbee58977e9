/*
 * Implements a GObject whose text properties share one array, so a single setter and getter serve
 * them all. Class setup registers the names in table order, and the accessors turn a property id
 * back into an array index. An instance owns heap copies of its texts: empty strings at creation,
 * replaced on set and released on finalize.
 */
#include "window/peer.h"

#include "gobject_ptr.h"

#include <array>

struct _Peer {
    GObject parent_instance;
    std::array<char*, 5> texts;
};

G_DEFINE_FINAL_TYPE(Peer, peer, G_TYPE_OBJECT)

namespace {

// Property ids are 1-based; texts[id - 1] holds each.
constexpr std::array<const char*, 5> kPropertyNames{"peerId", "downloadSpeed", "uploadSpeed", "ip", "seeder"};

void peer_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    Peer* self = PLUMO_PEER(object);
    if (id == 0 || id > kPropertyNames.size()) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_free(self->texts[id - 1]);
    // A null string in the value leaves a null slot, which the getter reports as "".
    self->texts[id - 1] = g_value_dup_string(value);
}

void peer_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    Peer* self = PLUMO_PEER(object);
    if (id == 0 || id > kPropertyNames.size()) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, self->texts[id - 1] ? self->texts[id - 1] : "");
}

void peer_finalize(GObject* object) {
    Peer* self = PLUMO_PEER(object);
    for (char*& text : self->texts) g_clear_pointer(&text, g_free);
    G_OBJECT_CLASS(peer_parent_class)->finalize(object);
}

}  // namespace

static void peer_class_init(PeerClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = peer_set_property;
    object_class->get_property = peer_get_property;
    object_class->finalize = peer_finalize;
    // Id 0 is reserved by GObject, hence i + 1: "uploadSpeed" at index 2 gets id 3 and lives in
    // texts[2].
    for (guint i = 0; i < kPropertyNames.size(); ++i) {
        g_object_class_install_property(
            object_class, i + 1,
            g_param_spec_string(kPropertyNames[i], kPropertyNames[i], nullptr, "",
                                GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    }
}

static void peer_init(Peer* self) {
    // The properties are not construct properties, so GObject does not apply their "" default to a
    // new instance; this loop does.
    for (char*& text : self->texts) text = g_strdup("");
}

namespace plumo {

Peer* peer_new(const PeerTexts& texts) {
    return PLUMO_PEER(g_object_new(PLUMO_TYPE_PEER, "peerId", texts.peerId.c_str(), "downloadSpeed",
                                   texts.downloadSpeed.c_str(), "uploadSpeed", texts.uploadSpeed.c_str(),
                                   "ip", texts.ip.c_str(), "seeder", texts.seeder.c_str(), nullptr));
}

std::string peer_property(Peer* peer, const char* name) {
    GCharPtr text;
    {
        char* raw = nullptr;
        // g_object_get returns a newly allocated string, which the smart pointer takes over.
        g_object_get(peer, name, &raw, nullptr);
        text.reset(raw);
    }
    return text ? text.get() : "";
}

}  // namespace plumo
