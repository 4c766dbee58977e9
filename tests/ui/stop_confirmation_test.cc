// Nothing is deleted without the user's word: a row's stop button and "Cancel All" ask before
// they delete a partial file, a "no" leaves the download going, and a finished row's button
// only takes it off the list. Real window, real engine, real files.
#include "alert_answers.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "window_screenshot.h"
#include "window/window_operations.h"

#include <adwaita.h>
#include <gtest/gtest.h>


namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::intmax_t file_size_or_none(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::intmax_t>(size);
}

class StopConfirmation : public ::testing::Test {
protected:
    MainWindow& win() { return harness.win(); }

    std::shared_ptr<DownloadThread> slow_download(const std::string& name) {
        auto task = on_download_clicked(win(), server.url("generate/8M/" + name + "?rate=100000"));
        EXPECT_TRUE(spin_until([&] { return file_size_or_none(downloads_dir() / name) > 0; }, 20s)) << name;
        EXPECT_TRUE(spin_until([&] { return label_of(row_of(task)->filename_label) == name; }, 10s)) << name;
        return task;
    }

    std::shared_ptr<DownloadThread> finished_download(const std::string& name) {
        auto task = on_download_clicked(win(), server.url("generate/100K/" + name));
        EXPECT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s)) << name;
        return task;
    }

    void activate_cancel_all() {
        g_action_activate(g_action_map_lookup_action(G_ACTION_MAP(harness.app().application()), "cancel_all_downloads"),
                          nullptr);
        spin_for(50ms);
    }

    // The window as it stands, with the alert over it.
    void screenshot(const char* name) { window_screenshot(harness.window(), 900, 560, name); }

    TempDir root;
    HttpTestServer server{root.path()};
    AppHarness harness;
};

TEST_F(StopConfirmation, stopOfARunningDownloadAsksAndDeletesThePartialFileOnlyOnceConfirmed) {
    auto task = slow_download("partial.bin");
    const fs::path partial = downloads_dir() / "partial.bin";
    RowProbe row = row_of(task);
    EXPECT_EQ(tooltip_of(row->stop_button), "Stop");

    click(row->stop_button);
    AdwAlertDialog* alert = alert_over(win());
    ASSERT_NE(alert, nullptr) << "the stop was not asked";
    EXPECT_EQ(alert_heading(alert), "Stop Download?");
    EXPECT_NE(alert_text(alert).find("“partial.bin”"), std::string::npos) << alert_text(alert);
    EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "stop"), "Stop and Delete Partial File");
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(alert, "stop"), ADW_RESPONSE_DESTRUCTIVE);
    // Escape (the close response) is the harmless answer.
    EXPECT_STREQ(adw_alert_dialog_get_close_response(alert), "keep");
    // Asking deletes nothing and stops nothing.
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_TRUE(fs::exists(partial));
    screenshot("stop-confirmation");

    ASSERT_TRUE(answer_alert(win(), "keep"));
    EXPECT_TRUE(is_shown(win(), *task));
    // The download goes on where it was (the engine allots the file's whole size at once).
    const auto done_so_far = [&] { return std::stoll(engine_status(*task).value("completedLength", "0")); };
    const long long before = done_so_far();
    EXPECT_TRUE(spin_until([&] { return done_so_far() > before; }, 10s));
    EXPECT_FALSE(engine_knows_no_download(win()));

    click(row->stop_button);
    ASSERT_TRUE(answer_alert(win(), "stop"));
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_TRUE(spin_until([&] { return !fs::exists(partial) && !fs::exists(partial.string() + ".aria2"); }, 15s));
    EXPECT_TRUE(spin_until([&] { return engine_knows_no_download(win()); }, 15s));
}

TEST_F(StopConfirmation, aFinishedRowIsRemovedFromTheListWithoutAQuestionAndItsFileStays) {
    auto task = finished_download("kept.bin");
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row->stop_button) == "Remove from List"; }));

    click(row->stop_button);
    EXPECT_EQ(alert_over(win()), nullptr);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    spin_for(500ms);
    EXPECT_EQ(read_file(downloads_dir() / "kept.bin"), generated_content(100 * 1024));
}

TEST_F(StopConfirmation, cancelAllAsksForTheUnfinishedOnesAndKeepsTheFinishedRowsAndFiles) {
    auto finished = finished_download("done.bin");
    auto first = slow_download("first.bin");
    auto second = slow_download("second.bin");

    activate_cancel_all();
    AdwAlertDialog* alert = alert_over(win());
    ASSERT_NE(alert, nullptr) << "Cancel All was not asked";
    EXPECT_EQ(alert_heading(alert), "Cancel All Downloads?");
    EXPECT_EQ(alert_text(alert),
              "2 unfinished downloads will be stopped and their partial files deleted. Finished files stay.");
    EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "cancel_all"), "Cancel 2 Downloads");
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(alert, "cancel_all"), ADW_RESPONSE_DESTRUCTIVE);
    screenshot("cancel-all-confirmation");

    // No: everything stays as it was.
    ASSERT_TRUE(answer_alert(win(), "keep"));
    EXPECT_EQ(shown_tasks(win()).size(), 3u);
    spin_for(500ms);
    for (const char* name : {"first.bin", "second.bin"}) EXPECT_TRUE(fs::exists(downloads_dir() / name)) << name;
    EXPECT_FALSE(engine_knows_no_download(win()));

    // Yes: the unfinished go with their partial files; the finished row and file stay.
    activate_cancel_all();
    ASSERT_TRUE(answer_alert(win(), "cancel_all"));
    ASSERT_EQ(shown_tasks(win()).size(), 1u);
    EXPECT_EQ(shown_tasks(win()).front(), finished.get());
    for (const char* name : {"first.bin", "second.bin"}) {
        const fs::path partial = downloads_dir() / name;
        EXPECT_TRUE(spin_until([&] { return !fs::exists(partial) && !fs::exists(partial.string() + ".aria2"); }, 15s))
            << name;
    }
    EXPECT_EQ(read_file(downloads_dir() / "done.bin"), generated_content(100 * 1024));

    // With nothing unfinished there is nothing to ask, and nothing goes.
    activate_cancel_all();
    EXPECT_EQ(alert_over(win()), nullptr);
    EXPECT_EQ(shown_tasks(win()).size(), 1u);
}

}  // namespace
}  // namespace plumo::test
