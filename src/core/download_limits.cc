/*
 * Writes a pair of speed limits in two JSON forms and reads one of them back. The engine's form
 * holds the figures as text, the record's as numbers; reading refuses the pair as a whole when
 * either figure is unfit.
 */
#include "download_limits.h"

#include <string>

namespace plumo {

namespace {

// A whole number of bytes per second that a limit can be.
std::optional<long long> figure(const Json& member, const char* key) {
    const auto found = member.find(key);
    if (found == member.end()) return 0;
    if (!found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<unsigned long long>();
        // Compared before the conversion to long long, where a value above its range, such as 2^64
        // - 1, would turn negative.
        if (value > static_cast<unsigned long long>(kLargestLimit)) return std::nullopt;
        return static_cast<long long>(value);
    }
    const auto value = found->get<long long>();
    // The upper bound is needed here too: figures stored from a long long, as limits_member does,
    // are signed even when positive.
    if (value < 0 || value > kLargestLimit) return std::nullopt;
    return value;
}

}  // namespace

Json engine_limit_options(const DownloadLimits& limits) {
    return Json{{"max-download-limit", std::to_string(limits.download)},
                {"max-upload-limit", std::to_string(limits.upload)}};
}

Json limits_member(const DownloadLimits& limits) {
    return Json{{"download", limits.download}, {"upload", limits.upload}};
}

std::optional<DownloadLimits> limits_from_member(const Json& member) {
    if (!member.is_object()) return std::nullopt;
    const auto download = figure(member, "download");
    const auto upload = figure(member, "upload");
    if (!download || !upload) return std::nullopt;
    return DownloadLimits{*download, *upload};
}

}  // namespace plumo
