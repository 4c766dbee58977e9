// The checks a state record passes before it becomes a download task again: where its files
// go, what it is called, and which temporary files it may have Plumo delete.
#pragma once

#include "state_file.h"
#include "status.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace plumo {

struct RecordOrigin {
    // Read from Plumo's own record folder, where nothing else writes: the folder it names
    // is one Plumo chose for the download. A record from anywhere else must name one of
    // `download_folders`.
    bool plumos_own = true;
    std::vector<std::filesystem::path> download_folders;  // the configured download folders
    // Plumo's configuration directory; no record's `dir` may lie in it (see own_folder.h).
    std::filesystem::path own_folder;
};

// Fails, saying why, when the record's `dir` is not acceptable for its origin, its
// `filename` is more than one plain name, or a temporary file in its `video_options` lies
// anywhere but directly in `dir` or is not named after the download. A record from outside
// names one of the download folders exactly as configured (or as the folder really is),
// compared by name: a link that leads there does not pass, since it could be pointed
// elsewhere later. Its temporary files must moreover be partial files of the kinds the
// extractor leaves (is_partial_file_name_of), not merely files named like the download.
Status check_state_record(const StateRecord& record, const RecordOrigin& origin);

// Whether `name` is one of the extractor's files for the download `downloadname`: it begins
// with the download's stem and a dot ("Clip.f137.mp4.part", "Clip.temp.mp4" for "Clip.mp4")
// and is not the finished file itself.
bool is_temp_file_name_of(std::string_view downloadname, std::string_view name);

// Whether `name` is, by its form, a file the extractor leaves while it has not finished the
// download `downloadname` of the format choice `format` ("137+140"): a partial file
// ("Clip.f137.mp4.part", "Clip.mp4.part"), a fragment of one ("Clip.mp4.part-Frag3") or its
// record ("Clip.mp4.ytdl"), one part of a pair before the merge ("Clip.f140.m4a", its format
// one of `format`'s), or the merge's output ("Clip.temp.mp4"). A user's own file beside the
// download ("Clip.srt", "Clip.notes.txt") is none of these.
bool is_partial_file_name_of(std::string_view downloadname, std::string_view format, std::string_view name);

}  // namespace plumo
