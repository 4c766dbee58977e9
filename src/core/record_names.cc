/*
 * Keeps a table from a file's path text to the owner holding it, so that two owners asking for one
 * name get different ones. A single mutex covers the lookup, the look at the disk and the new
 * entry, which stops two threads from claiming the same free name.
 */
#include "record_names.h"

#include "state_file.h"

namespace plumo {

namespace fs = std::filesystem;

fs::path RecordNames::claim_free(const fs::path& file, const void* owner) {
    std::lock_guard lock(mutex_);
    const std::string first = file.filename().string();
    for (int number = 1;; ++number) {
        fs::path candidate = file.parent_path() / numbered_state_file_name(first, number);
        const auto held = owners_.find(candidate.string());
        if (held != owners_.end()) {
            if (held->second == owner) return candidate;
            continue;
        }
        // A record on disk that nobody holds is one the restore has not brought back yet.
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(candidate, ignored))) continue;
        owners_[candidate.string()] = owner;
        return candidate;
    }
}

void RecordNames::claim(const fs::path& file, const void* owner) {
    std::lock_guard lock(mutex_);
    owners_[file.string()] = owner;
}

void RecordNames::release(const fs::path& file, const void* owner) {
    std::lock_guard lock(mutex_);
    const auto held = owners_.find(file.string());
    // After claim() has handed the file to another owner, a late release by the former one must
    // leave the new entry alone.
    if (held != owners_.end() && held->second == owner) owners_.erase(held);
}

}  // namespace plumo
