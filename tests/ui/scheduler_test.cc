// The weekly schedule's loop in the real window with the real engine. The schedule is changed
// in the configuration while the window runs, as the scheduler page does; "inclusive" with no
// spans forbids downloading at every moment, "exclusive" with none allows it at every moment.
#include "download_test_support.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

std::string icon_name(GtkImage* image) {
    const char* name = image ? gtk_image_get_icon_name(image) : nullptr;
    return name ? name : "";
}

bool shows_alarm(MainWindow& win) {
    return icon_name(win.sidebar().download_button_icon) == "alarm-symbolic" &&
           icon_name(win.sidebar().video_button_icon) == "alarm-symbolic";
}

bool shows_add_icons(MainWindow& win) {
    return icon_name(win.sidebar().download_button_icon) == "folder-download-symbolic" &&
           icon_name(win.sidebar().video_button_icon) == "camera-video-symbolic";
}

bool is_running(DownloadThread& task) {
    return task.return_is_paused() == false && row_of(task)->pause_face == PauseFace::running;
}

bool is_paused(DownloadThread& task) {
    return task.paused && task.return_is_paused() == true && row_of(task)->pause_face == PauseFace::paused;
}

const Json kForbidEverything = {{"schedule_enabled", 1}, {"schedule_mode", "inclusive"},
                                {"schedule", Json::array()}};

class Scheduler : public ::testing::Test {
protected:
    void start(const Json& config = Json::object()) {
        std::error_code ignored;
        std::filesystem::remove_all(downloads_dir(), ignored);
        std::filesystem::create_directories(downloads_dir());
        write_config(config);
        harness = std::make_unique<AppHarness>();
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }

    // Runs for minutes at this rate.
    std::shared_ptr<DownloadThread> add(const std::string& name) {
        return on_download_clicked(win(), server.url("generate/64M/" + name + "?rate=50000"));
    }
    void set_schedule(int enabled, const char* mode) {
        win().appconf().set("schedule_enabled", enabled);
        win().appconf().set("schedule_mode", mode);
        win().appconf().set("schedule", Json::array());
    }

    TempDir served;
    HttpTestServer server{served.path()};
    std::unique_ptr<AppHarness> harness;
};

TEST_F(Scheduler, leavingAndEnteringAllowedTimePausesAndResumesEveryDownloadTheUsersPausedOneToo) {
    start();
    EXPECT_TRUE(win().scheduler_currently_downloading());
    EXPECT_TRUE(shows_add_icons(win()));
    auto running = add("running.bin");
    auto paused_by_user = add("paused-by-user.bin");
    ASSERT_TRUE(spin_until([&] { return is_running(*running) && is_running(*paused_by_user); }));
    paused_by_user->pause(false);
    ASSERT_TRUE(spin_until([&] { return is_paused(*paused_by_user); }));

    set_schedule(1, "inclusive");
    ASSERT_TRUE(spin_until([&] { return !win().scheduler_currently_downloading(); }, 3s));
    EXPECT_TRUE(shows_alarm(win()));
    ASSERT_TRUE(spin_until([&] { return is_paused(*running); }));
    EXPECT_TRUE(is_paused(*paused_by_user));
    ASSERT_TRUE(spin_until([&] { return engine_status(*running)["status"] == "paused"; }));
    // The records keep the user's own pause: held by the schedule alone, a download comes back
    // waiting for the schedule after a restart; the one the user paused stays paused.
    spin_for(300ms);
    EXPECT_EQ(state_of(*running)["paused"], false);
    EXPECT_EQ(state_of(*paused_by_user)["paused"], true);

    spin_for(2500ms);  // further evaluations with the same answer change nothing
    EXPECT_TRUE(is_paused(*running));

    set_schedule(1, "exclusive");
    ASSERT_TRUE(spin_until([&] { return win().scheduler_currently_downloading().load(); }, 3s));
    EXPECT_TRUE(shows_add_icons(win()));
    ASSERT_TRUE(spin_until([&] { return is_running(*running) && is_running(*paused_by_user); }));
    EXPECT_FALSE(paused_by_user->paused);
    EXPECT_EQ(engine_status(*paused_by_user)["status"], "active");
}

TEST_F(Scheduler, aScheduleThatForbidsAtTheStartShowsTheAlarmAndADownloadAddedThenWaitsPaused) {
    start(kForbidEverything);
    EXPECT_FALSE(win().scheduler_currently_downloading());
    EXPECT_TRUE(shows_alarm(win()));

    auto added = add("added-while-forbidden.bin");
    ASSERT_TRUE(spin_until([&] { return is_paused(*added); }));
    spin_for(1500ms);
    EXPECT_TRUE(is_paused(*added));

    // Switched off, the schedule allows downloading at once and resumes what it held.
    win().appconf().set("schedule_enabled", 0);
    ASSERT_TRUE(spin_until([&] { return win().scheduler_currently_downloading().load(); }, 3s));
    EXPECT_TRUE(shows_add_icons(win()));
    ASSERT_TRUE(spin_until([&] { return is_running(*added); }));
}

TEST_F(Scheduler, theTextOneDoesNotSwitchTheScheduleOn) {
    Json config = kForbidEverything;
    config["schedule_enabled"] = "1";
    start(config);
    spin_for(1500ms);
    EXPECT_TRUE(win().scheduler_currently_downloading());
    EXPECT_TRUE(shows_add_icons(win()));
}

}  // namespace
}  // namespace plumo::test
