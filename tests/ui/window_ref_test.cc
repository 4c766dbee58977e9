// The window reference that callbacks outliving a call hold: in the real window, what it runs
// while the window lives, that nothing runs once the window is gone, that what it holds is
// freed with its connection or its call, and that the window's end stops its background jobs
// and waits for them.
#include "app_harness.h"
#include "download_test_support.h"
#include "gobject_ptr.h"
#include "sandbox.h"
#include "window/window_ref.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// Checks what becomes of callables handed to a WindowRef as signal handlers, posts, timers,
// background jobs and GIO answers, both while the window lives and after it has gone. The fixture
// builds a real window for each test, and a test ends it early through end_window or by resetting
// the harness. Freed callables are detected with a shared_ptr moved or copied into them and a
// weak_ptr kept outside. The harness must still exist when ref() is called, so a test that needs
// the reference later takes it beforehand.
class WindowRefTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<AppHarness>();
        ASSERT_TRUE(harness->win().constructed());
    }
    void TearDown() override { harness.reset(); }

    WindowRef ref() { return harness->win().ref(); }
    // Destroys the window object and runs the main loop a while, so that anything still
    // pending had its chance to run.
    void end_window() {
        // TearDown resets the harness again, which does nothing on an empty pointer.
        harness.reset();
        spin_for(200ms);
    }

    std::unique_ptr<AppHarness> harness;
    // Set when the fixture is constructed, on the thread that runs the test body and spins the
    // main loop.
    const std::thread::id main_thread = std::this_thread::get_id();
};

// Goes when the callable that holds it goes.
using Sentinel = std::shared_ptr<int>;

TEST_F(WindowRefTest, ASignalHandlerRunsWhileTheWindowLivesAndNotAfterwards) {
    // The button is never placed in the window, so it outlives it and can still emit afterwards.
    auto button = GObjectPtr<GtkWidget>::take_floating(gtk_button_new());
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;
    std::vector<MainWindow*> calls;
    // Moving the sentinel in leaves the callable as its sole owner, so the weak pointer expires
    // exactly when the callable is freed.
    ref().connect(button.get(), "clicked", [&calls, sentinel = std::move(sentinel)](MainWindow& win, GtkButton*) {
        calls.push_back(&win);
    });
    MainWindow* window = &harness->win();

    g_signal_emit_by_name(button.get(), "clicked");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), window);

    end_window();
    g_signal_emit_by_name(button.get(), "clicked");
    EXPECT_EQ(calls.size(), 1u);
    // The window's end silences the handler but does not disconnect it; the callable goes with the
    // button, whose end drops the connection.
    EXPECT_FALSE(held.expired()) << "freed while still connected";
    button.reset();
    EXPECT_TRUE(held.expired()) << "the callable outlived its connection";
}

TEST_F(WindowRefTest, ASignalHandlerAnswersTheSignalsReturnValue) {
    auto window = GObjectPtr<GtkWindow>::take_floating(GTK_WINDOW(gtk_window_new()));
    int asked = 0;
    ref().connect(window.get(), "close-request", [&asked](MainWindow&, GtkWindow*) -> gboolean {
        ++asked;
        return TRUE;
    });
    // Starts at the opposite of the expected answer, here and again below, so the check passes
    // only if the emission wrote the value.
    gboolean handled = FALSE;
    g_signal_emit_by_name(window.get(), "close-request", &handled);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(handled);

    end_window();
    handled = TRUE;
    g_signal_emit_by_name(window.get(), "close-request", &handled);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(handled) << "a handler of a gone window answers the default";
    // GTK holds a reference of its own to a toplevel window until it is destroyed, so dropping the
    // pointer would not be enough.
    gtk_window_destroy(window.get());
}

TEST_F(WindowRefTest, AHandlerThatTakesOnlyTheWindowIgnoresTheSignalsArguments) {
    // "notify" hands a handler the object and the property's description.
    auto button = GObjectPtr<GtkWidget>::take_floating(gtk_button_new());
    std::vector<MainWindow*> calls;
    // The callable is accepted without parameters for the button and the property description. Two
    // label changes must then give two calls, both with the same window.
    ref().connect(button.get(), "notify::label", [&calls](MainWindow& win) { calls.push_back(&win); });
    MainWindow* window = &harness->win();
    gtk_button_set_label(GTK_BUTTON(button.get()), "one");
    gtk_button_set_label(GTK_BUTTON(button.get()), "two");
    EXPECT_EQ(calls, (std::vector<MainWindow*>{window, window}));

    end_window();
    gtk_button_set_label(GTK_BUTTON(button.get()), "three");
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(WindowRefTest, PostsFromAnotherThreadRunOnTheMainLoopInTheirOrder) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // The reference is taken here on the main thread and moved into the poster, which itself only
    // posts.
    std::thread poster([ref = ref(), &order, &threads] {
        for (int i = 0; i < 5; ++i) {
            ref.post([i, &order, &threads](MainWindow&) {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // The main loop stands still during the join, so all five posts are queued before the first
    // one runs. The two vectors are touched on the main thread alone and need no lock.
    poster.join();
    ASSERT_TRUE(spin_until([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (std::thread::id thread : threads) EXPECT_EQ(thread, main_thread);
}

TEST_F(WindowRefTest, APostOrATimerPendingWhenTheWindowGoesNeverRunsAndIsFreed) {
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;
    bool posted_ran = false;
    bool timer_ran = false;
    // The post gets a copy of the sentinel and the timer the original, so it expires only once
    // both callables are freed.
    ref().post([&posted_ran, sentinel](MainWindow&) { posted_ran = true; });
    // 100 ms lies within the 200 ms that end_window spins, so a timer that survived the window
    // would fire and be noticed.
    ref().post_after(100, [&timer_ran, sentinel = std::move(sentinel)](MainWindow&) { timer_ran = true; });

    end_window();
    EXPECT_FALSE(posted_ran);
    EXPECT_FALSE(timer_ran);
    EXPECT_TRUE(held.expired());
}

TEST_F(WindowRefTest, ABackgroundJobRunsOffTheMainThreadAndItsResultArrivesOnTheMainLoop) {
    std::optional<std::thread::id> worked_on;
    std::optional<std::thread::id> done_on;
    std::optional<std::string> result;
    ref().run_in_background(
        [&worked_on] {
            worked_on = std::this_thread::get_id();
            return std::string("answer");
        },
        [&](MainWindow&, std::string answer) {
            done_on = std::this_thread::get_id();
            result = std::move(answer);
        });
    // The result is set last, so once it is there both thread ids have been written too.
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, "answer");
    EXPECT_NE(*worked_on, main_thread);
    EXPECT_EQ(*done_on, main_thread);

    // Work without a result still reports back.
    bool finished = false;
    ref().run_in_background([] {}, [&finished](MainWindow&) { finished = true; });
    EXPECT_TRUE(spin_until([&] { return finished; }));
}

TEST_F(WindowRefTest, TheWindowsEndStopsARunningJobWaitsForItAndDropsItsResult) {
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token and wakes when a stop is
    // requested.
    std::condition_variable_any changed;
    std::atomic<bool> waiting{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> returned{false};
    bool done_ran = false;
    ref().run_in_background(
        [&](std::stop_token stop) {
            // Tells the test that the job is running, so that the window ends during the work and
            // not before it began.
            waiting = true;
            std::unique_lock lock(mutex);
            // Nothing but the stop ends this wait before the test's own time-out.
            changed.wait_for(lock, stop, 60s, [] { return false; });
            stopped = stop.stop_requested();
            // Set just before the job returns; if the window's end did not wait, the test could
            // find it still false.
            returned = true;
            return 1;
        },
        [&done_ran](MainWindow&, int) { done_ran = true; });
    ASSERT_TRUE(spin_until([&] { return waiting.load(); }));

    // Resets directly instead of calling end_window, whose spinning would give the job extra time
    // and hide a missing wait.
    harness.reset();
    // The window object is gone only after its job has returned.
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(returned);
    // Gives a result that was posted by mistake the chance to arrive.
    spin_for(200ms);
    EXPECT_FALSE(done_ran);
}

TEST_F(WindowRefTest, AJobAskedForAfterTheWindowWentDoesNotRun) {
    // Copied while the harness still exists, because ref() reaches through it.
    WindowRef kept = ref();
    end_window();
    bool worked = false;
    kept.run_in_background([&worked] { worked = true; }, [](MainWindow&) {});
    spin_for(100ms);
    EXPECT_FALSE(worked);
    EXPECT_EQ(kept.get(), nullptr);
}

// A real asynchronous GIO call: the information of a file in the sandbox.
void query_file(const WindowRef& ref, GFile* file, std::function<void(MainWindow&, GObject*, GAsyncResult*)> answer) {
    ref.call_async(
        [file](GAsyncReadyCallback answered, gpointer data) {
            // Without a cancellable nothing here cancels the query, so GIO answers it even when
            // the window has gone.
            g_file_query_info_async(file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                                    nullptr, answered, data);
        },
        std::move(answer));
}

TEST_F(WindowRefTest, AnAsynchronousCallsAnswerReachesTheWindowOnce) {
    const auto path = home_dir() / "four-bytes";
    // The temporary stream closes at the end of this statement, so the four bytes are written
    // before the size is asked for.
    std::ofstream(path) << "four";
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    int answers = 0;
    // Stays at -1 if the query fails, which cannot be mistaken for a size.
    goffset size = -1;
    query_file(ref(), file.get(), [&](MainWindow&, GObject* source, GAsyncResult* result) {
        ++answers;
        auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info_finish(G_FILE(source), result, nullptr));
        if (info) size = g_file_info_get_size(info.get());
    });
    ASSERT_TRUE(spin_until([&] { return answers > 0; }));
    // Spins on after the first answer, so that a second one would be counted.
    spin_for(100ms);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(size, 4);
}

TEST_F(WindowRefTest, AnAsynchronousCallAnsweredAfterTheWindowWentIsDroppedAndFreed) {
    const auto path = home_dir() / "four-bytes";
    std::ofstream(path) << "four";
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;
    bool answered = false;
    query_file(ref(), file.get(),
               [&answered, sentinel = std::move(sentinel)](MainWindow&, GObject*, GAsyncResult*) { answered = true; });
    // The call is answered on the main loop, which the window's end does not run first.
    harness.reset();
    // Spinning lets GIO deliver its answer; the callable must then be freed without having been
    // called.
    ASSERT_TRUE(spin_until([&] { return held.expired(); }));
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace plumo::test
