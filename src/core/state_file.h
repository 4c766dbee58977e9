// The state file of an unfinished download: one JSON line in Plumo's own state folder that
// holds what is needed to create the download task again at the next start, and the scan that
// reads them back.
#pragma once

#include "download_limits.h"
#include "json_text.h"
#include "record_writer.h"
#include "status.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

inline constexpr std::string_view kStateFileSuffix = ".plumo";
inline constexpr std::string_view kLegacyStateFileSuffix = ".plumo.json";
// The state folder's name in the configuration directory.
inline constexpr std::string_view kStateFolderName = "state";

// Where the state files live: a folder of the configuration directory `appdir` that only the
// user can enter, and where nothing but Plumo writes. Files in a download folder are never
// read as states (older versions kept them there; see state_takeover.h).
std::filesystem::path state_folder(const std::filesystem::path& appdir);

struct StateRecord {
    // Names a regular download's file; it is not written into the file, and a restored record
    // has none (the engine gives the download a new one).
    std::string gid;
    std::string url;        // "" when the file has none: such a record creates no task
    std::string filename;   // the download name, "" when there is none
    std::string type = "regular";  // the task's mode: "regular" or "video"
    Json video_options = Json::object();  // always an object here; stored as its JSON text
    bool paused = false;
    long long index = 0;    // position in the download list when it was written
    std::string dir;        // the task's download folder
    // A finished torrent that goes on seeding: it comes back seeding while seeding is allowed.
    // Written only when true ("seeding": true), so the files of other downloads stay as before.
    bool seeding = false;
    // When set, the name of the record's file, which is then not worked out from the gid or
    // the address (a second video download of one address has a name of its own).
    std::string file_name;
    // The download's own speed limits; kept as the member "speed_limits" only when one is
    // set, so a record without limits reads as before.
    DownloadLimits limits;
    // The digest the file must have, as the engine's "checksum" option takes it
    // ("sha-256=<hex>"); "" for none. Stored only when there is one.
    std::string checksum;
    // The files of a torrent chosen to download, as the engine's "select-file" option takes
    // them ("1,3-5"); "" for all. Stored only when there is a choice.
    std::string selected_files;
};

// Regular mode: gid + ".plumo". Video mode: the standard Base64 of the address with every "/"
// removed, + ".plumo"; the name depends on the address only, so two tasks of one address share
// it. An address whose encoded name would pass the file system's 255-byte limit keeps the start
// of that name followed by "-" and the SHA-256 of the address.
std::string state_file_name(std::string_view gid, std::string_view mode, std::string_view url);
// The name of the `number`th download that would have the file name `name` (counted from 1):
// `name` itself for the first, so that the files of earlier versions still belong to it, and
// "<stem>-<number>.plumo" for the others.
std::string numbered_state_file_name(std::string_view name, int number);

// The file's exact content: {"url": ..., "filename": ..., "type": ..., "video_options": "<JSON
// text>", "paused": ..., "index": ..., "dir": ...} on one line, ASCII only, no line break;
// a seeding torrent's ends in ', "seeding": true', and "speed_limits": {"download": n,
// "upload": n} follows when the download has a limit.
std::string state_file_text(const StateRecord& record);

// Where `record` is stored in `folder`.
std::filesystem::path state_file_path(const std::filesystem::path& folder,
                                      const StateRecord& record);

// Replaces the record's file in `folder` atomically (temporary file beside it, then rename),
// so a crash leaves either the old state or the new one, never none. The file is the user's
// alone (0600).
Status write_state_file(const std::filesystem::path& folder, const StateRecord& record);
// The same through `writer`, which reports a write that fails; fails at once only when the
// record has no usable file name. The files of `replaced` (the record's earlier ones) are
// deleted once the new one is in place.
Status queue_state_file(RecordWriter& writer, const std::filesystem::path& folder, const StateRecord& record,
                        std::vector<std::filesystem::path> replaced = {});

// Reads a state file's text over the defaults (missing or null members keep them; `dir`
// defaults to `default_dir`). `video_options` may be an object or the JSON text of one.
// Fails when the text is not a JSON object or `video_options` is neither of those.
Status read_state_text(std::string_view text, const std::filesystem::path& default_dir,
                       StateRecord& record);

struct RestoredState {
    StateRecord record;
    // The file the record came from. The scan leaves it in place: the restored task keeps it
    // as its state file until it has written its own, so a crash during start-up loses nothing.
    std::filesystem::path file;
    // A torrent's metadata kept beside the file (torrent_metadata.h), when there is one whose
    // info hash is the one of the record's magnet link; "" otherwise.
    std::string torrent_metadata;
    // No address: the caller creates no task and deletes `file`.
    bool without_url() const { return record.url.empty(); }
};

// The downloads to restore from `state_folder`, sorted by index (files of equal index keep
// their listing order); a missing `dir` is `default_dir`. Every record passes
// check_state_record first: a file that cannot be read as a state, or whose record is refused,
// is moved aside as "<name>.broken-<n>" and reported, and the scan goes on. With a remote engine
// (`remote_successful`), video downloads are not restored: their files stay where they are for
// the next local start. A torrent's record comes with its metadata file's content when that
// file can be read and belongs to the record's torrent; otherwise the torrent comes back by
// its magnet link, and the file is left for the restored task to replace.
std::vector<RestoredState> scan_state_files(const std::filesystem::path& state_folder,
                                            const std::filesystem::path& default_dir,
                                            bool remote_successful);

}  // namespace plumo
