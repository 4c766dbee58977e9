// The list of finished and failed downloads that Plumo keeps in its own folder
// ("history.json" beside the state folder), so that they stay in the list across a restart
// until the user removes them. An entry only shows what happened: nothing in it is ever
// started again by itself, and the file is read as untrusted (a regular file, bounded in
// size, entries of the wrong shape left out).
//
// Threads: the functions are pure; DownloadHistory is used from one thread (the main loop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plumo {

enum class HistoryOutcome { finished, failed };

struct HistoryEntry {
    std::string id;          // this entry's own identity, a hexadecimal text
    std::string name;        // the file's name as the row showed it
    std::string address;     // the address, without credentials
    std::string folder;      // the download folder
    std::string file;        // the finished file's path; "" when none is known
    std::string mode = "regular";   // "regular" or "video"
    HistoryOutcome outcome = HistoryOutcome::finished;
    std::string reason;      // a failure's reason as the row showed it
    std::int64_t ended = 0;  // seconds since 1970 when it finished or failed

    bool operator==(const HistoryEntry&) const = default;
};

// More entries than this are not kept: the oldest go first.
inline constexpr std::size_t kHistoryEntriesKept = 2000;
// A history file larger than this is not read.
inline constexpr std::uintmax_t kLargestHistoryFile = 8 * 1024 * 1024;

std::filesystem::path history_file_path(const std::filesystem::path& appdir);

// The entries of a history text, oldest first. What is not JSON, or no object with a list of
// entries, gives none; an entry of the wrong shape (a field of another type, an id that is not
// hexadecimal, an outcome of another name, a text longer than a few kilobytes) is left out
// alone; at most kHistoryEntriesKept, the newest.
std::vector<HistoryEntry> parse_history(std::string_view text);
std::string history_text(const std::vector<HistoryEntry>& entries);

// The history file's entries: none when it is missing, no regular file (a link included),
// too large or damaged; `problem` then says why for the log ("" when there was nothing to say).
std::vector<HistoryEntry> read_history(const std::filesystem::path& file, std::string* problem = nullptr);

// The entries in memory; every change hands the whole new text to `save` (which writes it
// atomically, the record writer's way).
class DownloadHistory {
public:
    using Save = std::function<void(const std::string& text)>;
    explicit DownloadHistory(std::vector<HistoryEntry> entries = {}, Save save = {});

    const std::vector<HistoryEntry>& entries() const { return entries_; }
    // Adds `entry` (replacing one of the same id); the oldest go beyond kHistoryEntriesKept.
    void add(HistoryEntry entry);
    // False when no entry has that id.
    bool remove(const std::string& id);
    // Removes the entries of these ids, with one save.
    void remove_all(const std::vector<std::string>& ids);
    void set_save(Save save) { save_ = std::move(save); }

private:
    void saved();
    std::vector<HistoryEntry> entries_;
    Save save_;
};

// A new entry id.
std::string new_history_id();

}  // namespace plumo
