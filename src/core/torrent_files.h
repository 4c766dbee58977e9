// The files a torrent holds, read from the torrent file's bytes, for the dialog that lets the
// user choose which of them to download: each with its path, its size and the 1-based number
// the engine's "select-file" option knows it by (its place in the torrent's list).
#pragma once

#include "status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// Torrent files larger than this are refused before they are read.
inline constexpr std::size_t kMaxTorrentFileSize = 32 * 1024 * 1024;

struct TorrentFileEntry {
    int index = 0;                         // 1-based, as "select-file" counts
    std::vector<std::string> path;         // the components below the torrent's folder
    std::int64_t length = 0;
    // A BEP 47 padding file (attribute "p"): no content of its own, best not shown.
    bool padding = false;
};

struct TorrentContents {
    std::string name;                      // the torrent's name (its folder, or its one file)
    std::string info_hash;                 // SHA-1 of the info dictionary, lower-case hex
    bool single_file = false;              // no folder: the one file is `name` itself
    std::vector<TorrentFileEntry> files;   // in the torrent's order
    std::int64_t total_length = 0;
};

// Reads the "info" dictionary: "name" (or "name.utf-8"), and "length" for a single file or
// "files" with each file's "length" and "path" (or "path.utf-8") list. Fails for anything
// else: a malformed file, a negative length, a path that is empty or has an empty component,
// sizes that overflow, or a file over kMaxTorrentFileSize. Names are kept as written (the
// engine decides where files go); they are texts to show, not paths to open.
Status read_torrent_contents(std::string_view torrent, TorrentContents& contents);

// A folder of the tree the dialog shows, with the files directly in it and its sub-folders,
// each in the torrent's order of first appearance.
struct TorrentFolder {
    std::string name;
    std::int64_t length = 0;               // of everything below it
    std::vector<TorrentFolder> folders;
    std::vector<const TorrentFileEntry*> files;   // point into the TorrentContents
};

// The tree of `contents`' files below a root named after the torrent. The root's files hold
// the single file of a single-file torrent. Valid while `contents` lives.
TorrentFolder torrent_file_tree(const TorrentContents& contents);

}  // namespace plumo
