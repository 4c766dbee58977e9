// Where a torrent's files would land, checked before the engine gets the torrent: a torrent's
// file paths hold folders, so one saved into a folder above Plumo's own folder (the home
// folder, say) could name a top folder ".plumo" and write Plumo's settings, cookies or
// records. Web and video downloads write one plain name into their folder and need no such
// check.
#pragma once

#include "status.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// The texts a refusal says, in English; they are looked up in the catalogue where shown.
extern const char* const kTorrentIntoOwnFolder;   // "This torrent would write into Plumo's own folder"
extern const char* const kTorrentUnreadable;      // "This torrent file can't be read"

// Whether the file the engine would write for `components` (the torrent's name, then a
// file's path components, each joined with "/" as the engine joins them, so that a "/"
// inside a component is a separator too) below `download_folder` is `own_folder`, lies
// inside it, or reaches it through a link: by name and through links, as
// is_within_own_folder compares; ".." is taken at its word, which only finds more.
bool torrent_path_reaches_own_folder(const std::filesystem::path& download_folder,
                                     const std::vector<std::string>& components,
                                     const std::filesystem::path& own_folder);

// Whether the torrent file `torrent` may be given to the engine with `download_folder` as
// its folder: fails with kTorrentIntoOwnFolder when its name, or any of its files, would
// land in `own_folder`, and with kTorrentUnreadable when it cannot be read as bencoded data
// with an "info" dictionary (so that nothing this check did not see reaches the engine).
// Every spelling is checked: "name" and "name.utf-8", "path" and "path.utf-8", and each
// key that is written more than once (readers differ on which one counts).
Status check_torrent_destination(std::string_view torrent, const std::filesystem::path& download_folder,
                                 const std::filesystem::path& own_folder);

}  // namespace plumo
