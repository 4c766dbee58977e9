/*
 * Works out a torrent's target folder and turns a failed destination check into an exception; a
 * normal return means the check passed.
 */
#include "download/torrent_guard.h"

#include "stringstorage.h"
#include "torrent_destination.h"

#include <string>

namespace plumo {

void refuse_torrent_into_own_folder(Aria2Client& engine, std::string_view torrent, const Json& options,
                                    const std::filesystem::path& own_folder) {
    std::string folder = engine_text_field(options, "dir");
    // The engine is asked only when the options gave no folder text.
    if (folder.empty()) folder = engine_text_field(engine.global_options(), "dir");
    if (Status checked = check_torrent_destination(torrent, folder, own_folder); !checked) {
        throw TorrentRefused(stringstorage::gettext(checked.message().c_str()));
    }
}

}  // namespace plumo
