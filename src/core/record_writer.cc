/*
 * Queues writes and removals under one mutex and carries them out on a single thread. write() and
 * remove() either find a waiting job that serves them or append one through queue(), which numbers
 * it and notes it in last_touch_. run() takes jobs off with take_batch(), which clears those
 * notes, and does the disk work with the lock released. in_flight_ is set before that release, so
 * flush() and pending() see no gap between a job leaving the queue and being done.
 */
#include "record_writer.h"

#include "atomic_file.h"
#include "thread_name.h"

#include <algorithm>

namespace plumo {

namespace fs = std::filesystem;

RecordWriter::RecordWriter(FailureHandler on_failure)
    : on_failure_(std::move(on_failure)), thread_([this] { run(); }) {}

RecordWriter::~RecordWriter() {
    {
        // Set under the lock so that run() cannot miss it between testing its condition and
        // falling asleep. run() leaves its loop only with an empty queue, so join() waits for the
        // remaining jobs.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

bool RecordWriter::may_join(const Job& job, const std::vector<fs::path>& replaced) const {
    // Tickets grow along the queue. Job 5 may take in a file last touched by job 3, but not one
    // last touched by job 7: it would then be deleted ahead of job 7's work.
    return std::all_of(replaced.begin(), replaced.end(), [&](const fs::path& file) {
        const auto last = last_touch_.find(file.string());
        return last == last_touch_.end() || last->second->ticket <= job.ticket;
    });
}

void RecordWriter::write(fs::path file, std::string content, unsigned mode, std::vector<fs::path> replaced) {
    // Left in the list, the file would be deleted right after being written.
    std::erase(replaced, file);
    {
        std::lock_guard lock(mutex_);
        const auto last = last_touch_.find(file.string());
        // last_touch_ also leads to jobs that merely replace this file; comparing the job's own
        // file keeps the content from going into a write of another one.
        if (last != last_touch_.end() && !last->second->remove && last->second->file == file &&
            may_join(*last->second, replaced)) {
            Job& job = *last->second;
            job.content = std::move(content);
            job.mode = mode;
            for (fs::path& other : replaced) {
                last_touch_[other.string()] = &job;
                if (std::find(job.replaced.begin(), job.replaced.end(), other) == job.replaced.end()) {
                    job.replaced.push_back(std::move(other));
                }
            }
            return;
        }
        Job job;
        job.file = std::move(file);
        job.content = std::move(content);
        job.mode = mode;
        job.replaced = std::move(replaced);
        queue(std::move(job));
    }
    queued_.notify_one();
}

void RecordWriter::remove(fs::path file) {
    {
        std::lock_guard lock(mutex_);
        // Deleted already by the last job that touches it.
        const auto last = last_touch_.find(file.string());
        if (last != last_touch_.end() && last->second->remove && last->second->file == file) return;
        Job job;
        job.file = std::move(file);
        job.remove = true;
        queue(std::move(job));
    }
    queued_.notify_one();
}

void RecordWriter::queue(Job job) {
    // The first ticket is 1, which leaves 0 free to mean "none" in in_flight_.
    job.ticket = ++issued_;
    jobs_.push_back(std::move(job));
    // The pointers must lead to the element inside the deque, so they are taken after the push.
    Job& queued = jobs_.back();
    last_touch_[queued.file.string()] = &queued;
    for (const fs::path& other : queued.replaced) last_touch_[other.string()] = &queued;
}

void RecordWriter::forget(const Job& job) {
    auto forget_file = [&](const fs::path& file) {
        const auto last = last_touch_.find(file.string());
        // A later job may have taken over the entry; erasing that one would hide it from write()
        // and remove().
        if (last != last_touch_.end() && last->second == &job) last_touch_.erase(last);
    };
    forget_file(job.file);
    for (const fs::path& other : job.replaced) forget_file(other);
}

void RecordWriter::flush() {
    // on_failure_ may call this from the writer's thread, which would then wait for itself.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock lock(mutex_);
    // Jobs queued after this point get higher tickets and do not prolong the wait.
    const std::uint64_t target = issued_;
    done_.wait(lock, [&] {
        const bool queued_before = !jobs_.empty() && jobs_.front().ticket <= target;
        const bool doing_one_before = in_flight_ != 0 && in_flight_ <= target;
        return !queued_before && !doing_one_before;
    });
}

std::uint64_t RecordWriter::writes_done() const {
    std::lock_guard lock(mutex_);
    return writes_done_;
}

namespace {

// At most this many writes go to the disk together: a batch still ends soon enough for a
// flush() that waits for it.
constexpr std::size_t kBatchLimit = 64;

}  // namespace

void RecordWriter::run() {
    name_this_thread("plumo-records");
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) break;   // ending, and nothing left
        std::vector<Job> batch = take_batch();
        // The lowest ticket stands for the whole batch: with jobs 3 to 5 under way, a flush() up
        // to 4 waits until all three are done.
        in_flight_ = batch.front().ticket;
        lock.unlock();
        if (batch.front().remove) {
            perform_removal(batch.front());
        } else {
            perform_writes(batch);
        }
        lock.lock();
        in_flight_ = 0;
        done_.notify_all();
    }
}

std::vector<RecordWriter::Job> RecordWriter::take_batch() {
    // A removal alone; otherwise the writes at the front that touch no file another of them
    // touches, so that doing them together ends as doing them one after the other would.
    std::vector<Job> batch;
    std::vector<std::string> touched;
    auto touches_none = [&touched](const Job& job) {
        auto touched_already = [&touched](const fs::path& file) {
            return std::find(touched.begin(), touched.end(), file.string()) != touched.end();
        };
        return !touched_already(job.file) && std::none_of(job.replaced.begin(), job.replaced.end(), touched_already);
    };
    while (!jobs_.empty() && batch.size() < kBatchLimit) {
        Job& next = jobs_.front();
        // The first job is taken whatever it is, so a batch is never empty. A second write
        // touching the same file waits for the next batch.
        if (!batch.empty() && (next.remove || !touches_none(next))) break;
        touched.push_back(next.file.string());
        for (const fs::path& other : next.replaced) touched.push_back(other.string());
        // Must come before the move: forget() compares the element's address and reads its paths.
        // From here on a new write to the file gets a job of its own.
        forget(next);
        batch.push_back(std::move(next));
        jobs_.pop_front();
        if (batch.back().remove) break;
    }
    return batch;
}

void RecordWriter::perform_removal(const Job& job) {
    std::error_code ignored;
    fs::remove(job.file, ignored);
}

void RecordWriter::perform_writes(const std::vector<Job>& batch) {
    std::vector<AtomicWrite> writes;
    writes.reserve(batch.size());
    for (const Job& job : batch) writes.push_back({job.file, job.content, job.mode});
    const std::vector<Status> outcomes = write_files_atomically(writes);
    std::error_code ignored;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!outcomes[i].ok()) {
            // The lock is not held here, so the handler can queue further jobs.
            if (on_failure_) on_failure_(batch[i].file, outcomes[i]);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            ++writes_done_;
        }
        for (const fs::path& other : batch[i].replaced) fs::remove(other, ignored);
    }
}

std::size_t RecordWriter::pending() const {
    std::lock_guard lock(mutex_);
    // A batch under way counts as one, however many writes it holds.
    return jobs_.size() + (in_flight_ != 0 ? 1 : 0);
}

}  // namespace plumo
