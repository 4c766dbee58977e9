/*
 * Supplies engine options for fetching a magnet's metadata and choosing its files, and reads back
 * the torrent file saved under the info hash. read_saved_metadata finds that file by name, parses
 * it, and accepts it only if the parsed hash matches the one asked for.
 */
#include "magnet_metadata.h"

#include "select_file_option.h"

#include <fstream>
#include <iterator>
#include <set>

namespace plumo {

Json magnet_metadata_options() {
    return Json{{"bt-metadata-only", "true"}, {"bt-save-metadata", "true"}};
}

Json held_follower_options() { return Json{{"pause-metadata", "true"}}; }

std::filesystem::path saved_metadata_path(const std::filesystem::path& dir, const std::string& info_hash) {
    std::string name;
    // Only A to F are folded, so "AB12" gives "ab12.torrent"; on a case-sensitive file system the
    // upper-case name would be another file.
    for (char c : info_hash) name.push_back((c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c);
    return dir / (name + ".torrent");
}

Status read_saved_metadata(const std::filesystem::path& dir, const std::string& info_hash,
                           std::string& torrent, TorrentContents& contents) {
    // Cleared first and filled only at the end, so it is empty after any failure.
    torrent.clear();
    const std::filesystem::path path = saved_metadata_path(dir, info_hash);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The size is checked before the file is read into memory.
    if (error || size > kMaxTorrentFileSize) return Status::failure("cannot read " + path.string());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return Status::failure("cannot read " + path.string());
    if (Status read = read_torrent_contents(bytes, contents); !read) return read;
    // The stem of the path is the lower-case hash, the same form the file name uses.
    if (contents.info_hash != saved_metadata_path("", info_hash).stem().string()) {
        contents = {};
        return Status::failure(path.string() + " is the torrent of another info hash");
    }
    torrent = std::move(bytes);
    return Status::success();
}

// Repeats and numbers outside 1 to file_count are dropped: {3, 1, 3, 9} of 4 files leaves 1 and 3,
// in ascending order. When every file is chosen the result is an empty object, with no select-file
// at all.
Json chosen_files_options(const std::vector<int>& chosen, int file_count) {
    std::set<int> distinct;
    for (int index : chosen) {
        if (index >= 1 && index <= file_count) distinct.insert(index);
    }
    if (static_cast<int>(distinct.size()) == file_count) return Json::object();
    return Json{{"select-file", select_file_option(std::vector<int>(distinct.begin(), distinct.end()))}};
}

}  // namespace plumo
