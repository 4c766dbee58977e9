// The list's five filters, and which of them a download passes.
#pragma once

#include <string_view>

namespace plumo {

enum class DownloadFilter { all, downloading, completed, seeding, failed };

// The filters other than `all` that a download passes, one bit each.
using FilterSet = unsigned;
constexpr FilterSet filter_bit(DownloadFilter filter) { return 1u << static_cast<unsigned>(filter); }

// `all` passes everything; the others pass what is in `passed`.
constexpr bool passes(DownloadFilter filter, FilterSet passed) {
    return filter == DownloadFilter::all || (passed & filter_bit(filter)) != 0;
}

// "show_all", "show_downloading", "show_completed", "show_seeding"; any other name is
// "show_failed".
DownloadFilter filter_named(std::string_view name);
const char* filter_name(DownloadFilter filter);

// A regular download with the engine's `status`: waiting or active and not seeding is
// downloading, "complete" completed, a seeder seeding, "error" failed; a paused one passes
// none of the four.
FilterSet engine_filters(std::string_view status, bool seeder);
// A video download by its extractor status: "downloading" and "idle" downloading,
// "finished" completed, "error" failed; never seeding.
FilterSet video_filters(std::string_view video_status);

}  // namespace plumo
