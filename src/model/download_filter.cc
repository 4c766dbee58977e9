/*
 * Maps filters to their names and back through one table, and turns a download's status into the
 * set of filter bits it passes.
 */
#include "model/download_filter.h"

#include <array>
#include <utility>

namespace plumo {

namespace {

constexpr std::array<std::pair<DownloadFilter, const char*>, 5> kNames{{
    {DownloadFilter::all, "show_all"},
    {DownloadFilter::downloading, "show_downloading"},
    {DownloadFilter::completed, "show_completed"},
    {DownloadFilter::seeding, "show_seeding"},
    {DownloadFilter::failed, "show_failed"},
}};

}  // namespace

DownloadFilter filter_named(std::string_view name) {
    for (const auto& [filter, known] : kNames) {
        if (name == known) return filter;
    }
    // Unknown names end here too, so "failed" is the fallback in both directions.
    return DownloadFilter::failed;
}

const char* filter_name(DownloadFilter filter) {
    for (const auto& [known, name] : kNames) {
        if (known == filter) return name;
    }
    return "show_failed";
}

// The tests are independent, so bits can combine: "complete" with `seeder` gives 4 | 8 = 12 and
// passes two filters, while "active" with `seeder` gives 8 alone.
FilterSet engine_filters(std::string_view status, bool seeder) {
    FilterSet passed = 0;
    if ((status == "waiting" || status == "active") && !seeder) passed |= filter_bit(DownloadFilter::downloading);
    if (status == "complete") passed |= filter_bit(DownloadFilter::completed);
    if (seeder) passed |= filter_bit(DownloadFilter::seeding);
    if (status == "error") passed |= filter_bit(DownloadFilter::failed);
    return passed;
}

FilterSet video_filters(std::string_view video_status) {
    if (video_status == "downloading" || video_status == "idle") return filter_bit(DownloadFilter::downloading);
    if (video_status == "finished") return filter_bit(DownloadFilter::completed);
    if (video_status == "error") return filter_bit(DownloadFilter::failed);
    // Any other status passes no bit, so such a video shows only under `all`.
    return 0;
}

}  // namespace plumo
