// One download's own speed limits: what the engine is told for that download alone
// (max-download-limit, and max-upload-limit for a torrent), and how its record keeps them
// (the optional member "speed_limits" of its state file).
#pragma once

#include "json_text.h"

#include <optional>

namespace plumo {

struct DownloadLimits {
    long long download = 0;   // bytes per second; 0: no limit
    long long upload = 0;     // the same, for what a torrent sends
    bool any() const { return download > 0 || upload > 0; }
    bool operator==(const DownloadLimits&) const = default;
};

// Far above any line's speed (1 TiB/s): a larger figure in a record is refused.
inline constexpr long long kLargestLimit = 1LL << 40;

// The engine's options for the download: both limits, "0" clearing one.
Json engine_limit_options(const DownloadLimits& limits);

// The record's member: {"download": n, "upload": n}.
Json limits_member(const DownloadLimits& limits);
// A member as the record holds it; absent when it is not an object of whole numbers from 0 to
// kLargestLimit (a missing figure is 0).
std::optional<DownloadLimits> limits_from_member(const Json& member);

}  // namespace plumo
