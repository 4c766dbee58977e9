// The engine's global options that the main window sends while it is built, in their fixed
// order, worked out from the configuration.
#pragma once

#include "json_text.h"

#include <string>
#include <vector>

namespace plumo {

inline constexpr const char* kSpeedLimitOption = "max-overall-download-limit";

struct GlobalOption {
    std::string name;
    std::string value;
    bool operator==(const GlobalOption&) const = default;
};

struct StartOptions {
    // Speed limit, folder, seeding, ratio, metadata, concurrency and segments; the
    // simultaneous-download limit worker starts after these.
    std::vector<GlobalOption> before_limit_worker;
    // Remote time, the global header (always cleared: cookies go with each download) and
    // encryption.
    std::vector<GlobalOption> after_limit_worker;
};

// `remote`: the program drives a remote engine, whose download folder is `remote_location`.
// The speed limit is only sent when it limits (switched on and not zero).
StartOptions global_options_at_start(const Json& appconf, bool remote);

// The options that switch seeding on or off, in the order they are sent: the time a finished
// torrent keeps seeding, unverified seeding, and peer discovery (local and DHT).
std::vector<GlobalOption> seeding_options(bool seeding);

// aria2c 1.37 takes an empty "seed-time" (a finished torrent then stops at once, as with 0);
// an engine that refuses it keeps its previous value, which is expected and not worth the
// user's attention.
bool refusal_expected(const GlobalOption& option);

}  // namespace plumo
