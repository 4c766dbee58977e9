/*
 * Decides whether a restored state record may be used, by checking its file name, then its folder,
 * then its temporary files, and stopping at the first failure. Paths are compared in a normal form
 * without a trailing separator. The returned failure carries a phrase that the scan puts into its
 * log line.
 */
#include "state_record_check.h"

#include "contained_path.h"
#include "json_parse.h"

#include <algorithm>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// The folder as a path to compare: normal form, no trailing separator.
fs::path comparable(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // Normal form keeps a final separator: "/a/b/" has an empty file name, and its parent is
    // "/a/b". The root has no relative part and stays "/".
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    // Comparing the text first also works for folders that do not exist. equivalent() needs
    // existing ones, but recognises one folder reached by two paths, such as through a link; an
    // error counts as different.
    if (comparable(a) == comparable(b)) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

Status check_folder(const std::string& dir, const RecordOrigin& origin) {
    if (origin.plumos_own) return Status::success();
    const fs::path folder(dir);
    if (!folder.is_absolute()) return Status::failure("its folder is not an absolute path");
    const bool configured = std::any_of(origin.download_folders.begin(), origin.download_folders.end(),
                                        [&](const fs::path& allowed) {
                                            return !allowed.empty() && same_folder(folder, allowed);
                                        });
    if (!configured) return Status::failure("its folder " + dir + " is none of the download folders");
    return Status::success();
}

// The list is JSON text inside the video options. A missing or null list passes, but a single
// entry that does not fit refuses the whole record.
Status check_temp_files(const StateRecord& record) {
    const auto found = record.video_options.find("temp_files");
    if (found == record.video_options.end() || found->is_null()) return Status::success();
    if (!found->is_string()) return Status::failure("its temporary files are no list");
    const Json list = parse_json(found->get<std::string>());
    if (!list.is_array()) return Status::failure("its temporary files are no list");
    const fs::path folder = comparable(record.dir);
    for (const Json& item : list) {
        if (!item.is_string()) return Status::failure("its temporary files are no list of paths");
        const fs::path file(item.get<std::string>());
        const fs::path normal = file.lexically_normal();
        // The normal form resolves "..", so with the folder "/d" the entry "/d/../e/clip.part" has
        // the parent "/e" and is refused. The folder is tested again because check_folder()
        // accepts Plumo's own records without looking at it.
        if (!file.is_absolute() || !folder.is_absolute() || normal.parent_path() != folder ||
            !is_temp_file_name_of(record.filename, normal.filename().string())) {
            return Status::failure("the temporary file " + file.string() + " is not one of this download");
        }
    }
    return Status::success();
}

}  // namespace

bool is_temp_file_name_of(std::string_view downloadname, std::string_view name) {
    if (!is_plain_file_name(downloadname) || !is_plain_file_name(name)) return false;
    const std::string stem = fs::path(downloadname).stem().string();
    if (stem.empty()) return false;
    // For "clip.mp4" the stem is "clip": "clip.mp4.part" and "clip.f1.mp4" match, while
    // "clip2.mp4" lacks the point after the stem and "clip.mp4" is the download itself.
    return name != downloadname && name.size() > stem.size() &&
           name.substr(0, stem.size() + 1) == stem + ".";
}

Status check_state_record(const StateRecord& record, const RecordOrigin& origin) {
    // An empty name is allowed, since a record may have none.
    if (!record.filename.empty() && !is_plain_file_name(record.filename)) {
        return Status::failure("its file name \"" + record.filename + "\" is not a plain name");
    }
    if (Status folder = check_folder(record.dir, origin); !folder) return folder;
    return check_temp_files(record);
}

}  // namespace plumo
