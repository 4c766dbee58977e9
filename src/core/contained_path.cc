/*
 * Judges paths after resolving them, using error codes so that a failed lookup gives an absent or
 * empty result. path_inside resolves both sides and then compares them component by component.
 * comparable_folder works on the text alone, and real_folder applies it to a path already resolved
 * on disk.
 */
#include "contained_path.h"

#include <algorithm>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

std::optional<fs::path> path_inside(const fs::path& folder, const fs::path& candidate) {
    if (folder.empty() || candidate.empty()) return std::nullopt;
    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error || base.empty()) return std::nullopt;
    const fs::path joined = candidate.is_absolute() ? candidate : folder / candidate;
    // The file itself is not followed when it is a symbolic link: the link is what goes.
    const fs::path parent = fs::weakly_canonical(fs::absolute(joined, error).parent_path(), error);
    if (error) return std::nullopt;
    const fs::path name = joined.filename();
    // The last component is joined unresolved, so ".." has to stop here: "/a/b/.." would become
    // parent "/a/b" plus "..", four components against three, and pass the check below.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const fs::path resolved = parent / name;

    auto base_end = std::distance(base.begin(), base.end());
    // A trailing empty element (from a trailing slash) does not count as a component.
    if (base_end > 0 && std::prev(base.end())->empty()) --base_end;
    auto resolved_count = std::distance(resolved.begin(), resolved.end());
    if (resolved_count <= base_end) return std::nullopt;
    // Whole components are compared, not characters, so "/a/bc/x" is not inside "/a/b".
    if (!std::equal(base.begin(), std::next(base.begin(), base_end), resolved.begin())) {
        return std::nullopt;
    }
    return resolved;
}

fs::path comparable_folder(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // "/a/b/" has an empty filename and becomes "/a/b"; "/" has no relative part and stays.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal;
}

fs::path real_folder(const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(fs::absolute(folder, error), error);
    return error ? fs::path() : comparable_folder(real);
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace plumo
