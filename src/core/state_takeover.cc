#include "state_takeover.h"

#include "atomic_file.h"
#include "log.h"
#include "regular_file.h"
#include "state_file.h"
#include "state_record_check.h"

namespace plumo {

namespace fs = std::filesystem;

namespace {

// The text must be longer than the suffix: a file named with the suffix alone does not match, so
// no stem comes out empty.
bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name the file gets in the state folder: an older version's "x.plumo.json" becomes
// "x.plumo"; a name taken by another state gets a number.
fs::path free_name_for(const fs::path& folder, const std::string& name, const std::string& content) {
    std::string stem = name;
    if (ends_with(stem, kLegacyStateFileSuffix)) stem.resize(stem.size() - kLegacyStateFileSuffix.size());
    else stem.resize(stem.size() - kStateFileSuffix.size());
    for (int n = 0;; ++n) {
        const fs::path target = folder / (stem + (n ? "-" + std::to_string(n) : "") + std::string(kStateFileSuffix));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(target, error))) return target;
        // Moved already by a start that was cut short before it removed the original.
        const RegularFileText there = read_regular_file(target, kLargestStateFile, Links::refuse);
        if (there.outcome == FileRead::read && there.content == content) return target;
    }
}

// Only `failed` holds back the final rename; `left` is a settled outcome, or one foreign file
// would block it at every start.
enum class Moved { yes, left, failed };

Moved take_over(const fs::path& file, const fs::path& staging, const fs::path& download_dir,
                const RecordOrigin& origin) {
    const std::string name = file.filename().string();
    auto leave = [&](const std::string& reason) {
        log_line("Not taking over " + name + " from the download folder (" + reason + "); left as it is");
        return Moved::left;
    };
    // A link is not followed: what it leads to is no state an older version wrote.
    const RegularFileText read = read_regular_file(file, kLargestStateFile, Links::refuse);
    if (read.outcome == FileRead::missing) return Moved::left;
    if (read.outcome != FileRead::read) return leave(read.reason);
    const std::string& content = read.content;

    StateRecord record;
    Status status = read_state_text(content, download_dir, record);
    if (status) status = check_state_record(record, origin);
    if (!status) return leave(status.message());

    const fs::path target = free_name_for(staging, name, content);
    std::error_code error;
    if (!fs::exists(target, error)) {
        if (Status written = write_file_atomically(target, content, 0600); !written) {
            log_line("Couldn't take over " + name + ": " + written.message());
            return Moved::failed;
        }
    }
    fs::remove(file, error);
    if (error) log_line("Took over " + name + " but couldn't remove it from the download folder");
    else log_line("Took over " + name + " from the download folder");
    return Moved::yes;
}

}  // namespace

Status prepare_state_folder(const fs::path& state_folder, const fs::path& download_dir,
                            const std::vector<fs::path>& download_folders) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(state_folder, error))) return make_private_folder(state_folder);

    fs::path staging = state_folder;
    staging += ".taking-over";
    if (Status made = make_private_folder(staging); !made) return made;

    std::vector<fs::path> candidates;
    fs::directory_iterator entries(download_dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // Links, folders and the like too: they are named and left.
        if (ends_with(name, kStateFileSuffix) || ends_with(name, kLegacyStateFileSuffix)) {
            candidates.push_back(entries->path());
        }
    }
    const RecordOrigin origin{false, download_folders, state_folder.parent_path()};
    bool complete = true;
    for (const fs::path& file : candidates) {
        if (take_over(file, staging, download_dir, origin) == Moved::failed) complete = false;
    }
    // Tried again at the next start; until then no state can be written.
    if (!complete) return Status::failure("Couldn't take over every state file from the download folder");
    fs::rename(staging, state_folder, error);
    if (error) return Status::failure("Couldn't make " + state_folder.string() + ": " + error.message());
    return Status::success();
}

}  // namespace plumo
