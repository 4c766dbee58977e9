// Which record file belongs to which download, for the records whose name does not tell
// them apart by itself: a video download's record is named after its address, and two
// downloads of one address (two formats, say) must not share one, or stopping either would
// delete the other's and a restart would bring back only one.
//
// Threads: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace plumo {

class RecordNames {
public:
    // The first of `file`, then its numbered forms (numbered_state_file_name), that no other
    // owner holds and that is not on disk as the record of a download not yet back; held by
    // `owner` from now on.
    std::filesystem::path claim_free(const std::filesystem::path& file, const void* owner);
    // `file` is `owner`'s from now on (a restored record, or one handed over by Retry).
    void claim(const std::filesystem::path& file, const void* owner);
    // Gives `file` up, when `owner` holds it.
    void release(const std::filesystem::path& file, const void* owner);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, const void*> owners_;
};

}  // namespace plumo
