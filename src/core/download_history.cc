/*
 * Converts between the history file's text and HistoryEntry values, and keeps the current list in
 * memory. Reading runs from read_regular_file through parse_history, where entry_of accepts or
 * drops one item at a time. Each change in DownloadHistory goes out through history_text as the
 * complete list. The order of the vector is its age: new entries go to the back, and both
 * parse_history and add trim from the front.
 */
#include "download_history.h"

#include "json_parse.h"
#include "random_secret.h"
#include "regular_file.h"

#include <algorithm>

namespace plumo {

namespace {

constexpr std::size_t kLongestText = 16 * 1024;
constexpr std::size_t kLongestId = 64;

bool is_hex_id(const std::string& id) {
    // The size limit is in characters, with either letter case allowed. The cast matters because
    // isxdigit is undefined for negative values.
    return !id.empty() && id.size() <= kLongestId &&
           std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A text member, or "" when it is missing; false when it is there with another type or too long.
bool text_member(const Json& object, const char* name, std::string& out) {
    const auto found = object.find(name);
    // `out` stays untouched, so a missing "mode" keeps the default "regular", while a missing "id"
    // stays empty and is then refused by is_hex_id.
    if (found == object.end()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return out.size() <= kLongestText;
}

// On false, `entry` may be partly filled and must be thrown away, as parse_history does.
bool entry_of(const Json& item, HistoryEntry& entry) {
    if (!item.is_object()) return false;
    std::string outcome;
    if (!text_member(item, "id", entry.id) || !is_hex_id(entry.id)) return false;
    if (!text_member(item, "name", entry.name) || !text_member(item, "address", entry.address) ||
        !text_member(item, "folder", entry.folder) || !text_member(item, "file", entry.file) ||
        !text_member(item, "mode", entry.mode) || !text_member(item, "outcome", outcome) ||
        !text_member(item, "reason", entry.reason)) {
        return false;
    }
    if (entry.mode != "regular" && entry.mode != "video") return false;
    if (outcome == "finished") {
        entry.outcome = HistoryOutcome::finished;
    } else if (outcome == "failed") {
        entry.outcome = HistoryOutcome::failed;
    } else {
        // A missing outcome ends here too, since its text is still "".
        return false;
    }
    if (const auto ended = item.find("ended"); ended != item.end()) {
        // A figure such as 1.5 or a text refuses the entry; a missing one leaves 0.
        if (!ended->is_number_integer()) return false;
        entry.ended = ended->get<std::int64_t>();
    }
    return true;
}

void keep_newest(std::vector<HistoryEntry>& entries) {
    // With 2003 entries the first 3 go. The test also keeps end() minus the limit from pointing
    // before the beginning of a shorter list.
    if (entries.size() > kHistoryEntriesKept) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kHistoryEntriesKept));
    }
}

}  // namespace

std::filesystem::path history_file_path(const std::filesystem::path& appdir) { return appdir / "history.json"; }

std::vector<HistoryEntry> parse_history(std::string_view text) {
    std::vector<HistoryEntry> entries;
    const Json root = parse_json(text);
    if (root.is_discarded() || !root.is_object()) return entries;
    const auto list = root.find("downloads");
    if (list == root.end() || !list->is_array()) return entries;
    for (const Json& item : *list) {
        HistoryEntry entry;
        if (!entry_of(item, entry)) continue;
        // An id seen before: the later entry stands.
        std::erase_if(entries, [&](const HistoryEntry& earlier) { return earlier.id == entry.id; });
        entries.push_back(std::move(entry));
    }
    // Trimmed only after the whole list is read, so that repeated ids do not use up places.
    keep_newest(entries);
    return entries;
}

std::string history_text(const std::vector<HistoryEntry>& entries) {
    Json list = Json::array();
    for (const HistoryEntry& entry : entries) {
        list.push_back({{"id", entry.id},
                        {"name", entry.name},
                        {"address", entry.address},
                        {"folder", entry.folder},
                        {"file", entry.file},
                        {"mode", entry.mode},
                        {"outcome", entry.outcome == HistoryOutcome::failed ? "failed" : "finished"},
                        {"reason", entry.reason},
                        {"ended", entry.ended}});
    }
    // File names may hold bytes that are not UTF-8; `replace` writes a substitute character for
    // them where dump would otherwise throw.
    return Json{{"version", 1}, {"downloads", std::move(list)}}.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

std::vector<HistoryEntry> read_history(const std::filesystem::path& file, std::string* problem) {
    RegularFileText read = read_regular_file(file, kLargestHistoryFile, Links::refuse);
    // A missing file is the normal state before the first save, so it is not reported.
    if (problem) *problem = read.outcome == FileRead::read || read.outcome == FileRead::missing ? "" : read.reason;
    if (read.outcome != FileRead::read) return {};
    std::vector<HistoryEntry> entries = parse_history(read.content);
    // An empty list alone does not show damage. The text is parsed a second time, only in this
    // case, to tell broken JSON from a history without entries.
    if (problem && entries.empty() && parse_json(read.content).is_discarded()) *problem = "is not JSON";
    return entries;
}

// The entries are taken as given, with no check for repeated ids or length, and nothing is saved
// until the first change.
DownloadHistory::DownloadHistory(std::vector<HistoryEntry> entries, Save save)
    : entries_(std::move(entries)), save_(std::move(save)) {}

// An entry with a known id moves to the back and so counts as the newest. This saves on every
// call, even when the entry is unchanged.
void DownloadHistory::add(HistoryEntry entry) {
    std::erase_if(entries_, [&](const HistoryEntry& earlier) { return earlier.id == entry.id; });
    entries_.push_back(std::move(entry));
    keep_newest(entries_);
    saved();
}

bool DownloadHistory::remove(const std::string& id) {
    const auto removed = std::erase_if(entries_, [&](const HistoryEntry& entry) { return entry.id == id; });
    // An unknown id changes nothing, so no save is made.
    if (removed) saved();
    return removed != 0;
}

void DownloadHistory::remove_all(const std::vector<std::string>& ids) {
    const auto removed = std::erase_if(entries_, [&](const HistoryEntry& entry) {
        return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
    });
    if (removed) saved();
}

// Must be called after entries_ has its final form, as the text is made from it here. Without a
// save function the list lives in memory only.
void DownloadHistory::saved() {
    if (save_) save_(history_text(entries_));
}

std::string new_history_id() {
    // Eight bytes give 16 digits, well within what is_hex_id accepts when the file is read again.
    const std::string bytes = make_random_bytes(8);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    // Taking each byte as unsigned keeps the shifted value between 0 and 15, a valid index into
    // kDigits.
    for (unsigned char byte : bytes) {
        id += kDigits[byte >> 4];
        id += kDigits[byte & 15];
    }
    return id;
}

}  // namespace plumo
