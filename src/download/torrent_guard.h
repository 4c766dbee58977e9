// The check every torrent Plumo hands to the engine goes through first: none of its files
// may land in Plumo's own folder (see torrent_destination.h).
#pragma once

#include "rpc_client.h"

#include <filesystem>
#include <string_view>

namespace plumo {

// A torrent Plumo refused before the engine saw it. It is an RpcError of kind local_file,
// so that every caller that reports a torrent file the engine refused reports this one the
// same way; a caller with a way round the engine's refusals catches this one first.
class TorrentRefused : public RpcError {
public:
    explicit TorrentRefused(const std::string& message) : RpcError(Kind::local_file, 0, message) {}
};

// Throws TorrentRefused, with its text in the user's language, when `torrent` added to
// `engine` with `options` would write into `own_folder` or cannot be read. Its folder is
// the options' "dir", else the engine's own download folder (asked for: the engine's
// RpcError when it cannot be reached).
void refuse_torrent_into_own_folder(Aria2Client& engine, std::string_view torrent, const Json& options,
                                    const std::filesystem::path& own_folder);

}  // namespace plumo
