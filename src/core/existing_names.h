// What a folder held before a download began, so that cleaning up after the download never
// takes a file of the user that merely has the name the download would have used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace plumo {

class ExistingNames {
public:
    // The names directly in `folder` now; none when it cannot be listed.
    static ExistingNames of(const std::filesystem::path& folder);

    // Whether `name` was there. Names are kept as hashes, so a large folder costs little;
    // two names sharing a hash only make a file look older than it is, never newer.
    bool had(std::string_view name) const;

private:
    std::vector<std::uint64_t> hashes_;  // sorted
};

// One listing of each folder, shared by the downloads that set out together: a thousand
// downloads into one folder read it once, not a thousand times. Any thread.
class SharedFolderNames {
public:
    std::shared_ptr<const ExistingNames> of(const std::filesystem::path& folder);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<const ExistingNames>> listed_;
};

}  // namespace plumo
