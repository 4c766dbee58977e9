// A magnet link's metadata stage, held back until the user has chosen the torrent's files (a
// download that the engine made from the metadata by itself would begin writing them before
// any choice). Two ways, both of which write nothing of the files before the choice:
// - metadata only: the engine fetches the metadata, saves it as "<hash>.torrent" in the
//   download's folder and makes no download of it; the torrent is then added from that file
//   with the choice. It needs the saved file, so an engine on this machine.
// - a held follower: the engine makes the torrent download from the metadata as usual but
//   paused; its files (getFiles) are what the dialog lists, the choice is set on it with
//   changeOption ("select-file") and it is resumed. This works with an engine elsewhere too.
#pragma once

#include "json_text.h"
#include "status.h"
#include "torrent_files.h"

#include <filesystem>
#include <string>
#include <vector>

namespace plumo {

// The options of the metadata download: "bt-metadata-only" and "bt-save-metadata".
Json magnet_metadata_options();

// The options of a metadata download whose follower waits paused: "pause-metadata".
Json held_follower_options();

// Where the engine saves the metadata of the torrent `info_hash`: "<hash>.torrent" in the
// download's folder `dir`.
std::filesystem::path saved_metadata_path(const std::filesystem::path& dir, const std::string& info_hash);

// The saved torrent's bytes and contents. Fails when it cannot be read, is no torrent, or is
// the torrent of another info hash (a file that was there before under that name, put there
// by someone else, is not taken for the magnet's torrent).
Status read_saved_metadata(const std::filesystem::path& dir, const std::string& info_hash,
                           std::string& torrent, TorrentContents& contents);

// The options of the torrent download that follows with the chosen files (1-based numbers),
// for addTorrent or for changeOption on a held follower: "select-file". Empty when every file
// of `file_count` is chosen (the engine's default). Numbers outside 1 to `file_count` are
// dropped; a caller does not start a torrent with nothing chosen.
Json chosen_files_options(const std::vector<int>& chosen, int file_count);

}  // namespace plumo
