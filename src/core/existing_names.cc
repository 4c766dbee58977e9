/*
 * A folder's names are hashed once into a sorted list, and had() searches that list without going
 * back to the disk. SharedFolderNames keeps the first listing of each path, even an empty one.
 */
#include "existing_names.h"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

ExistingNames ExistingNames::of(const fs::path& folder) {
    ExistingNames names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return names;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        names.hashes_.push_back(std::hash<std::string>{}(entries->path().filename().string()));
    }
    std::sort(names.hashes_.begin(), names.hashes_.end());
    return names;
}

std::shared_ptr<const ExistingNames> SharedFolderNames::of(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const ExistingNames>& names = listed_[folder];
    // Listed under the lock, so a second thread asking meanwhile waits and shares the result.
    if (!names) names = std::make_shared<const ExistingNames>(ExistingNames::of(folder));
    return names;
}

bool ExistingNames::had(std::string_view name) const {
    return std::binary_search(hashes_.begin(), hashes_.end(), std::hash<std::string_view>{}(name));
}

}  // namespace plumo
