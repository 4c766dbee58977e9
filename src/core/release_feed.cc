#include "release_feed.h"

#include "json_parse.h"

namespace plumo {

std::string installer_address(std::string_view releases_base, std::string_view release_name) {
    while (!releases_base.empty() && releases_base.back() == '/') releases_base.remove_suffix(1);
    std::string address(releases_base);
    address += "/releases/download/";
    address += release_name;
    address += '/';
    address += kWindowsInstallerAsset;
    return address;
}

std::optional<FoundRelease> newest_windows_release(std::string_view feed_text, std::string_view releases_base) {
    // Only the records' names are kept (members of the objects inside the outermost array);
    // the rest of the text is searched as it is.
    const Json feed = parse_json_keeping(feed_text, [](int depth, const std::string& member) {
        return depth == 2 && member == "name";
    });
    if (feed.is_discarded() || !feed.is_array()) return std::nullopt;
    for (const Json& record : feed) {
        if (!record.is_object()) continue;
        const auto name = record.find("name");
        if (name == record.end() || !name->is_string()) continue;
        std::string address = installer_address(releases_base, name->get<std::string>());
        if (feed_text.find(address) != std::string_view::npos) {
            return FoundRelease{name->get<std::string>(), std::move(address)};
        }
    }
    return std::nullopt;
}

}  // namespace plumo
