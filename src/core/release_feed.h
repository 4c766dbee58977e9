// The release feed: a JSON array of release records, newest first, each with its `name`
// (which is also its version text). The newest release for Windows is the first whose
// installer address occurs somewhere in the feed text. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumo {

inline constexpr std::string_view kWindowsInstallerAsset = "plumo-windows-setup-amd64.exe";

// base + "/releases/download/" + name + "/" + the installer asset; a trailing "/" of the base
// is dropped so the path has no empty segment.
std::string installer_address(std::string_view releases_base, std::string_view release_name);

struct FoundRelease {
    std::string name;
    std::string installer_address;
};

// The first record, in feed order, whose installer address is in the text. Nothing when the
// text is not JSON, or no record up to the end of the array (or no array) has one. A record
// without a text `name` is passed over.
std::optional<FoundRelease> newest_windows_release(std::string_view feed_text, std::string_view releases_base);

}  // namespace plumo
