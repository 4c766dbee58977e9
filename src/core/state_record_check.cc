/*
 * Runs a record through three checks in order, name, folder, then temporary files, and returns the
 * first failure as a Status whose message completes a sentence about the record. The origin
 * decides how strict they are: a record from outside must name a configured folder and list only
 * partial files, while Plumo's own record skips both demands. Paths are compared by their text,
 * and the file name tests build on each other, the partial-file test starting with the
 * temporary-file one.
 */
#include "state_record_check.h"

#include "contained_path.h"
#include "json_parse.h"
#include "own_folder.h"

#include <algorithm>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// By name only: `folder` is never followed, so a link in the download folder that leads to
// the download folder is not the download folder.
bool names_folder(const fs::path& folder, const fs::path& allowed) {
    const fs::path named = comparable_folder(folder);
    if (named == comparable_folder(allowed)) return true;
    // Only the configured side is resolved. If /home/u/dl is configured and leads to /data/dl, a
    // record may name either; an empty result matches nothing.
    const fs::path real = real_folder(allowed);
    return !real.empty() && named == real;
}

Status check_folder(const std::string& dir, const RecordOrigin& origin) {
    // Comes before the origin is looked at, so it binds Plumo's own records too.
    if (!origin.own_folder.empty() && is_within_own_folder(dir, origin.own_folder)) {
        return Status::failure("its folder " + dir + " is Plumo's own");
    }
    if (origin.plumos_own) return Status::success();
    const fs::path folder(dir);
    if (!folder.is_absolute()) return Status::failure("its folder is not an absolute path");
    const bool configured = std::any_of(origin.download_folders.begin(), origin.download_folders.end(),
                                        [&](const fs::path& allowed) {
                                            // Empty entries are skipped, and with no folder
                                            // configured every outside record is refused.
                                            return !allowed.empty() && names_folder(folder, allowed);
                                        });
    if (!configured) return Status::failure("its folder " + dir + " is none of the download folders");
    return Status::success();
}

// A missing member and one that is not a string both read as "".
std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Status check_temp_files(const StateRecord& record, const RecordOrigin& origin) {
    const auto found = record.video_options.find("temp_files");
    if (found == record.video_options.end() || found->is_null()) return Status::success();
    if (!found->is_string()) return Status::failure("its temporary files are no list");
    // The list is itself JSON text inside a string, hence this second parse; a plain array in the
    // member was refused above.
    const Json list = parse_json(found->get<std::string>());
    if (!list.is_array()) return Status::failure("its temporary files are no list");
    const fs::path folder = comparable_folder(record.dir);
    for (const Json& item : list) {
        if (!item.is_string()) return Status::failure("its temporary files are no list of paths");
        const fs::path file(item.get<std::string>());
        // Resolves ".." in the text alone, so "/dl/../etc/Clip.mp4.part" has the parent /etc and
        // fails for the folder /dl.
        const fs::path normal = file.lexically_normal();
        if (!file.is_absolute() || !folder.is_absolute() || normal.parent_path() != folder ||
            !is_temp_file_name_of(record.filename, normal.filename().string())) {
            return Status::failure("the temporary file " + file.string() + " is not one of this download");
        }
        // Only Plumo's own records say truly what the extractor reported.
        if (!origin.plumos_own &&
            !is_partial_file_name_of(record.filename, text_member(record.video_options, "format"),
                                     normal.filename().string())) {
            return Status::failure("the temporary file " + file.string() + " is no partial file of this download");
        }
    }
    return Status::success();
}

}  // namespace

bool is_temp_file_name_of(std::string_view downloadname, std::string_view name) {
    if (!is_plain_file_name(downloadname) || !is_plain_file_name(name)) return false;
    const std::string stem = fs::path(downloadname).stem().string();
    if (stem.empty()) return false;
    // For "Clip.mp4" the first five characters must be "Clip.", so "Clip2.mp4.part" does not pass.
    return name != downloadname && name.size() > stem.size() &&
           name.substr(0, stem.size() + 1) == stem + ".";
}

bool is_partial_file_name_of(std::string_view downloadname, std::string_view format, std::string_view name) {
    if (!is_temp_file_name_of(downloadname, name)) return false;
    auto ends_with = [&](std::string_view suffix) {
        return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (ends_with(".part") || ends_with(".ytdl") || name.find(".part-Frag") != std::string_view::npos) return true;
    const fs::path download(downloadname);
    const std::string stem = download.stem().string();
    // The call above has established the stem and its dot, so this cut stays within the name.
    const std::string_view rest = name.substr(stem.size() + 1);
    if (rest == "temp" + download.extension().string()) return true;
    // "<stem>.f<format>.<extension>", for each format of the choice.
    for (std::string_view formats = format; !formats.empty();) {
        // "137+140" gives "137", then "140"; without a plus the whole remainder is the last
        // format.
        const std::size_t plus = formats.find('+');
        const std::string_view id = formats.substr(0, plus);
        formats = plus == std::string_view::npos ? std::string_view() : formats.substr(plus + 1);
        if (id.empty() || !is_plain_file_name(id)) continue;
        const std::string piece = "f" + std::string(id) + ".";
        // Exactly one extension may follow: for format 140, "f140.m4a" passes and "f140.en.srt"
        // does not.
        if (rest.size() > piece.size() && rest.substr(0, piece.size()) == piece &&
            rest.find('.', piece.size()) == std::string_view::npos) {
            return true;
        }
    }
    return false;
}

Status check_state_record(const StateRecord& record, const RecordOrigin& origin) {
    // A record may have no name, but then any temporary file it lists is refused, because the stem
    // is empty.
    if (!record.filename.empty() && !is_plain_file_name(record.filename)) {
        return Status::failure("its file name \"" + record.filename + "\" is not a plain name");
    }
    if (Status folder = check_folder(record.dir, origin); !folder) return folder;
    return check_temp_files(record, origin);
}

}  // namespace plumo
