// The one thread that writes the downloads' records (and deletes them), so that no caller
// waits for a disk: a record written atomically costs two flushes to the disk, and a thousand
// downloads that save at once would otherwise hold up whoever saved them, the main loop
// included. Writes waiting together go to the disk together (write_files_atomically), their
// folder flushed once for all of them.
//
// The jobs are done in the order they were asked for, with one exception that never loses a
// record: a write to a file whose last queued job is a write not taken up yet goes into that
// job (new content, same place in the queue), unless a job queued after it touches one of
// the files the new write replaces. The file's newest content thus reaches the disk no later
// than asked, and a file is never deleted before the write that replaces it is in place, nor
// before a write queued ahead of it. Everything queued is done before the writer ends, and
// flush() waits for it; a process killed outright may lose what was still queued, as it
// could lose a write in flight before.
//
// Threads: every member may be called from any thread; `on_failure` runs on the writer's own.
#pragma once

#include "status.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plumo {

class RecordWriter {
public:
    // Called for every write that failed, with its file and the reason; the file's older
    // content (if any) and the files it was to replace stay as they were.
    using FailureHandler = std::function<void(const std::filesystem::path& file, const Status& failure)>;

    explicit RecordWriter(FailureHandler on_failure = {});
    // Does everything still queued, then ends the thread.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Replaces `file` atomically with `content` (permission bits `mode`); once it is in
    // place, the files of `replaced` are deleted (`file` itself excepted).
    void write(std::filesystem::path file, std::string content, unsigned mode,
               std::vector<std::filesystem::path> replaced = {});
    // Deletes `file`; a file that is not there is no failure.
    void remove(std::filesystem::path file);
    // Returns once everything queued before the call is done (at once on the writer's thread).
    void flush();

    // How many writes have reached the disk so far (a write that went into an earlier one
    // counts with it, once).
    std::uint64_t writes_done() const;
    // Jobs queued or under way: 0 once everything asked for is done.
    std::size_t pending() const;

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::filesystem::path file;
        bool remove = false;
        std::string content;
        unsigned mode = 0600;
        std::vector<std::filesystem::path> replaced;
    };

    // With the lock: whether `replaced` may go into `job`, no job queued after it touching
    // any of those files.
    bool may_join(const Job& job, const std::vector<std::filesystem::path>& replaced) const;
    void queue(Job job);
    void forget(const Job& job);
    void run();
    // With the lock: takes the jobs to do next off the queue.
    std::vector<Job> take_batch();
    void perform_removal(const Job& job);
    void perform_writes(const std::vector<Job>& batch);

    const FailureHandler on_failure_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    // Deque: its elements stay where they are while others come and go at its ends.
    std::deque<Job> jobs_;
    // For every file a queued job writes or deletes, the last such job.
    std::unordered_map<std::string, Job*> last_touch_;
    std::uint64_t issued_ = 0;       // the newest ticket
    std::uint64_t in_flight_ = 0;    // the ticket of the job being done, 0 for none
    std::uint64_t writes_done_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace plumo
