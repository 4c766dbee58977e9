// A torrent's metadata kept beside its record in Plumo's record folder, so that an unfinished
// (or seeding) torrent comes back after a restart from its own files and its trackers alone:
// a magnet link with nothing but its info hash would wait for the DHT, which a private torrent
// never uses. The file is "<record stem>.torrent" beside "<record stem>.plumo", written when
// the metadata is first known and deleted with the record.
//
// Such a file is read like anything from outside: bounded in size, and taken only when its
// info dictionary hashes to the info hash of the record's magnet link.
#pragma once

#include "json_text.h"
#include "record_writer.h"
#include "status.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

class Aria2Client;

inline constexpr std::string_view kTorrentMetadataSuffix = ".torrent";
// Larger metadata is not kept: the engine's own limit on a request is below it, and such a
// torrent comes back by its magnet link.
inline constexpr std::size_t kLargestTorrentMetadata = 8 * 1024 * 1024;

// The metadata file that belongs to the record file `record` ("<stem>.torrent").
std::filesystem::path torrent_metadata_path(const std::filesystem::path& record);
// The record folder's file for the download `gid`'s metadata; empty when `gid` is not the
// engine's form of one (hexadecimal digits), which a remote engine could send.
std::filesystem::path torrent_metadata_path(const std::filesystem::path& record_folder, std::string_view gid);

// The folder of the record folder where the engine saves the metadata that a magnet link's
// first stage fetched (as "<info hash>.torrent"); only the user can enter it.
std::filesystem::path magnet_metadata_folder(const std::filesystem::path& record_folder);
// The file there for the torrent `info_hash` (any case); empty when that is no info hash.
std::filesystem::path magnet_metadata_file(const std::filesystem::path& record_folder, std::string_view info_hash);

// The SHA-1 of the bencoded "info" dictionary of `torrent`, in lower-case hexadecimal;
// absent when `torrent` is not one bencoded dictionary with such a member.
std::optional<std::string> torrent_info_hash(std::string_view torrent);

// The info hash of a magnet link ("xt=urn:btih:" and 40 hexadecimal digits), lower-case; ""
// when it has none of that form.
std::string magnet_info_hash(std::string_view link);

// Reads the metadata file `file` into `torrent` when it is a regular file (not a link) of at
// most kLargestTorrentMetadata bytes whose info hash is `info_hash`; fails saying why.
Status read_torrent_metadata(const std::filesystem::path& file, std::string_view info_hash, std::string& torrent);

// Reads a torrent file that the user or a download names into `torrent`: a regular file (a
// link to one is followed) of at most kLargestTorrentMetadata bytes; fails saying why. The
// content is not checked: the engine says whether it is a torrent.
Status read_torrent_file(const std::filesystem::path& file, std::string& torrent);

// Adds the torrent `torrent` to `engine` with `options` and queues its metadata file for the
// download's gid in `record_folder` through `writer` (mode 0600), so that the metadata is on
// its way to the disk before anything else can happen to the download. Returns the gid;
// throws the engine's RpcError when it refused.
std::string add_torrent_keeping_metadata(Aria2Client& engine, RecordWriter& writer,
                                         const std::filesystem::path& record_folder,
                                         const std::string& torrent, const Json& options);

}  // namespace plumo
