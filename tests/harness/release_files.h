// What the updater's tests lay out and look at: a release's installer (with its signature,
// when it has one) under a release server's folder, as the project publishes them, and the
// names left in a folder afterwards.
#pragma once

#include "sandbox.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plumo::test {

// <root>/releases/download/<release>/plumo-windows-setup-amd64.exe, and ".sig" beside it
// unless `signature` is absent.
inline void publish_installer(const std::filesystem::path& root, const std::string& release,
                              const std::string& content, const std::optional<std::string>& signature) {
    const std::filesystem::path folder = root / "releases" / "download" / release;
    write_file(folder / "plumo-windows-setup-amd64.exe", content);
    if (signature) write_file(folder / "plumo-windows-setup-amd64.exe.sig", *signature);
}

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace plumo::test
