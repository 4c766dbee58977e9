// The download model without a window: a state's changes as its watchers receive them, the
// coalescing of changes made off the main loop, and the list's order, filter and signal.
#include "model/download_list.h"
#include "model/download_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

namespace plumo {

// The list only keeps tasks; it never looks into them.
class DownloadTask {};

namespace {

// A main loop the test turns by hand: posts wait in a queue until `run_posted`.
class HandLoop : public MainLoopLink {
public:
    bool on_main_loop() const override { return std::this_thread::get_id() == main_; }
    // May be called from a worker thread, so the queue is locked. The work is kept and not run
    // here, which lets a test look at the state between a change and its delivery.
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Counts the posts still waiting, not those ever made: it falls back to 0 after `run_posted`,
    // which is why a test can expect 1 a second time.
    std::size_t posted() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    void run_posted() {
        // Takes one piece of work at a time and loops until the queue is empty, so work posted by
        // other work still runs in the same call.
        for (;;) {
            std::function<void()> work;
            {
                // The lock ends with this block, before the work runs. Work that posts again would
                // otherwise lock a mutex its own thread already holds.
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

private:
    // The thread that builds the loop counts as the main one, so the loop must be made on the
    // test's thread. The value is const, so workers can compare with it without the lock.
    const std::thread::id main_ = std::this_thread::get_id();
    // Mutable because `posted` is const and still has to lock.
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};


// Records what a state publishes, with the values as the watcher saw them.
struct StateSink {
    // The callback holds `this`, so a sink must stay where it was built: a copy or a move would
    // leave the state calling the old object. Each call adds one mask and one view, which makes
    // `masks[i]` and `seen[i]` belong together until a test clears one of them.
    explicit StateSink(DownloadState& state) : state(state) {
        id = state.watch([this](ChangeMask changed) {
            masks.push_back(changed);
            // `this->` is needed, since a plain `state` would name the constructor's parameter,
            // which the callback does not capture.
            seen.push_back(this->state.view());
        });
    }
    // The watch ends before the vectors it writes to are destroyed. The state is held by
    // reference, so a sink is declared after the state it watches and goes first.
    ~StateSink() { state.unwatch(id); }
    DownloadState& state;
    std::size_t id = 0;
    std::vector<ChangeMask> masks;
    std::vector<DownloadView> seen;
};

// Keeps a copy of each change in the order of arrival, so a test can compare indexes after several
// calls. As with the sink for states, it must not move while it watches and must go before its
// list.
struct ListSink {
    explicit ListSink(DownloadList& list) : list(list) {
        id = list.watch([this](const ListChange& change) { changes.push_back(change); });
    }
    ~ListSink() { list.unwatch(id); }
    DownloadList& list;
    std::size_t id = 0;
    std::vector<ListChange> changes;
};

class DownloadModelTest : public ::testing::Test {
protected:
    // Declared before the list, which takes the pointer when it is initialised; members are built
    // in this order. GoogleTest builds a new fixture for each test, so queue and list start empty.
    std::shared_ptr<HandLoop> loop = std::make_shared<HandLoop>();
    DownloadList list{loop};

    // The list makes the state but does not list it; a test that wants it listed calls `add`. The
    // default name and the 0% matter: the cases that set the same values again rely on them.
    std::shared_ptr<DownloadState> new_state(const std::string& name = "https://127.0.0.1/a.bin") {
        return list.make_state(name, "0%");
    }
};

TEST_F(DownloadModelTest, aSetterPublishesOnlyWhatChangedAndOnlyWhenItChanged) {
    auto state = new_state();
    StateSink sink(*state);
    struct Case {
        const char* label;
        std::function<void(DownloadState&)> set;
        ChangeMask expected;   // 0: nothing is published
    };
    // The cases run in order on one state, and each starts from what the earlier ones left. "1
    // again" is silent just because 7.0 was cut to 1 before it, and the step repeats the earlier
    // status line so that two bits change and not three. Moving a case changes what others must
    // expect.
    const Case cases[] = {
        {"the same name", [](DownloadState& s) { s.set_name("https://127.0.0.1/a.bin"); }, 0},
        {"the engine's name", [](DownloadState& s) { s.set_name("a.bin"); }, change::name},
        {"a status line", [](DownloadState& s) { s.set_status_line("1 MB  ·  2 KB/s  ·  1 s"); }, change::status_line},
        {"the same status line", [](DownloadState& s) { s.set_status_line("1 MB  ·  2 KB/s  ·  1 s"); }, 0},
        {"the same percentage", [](DownloadState& s) { s.set_percentage("0%"); }, 0},
        {"a fraction", [](DownloadState& s) { s.set_fraction(0.25); }, change::fraction},
        {"a fraction over 1 is 1", [](DownloadState& s) { s.set_fraction(7.0); }, change::fraction},
        {"1 again", [](DownloadState& s) { s.set_fraction(1.0); }, 0},
        {"a step that moves the bar and the percentage only",
         [](DownloadState& s) { s.set_progress(0.5, "1 MB  ·  2 KB/s  ·  1 s", "50%"); },
         change::fraction | change::percentage},
        {"the same step again", [](DownloadState& s) { s.set_progress(0.5, "1 MB  ·  2 KB/s  ·  1 s", "50%"); }, 0},
        {"paused", [](DownloadState& s) { s.set_pause_face(PauseFace::paused); }, change::pause_face},
        {"paused again", [](DownloadState& s) { s.set_pause_face(PauseFace::paused); }, 0},
        {"a tooltip", [](DownloadState& s) { s.set_status_tooltip("why"); }, change::status_tooltip},
        {"a part hidden", [](DownloadState& s) { s.set_part_visible(RowPart::info_button, false); }, change::parts},
        {"hidden again", [](DownloadState& s) { s.set_part_visible(RowPart::info_button, false); }, 0},
        {"the same filters", [](DownloadState& s) { s.set_filters(0); }, 0},
        {"downloading", [](DownloadState& s) { s.set_filters(engine_filters("active", false)); }, change::filters},
        {"settled", [](DownloadState& s) { s.set_settled(true); }, change::settled},
        {"settled again", [](DownloadState& s) { s.set_settled(true); }, 0},
        {"not settled", [](DownloadState& s) { s.set_settled(false); }, change::settled},
        // The look decides the filters and the settled flag of a failed row.
        {"failed look", [](DownloadState& s) { s.set_look(RowLook::failed); },
         change::look | change::filters | change::settled},
        {"a failed row's download reported again", [](DownloadState& s) { s.set_filters(engine_filters("active", false)); }, 0},
        {"a failed row not settled by its task", [](DownloadState& s) { s.set_settled(false); }, 0},
    };
    for (const auto& [label, set, expected] : cases) {
        // Cleared for each case, so the masks hold what this one setter published.
        sink.masks.clear();
        set(*state);
        if (expected == 0) {
            EXPECT_TRUE(sink.masks.empty()) << label;
        } else {
            // One setter gives one call with its bits joined: the failed look arrives as a single
            // mask of three bits, not as three calls.
            EXPECT_EQ(sink.masks, std::vector<ChangeMask>{expected}) << label;
        }
    }
    EXPECT_EQ(loop->posted(), 0u) << "changes on the main loop are delivered at once";
    const DownloadView view = state->view();
    EXPECT_EQ(view.name, "a.bin");
    EXPECT_EQ(view.percentage, "50%");
    // The failed look at the end has left the name, the percentage and the fraction as the earlier
    // cases set them.
    EXPECT_DOUBLE_EQ(view.fraction, 0.5);
    EXPECT_FALSE(view.shows(RowPart::info_button));
    EXPECT_TRUE(view.shows(RowPart::pause_button));
}

TEST_F(DownloadModelTest, aFinalFaceStaysAndACompleteRowKeepsItsFigures) {
    auto state = new_state();
    StateSink sink(*state);
    state->set_pause_face(PauseFace::retry);
    state->set_pause_face(PauseFace::running);     // a late resume of the failed task
    state->set_pause_face(PauseFace::paused);
    EXPECT_EQ(state->pause_face(), PauseFace::retry);
    state->set_pause_face(PauseFace::open_file);   // a final face replaces another
    EXPECT_EQ(state->pause_face(), PauseFace::open_file);
    // Four calls, two masks: running and paused came after retry and were dropped without a word
    // to the watcher.
    EXPECT_EQ(sink.masks, (std::vector<ChangeMask>{change::pause_face, change::pause_face}));

    state->set_look(RowLook::complete);
    // After the complete look the single setters still work, and this is how the closing figures
    // get in. It is `set_progress` that is ignored from then on, so a worker's late 90% cannot
    // overwrite them.
    state->set_fraction(1.0);
    state->set_status_line("Download complete.");
    sink.masks.clear();
    state->set_progress(0.9, "a late step", "90%");   // a worker's step that lost the race
    EXPECT_TRUE(sink.masks.empty());
    EXPECT_EQ(state->status_line(), "Download complete.");
    EXPECT_DOUBLE_EQ(state->view().fraction, 1.0);
}

TEST_F(DownloadModelTest, changesOffTheMainLoopAreCoalescedIntoOnePostForAllStates) {
    auto first = new_state("one");
    auto second = new_state("two");
    StateSink first_sink(*first);
    StateSink second_sink(*second);

    // The worker makes 102 setter calls on two states: two in each of 50 steps and two more at the
    // end. The main thread waits in `join`, so the sinks need no lock and the counts below do not
    // depend on timing.
    std::thread worker([&] {
        for (int step = 1; step <= 50; ++step) {
            first->set_progress(step / 100.0, "line " + std::to_string(step), std::to_string(step) + "%");
            second->set_status_line("message " + std::to_string(step));
        }
        second->set_pause_face(PauseFace::paused);
        first->set_name("one.bin");
    });
    worker.join();

    EXPECT_TRUE(first_sink.masks.empty()) << "nothing reaches a watcher off the main loop";
    // One post for both states: a second state that changes while a post is waiting adds none of
    // its own.
    EXPECT_EQ(loop->posted(), 1u);
    loop->run_posted();

    ASSERT_EQ(first_sink.masks.size(), 1u);
    EXPECT_EQ(first_sink.masks[0], change::fraction | change::status_line | change::percentage | change::name);
    EXPECT_EQ(first_sink.seen[0].status_line, "line 50");
    EXPECT_EQ(first_sink.seen[0].name, "one.bin");
    ASSERT_EQ(second_sink.masks.size(), 1u);
    EXPECT_EQ(second_sink.masks[0], change::status_line | change::pause_face);
    EXPECT_EQ(second_sink.seen[0].status_line, "message 50");

    // The next change off the main loop posts anew.
    std::thread([&] { first->set_status_line("later"); }).join();
    // The first post has left the queue, so this 1 is a new one. Were the mark of a waiting post
    // not cleared on delivery, later changes from workers would never arrive.
    EXPECT_EQ(loop->posted(), 1u);
    loop->run_posted();
    EXPECT_EQ(first_sink.masks.back(), change::status_line);
}

TEST_F(DownloadModelTest, aMainLoopChangeDeliversWhatAWorkerLeftPendingOnce) {
    auto state = new_state();
    StateSink sink(*state);
    std::thread([&] { state->set_status_line("from the worker"); }).join();
    state->set_fraction(0.5);   // on the main loop: delivers both at once
    // One call with both bits, not one for each thread's change.
    ASSERT_EQ(sink.masks.size(), 1u);
    EXPECT_EQ(sink.masks[0], change::status_line | change::fraction);
    // The post cannot be taken back from the loop, so it still runs and must cope with changes
    // that were already delivered, without a call with an empty mask.
    loop->run_posted();         // the worker's post finds nothing left
    EXPECT_EQ(sink.masks.size(), 1u);
}

TEST_F(DownloadModelTest, aWatcherMayLeaveWhileChangesAreDelivered) {
    auto state = new_state();
    std::vector<std::string> calls;
    std::size_t second = 0;
    // Captures `second` by reference, because the id is known only after the next `watch`. By the
    // time a change is delivered it holds the right value.
    state->watch([&](ChangeMask) {
        calls.push_back("first");
        // Runs in the middle of a delivery. The second watcher is next in turn and must already be
        // skipped in this same round.
        state->unwatch(second);
    });
    second = state->watch([&](ChangeMask) { calls.push_back("second"); });
    state->set_status_line("x");
    // The first watcher now removes an id that is already gone, which must do nothing.
    state->set_status_line("y");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
}

TEST(DownloadFilters, regularAndVideoDownloadsPassTheFiltersOfTheirStatus) {
    struct Case {
        const char* label;
        FilterSet passed;
        std::vector<DownloadFilter> expected;
    };
    using F = DownloadFilter;
    // The filters do not exclude each other: a complete seeder is both completed and seeding,
    // while an active seeder is seeding and not downloading. `all` passes even for an empty set,
    // as the last case shows.
    const Case cases[] = {
        {"active", engine_filters("active", false), {F::all, F::downloading}},
        {"waiting", engine_filters("waiting", false), {F::all, F::downloading}},
        {"paused passes none of the four", engine_filters("paused", false), {F::all}},
        {"active seeder", engine_filters("active", true), {F::all, F::seeding}},
        {"complete", engine_filters("complete", false), {F::all, F::completed}},
        {"complete seeder", engine_filters("complete", true), {F::all, F::completed, F::seeding}},
        {"error", engine_filters("error", false), {F::all, F::failed}},
        {"removed", engine_filters("removed", false), {F::all}},
        {"video downloading", video_filters("downloading"), {F::all, F::downloading}},
        {"video idle", video_filters("idle"), {F::all, F::downloading}},
        {"video finished", video_filters("finished"), {F::all, F::completed}},
        {"video error", video_filters("error"), {F::all, F::failed}},
        {"no download yet", 0, {F::all}},
    };
    for (const auto& [label, passed, expected] : cases) {
        std::vector<DownloadFilter> got;
        // Asks in the order in which the expected lists are written, since the vectors are
        // compared with their order.
        for (F filter : {F::all, F::downloading, F::completed, F::seeding, F::failed}) {
            if (passes(filter, passed)) got.push_back(filter);
        }
        EXPECT_EQ(got, expected) << label;
    }
}

TEST(DownloadFilters, namesMapBothWaysAndAnUnknownNameIsFailed) {
    // The round trip proves that the names differ and match each other, not how they are spelled;
    // the literal name below pins one spelling.
    for (DownloadFilter filter : {DownloadFilter::all, DownloadFilter::downloading, DownloadFilter::completed,
                                  DownloadFilter::seeding, DownloadFilter::failed}) {
        EXPECT_EQ(filter_named(filter_name(filter)), filter);
    }
    EXPECT_EQ(filter_named("show_seeding"), DownloadFilter::seeding);
    EXPECT_EQ(filter_named("no"), DownloadFilter::failed);
    EXPECT_EQ(filter_named(""), DownloadFilter::failed);
}

TEST_F(DownloadModelTest, aMoveToAPlaceInTheQueueAnnouncesOneRemovalAndOneInsertion) {
    auto a = std::make_shared<DownloadTask>(), b = std::make_shared<DownloadTask>(), c = std::make_shared<DownloadTask>();
    list.add(a, new_state("a"));
    list.add(b, new_state("b"));
    list.add(c, new_state("c"));
    // Made after the three adds, so it records the moves alone.
    ListSink sink(list);
    using Tasks = std::vector<std::shared_ptr<DownloadTask>>;
    struct Case {
        DownloadTask* moving;
        std::size_t to;
        Tasks after;
    };
    // Each case starts from the order the one before it left: a b c, then c a b, a b c, b a c and
    // a b c again. `to` is the place the task has in the finished list, not a gap in the old one,
    // so moving a to 1 puts it behind b.
    const Case cases[] = {
        {c.get(), 0, {c, a, b}},    // to the front
        {c.get(), 99, {a, b, c}},   // past the end: the last place
        {a.get(), 1, {b, a, c}},    // one down
        {a.get(), 0, {a, b, c}},    // one up
    };
    for (const Case& k : cases) {
        sink.changes.clear();
        // Read before the move, because the removal is announced with the old index.
        const std::size_t from = list.index_of(k.moving);
        list.move_to(k.moving, k.to);
        EXPECT_EQ(list.snapshot(), k.after);
        ASSERT_EQ(sink.changes.size(), 2u);
        EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::removed);
        EXPECT_EQ(sink.changes[0].index, from);
        EXPECT_EQ(sink.changes[1].kind, ListChange::Kind::inserted);
        // The insertion is announced with an index in the list from which the task has already
        // been taken. For a target of 99 that is 2, the last place, so a watcher can use the index
        // as it is.
        EXPECT_EQ(sink.changes[1].index, list.index_of(k.moving));
    }
    sink.changes.clear();
    list.move_to(b.get(), 1);   // where it stands already: nothing
    EXPECT_TRUE(sink.changes.empty());
}

TEST_F(DownloadModelTest, theListKeepsCreationOrderAndAnnouncesEveryChange) {
    ListSink sink(list);
    auto a = std::make_shared<DownloadTask>();
    auto b = std::make_shared<DownloadTask>();
    auto c = std::make_shared<DownloadTask>();
    list.add(a, new_state("a"));
    list.add(b, new_state("b"));
    list.add(c, new_state("c"));
    EXPECT_EQ(list.snapshot(), (std::vector<std::shared_ptr<DownloadTask>>{a, b, c}));
    ASSERT_EQ(sink.changes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.changes[i].kind, ListChange::Kind::inserted);
        EXPECT_EQ(sink.changes[i].index, i);
        EXPECT_EQ(sink.changes[i].count, 1u);
    }

    // Retry: the new task takes the failed one's place.
    auto fresh = std::make_shared<DownloadTask>();
    // A new task is first added at the end, at index 3, and then moved. The clear below drops the
    // announcement of that add.
    list.add(fresh, new_state("fresh"));
    sink.changes.clear();
    // a b c fresh becomes a fresh b c: removed at 3, inserted at 1.
    list.move_before(fresh.get(), b.get());
    EXPECT_EQ(list.snapshot(), (std::vector<std::shared_ptr<DownloadTask>>{a, fresh, b, c}));
    EXPECT_EQ(list.index_of(fresh.get()), 1u);
    EXPECT_EQ(list.index_of(c.get()), 3u);
    ASSERT_EQ(sink.changes.size(), 2u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::removed);
    EXPECT_EQ(sink.changes[0].index, 3u);
    EXPECT_EQ(sink.changes[1].kind, ListChange::Kind::inserted);
    EXPECT_EQ(sink.changes[1].index, 1u);

    sink.changes.clear();
    // Fetched before the removal, because afterwards the list no longer knows the state. The
    // shared pointer keeps it alive for the change made to it further down.
    auto b_state = list.state_of(b.get());
    list.remove(b.get());
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::removed);
    EXPECT_EQ(sink.changes[0].index, 2u);
    EXPECT_EQ(list.state_of(b.get()), nullptr);
    // For a task that is not listed the index is the size of the list, here 3, so a caller must
    // compare with `size` before using it.
    EXPECT_EQ(list.index_of(b.get()), list.size());
    list.remove(b.get());   // no longer listed: nothing
    EXPECT_EQ(sink.changes.size(), 1u);

    // A listed download's changes reach the list's watchers; a removed one's do not.
    sink.changes.clear();
    // The state outlives its place in the list, and its changes must no longer be passed on. The
    // single change expected below is the one of c.
    b_state->set_status_line("gone");
    list.state_of(c.get())->set_pause_face(PauseFace::paused);
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::state);
    EXPECT_EQ(sink.changes[0].state, list.state_of(c.get()));
    EXPECT_EQ(sink.changes[0].changed, change::pause_face);
}

TEST_F(DownloadModelTest, anOpenBatchAnnouncesItsAddsAFewAtATimeInOrder) {
    ListSink sink(list);
    // One entry listed beforehand, so the batch starts at index 1 and a wrong offset would show.
    list.add(std::make_shared<DownloadTask>(), new_state());
    sink.changes.clear();
    {
        DownloadList::Batch batch(list);
        for (int i = 0; i < 25; ++i) list.add(std::make_shared<DownloadTask>(), new_state());
        // The argument is the most entries to announce in this call, the result how many still
        // wait: 25 less 10 is 15, then 5.
        EXPECT_EQ(list.announce_pending(10), 15u);
        EXPECT_EQ(list.announce_pending(10), 5u);
        // Added meanwhile: after those still waiting.
        list.add(std::make_shared<DownloadTask>(), new_state());
        // Five were waiting and one came in, so 4 of 6 are announced and 2 stay.
        EXPECT_EQ(list.announce_pending(4), 2u);
    }
    // Each index is the one before it plus its count: 1, 11, 21 and 25. The last pair is announced
    // by the end of the batch, and the counts add up to the 26 adds.
    const struct {
        std::size_t index, count;
    } expected[] = {{1, 10}, {11, 10}, {21, 4}, {25, 2}};
    ASSERT_EQ(sink.changes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.changes[i].kind, ListChange::Kind::inserted);
        EXPECT_EQ(sink.changes[i].index, expected[i].index);
        EXPECT_EQ(sink.changes[i].count, expected[i].count);
    }
    EXPECT_EQ(list.announce_pending(10), 0u);
    EXPECT_EQ(sink.changes.size(), std::size(expected)) << "nothing is announced twice";

    // A removal announces every one still waiting before it goes.
    sink.changes.clear();
    // The list now holds 27 entries, so this task gets index 27 and the five after it 28 to 32.
    auto task = std::make_shared<DownloadTask>();
    {
        DownloadList::Batch batch(list);
        list.add(task, new_state());
        for (int i = 0; i < 5; ++i) list.add(std::make_shared<DownloadTask>(), new_state());
        EXPECT_EQ(list.announce_pending(2), 4u);
        // Two were announced, at 27 and 28. The removal first announces the other four at 29 and
        // then the loss of 27. In the other order the indexes would no longer fit the list that
        // the watchers know.
        list.remove(task.get());
        EXPECT_EQ(list.announce_pending(2), 0u);
    }
    ASSERT_EQ(sink.changes.size(), 3u);
    EXPECT_EQ(sink.changes[0].count, 2u);
    EXPECT_EQ(sink.changes[1].index, 29u);
    EXPECT_EQ(sink.changes[1].count, 4u);
    EXPECT_EQ(sink.changes[2].kind, ListChange::Kind::removed);
    EXPECT_EQ(sink.changes[2].index, 27u);
}

TEST_F(DownloadModelTest, aBatchOfAddsIsAnnouncedAsOneInsertion) {
    ListSink sink(list);
    list.add(std::make_shared<DownloadTask>(), new_state());
    sink.changes.clear();
    {
        DownloadList::Batch batch(list);
        for (int i = 0; i < 1000; ++i) list.add(std::make_shared<DownloadTask>(), new_state());
        EXPECT_TRUE(sink.changes.empty());
        // The size counts entries as soon as they are added, announced or not. Inside a batch the
        // list can therefore be longer than its watchers have been told.
        EXPECT_EQ(list.size(), 1001u);
    }
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::inserted);
    EXPECT_EQ(sink.changes[0].index, 1u);
    EXPECT_EQ(sink.changes[0].count, 1000u);

    // A removal inside a batch first announces what was added before it.
    sink.changes.clear();
    // Placed at index 1001, behind the entries from before. It is announced as inserted together
    // with its neighbour and then as removed at the same index.
    auto task = std::make_shared<DownloadTask>();
    {
        DownloadList::Batch batch(list);
        list.add(task, new_state());
        list.add(std::make_shared<DownloadTask>(), new_state());
        list.remove(task.get());
        // After the removal the list has 1002 entries, so this one goes to index 1002. It is
        // announced on its own when the batch ends and cannot be joined to the insertion before
        // the removal.
        list.add(std::make_shared<DownloadTask>(), new_state());
    }
    ASSERT_EQ(sink.changes.size(), 3u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::inserted);
    EXPECT_EQ(sink.changes[0].index, 1001u);
    EXPECT_EQ(sink.changes[0].count, 2u);
    EXPECT_EQ(sink.changes[1].kind, ListChange::Kind::removed);
    EXPECT_EQ(sink.changes[1].index, 1001u);
    EXPECT_EQ(sink.changes[2].kind, ListChange::Kind::inserted);
    EXPECT_EQ(sink.changes[2].index, 1002u);
    EXPECT_EQ(sink.changes[2].count, 1u);
    EXPECT_EQ(list.size(), 1003u);
}

TEST_F(DownloadModelTest, manyAddedTogetherAreOneInsertionInTheirOrderAndFollowedEach) {
    ListSink sink(list);
    list.add(std::make_shared<DownloadTask>(), new_state());
    sink.changes.clear();
    std::vector<DownloadList::Listed> many;
    for (int i = 0; i < 1000; ++i) many.emplace_back(std::make_shared<DownloadTask>(), new_state());
    // A copy of the pairs of pointers, kept to compare with. It names the same tasks and states,
    // so a change to a state in it is a change to the listed one.
    const auto expected = many;
    list.add_all(many);
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::inserted);
    EXPECT_EQ(sink.changes[0].index, 1u);
    EXPECT_EQ(sink.changes[0].count, 1000u);
    // Takes a start and a count, and skips the entry that was there before.
    EXPECT_EQ(list.slice(1, 1000), expected);
    // Each entry's state changes reach the list's watchers, as those of an entry added alone.
    sink.changes.clear();
    expected[500].second->set_name("changed");
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::state);
    EXPECT_EQ(sink.changes[0].state, expected[500].second);

    // Inside an open batch they wait for it, with the adds beside them, and nothing is empty.
    sink.changes.clear();
    // Adding an empty vector must not announce an insertion of 0. The sink was just cleared, so
    // such a change would spoil the single one expected below.
    list.add_all({});
    {
        DownloadList::Batch batch(list);
        list.add(std::make_shared<DownloadTask>(), new_state());
        // With the single add before it that makes three neighbours, joined into one insertion at
        // 1001.
        list.add_all({{std::make_shared<DownloadTask>(), new_state()}, {std::make_shared<DownloadTask>(), new_state()}});
        EXPECT_TRUE(sink.changes.empty());
    }
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].index, 1001u);
    EXPECT_EQ(sink.changes[0].count, 3u);
}

TEST_F(DownloadModelTest, theFilterIsOneOfFiveAndCountsFollowTheStates) {
    ListSink sink(list);
    auto running = new_state();
    auto paused = new_state();
    auto done = new_state();
    auto failed = new_state();
    // Listed before their filters are set, so the counts below have to follow the states as they
    // change and not what they passed when added.
    for (const auto& state : {running, paused, done, failed}) list.add(std::make_shared<DownloadTask>(), state);
    running->set_filters(engine_filters("active", false));
    paused->set_filters(engine_filters("paused", false));
    done->set_filters(engine_filters("complete", false));
    failed->set_filters(video_filters("error"));

    EXPECT_EQ(list.filter(), DownloadFilter::all);
    EXPECT_EQ(list.count_passing(DownloadFilter::all), 4u);
    EXPECT_EQ(list.count_passing(DownloadFilter::downloading), 1u);
    EXPECT_EQ(list.count_passing(DownloadFilter::completed), 1u);
    EXPECT_EQ(list.count_passing(DownloadFilter::seeding), 0u);
    EXPECT_EQ(list.count_passing(DownloadFilter::failed), 1u);

    sink.changes.clear();
    list.set_filter(DownloadFilter::downloading);
    // Setting the same filter again announces nothing, hence the one change expected.
    list.set_filter(DownloadFilter::downloading);
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].kind, ListChange::Kind::filter);
    EXPECT_TRUE(list.shows(*running));
    EXPECT_FALSE(list.shows(*paused));

    // Resumed: it passes from its next state on, and the list hears of it.
    sink.changes.clear();
    // The list's own filter stays as it is. What arrives is a change of the state with the filters
    // bit, from which a watcher knows that the rows shown may differ.
    paused->set_filters(engine_filters("active", false));
    ASSERT_EQ(sink.changes.size(), 1u);
    EXPECT_EQ(sink.changes[0].changed, change::filters);
    EXPECT_TRUE(list.shows(*paused));
    EXPECT_EQ(list.count_passing(DownloadFilter::downloading), 2u);
}

// A row that failed is failed for the filters, whatever its download last said or whether it
// ever had one: a refused address or an unreachable server never reached the engine.
TEST_F(DownloadModelTest, everyFailedRowIsInFailedAndNotInProgress) {
    // `reported` is set before the look, so the cases show that the failed look replaces the set
    // and does not add to it: a seeder loses its seeding bit.
    const struct {
        const char* what;
        FilterSet reported;   // what its download last passed
    } cases[] = {
        {"never reached the engine", 0},
        {"the engine's error", engine_filters("error", false)},
        {"its download still reported active", engine_filters("active", false)},
        {"a video that was downloading", video_filters("downloading")},
        {"a seeder", engine_filters("active", true)},
    };
    // All cases share the fixture's list, and the counts of 1 and 0 hold because each round ends
    // by removing its task and setting the filter back to `all`.
    for (const auto& [what, reported] : cases) {
        SCOPED_TRACE(what);
        auto task = std::make_shared<DownloadTask>();
        auto state = new_state();
        list.add(task, state);
        // Made after the add, so the insertion is not among its changes.
        ListSink sink(list);
        state->set_filters(reported);
        state->set_look(RowLook::failed);
        EXPECT_EQ(state->filters(), filter_bit(DownloadFilter::failed));
        EXPECT_EQ(state->view().filters, filter_bit(DownloadFilter::failed));
        EXPECT_TRUE(state->view().settled);  // no longer counts for "Pause All"
        EXPECT_EQ(list.count_passing(DownloadFilter::failed), 1u);
        EXPECT_EQ(list.count_passing(DownloadFilter::downloading), 0u);
        EXPECT_EQ(list.count_passing(DownloadFilter::seeding), 0u);
        list.set_filter(DownloadFilter::failed);
        EXPECT_TRUE(list.shows(*state));
        list.set_filter(DownloadFilter::downloading);
        EXPECT_FALSE(list.shows(*state));
        // The window refilters on a change of filters: the look's change carries one.
        ASSERT_FALSE(sink.changes.empty());
        // Searches for a state's change, since the two `set_filter` calls have added changes of
        // another kind. In the first case `reported` is 0, which publishes nothing, so there the
        // match can come from the look alone.
        EXPECT_TRUE(std::any_of(sink.changes.begin(), sink.changes.end(), [](const ListChange& c) {
            return c.kind == ListChange::Kind::state && (c.changed & change::filters);
        }));
        // Reports that come after the failure change nothing.
        state->set_filters(engine_filters("waiting", false));
        state->set_settled(false);
        EXPECT_EQ(list.count_passing(DownloadFilter::downloading), 0u);
        EXPECT_TRUE(state->view().settled);
        list.set_filter(DownloadFilter::all);
        list.remove(task.get());
    }
}

TEST_F(DownloadModelTest, aCompleteRowKeepsWhatItsDownloadPasses) {
    auto state = new_state();
    list.add(std::make_shared<DownloadTask>(), state);
    state->set_filters(engine_filters("active", true));
    // Unlike the failed look, the complete one leaves the filters as the download set them.
    state->set_look(RowLook::complete);
    EXPECT_EQ(list.count_passing(DownloadFilter::seeding), 1u);  // a seeding torrent stays under "Seeding"
    EXPECT_EQ(list.count_passing(DownloadFilter::failed), 0u);
}

}  // namespace
}  // namespace plumo
