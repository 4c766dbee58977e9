// The record writer on the real file system: the order of its jobs as seen from the disk
// while it works, writes to one file taken together while they wait, the queue done by flush
// and by the writer's end, and a failure (a full tmpfs) reported with the older record kept.
#include "record_writer.h"

#include "sandbox.h"
#include "tmpfs_mount.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// What a failure handler saw: the failed file and reason, and which of the watched files
// were on disk at that moment, which shows how far the queue had got.
struct Failure {
    fs::path file;
    std::string reason;
    std::vector<bool> present;
};

// A writer whose failure handler records what it saw and can hold the writer's thread, so
// that the test queues jobs behind a job that is known not to be done yet.
class HeldWriter {
public:
    explicit HeldWriter(std::vector<fs::path> watched = {})
        : watched_(std::move(watched)),
          writer_(std::make_unique<RecordWriter>([this](const fs::path& file, const Status& failure) {
              Failure seen{file, failure.message(), {}};
              for (const fs::path& watched : watched_) seen.present.push_back(fs::exists(watched));
              std::unique_lock lock(mutex_);
              failures_.push_back(std::move(seen));
              changed_.notify_all();
              changed_.wait(lock, [this] { return !holding_; });
          })) {}
    ~HeldWriter() { release(); }

    RecordWriter& writer() { return *writer_; }
    // Holds the writer's thread at a write that fails (into a folder that does not exist)
    // until release().
    void hold(const fs::path& missing_folder) {
        {
            std::lock_guard lock(mutex_);
            holding_ = true;
        }
        const std::size_t before = failure_count();
        writer_->write(missing_folder / "hold.plumo", "{}", 0600);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failures_.size() > before; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // Ends the writer: the destructor's own drain.
    void end() {
        release();
        writer_.reset();
    }
    std::size_t failure_count() {
        std::lock_guard lock(mutex_);
        return failures_.size();
    }
    std::vector<Failure> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    std::vector<fs::path> watched_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Failure> failures_;
    bool holding_ = false;
    std::unique_ptr<RecordWriter> writer_;
};

std::optional<std::string> content_of(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return read_file(file);
}

TEST(RecordWriter, doesItsJobsInTheOrderTheyWereQueued) {
    TempDir dir;
    const fs::path a = dir / "a.plumo", b = dir / "b.plumo", c = dir / "c.plumo";
    HeldWriter held({a, b, c});
    held.hold(dir / "missing");
    RecordWriter& writer = held.writer();
    writer.write(a, "a", 0600);
    writer.write(b, "b", 0600);
    // A failing write in the middle: its handler sees the disk as the queue left it there.
    writer.write(dir / "missing" / "middle.plumo", "{}", 0600);
    writer.write(c, "c", 0600, {a});
    writer.remove(b);
    held.release();
    writer.flush();

    const std::vector<Failure> failures = held.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].file, dir / "missing" / "middle.plumo");
    EXPECT_EQ(failures[1].present, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(content_of(a), std::nullopt) << "replaced once c was in place";
    EXPECT_EQ(content_of(b), std::nullopt);
    EXPECT_EQ(content_of(c), "c");
}

TEST(RecordWriter, aWaitingWriteTakesTheNewerContentOfItsFile) {
    TempDir dir;
    const fs::path a = dir / "a.plumo", b = dir / "b.plumo";
    HeldWriter held({a, b});
    held.hold(dir / "missing");
    RecordWriter& writer = held.writer();
    const std::uint64_t before = writer.writes_done();
    for (int i = 0; i < 50; ++i) {
        writer.write(a, "a" + std::to_string(i), 0600);
        writer.write(b, "b" + std::to_string(i), 0644);
    }
    // Between a's write and the failing one: the newest content is there already.
    writer.write(dir / "missing" / "after.plumo", "{}", 0600);
    held.release();
    writer.flush();

    EXPECT_EQ(writer.writes_done() - before, 2u) << "one write per file";
    EXPECT_EQ(content_of(a), "a49");
    EXPECT_EQ(content_of(b), "b49");
    struct stat info {};
    ASSERT_EQ(::stat(b.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(held.failures().back().present, (std::vector<bool>{true, true}));
}

TEST(RecordWriter, takesWritesTogetherOnlyWhereTheOutcomeStaysTheSame) {
    TempDir dir;
    const fs::path p = dir / "p.plumo", q = dir / "q.plumo", r = dir / "r.plumo";
    write_file(r, "old record");
    HeldWriter held;
    held.hold(dir / "missing");
    RecordWriter& writer = held.writer();
    const std::uint64_t before = writer.writes_done();

    const struct {
        const char* what;
        std::function<void()> queue;
    } steps[] = {
        {"p, first", [&] { writer.write(p, "p1", 0600); }},
        {"q replaces r", [&] { writer.write(q, "q", 0600, {r}); }},
        // Taken into p's first write, this would delete q before q is written.
        {"p again, replacing q", [&] { writer.write(p, "p2", 0600, {q}); }},
        // A deletion after a write of the same file, and a write after a deletion.
        {"r deleted", [&] { writer.remove(r); }},
        {"r written again", [&] { writer.write(r, "new record", 0600); }},
        {"r written once more", [&] { writer.write(r, "newest record", 0600); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.queue();
    }
    held.release();
    writer.flush();

    EXPECT_EQ(content_of(p), "p2");
    EXPECT_EQ(content_of(q), std::nullopt) << "replaced by p's second write";
    EXPECT_EQ(content_of(r), "newest record");
    EXPECT_EQ(writer.writes_done() - before, 4u) << "p twice, q, r once";
}

TEST(RecordWriter, writesWaitingTogetherGoTogetherAndOneThatFailsSparesTheOthers) {
    TempDir dir;
    const fs::path a = dir / "a.plumo", c = dir / "c.plumo", d = dir / "d.plumo";
    write_file(d, "old d");
    HeldWriter held;
    held.hold(dir / "missing");
    RecordWriter& writer = held.writer();
    const std::uint64_t before = writer.writes_done();

    writer.write(a, "a", 0600);
    writer.write(dir / "missing" / "b.plumo", "b", 0600);  // its folder is not there
    writer.write(c, "c", 0600, {d});
    // Written after c has deleted it: together with c, c's deletion would take it away.
    writer.write(d, "new d", 0600);
    for (int i = 0; i < 150; ++i) writer.write(dir / ("many-" + std::to_string(i) + ".plumo"), std::to_string(i), 0600);
    EXPECT_GT(writer.pending(), 0u);
    held.release();
    writer.flush();

    EXPECT_EQ(writer.pending(), 0u);
    EXPECT_EQ(content_of(a), "a");
    EXPECT_EQ(content_of(c), "c");
    EXPECT_EQ(content_of(d), "new d");
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(content_of(dir / ("many-" + std::to_string(i) + ".plumo")), std::to_string(i)) << i;
    }
    EXPECT_EQ(writer.writes_done() - before, 153u) << "all but b";
    const std::vector<Failure> failures = held.failures();
    ASSERT_EQ(failures.size(), 2u) << "the hold, then b";
    EXPECT_EQ(failures[1].file, dir / "missing" / "b.plumo");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(RecordWriter, everyQueuedJobIsDoneByFlushAndByTheEnd) {
    TempDir dir;
    HeldWriter held;
    held.hold(dir / "missing");
    for (int i = 0; i < 300; ++i) {
        held.writer().write(dir / (std::to_string(i) + ".plumo"), std::to_string(i), 0600);
    }
    held.writer().remove(dir / "0.plumo");
    held.end();
    EXPECT_FALSE(fs::exists(dir / "0.plumo"));
    for (int i = 1; i < 300; ++i) {
        ASSERT_EQ(content_of(dir / (std::to_string(i) + ".plumo")), std::to_string(i)) << i;
    }

    // flush() from threads of their own while another one keeps queueing.
    RecordWriter writer;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        for (int i = 0; !stop; ++i) writer.write(dir / "busy.plumo", std::to_string(i), 0600);
    });
    for (int round = 0; round < 20; ++round) {
        const fs::path file = dir / ("flushed-" + std::to_string(round) + ".plumo");
        writer.write(file, "x", 0600);
        writer.flush();
        ASSERT_EQ(content_of(file), "x") << round;
    }
    stop = true;
    busy.join();
}

TEST(RecordWriter, aFullDiskIsReportedAndTheOlderRecordStays) {
    TempDir dir;
    const fs::path folder = dir / "records";
    TmpfsMount small(folder, TmpfsMount::Kind::small, 64 * 1024);
    ASSERT_TRUE(small.mounted());
    const fs::path record = folder / "kept.plumo", earlier = folder / "earlier.plumo";

    HeldWriter held({record, earlier});
    RecordWriter& writer = held.writer();
    writer.write(record, "old", 0600);
    writer.write(earlier, "earlier", 0600);
    writer.flush();
    ASSERT_EQ(content_of(record), "old");

    // More than the file system holds.
    writer.write(record, std::string(256 * 1024, 'x'), 0600, {earlier});
    writer.flush();
    const std::vector<Failure> failures = held.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].file, record);
    EXPECT_NE(failures[0].reason.find("No space left on device"), std::string::npos) << failures[0].reason;
    EXPECT_EQ(content_of(record), "old");
    EXPECT_EQ(content_of(earlier), "earlier") << "not replaced by a write that failed";
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }

    // The next write that fits goes through, and replaces what it was to replace.
    writer.write(record, "new", 0600, {earlier});
    writer.flush();
    EXPECT_EQ(held.failures().size(), 1u);
    EXPECT_EQ(content_of(record), "new");
    EXPECT_EQ(content_of(earlier), std::nullopt);
}

}  // namespace
}  // namespace plumo::test
