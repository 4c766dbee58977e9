/*
 * Decides by comparing paths component by component, first by name and then as real_folder gives
 * them; either match is enough.
 */
#include "own_folder.h"

#include "contained_path.h"

#include <algorithm>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// Whole components count, so "/a/plumo2" does not lie within "/a/plumo". An empty prefix matches
// nothing.
bool starts_with(const fs::path& path, const fs::path& prefix) {
    const auto count = std::distance(prefix.begin(), prefix.end());
    return count > 0 && std::distance(path.begin(), path.end()) >= count &&
           std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

bool is_within_own_folder(const fs::path& folder, const fs::path& own_folder) {
    if (folder.empty() || own_folder.empty()) return false;
    std::error_code error;
    const fs::path named = fs::absolute(folder, error);
    const fs::path own_named = fs::absolute(own_folder, error);
    if (!error && starts_with(comparable_folder(named), comparable_folder(own_named))) return true;
    // An empty result on either side counts as no match here, so the names alone have decided.
    const fs::path real = real_folder(folder);
    const fs::path real_own = real_folder(own_folder);
    return !real.empty() && !real_own.empty() && starts_with(real, real_own);
}

}  // namespace plumo
