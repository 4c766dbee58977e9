#include "own_folder.h"

#include <algorithm>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// Normal form without a trailing separator.
fs::path comparable(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal;
}

bool starts_with(const fs::path& path, const fs::path& prefix) {
    const auto count = std::distance(prefix.begin(), prefix.end());
    return count > 0 && std::distance(path.begin(), path.end()) >= count &&
           std::equal(prefix.begin(), prefix.end(), path.begin());
}

fs::path resolved(const fs::path& folder) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(fs::absolute(folder, error), error);
    return error ? fs::path() : comparable(real);
}

}  // namespace

bool is_within_own_folder(const fs::path& folder, const fs::path& own_folder) {
    if (folder.empty() || own_folder.empty()) return false;
    std::error_code error;
    const fs::path named = fs::absolute(folder, error);
    const fs::path own_named = fs::absolute(own_folder, error);
    if (!error && starts_with(comparable(named), comparable(own_named))) return true;
    const fs::path real_folder = resolved(folder);
    const fs::path real_own = resolved(own_folder);
    return !real_folder.empty() && !real_own.empty() && starts_with(real_folder, real_own);
}

}  // namespace plumo
