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
};

// Fails, saying why, when the record's `dir` is not acceptable for its origin, its
// `filename` is more than one plain name, or a temporary file in its `video_options` lies
// anywhere but directly in `dir` or is not named after the download.
Status check_state_record(const StateRecord& record, const RecordOrigin& origin);

// Whether `name` is one of the extractor's files for the download `downloadname`: it begins
// with the download's stem and a dot ("Clip.f137.mp4.part", "Clip.temp.mp4" for "Clip.mp4")
// and is not the finished file itself.
bool is_temp_file_name_of(std::string_view downloadname, std::string_view name);

}  // namespace plumo
