// Failures a user must see, made for real with the real engine: a full and a read-only download
// folder, a state file that cannot be written, an add and a resume that the engine refuses.
// Each shows its reason where the user looks and, where nothing else helps, offers Retry.
#include "download_test_support.h"
#include "media_fixture.h"
#include "rpc_recording_proxy.h"
#include "tmpfs_mount.h"
#include "window/failure_actions.h"

#include <gtest/gtest.h>

#include <optional>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The texts of the selectable labels of the dialog over the window: the details dialog's
// message group.
std::vector<std::string> selectable_texts(AdwDialog* dialog) {
    std::vector<std::string> texts;
    for (auto* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
        if (gtk_label_get_selectable(label)) texts.emplace_back(gtk_label_get_text(label));
    }
    return texts;
}

// The task that took the failed one's place after its Retry.
std::shared_ptr<DownloadThread> retry(MainWindow& win, const std::shared_ptr<DownloadThread>& failed) {
    std::size_t index = 0;
    auto tasks = win.downloads_snapshot();
    while (index < tasks.size() && tasks[index] != failed) ++index;
    click(row_of(failed)->pause_button);
    return task_at(win, index);
}

class DownloadFailures : public RegularDownload {
protected:
    void TearDown() override {
        if (original_api) win().engine().api = original_api;
        RegularDownload::TearDown();
    }
    // From now on new tasks talk to the engine through `proxy`.
    void through(const RpcRecordingProxy& proxy) {
        if (!original_api) original_api = win().engine().api;
        win().engine().api = Aria2Client::create("http://127.0.0.1", std::to_string(proxy.port()), win().engine().secret);
    }
    std::shared_ptr<Aria2Client> original_api;
};

// --- the engine's reason after its code ---

TEST_F(DownloadFailures, aFullOrReadOnlyFolderSaysSoAndOffersAnotherFolder) {
    const struct {
        const char* what;
        TmpfsMount::Kind kind;
        const char* headline;
        const char* code;
        const char* meaning;
    } cases[] = {
        {"a full disk", TmpfsMount::Kind::small, "The disk is full", "9", "Not enough disk space"},
        {"a read-only folder", TmpfsMount::Kind::read_only, "The folder can't be written to", "16",
         "The file couldn't be created"},
    };
    for (const auto& [what, kind, headline, code, meaning] : cases) {
        SCOPED_TRACE(what);
        TempDir place;
        TmpfsMount fault(place / "target", kind, 256 * 1024);
        ASSERT_TRUE(fault.mounted());
        DownloadRequest request;
        request.dir = (place / "target").string();
        auto task = on_download_clicked(win(), server.url("generate/3M/big.bin"), request);
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return task->row_state()->look() == RowLook::failed; }, 30s))
            << label_of(row->speed_label);

        const Json status = engine_status(*task);
        ASSERT_EQ(status.value("errorCode", ""), code);
        const std::string engine_message = status.value("errorMessage", "");
        ASSERT_FALSE(engine_message.empty());
        // What happened in the row; the engine's code and words on hover and in the details.
        const std::string engine_words =
            std::string("An error occurred: ") + code + " \u2014 " + meaning + ": " + engine_message;
        EXPECT_EQ(label_of(row->speed_label), headline);
        EXPECT_EQ(tooltip_of(row->speed_label), engine_words);
        EXPECT_TRUE(has_class(row->progress_bar, "error"));
        // Retry would meet the same folder: the row offers another one instead.
        EXPECT_EQ(row->pause_face, PauseFace::change_folder);
        EXPECT_EQ(tooltip_of(row->pause_button), "Change Folder");
        EXPECT_EQ(icon_of(row->pause_button), "folder-open-symbolic");
        spin_for(200ms);
        screenshot(kind == TmpfsMount::Kind::small ? "download-failed-disk-full" : "download-failed-read-only");
        EXPECT_EQ(task->details().status, "Failed");

        // The details dialog shows the headline and the engine's words in its message group.
        click(row->info_button);
        AdwDialog* dialog = nullptr;
        ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }));
        spin_for(100ms);
        const std::vector<std::string> texts = selectable_texts(dialog);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), std::string(headline) + "\n" + engine_words);  // above the figures
        if (kind == TmpfsMount::Kind::small) screenshot("download-details-failed");
        adw_dialog_force_close(dialog);
        ASSERT_TRUE(spin_until([&] { return harness->visible_dialog() == nullptr; }));

        // A folder that cannot be written either is refused before anything changes.
        TempDir other_place;
        TmpfsMount read_only(other_place / "ro", TmpfsMount::Kind::read_only);
        ASSERT_TRUE(read_only.mounted());
        EXPECT_EQ(retry_into_folder(win(), task, (other_place / "ro").string()), nullptr);
        ASSERT_TRUE(spin_until([&] { return alerts(win()).size() == 1; }));
        adw_dialog_force_close(ADW_DIALOG(alerts(win()).front()));
        EXPECT_EQ(task_at(win(), 0), task);

        // The folder chosen: the same download there, in the same place of the list.
        TempDir roomy;
        auto moved = retry_into_folder(win(), task, roomy.path().string());
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(task_at(win(), 0), moved);
        ASSERT_TRUE(spin_until([&] { return moved->is_complete.load(); }, 30s)) << label_of(row_of(moved)->speed_label);
        EXPECT_EQ(read_file(roomy / "big.bin"), generated_content(3 * 1024 * 1024));
        moved->stop();
        spin_for(300ms);  // the stop's clean-up runs beside the main loop
    }
}

// --- a state file that cannot be written ---

struct RecordFault {
    const char* what;
    TmpfsMount::Kind kind;
    const char* reason;
};

class StateFileFault : public RegularDownload, public ::testing::WithParamInterface<RecordFault> {};

TEST_P(StateFileFault, isToldOnceAndTheDownloadGoesOn) {
    const auto [what, kind, reason] = GetParam();
    // The download's own files go elsewhere: only the state file's folder breaks.
    TempDir place;
    DownloadRequest request;
    request.dir = place.path().string();
    auto task = on_download_clicked(win(), server.url("generate/8M/kept.bin?rate=100000"), request);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return !task->state_file().empty() && task->loop_running(); }, 15s));
    records_written(win());
    // Wherever the program keeps its state files: the folder of this one.
    TmpfsMount fault(task->state_file().parent_path(), kind);
    ASSERT_TRUE(fault.mounted());

    on_pause_clicked(win(), *task, false, true);  // a pause writes the state
    ASSERT_TRUE(spin_until([&] { return alerts(win()).size() == 1; }));
    AdwAlertDialog* alert = alerts(win()).front();
    EXPECT_STREQ(adw_alert_dialog_get_heading(alert), "Couldn't save a download's state");
    const std::string body = adw_alert_dialog_get_body(alert);
    EXPECT_NE(body.find(reason), std::string::npos) << body;
    EXPECT_NE(body.find("won't come back after Plumo restarts."), std::string::npos) << body;

    // Every later save fails as well, and is not told again.
    // Each click waits for the engine to have taken the one before: a click that comes while
    // a pause is still under way in the engine pauses again.
    for (int click_count = 0; click_count < 3; ++click_count) {
        ASSERT_TRUE(spin_until([&] { return task->return_is_paused() == (click_count % 2 == 0); }, 15s));
        on_pause_clicked(win(), *task, false, true);
        spin_for(300ms);
    }
    EXPECT_EQ(alerts(win()).size(), 1u);
    // The download itself is not held up: the last click resumed it.
    ASSERT_TRUE(spin_until([&] { return task->return_is_paused() == false; }));
    ASSERT_TRUE(spin_until([&] { return task->details().download_speed != "0 B/s"; }, 15s));
    EXPECT_FALSE(shows_retry(row));

    adw_dialog_force_close(ADW_DIALOG(alert));
    fault.unmount();
    task->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StateFileFault,
    ::testing::Values(RecordFault{"read-only", TmpfsMount::Kind::read_only, "Read-only file system"},
                      RecordFault{"full", TmpfsMount::Kind::full, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.kind == TmpfsMount::Kind::full ? "Full" : "ReadOnly"); });

// --- an add the engine refuses ---

TEST_F(DownloadFailures, theSameMagnetLinkTwiceShowsTheOneInTheListAndAddsItOnceTheFirstIsGone) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    const std::string magnet = "magnet:?xt=urn:btih:" + hash + "&dn=twice";
    auto first = on_download_clicked(win(), magnet);
    ASSERT_TRUE(spin_until([&] { return first->loop_running(); }, 15s));

    auto second = on_download_clicked(win(), magnet);
    RowProbe row = row_of(second);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::show_existing; }, 20s))
        << label_of(row->speed_label);
    EXPECT_EQ(label_of(row->speed_label), "This torrent is already in the list");
    EXPECT_EQ(tooltip_of(row->speed_label), "An error occurred: 12 \u2014 InfoHash " + hash + " is already registered.");
    EXPECT_EQ(tooltip_of(row->pause_button), "Show Download");
    EXPECT_EQ(existing_download_of(win(), *second), first);

    // Many rows above the first one: the action brings it into view.
    win().downloads().set_filter(DownloadFilter::failed);   // it hides the first one
    std::vector<std::shared_ptr<DownloadThread>> fillers;
    for (int i = 0; i < 30; ++i) fillers.push_back(on_download_clicked(win(), "http://"));
    spin_until([&] { return fillers.back()->row_state()->look() == RowLook::failed; });
    spin_for(300ms);
    auto first_in_view = [&] {
        DownloadRow* shown = bound_row(win(), *first);
        return shown && download_row_in_view(*shown) && gtk_widget_get_mapped(shown->card);
    };
    click(row_of(second)->pause_button);
    EXPECT_EQ(win().downloads().filter(), DownloadFilter::all);
    ASSERT_TRUE(spin_until(first_in_view));
    screenshot("download-failed-torrent-in-list");
    EXPECT_EQ(win().downloads_snapshot().size(), 32u) << "showing adds nothing";
    for (const auto& filler : fillers) filler->stop();

    // The first one gone, the same action adds it.
    first->stop();
    spin_for(300ms);
    auto accepted = retry(win(), second);
    ASSERT_NE(accepted, second);
    ASSERT_TRUE(spin_until([&] { return accepted->loop_running(); }, 15s));
    spin_for(1500ms);
    EXPECT_EQ(accepted->row_state()->look(), RowLook::running);
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
}

TEST_F(DownloadFailures, anAddTheEngineRefusesShowsTheReasonAndRetryAsksAgain) {
    const struct {
        const char* what;
        std::optional<int> answer_only;
        std::vector<std::pair<std::string, int>> refusals;
        std::string reason_start;
        bool retry_succeeds;
    } cases[] = {
        {"refused once", std::nullopt, {{"aria2.addUri", 1}}, "The test proxy refuses aria2.addUri.", true},
        {"the engine gone", 0, {}, "cannot reach the engine at http://127.0.0.1:", false},
    };
    for (const auto& [what, answer_only, refusals, reason_start, retry_succeeds] : cases) {
        SCOPED_TRACE(what);
        RpcRecordingProxy proxy(6801, answer_only, refusals);
        through(proxy);
        const std::string start = "An error occurred: " + reason_start;
        auto task = on_download_clicked(win(), server.url("generate/300K/refused.bin"));
        ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 20s)) << label_of(row_of(task)->speed_label);
        EXPECT_EQ(label_of(row_of(task)->speed_label), "Couldn't add the download");
        EXPECT_TRUE(tooltip_of(row_of(task)->speed_label).starts_with(start)) << tooltip_of(row_of(task)->speed_label);
        EXPECT_TRUE(has_class(row_of(task)->progress_bar, "error"));
        EXPECT_FALSE(task->has_download());

        auto retried = retry(win(), task);
        if (retry_succeeds) {
            ASSERT_TRUE(spin_until([&] { return retried->is_complete.load(); }, 30s));
            EXPECT_EQ(read_file(downloads_dir() / "refused.bin"), generated_content(300 * 1024));
        } else {
            ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(retried)); }, 20s));
            EXPECT_TRUE(tooltip_of(row_of(retried)->speed_label).starts_with(start));
        }
        retried->stop();
        win().engine().api = original_api;
    }
}

// --- a resume the engine refuses ---

TEST_F(DownloadFailures, aResumeOfADownloadTheEngineNoLongerHasShowsTheReasonAndRetry) {
    DownloadRequest request;
    request.paused = true;
    auto task = on_download_clicked(win(), server.url("generate/2M/removed.bin?rate=200000"), request);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::paused && task->loop_running(); }, 15s));

    // Another client removes it, result and all.
    const std::string gid = task->engine_download()->gid();
    win().engine().api->call("aria2.forceRemove", Json::array({gid}));
    // A paused download leaves at once; a result left behind goes too.
    ASSERT_TRUE(spin_until([&] { return forgotten_by_engine(*win().engine().api, gid); }));
    ASSERT_TRUE(spin_until([&] { return !task->loop_running(); }));

    testing::internal::CaptureStdout();
    // Resume; a row whose loop saw the removal takes it as a pause, refused the same way.
    click(row->pause_button);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row); }));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string reason = "GID " + gid + " is not found";
    EXPECT_EQ(label_of(row->speed_label), "An error occurred: " + reason);
    EXPECT_NE(printed.find(reason), std::string::npos) << printed;  // in the log too
    EXPECT_EQ(task->details().status, "Failed");

    auto retried = retry(win(), task);
    ASSERT_TRUE(spin_until([&] { return retried->return_is_paused() == false; }, 15s));
    ASSERT_TRUE(spin_until([&] { return retried->is_complete.load(); }, 30s));
}

TEST_F(DownloadFailures, aResumeTheEngineRefusesIsShownAndLoggedAndTheNextClickResumes) {
    RpcRecordingProxy proxy(6801, std::nullopt, {{"aria2.unpause", 1}});
    through(proxy);
    DownloadRequest request;
    request.paused = true;
    auto task = on_download_clicked(win(), server.url("generate/2M/refused-resume.bin?rate=200000"), request);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::paused && task->loop_running(); }, 15s));

    testing::internal::CaptureStdout();
    click(row->pause_button);  // Resume, refused
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::running; }));
    spin_for(300ms);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string reason = "The test proxy refuses aria2.unpause.";
    EXPECT_NE(printed.find("An error occurred when resuming. " + reason), std::string::npos) << printed;
    EXPECT_NE(printed.find("Download message shown: An error occurred: " + reason), std::string::npos) << printed;
    // The engine still has it, paused: the row goes on following it.
    EXPECT_EQ(engine_status(*task)["status"], "paused");
    EXPECT_FALSE(shows_retry(row));
    EXPECT_TRUE(task->loop_running());

    click(row->pause_button);  // the engine reports it paused: this click resumes it
    ASSERT_TRUE(spin_until([&] { return engine_status(*task)["status"] == "active"; }, 10s));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
}

}  // namespace
}  // namespace plumo::test
