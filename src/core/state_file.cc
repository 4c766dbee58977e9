/*
 * Stores each download's state as a JSON file and turns the files of a folder back into records.
 * On the way out a record gets a checked name and its text, then is written at once or handed to a
 * RecordWriter. On the way in scan_state_files lists the folder, reads and parses each file,
 * checks the record, adds saved torrent metadata for a magnet link and sorts by index.
 * state_file_text and read_state_text must agree on member names and value forms, since a file
 * that one writes and the other refuses is moved aside at the next scan.
 */
#include "state_file.h"

#include "atomic_file.h"
#include "contained_path.h"
#include "expected_checksum.h"
#include "json_parse.h"
#include "log.h"
#include "regular_file.h"
#include "select_file_option.h"
#include "state_record_check.h"
#include "torrent_metadata.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// File systems allow 255 bytes per name; the suffix takes 6 of them.
constexpr std::size_t kLongestNameStem = 255 - kStateFileSuffix.size();
// With the dash and the 64 hex digits of a SHA-256 this makes 180 + 1 + 64 = 245 bytes, below the
// 249 a stem may have.
constexpr std::size_t kKeptStemOfLongName = 180;

// Text that GLib allocates has to be released with g_free, not delete.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// A slash would split the file name into folders. Dropping it means the name cannot be decoded
// back, so the address is taken from the file's url member instead.
std::string base64_without_slashes(std::string_view bytes) {
    const GText encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    std::string name = encoded.get();
    std::erase(name, '/');
    return name;
}

std::string sha256_hex(std::string_view bytes) {
    const GText digest(g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return digest.get();
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A member holding null counts as absent. The pointer leads into `object` and is good only while
// that lives unchanged.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Leaves `target` as it was when the member is absent or not a text, so the caller's default
// stands.
void take_text(const Json& object, const char* key, std::string& target) {
    if (const Json* value = member(object, key); value && value->is_string()) {
        target = value->get<std::string>();
    }
}

// Brings whatever kind of number the file holds into a long long: 2.7 becomes 2, -2.7 becomes -2,
// and an unsigned number too large for the type becomes its maximum. Anything else leaves `target`
// alone.
void take_index(const Json& object, long long& target) {
    const Json* value = member(object, "index");
    if (!value) return;
    // is_number_integer() is true for unsigned numbers too; they are kept out here so that they
    // reach the clamp below.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        target = value->get<long long>();
    } else if (value->is_number_unsigned()) {
        const auto number = value->get<unsigned long long>();
        target = number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                     ? std::numeric_limits<long long>::max()
                     : static_cast<long long>(number);
    } else if (value->is_number_float()) {
        const double number = value->get<double>();
        // Converting a double outside the range of long long is undefined, so the bound stays
        // under 2^63, about 9.22e18.
        if (std::isfinite(number) && std::fabs(number) < 9.0e18) {
            target = static_cast<long long>(std::trunc(number));
        }
    }
}

// The options as an object, from either stored form; false when they are neither.
bool take_video_options(const Json& object, Json& target) {
    const Json* value = member(object, "video_options");
    // A state without video options is valid and leaves `target` as it is.
    if (!value) return true;
    if (value->is_object()) {
        target = *value;
        return true;
    }
    if (!value->is_string()) return false;
    // state_file_text stores the options as a text inside the JSON, so that form is parsed a
    // second time.
    Json decoded = parse_json(value->get<std::string>());
    if (!decoded.is_object()) return false;
    target = std::move(decoded);
    return true;
}

bool is_state_file_name(std::string_view name) {
    // The strict comparison keeps out a name that is nothing but the suffix.
    return name.size() > kStateFileSuffix.size() && ends_with(name, kStateFileSuffix);
}

std::vector<fs::path> state_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A folder that does not exist or cannot be opened counts as one without states.
    if (error) return files;
    // Listed completely before anything is moved aside, so no file is seen twice. Whatever
    // else carries a state's name (a link, a folder, a pipe) is listed too, to be refused.
    for (const fs::directory_entry& entry : entries) {
        if (is_state_file_name(entry.path().filename().string())) files.push_back(entry.path());
    }
    return files;
}

}  // namespace

fs::path state_folder(const fs::path& appdir) { return appdir / kStateFolderName; }

// A video is named after its address and everything else after its gid. Two video downloads of one
// address therefore get the same name here, which numbered_state_file_name can tell apart.
std::string state_file_name(std::string_view gid, std::string_view mode, std::string_view url) {
    if (mode != "video") return std::string(gid) + std::string(kStateFileSuffix);
    std::string stem = base64_without_slashes(url);
    if (stem.size() > kLongestNameStem) {
        // The digest covers the whole address, so long addresses that share their first 180
        // characters still get different names. An address of up to 186 bytes makes at most 248
        // base64 characters and is kept whole.
        stem = stem.substr(0, kKeptStemOfLongName) + "-" + sha256_hex(url);
    }
    return stem + std::string(kStateFileSuffix);
}

// Numbering shows from 2 on; 1 or less returns the name unchanged. The number goes before the
// suffix, and a long stem gives way to it: 248 bytes with the tail "-12" are cut to 246, so that
// 246 + 3 is 249 again.
std::string numbered_state_file_name(std::string_view name, int number) {
    if (number <= 1) return std::string(name);
    std::string_view stem = name;
    if (ends_with(stem, kStateFileSuffix)) stem.remove_suffix(kStateFileSuffix.size());
    const std::string tail = "-" + std::to_string(number);
    // Within the file system's limit on a name, as the first one's is.
    if (stem.size() + tail.size() > kLongestNameStem) stem = stem.substr(0, kLongestNameStem - tail.size());
    return std::string(stem) + tail + std::string(kStateFileSuffix);
}

std::string state_file_text(const StateRecord& record) {
    Json object = Json::object();
    object["url"] = record.url;
    object["filename"] = record.filename;
    object["type"] = record.type;
    object["video_options"] = to_json_text(record.video_options);
    object["paused"] = record.paused;
    object["index"] = record.index;
    object["dir"] = record.dir;
    // From here on members are written only when they are set; read_state_text leaves the record's
    // default for one that is missing.
    if (record.seeding) object["seeding"] = true;
    if (record.limits.any()) object["speed_limits"] = limits_member(record.limits);
    if (!record.checksum.empty()) object["checksum"] = record.checksum;
    if (!record.selected_files.empty()) object["selected_files"] = record.selected_files;
    return to_json_text(object);
}

namespace {

// A record that already has a file name keeps it, so rewriting it replaces the same file even
// where the computed name would differ.
std::string record_file_name(const StateRecord& record) {
    return record.file_name.empty() ? state_file_name(record.gid, record.type, record.url) : record.file_name;
}

}  // namespace

// Does not check the name as the two writing functions do, so it can return a path that they would
// refuse to write.
fs::path state_file_path(const fs::path& folder, const StateRecord& record) {
    return folder / record_file_name(record);
}

namespace {

// The record's file name, or "" when it has no usable one.
std::string usable_state_file_name(const StateRecord& record) {
    std::string name = record_file_name(record);
    // A name without the suffix would be written but not found by state_files_in. An empty gid
    // outside video mode gives the bare suffix, which is turned down as well.
    if (!ends_with(name, kStateFileSuffix) || !is_plain_file_name(name) || name == kStateFileSuffix) return "";
    return name;
}

const char* const kNoUsableName = "No usable state file name for this download";

}  // namespace

Status write_state_file(const fs::path& folder, const StateRecord& record) {
    const std::string name = usable_state_file_name(record);
    if (name.empty()) return Status::failure(kNoUsableName);
    // Mode 0600 lets only the owner read the file, which holds the download's address and options.
    return write_file_atomically(folder / name, state_file_text(record), 0600);
}

// The text is made before this returns, so the record may change afterwards. Success means the
// write was handed to the writer; how the write itself ends does not show in this status.
Status queue_state_file(RecordWriter& writer, const fs::path& folder, const StateRecord& record,
                        std::vector<fs::path> replaced) {
    const std::string name = usable_state_file_name(record);
    if (name.empty()) return Status::failure(kNoUsableName);
    writer.write(folder / name, state_file_text(record), 0600, std::move(replaced));
    return Status::success();
}

// Gathers everything in a local record and moves it out at the end, so a failure leaves the
// caller's `record` untouched. A plain member of the wrong type counts as absent, while unusable
// video options, checksum or file choice refuse the whole text.
Status read_state_text(std::string_view text, const fs::path& default_dir, StateRecord& record) {
    const Json object = parse_json(text);
    if (!object.is_object()) return Status::failure("not a JSON object");
    StateRecord read;
    // Set before the members are read, so that a stored "dir" replaces it.
    read.dir = default_dir.string();
    take_text(object, "url", read.url);
    take_text(object, "filename", read.filename);
    take_text(object, "type", read.type);
    if (!take_video_options(object, read.video_options)) {
        return Status::failure("video_options is neither an object nor the text of one");
    }
    if (const Json* paused = member(object, "paused"); paused && paused->is_boolean()) {
        read.paused = paused->get<bool>();
    }
    take_index(object, read.index);
    take_text(object, "dir", read.dir);
    if (const Json* seeding = member(object, "seeding"); seeding && seeding->is_boolean()) {
        read.seeding = seeding->get<bool>();
    }
    // Limits that make no sense are left out; the download comes back without them.
    if (const Json* limits = member(object, "speed_limits")) read.limits = limits_from_member(*limits).value_or(DownloadLimits{});
    take_text(object, "checksum", read.checksum);
    // A checksum the engine would not take, or one in another spelling, is no checksum.
    if (!read.checksum.empty()) {
        std::optional<ExpectedChecksum> checksum = checksum_from_engine_option(read.checksum);
        if (!checksum) return Status::failure("checksum is not a digest the engine takes");
        read.checksum = engine_checksum_option(*checksum);
    }
    take_text(object, "selected_files", read.selected_files);
    if (!read.selected_files.empty()) {
        // The torrent's size is not known here: any count the option could name.
        std::optional<std::vector<int>> chosen =
            parse_select_file_option(read.selected_files, std::numeric_limits<int>::max());
        // An empty text means no choice was stored and skips this check; a text that names no file
        // is refused.
        if (!chosen || chosen->empty()) return Status::failure("selected_files is not a choice of files");
        read.selected_files = select_file_option(*chosen);
    }
    record = std::move(read);
    return Status::success();
}

// A file that vanished is skipped, an unreadable one stays where it is, and one that is refused is
// moved aside, so that the next scan does not meet it under the same name. No single bad file
// keeps the others from coming back.
std::vector<RestoredState> scan_state_files(const fs::path& state_folder, const fs::path& default_dir,
                                            bool remote_successful) {
    std::vector<RestoredState> restored;
    for (const fs::path& file : state_files_in(state_folder)) {
        const std::string name = file.filename().string();

        // Only Plumo writes here, and only regular files: a link is never followed.
        const RegularFileText content = read_regular_file(file, kLargestStateFile, Links::refuse);
        // The file went away between the listing and the reading.
        if (content.outcome == FileRead::missing) continue;
        if (content.outcome == FileRead::unreadable) {
            log_line("State file " + name + " cannot be read (" + content.reason + "); left in place");
            continue;
        }
        StateRecord record;
        // Every outcome other than a read text fails with the reader's reason and is then handled
        // like a text that does not parse.
        Status status = content.outcome == FileRead::read ? read_state_text(content.content, default_dir, record)
                                                          : Status::failure(content.reason);
        // The parent undoes what state_folder() appended. The path must come without a trailing
        // slash, because parent_path() would then give the state folder itself.
        if (status) status = check_state_record(record, RecordOrigin{.own_folder = state_folder.parent_path()});
        if (!status) {
            const fs::path aside = keep_aside(file);
            if (aside.empty()) {
                log_line("State file " + name + " is refused (" + status.message() +
                         ") and could not be moved aside");
            } else {
                log_line("State file " + name + " is refused (" + status.message() +
                         "); kept as " + aside.filename().string());
            }
            continue;
        }
        // Video downloads run in this program, next to the files; a remote engine has neither.
        if (remote_successful && !record.video_options.empty()) continue;

        log_line(name);
        // `record` is moved from here, so the lines below use state.record.
        RestoredState state{std::move(record), file, ""};
        if (const std::string hash = magnet_info_hash(state.record.url); !hash.empty()) {
            const fs::path metadata = torrent_metadata_path(file);
            std::error_code missing;
            // symlink_status looks at the entry itself, so a dangling link still goes to the
            // reader and its refusal is logged, while metadata that is simply absent passes
            // without a word.
            if (fs::exists(fs::symlink_status(metadata, missing))) {
                const Status read = read_torrent_metadata(metadata, hash, state.torrent_metadata);
                if (!read) log_line("The torrent metadata " + metadata.filename().string() + " is not used (" +
                                    read.message() + "); the torrent comes back by its magnet link");
            }
        }
        restored.push_back(std::move(state));
    }
    // The order of a directory listing is unspecified, so the index decides. The stable sort
    // leaves records with equal indexes, such as those stored without one, in the order they were
    // listed.
    std::stable_sort(restored.begin(), restored.end(),
                     [](const RestoredState& a, const RestoredState& b) {
                         return a.record.index < b.record.index;
                     });
    return restored;
}

}  // namespace plumo
