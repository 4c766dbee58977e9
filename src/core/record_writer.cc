#include "record_writer.h"

#include "atomic_file.h"

#include <algorithm>

namespace plumo {

namespace fs = std::filesystem;

RecordWriter::RecordWriter(FailureHandler on_failure)
    : on_failure_(std::move(on_failure)), thread_([this] { run(); }) {}

RecordWriter::~RecordWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

bool RecordWriter::may_join(const Job& job, const std::vector<fs::path>& replaced) const {
    return std::all_of(replaced.begin(), replaced.end(), [&](const fs::path& file) {
        const auto last = last_touch_.find(file.string());
        return last == last_touch_.end() || last->second->ticket <= job.ticket;
    });
}

void RecordWriter::write(fs::path file, std::string content, unsigned mode, std::vector<fs::path> replaced) {
    std::erase(replaced, file);
    {
        std::lock_guard lock(mutex_);
        const auto last = last_touch_.find(file.string());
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
    job.ticket = ++issued_;
    jobs_.push_back(std::move(job));
    Job& queued = jobs_.back();
    last_touch_[queued.file.string()] = &queued;
    for (const fs::path& other : queued.replaced) last_touch_[other.string()] = &queued;
}

void RecordWriter::forget(const Job& job) {
    auto forget_file = [&](const fs::path& file) {
        const auto last = last_touch_.find(file.string());
        if (last != last_touch_.end() && last->second == &job) last_touch_.erase(last);
    };
    forget_file(job.file);
    for (const fs::path& other : job.replaced) forget_file(other);
}

void RecordWriter::flush() {
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock lock(mutex_);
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

void RecordWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) break;   // ending, and nothing left
        forget(jobs_.front());
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        in_flight_ = job.ticket;
        lock.unlock();
        perform(job);
        lock.lock();
        in_flight_ = 0;
        done_.notify_all();
    }
}

void RecordWriter::perform(const Job& job) {
    std::error_code ignored;
    if (job.remove) {
        fs::remove(job.file, ignored);
        return;
    }
    const Status written = write_file_atomically(job.file, job.content, job.mode);
    if (!written.ok()) {
        if (on_failure_) on_failure_(job.file, written);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++writes_done_;
    }
    for (const fs::path& other : job.replaced) fs::remove(other, ignored);
}

}  // namespace plumo
