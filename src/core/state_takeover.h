// The one-time move of the state files that earlier versions kept in the download folder into
// Plumo's own state folder.
#pragma once

#include "status.h"

#include <filesystem>
#include <vector>

namespace plumo {

// Makes `state_folder` ready at start (mode 0700). Only when it does not exist yet are the
// state files in `download_dir` ("*.plumo" and the older "*.plumo.json") considered: each that
// reads as a state and passes check_state_record for a record from outside (its folder one
// of `download_folders`) is moved into it; any other file is left exactly as it is and named
// in the log. The files gather in a folder beside it that becomes `state_folder` only once all
// are in, so a start cut short takes over the rest next time; after that the download folder
// is never searched again. Fails when the folder cannot be made ready; the start goes on.
Status prepare_state_folder(const std::filesystem::path& state_folder,
                            const std::filesystem::path& download_dir,
                            const std::vector<std::filesystem::path>& download_folders);

}  // namespace plumo
