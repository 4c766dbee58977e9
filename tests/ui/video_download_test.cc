// Video downloads in the real window: the real yt-dlp and FFmpeg fetch media that FFmpeg made
// at test time from the test server. A pair and a single stream chosen in the format dialog,
// pause and resume, stop with the temporary files of this run and an earlier one, a restart
// that continues the partial file, credentials, a failure, a restored paused download.
#include "alert_answers.h"
#include "download_test_support.h"
#include "window/videos.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "secret_store.h"
#include "state_file.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The media, made once for the whole program.
const fs::path& site_root() {
    // The folder is declared before the flag because the flag's initialiser writes into it. Both
    // are function statics, so the tests share one site that lasts until the program ends, and a
    // file that a test adds stays there for later ones.
    static TempDir root;
    // The initialiser of a static runs on the first call and is skipped afterwards. If one of the
    // makers throws, the flag stays uninitialised and the next call runs them all again.
    static const bool made = [] {
        make_dash_manifest(root.path() / "dash", {}, "Tom & Jerry.mpd");
        make_progressive_mp4(root.path() / "media" / "clip.mp4");
        // The tests that interrupt a transfer use this file and wait until as much as 60000 bytes
        // have arrived, so it has to stay well above that size.
        make_progressive_mp4(root.path() / "media" / "big.mp4", {8, 320, 240, 400});
        return true;
    }();
    (void)made;
    return root.path();
}

// Returns a set so that a test can compare a folder's whole content in one step, whatever order
// the directory lists it in. A folder that cannot be opened gives an empty set, because the error
// code overload then yields an end iterator.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
    return names;
}

// A missing file gives -1, not an error, so conditions such as `size_of(partial) > 30000` can be
// polled before the extractor has created the file.
long long size_of(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? -1 : static_cast<long long>(size);
}

// Processes of a media extractor download that still run (zombies do not count).
int extractor_processes() {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc whose names are all digits are processes; the rest, such as "self" or
        // "meminfo", are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            // A process may end between the listing and this read. The read then throws, and the
            // process counts as gone.
            cmdline = read_file(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;
        }
        // This marker in the command line is what identifies a download's process. The arguments
        // are separated by null bytes, which do not stop a search in a std::string.
        if (cmdline.find("plumo-progress") == std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;
        }
        // The stat line reads "pid (name) state ...", and the name may itself hold a closing
        // parenthesis, so the search runs from the end. In "12 (a) b) S 1" the last one stands
        // before " S", and two places on is the state S.
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++count;
    }
    return count;
}

// Adds the shell line itself, so `body` holds the commands alone. The execute permission is needed
// because the scripts are started as programs in place of the real tools.
fs::path write_executable(const fs::path& file, const std::string& body) {
    write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file;
}

class VideoDownload : public ::testing::Test {
protected:
    // Runs after the download folder is emptied and before the window exists. State files,
    // settings and environment variables that the application has to find at its start belong
    // here.
    virtual void prepare() {}
    void SetUp() override {
        std::error_code ignored;
        // Several tests compare the folder's full list of names, so nothing from an earlier test
        // may remain in it.
        fs::remove_all(downloads_dir(), ignored);
        fs::create_directories(downloads_dir());
        prepare();
        harness = std::make_unique<AppHarness>();
        // Marks downloading as allowed from the outset. It is the flag that the schedule test
        // waits to see turn false.
        win().scheduler_currently_downloading() = true;
    }
    // The tasks are stopped while their window still exists, and the window goes next. The
    // variable is cleared last, so the next test finds the usual extractor again.
    void TearDown() override {
        for (const auto& task : win().downloads_snapshot()) task->stop();
        harness.reset();
        unsetenv("PLUMO_YT_DLP");
    }
    MainWindow& win() { return harness->win(); }

    // Starts a download without probe or dialog, for tests that need an exact name and format. The
    // size in the options is plain text for the status line, not a measurement, so "1.00 MB"
    // appears whatever the file's real size is.
    std::shared_ptr<DownloadThread> start_video(const std::string& url, const std::string& name,
                                                const std::string& format) {
        DownloadRequest request;
        request.downloadname = name;
        request.mode = "video";
        request.video_options = {{"format", format}, {"filesize_to_show", "1.00 MB"}};
        request.dir = downloads_dir().string();
        return on_download_clicked(win(), url, std::move(request));
    }

    // Probes `url` and presses Download on the first row of the page named `page`.
    std::shared_ptr<DownloadThread> choose_in_dialog(const std::string& url, const std::string& page) {
        on_video_clicked(win(), url);
        AdwDialog* dialog = nullptr;
        // The loading dialog is an alert dialog, so the type check passes over it and the wait
        // ends at the format choice. The limit is long because the real extractor runs in between.
        EXPECT_TRUE(spin_until([&] {
            dialog = harness->visible_dialog();
            return dialog && ADW_IS_PREFERENCES_DIALOG(dialog);
        }, 90s));
        if (!dialog) return nullptr;
        for (AdwPreferencesPage* shown : descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
            const char* title = adw_preferences_page_get_title(shown);
            if (!title || page != title) continue;
            auto buttons = descendants<GtkButton>(GTK_WIDGET(shown), GTK_TYPE_BUTTON);
            for (GtkButton* button : buttons) {
                const char* label = gtk_button_get_label(button);
                if (!label || std::string(label) != "Download") continue;
                // The number of tasks before the click is the index of the new one: with none
                // before, the new task is at 0. The check on the count below confirms that exactly
                // one was added.
                const std::size_t before = win().downloads_snapshot().size();
                click(button);
                EXPECT_TRUE(spin_until([&] { return harness->visible_dialog() == nullptr; }));
                EXPECT_EQ(win().downloads_snapshot().size(), before + 1);
                return task_at(win(), before);
            }
        }
        // Reached when the dialog has no page of that title, or when the page has no button
        // labelled Download.
        ADD_FAILURE() << "no Download button on the page " << page;
        return nullptr;
    }

    // Each test gets a server of its own, so `requests()` holds that test's requests alone, though
    // it spans both windows of a restart test. It is built before SetUp, which lets `prepare` put
    // its address into a state file. The user name and password must match those that the
    // credential tests store or type.
    HttpTestServer server{site_root(), {"--user", "alice", "--password", "s3cret-Pa55",
                                        "--slow-rate", "40000"}};
    std::unique_ptr<AppHarness> harness;
};

// Asks for both the state kept in the row and the icon on the button, so a change of one without
// the other does not pass.
bool shows_open_file(const RowProbe& row) {
    return row->pause_face == PauseFace::open_file &&
           icon_of(row->pause_button) == "application-x-executable-symbolic";
}

TEST_F(VideoDownload, aPairShowsItsTwoPartsAndOffersTheFileOnlyOnceMerged) {
    // An FFmpeg that takes its time over the merge, as it does with a long video.
    TempDir tools;
    // The script waits two seconds when its arguments contain a separate `-i`, that is, when there
    // is an input to work on; other calls go straight through. Then `exec` puts the real FFmpeg in
    // the shell's place. Without the wait, the merge could begin and end between two polls, and
    // `waited_for_merge` would stay false.
    write_executable(tools / "ffmpeg", "case \"$*\" in *' -i '*) sleep 2;; esac\nexec " +
                                           find_program("ffmpeg").value() + " \"$@\"\n");
    // The probe tool stands in the same folder because yt-dlp looks for it beside the FFmpeg it is
    // pointed to.
    write_executable(tools / "ffprobe", "exec " + find_program("ffprobe").value() + " \"$@\"\n");
    win().ffmpegexec() = (tools / "ffmpeg").string();

    auto task = choose_in_dialog(server.url("slow/dash/Tom%20%26%20Jerry.mpd"), "Video and audio");
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    const fs::path merged = downloads_dir() / "Tom & Jerry.mp4";
    EXPECT_EQ(task->downloadname(), "Tom & Jerry.mp4");
    // In yt-dlp's format syntax a plus sign joins two formats that are fetched separately and then
    // merged, so its presence shows that a pair was chosen.
    EXPECT_EQ(task->video_options()["format"].get<std::string>().find('+') != std::string::npos, true);

    std::set<std::string> parts_seen;
    bool open_before_merge = false;
    bool waited_for_merge = false;
    ASSERT_TRUE(spin_until([&] {
        // The loop samples the row at each poll and remembers what it saw, because the part labels
        // are gone by the end. `rfind(text, 0) == 0` is a test for the beginning of the label.
        const std::string percentage = label_of(row->percentage_label);
        if (percentage.rfind("Part 1 / 2  \u00b7  ", 0) == 0) parts_seen.insert("1");
        // `insert` reports true in `second` on the first insertion alone, so the screenshot is
        // taken once however many polls see the second part.
        if (percentage.rfind("Part 2 / 2  \u00b7  ", 0) == 0 && parts_seen.insert("2").second) {
            screenshot("video-download-pair-second-part");
        }
        const bool there = fs::exists(merged);
        if (shows_open_file(row) && !there) open_before_merge = true;
        // Both parts are in; the merge is running.
        if (!there && parts_seen.count("2") && task->video_status() == "finished") waited_for_merge = true;
        // The flag and the button are awaited together, since the task may be complete before its
        // row has been redrawn.
        return task->is_complete.load() && shows_open_file(row);
    }, 90s));
    screenshot("video-download-pair-complete");
    EXPECT_EQ(parts_seen, (std::set<std::string>{"1", "2"}));
    EXPECT_TRUE(waited_for_merge);
    EXPECT_FALSE(open_before_merge);
    EXPECT_EQ(label_of(row->speed_label), "Download complete.");
    EXPECT_TRUE(has_class(row->progress_bar, "success"));
    EXPECT_EQ(task->details().type, "Video / Audio");
    EXPECT_EQ(task->filepath(), merged.string());
    // Both stream types in one file show that the two parts were really merged and not just one of
    // them renamed.
    EXPECT_EQ(stream_types(merged), (std::vector<std::string>{"video", "audio"}));
    // No part, partial file or state file is left.
    EXPECT_EQ(names_in(downloads_dir()), std::set<std::string>{"Tom & Jerry.mp4"});
}

TEST_F(VideoDownload, aSingleStreamGetsTheNextFreeNameAndCompletesWithoutParts) {
    // Takes the name that the audio stream would get. Its text is compared at the end, which would
    // reveal a download that had written over it.
    write_file(downloads_dir() / "Tom & Jerry.m4a", "someone else's");
    auto task = choose_in_dialog(server.url("slow/dash/Tom%20%26%20Jerry.mpd"), "Audio only");
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    EXPECT_EQ(label_of(row->filename_label), "Tom & Jerry-1.m4a");

    // Sets keep each distinct text once, so the whole course of the labels can be judged after the
    // download has ended.
    std::set<std::string> percentages;
    std::set<std::string> status_lines;
    ASSERT_TRUE(spin_until([&] {
        percentages.insert(label_of(row->percentage_label));
        status_lines.insert(label_of(row->speed_label));
        return task->is_complete.load() && shows_open_file(row);
    }, 90s));
    for (const std::string& text : percentages) EXPECT_EQ(text.find("Part"), std::string::npos) << text;
    // One line with a remaining time is enough. The lines at the start and at the end carry none,
    // so the check is not made on each of them.
    const bool progress_shown = std::any_of(status_lines.begin(), status_lines.end(), [](const std::string& line) {
        return line.find(" remaining") != std::string::npos;
    });
    EXPECT_TRUE(progress_shown);
    EXPECT_EQ(stream_types(downloads_dir() / "Tom & Jerry-1.m4a"), std::vector<std::string>{"audio"});
    EXPECT_EQ(read_file(downloads_dir() / "Tom & Jerry.m4a"), "someone else's");
    EXPECT_EQ(names_in(downloads_dir()), (std::set<std::string>{"Tom & Jerry.m4a", "Tom & Jerry-1.m4a"}));
}

TEST_F(VideoDownload, pauseHoldsTheTransferAndResumeContinuesItWhereItStood) {
    auto task = start_video(server.url("media/big.mp4?rate=50000"), "big.mp4", "mp4");
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    const fs::path partial = downloads_dir() / "big.mp4.part";
    // Waits until data is really flowing, so that the pause falls in the middle of the transfer
    // and not in the extractor's start.
    ASSERT_TRUE(spin_until([&] { return size_of(partial) > 30000; }, 60s));
    const std::regex percent_form("[0-9]+(\\.[0-9]+)?%");
    // `regex_match` must fit the whole label: "7%" and "12.5%" pass, while a label with a part
    // number in front would not.
    ASSERT_TRUE(spin_until([&] { return std::regex_match(label_of(row->percentage_label), percent_form); }));
    EXPECT_NE(label_of(row->speed_label).find("1.00 MB  \u00b7  "), std::string::npos);
    EXPECT_NE(label_of(row->speed_label).find(" remaining"), std::string::npos);

    click(row->pause_button);
    // The task's own state and the icon are both awaited, because the next click depends on the
    // button having changed its meaning.
    ASSERT_TRUE(spin_until([&] { return task->return_is_paused() == true && icon_of(row->pause_button) == "media-playback-start-symbolic"; }));
    EXPECT_EQ(tooltip_of(row->pause_button), "Resume");
    spin_for(300ms);  // what was on its way lands
    const long long held = size_of(partial);
    // A transfer that was still running would make the partial file grow in this time, so an equal
    // size afterwards shows that it is held.
    spin_for(1500ms);
    EXPECT_EQ(size_of(partial), held);
    // The state file is read after this call, so that a write still under way cannot give the old
    // content.
    records_written(win());
    const Json state = Json::parse(read_file(task->state_file()));
    EXPECT_EQ(state["paused"], true);

    click(row->pause_button);
    EXPECT_TRUE(spin_until([&] { return tooltip_of(row->pause_button) == "Pause"; }));
    // The growth is checked before the completion, with a short limit of its own, so a resume that
    // does nothing fails here and not after the long wait.
    ASSERT_TRUE(spin_until([&] { return size_of(partial) > held; }, 10s));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s));
    // Comparing all bytes catches a gap or a repeated stretch at the place of the pause, which a
    // comparison of sizes could miss.
    EXPECT_EQ(read_file(downloads_dir() / "big.mp4"), read_file(site_root() / "media" / "big.mp4"));
    // Held, not broken off: the transfer went on over its connection, asking for no range.
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request["headers"].contains("Range")) << request.dump();
    }
}

// Two formats of one page, say: each download has a record of its own (the first under the
// name older versions gave it), stopping one leaves the others', and a restart brings back
// every one.
TEST_F(VideoDownload, downloadsOfOneAddressEachKeepARecordOfTheirOwn) {
    const std::string url = server.url("media/big.mp4?rate=20000");
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) tasks.push_back(start_video(url, name, "mp4"));
    // A task has no state file path right after its start, so the test waits until all three have
    // one before it compares names.
    ASSERT_TRUE(spin_until([&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return !task->state_file().empty(); });
    }, 60s));
    records_written(win());
    // The expected names come from the same functions for the address: the plain name, then
    // numbers 2 and 3. They are compared as sets, so it does not matter which task received which.
    const std::string first = state_file_name("", "video", url);
    const std::set<std::string> expected_names{first, numbered_state_file_name(first, 2),
                                               numbered_state_file_name(first, 3)};
    std::set<std::string> names;
    for (const auto& task : tasks) {
        names.insert(task->state_file().filename().string());
        // The name inside each record must be that of the task pointing to it; three distinct
        // files with mixed-up contents would fail here.
        EXPECT_EQ(Json::parse(read_file(task->state_file()))["filename"], task->downloadname());
    }
    EXPECT_EQ(names, expected_names);

    // The path is copied before the stop, because the task is dropped from the list and the file's
    // absence is checked afterwards.
    const fs::path stopped = tasks[1]->state_file();
    tasks[1]->stop();
    tasks.erase(tasks.begin() + 1);
    records_written(win());
    EXPECT_FALSE(fs::exists(stopped));
    std::map<std::string, std::string> kept;   // file name -> download name
    for (const auto& task : tasks) {
        ASSERT_TRUE(fs::exists(task->state_file())) << task->downloadname();
        kept[task->state_file().filename().string()] = task->downloadname();
    }

    // What the exit does with every task.
    win().terminating() = true;
    // The window is already marked as terminating, so pausing and ending the worker must leave the
    // records in place, unlike the `stop` above, which removes one.
    for (const auto& task : tasks) {
        task->pause(true);
        task->end_video_worker();
    }
    records_written(win());
    // The test gives up its own references first, so that no task is kept alive by it once the
    // window is gone.
    tasks.clear();
    harness.reset();

    // The second window starts over the same folders and finds the two records that the first one
    // left.
    harness = std::make_unique<AppHarness>();
    ASSERT_TRUE(spin_until([&] { return win().downloads_snapshot().size() == 2; }, 15s));
    std::map<std::string, std::string> restored;
    // The tasks may come back in either order. The map is therefore keyed by the record's file
    // name, and comparing it with `kept` shows that each record still belongs to the same
    // download.
    for (std::size_t i = 0; i < 2; ++i) {
        auto task = task_at(win(), i);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(spin_until([&] { return !task->state_file().empty(); }, 30s));
        restored[task->state_file().filename().string()] = task->downloadname();
    }
    EXPECT_EQ(restored, kept) << "each came back under its own record";
}

TEST_F(VideoDownload, aFailingExtractorShowsItsErrorAndOffersRetry) {
    // The media exists and can be fetched, so the unknown format is the one thing that can fail,
    // and the extractor's message has to speak of it.
    auto task = start_video(server.url("media/clip.mp4"), "clip.mp4", "no-such-format");
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::retry; }, 60s));
    const std::string message = label_of(row->speed_label);
    EXPECT_EQ(message.rfind("An error occurred: ", 0), 0u) << message;
    EXPECT_NE(message.find("format"), std::string::npos) << message;
    // yt-dlp puts this prefix before its error messages. The row has its own introduction and must
    // show the text without it.
    EXPECT_EQ(message.find("ERROR:"), std::string::npos) << message;
    EXPECT_TRUE(has_class(row->progress_bar, "error"));
    EXPECT_EQ(task->details().status, "Failed");
    EXPECT_EQ(task->video_status(), "idle");
}

TEST_F(VideoDownload, waitsForTheScheduleWithTheResumeIconAndStartsWhenItAllows) {
    // "inclusive" with no time spans forbids downloading at every moment.
    win().appconf().set("schedule_mode", "inclusive");
    win().appconf().set("schedule_enabled", 1);
    // The settings take effect through the scheduler and not at the moment they are set. A
    // download started before the flag turns false could begin at once.
    ASSERT_TRUE(spin_until([&] { return !win().scheduler_currently_downloading(); }));
    auto task = start_video(server.url("media/clip.mp4"), "clip.mp4", "mp4");
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return icon_of(row->pause_button) == "media-playback-start-symbolic"; }));
    // An absence cannot be waited for, so the test leaves enough time for a wrongly started
    // extractor to show up before it counts the processes.
    spin_for(1500ms);
    EXPECT_EQ(extractor_processes(), 0);
    EXPECT_TRUE(task->paused);
    EXPECT_FALSE(fs::exists(downloads_dir() / "clip.mp4"));

    // Nobody clicks Resume here: switching the schedule off must be enough to set the waiting task
    // going.
    win().appconf().set("schedule_enabled", 0);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s));
    EXPECT_FALSE(task->paused);
    EXPECT_EQ(read_file(downloads_dir() / "clip.mp4"), read_file(site_root() / "media" / "clip.mp4"));
}

TEST_F(VideoDownload, theServersTimeAndTheCookieFileFollowTheSettings) {
    // A served file from long ago, so that its time on the downloaded file shows.
    const fs::path old_file = site_root() / "media" / "old.mp4";
    // Overwriting is allowed because the site outlives the test, and a repeated run in the same
    // program finds the copy already there.
    fs::copy_file(site_root() / "media" / "clip.mp4", old_file, fs::copy_options::overwrite_existing);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
    fs::last_write_time(old_file, long_ago);
    // The fields of the Netscape format are separated by tabs: domain, whether subdomains are
    // included, path, whether a secure connection is required, expiry, name and value. An expiry
    // of 0 marks a session cookie.
    const std::string cookies = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tflavour\tchocolate\n";
    write_file(win().appdir() / "cookies.txt", cookies);

    win().appconf().set("remote_time", "1");
    win().appconf().set("cookies_txt", "1");
    auto kept_time = start_video(server.url("media/old.mp4"), "kept.mp4", "mp4");
    // The first download must be finished before the settings change, or they could reach it as
    // well as the second.
    ASSERT_TRUE(spin_until([&] { return kept_time->is_complete.load(); }, 60s));
    win().appconf().set("remote_time", "0");
    win().appconf().set("cookies_txt", "0");
    // The query leads to the same file but makes the path different, so the requests of the two
    // downloads can be told apart in the server's list.
    auto own_time = start_video(server.url("media/old.mp4?second"), "own.mp4", "mp4");
    ASSERT_TRUE(spin_until([&] { return own_time->is_complete.load(); }, 60s));

    const auto hour = std::chrono::hours(1);
    // The margin of an hour absorbs rounding and the running time of the test, and is tiny beside
    // the five years between the two times.
    EXPECT_LT(fs::last_write_time(downloads_dir() / "kept.mp4"), long_ago + hour);
    EXPECT_GT(fs::last_write_time(downloads_dir() / "own.mp4"), fs::file_time_type::clock::now() - hour);

    int with_cookie = 0;
    int second_with_cookie = 0;
    for (const auto& request : server.requests()) {
        if (request["method"] != "GET") continue;
        // The default value covers requests without a Cookie header, which are expected for the
        // second download.
        const bool cookie = request["headers"].value("Cookie", "").find("flavour=chocolate") != std::string::npos;
        if (request["path"] == "/media/old.mp4" && cookie) ++with_cookie;
        if (request["path"] == "/media/old.mp4?second" && cookie) ++second_with_cookie;
    }
    EXPECT_GT(with_cookie, 0);
    EXPECT_EQ(second_with_cookie, 0);
    // The extractor wrote its cookies into a copy; the user's file is as it was.
    EXPECT_EQ(read_file(win().appdir() / "cookies.txt"), cookies);
}

// --- an earlier run's state ---

class RestoredVideo : public VideoDownload {
protected:
    // Leaves the folder as an interrupted run would: unfinished files, files that belong to
    // others, and a state file that names some of them. For "big.mp4" the stem is "big", which
    // gives "big.f0.mp4.part" and its two companions.
    void prepare() override {
        const std::string stem = fs::path(name()).stem().string();
        earlier_parts = {downloads_dir() / (stem + ".f0.mp4.part"), downloads_dir() / (stem + ".f0.mp4.part-Frag2"),
                         downloads_dir() / (stem + ".f0.mp4.ytdl")};
        for (const fs::path& file : earlier_parts) write_file(file, "partial");
        // Beside it, but not this download's to delete (a state naming them is refused at
        // the restore, see restore-test).
        write_file(home_dir() / "keep.txt", "mine");
        write_file(downloads_dir() / "other.mp4.part", "another download's");
        // Only the first unfinished file is recorded. The other two must be removed as well on a
        // stop, so they have to be recognised without the record's help.
        Json temp_files = Json::array({earlier_parts[0].string()});
        for (const fs::path& file : users_files()) {
            write_file(file, "the user's");
            temp_files.push_back(file.string());
        }
        StateRecord record;
        record.url = server.url(path());
        record.filename = name();
        record.type = "video";
        // The list is stored as JSON text inside a string option, not as a nested array, so a
        // reader has to parse it a second time.
        record.video_options = {{"format", "mp4"}, {"filesize_to_show", "1.00 MB"},
                                {"temp_files", to_json_text(temp_files)}};
        record.paused = restored_paused();
        record.dir = downloads_dir().string();
        state_file = leave_state_file(state_file_name("", record.type, record.url), state_file_text(record));
    }
    // The virtual methods below are called from `prepare`, which runs in SetUp when the object is
    // complete, so the overrides of derived fixtures take effect.
    virtual const char* path() const { return "media/big.mp4?rate=40000"; }
    virtual const char* name() const { return "big.mp4"; }
    virtual bool restored_paused() const { return false; }
    // Files of the user's beside the download that the state records among its temporary ones.
    virtual std::vector<fs::path> users_files() const { return {}; }

    std::vector<fs::path> earlier_parts;
    fs::path state_file;
};

TEST_F(RestoredVideo, stopWhilePausedEndsTheExtractorAndDeletesItsFilesAndTheStateFileQuietly) {
    auto task = task_at(win(), 0);
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    const fs::path partial = downloads_dir() / "big.mp4.part";
    // The record is not paused, so the download runs without a click. The test waits for real
    // data, so that the stop has a file of this run to delete.
    ASSERT_TRUE(spin_until([&] { return size_of(partial) > 20000; }, 60s));
    EXPECT_EQ(extractor_processes(), 1);
    // This run's partial file is recorded in the state file too, inside its options.
    records_written(win());
    const Json state = Json::parse(read_file(task->state_file()));
    // Parsed twice: the state file holds the options as text, and those options in turn hold the
    // list of temporary files as text.
    const Json options = Json::parse(state["video_options"].get<std::string>());
    EXPECT_NE(options["temp_files"].get<std::string>().find(partial.string()), std::string::npos);

    click(row->pause_button);
    // Stopping follows a pause on purpose: an extractor that is being held must still end, and its
    // files must still go.
    ASSERT_TRUE(spin_until([&] { return task->return_is_paused() == true; }));
    stop_confirmed(win(), row->stop_button);

    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_FALSE(is_shown(win(), *task));
    // The process and its files may go a little after the row does, so both are polled with a
    // limit.
    EXPECT_TRUE(spin_until([&] { return extractor_processes() == 0; }, 10s));
    EXPECT_TRUE(spin_until([&] { return !fs::exists(partial); }, 5s));
    for (const fs::path& file : earlier_parts) EXPECT_FALSE(fs::exists(file)) << file;
    records_written(win());
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_EQ(read_file(home_dir() / "keep.txt"), "mine");
    EXPECT_EQ(read_file(downloads_dir() / "other.mp4.part"), "another download's");
    EXPECT_EQ(names_in(downloads_dir()), std::set<std::string>{"other.mp4.part"});
    // Gives a late error dialog or a completion message time to appear; a stop that the user asked
    // for must produce neither.
    spin_for(500ms);
    EXPECT_EQ(harness->visible_dialog(), nullptr);
    EXPECT_FALSE(task->download_message_shown);
}

// Named like the download, so an earlier version's state could record them (and a state
// taken over from the download folder did): they were there before this run began and are no
// unfinished file of the extractor's, so they stay.
class RestoredVideoNamingTheUsersFiles : public RestoredVideo {
protected:
    std::vector<fs::path> users_files() const override {
        // All three share the stem "big", and the last even looks like a single format's file.
        // None has an ending of an unfinished file, such as ".part" or ".ytdl".
        return {downloads_dir() / "big.srt", downloads_dir() / "big.notes.txt", downloads_dir() / "big.f22.mp4"};
    }
};

TEST_F(RestoredVideoNamingTheUsersFiles, stopDeletesTheExtractorsFilesAndNotTheUsersOwn) {
    auto task = task_at(win(), 0);
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    const fs::path partial = downloads_dir() / "big.mp4.part";
    ASSERT_TRUE(spin_until([&] { return size_of(partial) > 20000; }, 60s));
    // The download is still running here, while the test above stops a paused one.
    stop_confirmed(win(), row->stop_button);

    EXPECT_TRUE(spin_until([&] { return extractor_processes() == 0; }, 10s));
    EXPECT_TRUE(spin_until([&] { return !fs::exists(partial); }, 5s));
    for (const fs::path& file : earlier_parts) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : users_files()) EXPECT_EQ(read_file(file), "the user's") << file;
    EXPECT_EQ(names_in(downloads_dir()),
              (std::set<std::string>{"other.mp4.part", "big.srt", "big.notes.txt", "big.f22.mp4"}));
}

TEST_F(RestoredVideo, theExitKeepsThePartialFileAndTheNextStartContinuesIt) {
    auto task = task_at(win(), 0);
    ASSERT_NE(task, nullptr);
    const fs::path partial = downloads_dir() / "big.mp4.part";
    ASSERT_TRUE(spin_until([&] { return size_of(partial) > 60000; }, 60s));

    // What the exit does with every task.
    win().terminating() = true;
    // The exit's pause must not be recorded as the user's: the state file is checked below for
    // `paused` being false, and so the next start goes on by itself.
    task->pause(true);
    task->end_video_worker();
    // Checked at once and without polling, so `end_video_worker` must not return before the
    // extractor has ended.
    EXPECT_EQ(extractor_processes(), 0);
    EXPECT_TRUE(task->cancelled);
    // Measured after the worker's end, when the file can no longer grow. It is the offset from
    // which the next run has to continue.
    const long long kept = size_of(partial);
    EXPECT_GT(kept, 60000);
    records_written(win());
    ASSERT_TRUE(fs::exists(task->state_file()));
    EXPECT_EQ(Json::parse(read_file(task->state_file()))["paused"], false);
    task.reset();
    harness.reset();

    harness = std::make_unique<AppHarness>();
    auto restarted = task_at(win(), 0);
    ASSERT_NE(restarted, nullptr);
    ASSERT_TRUE(spin_until([&] { return restarted->is_complete.load(); }, 90s));
    EXPECT_EQ(read_file(downloads_dir() / "big.mp4"), read_file(site_root() / "media" / "big.mp4"));
    bool continued = false;
    for (const auto& request : server.requests()) {
        const auto range = request["headers"].find("Range");
        if (request["method"] != "GET" || range == request["headers"].end()) continue;
        // `substr(6)` drops "bytes=" and `stoll` stops at the dash, so "bytes=61000-" gives 61000.
        // With 61000 bytes kept this counts as continued, while a request starting at 0 does not.
        const std::string text = range->get<std::string>();
        if (text.rfind("bytes=", 0) == 0 && std::stoll(text.substr(6)) >= kept) continued = true;
    }
    EXPECT_TRUE(continued);
}

class RestoredPausedVideo : public RestoredVideo {
    const char* path() const override { return "media/clip.mp4"; }
    const char* name() const override { return "clip.mp4"; }
    bool restored_paused() const override { return true; }
};

TEST_F(RestoredPausedVideo, waitsWithTheResumeIconUntilResumed) {
    auto task = task_at(win(), 0);
    ASSERT_NE(task, nullptr);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return icon_of(row->pause_button) == "media-playback-start-symbolic"; }));
    // Leaves time for an extractor started by mistake to appear before the checks that there is
    // none and no partial file.
    spin_for(1s);
    EXPECT_EQ(extractor_processes(), 0);
    EXPECT_FALSE(fs::exists(downloads_dir() / "clip.mp4.part"));
    EXPECT_EQ(task->return_is_paused(), true);

    click(row->pause_button);
    EXPECT_TRUE(spin_until([&] { return label_of(row->speed_label) == "Starting download..."; }, 5s));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s));
    EXPECT_EQ(read_file(downloads_dir() / "clip.mp4"), read_file(site_root() / "media" / "clip.mp4"));
}

// --- credentials ---

class PasswordVideo : public VideoDownload {
protected:
    void prepare() override {
        // The user name goes into the settings and the password into the secret store. Both must
        // be there before the window opens, which is why this happens in `prepare`.
        write_config({{"auth", "1"}, {"auth_username", "alice"}});
        ASSERT_TRUE(open_platform_secret_store()->store("auth_password", "s3cret-Pa55").ok());
        // The real extractor, behind a script that notes its command line.
        write_executable(tools / "yt-dlp", "printf '%s\\n' \"$@\" >> \"" + (tools / "arguments").string() +
                                               "\"\nexec " + find_program("yt-dlp").value() + " \"$@\"\n");
        setenv("PLUMO_YT_DLP", (tools / "yt-dlp").c_str(), 1);
    }
    // A member and not a local of a test, so that the script still exists while TearDown stops the
    // tasks and closes the window.
    TempDir tools;
};

TEST_F(PasswordVideo, theCredentialsReachTheExtractorButNeverItsCommandLine) {
    // The capture begins before the download, so that whatever is printed on the way, by the
    // program or by a child that inherits its output, is searched for the password.
    testing::internal::CaptureStdout();
    const std::string url = server.url("auth/media/clip.mp4");
    auto task = start_video(url, "clip.mp4", "mp4");
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(downloads_dir() / "clip.mp4"), read_file(site_root() / "media" / "clip.mp4"));
    const std::string arguments = read_file(tools / "arguments");
    // With this option yt-dlp takes its addresses from a file or its input. That is why the
    // server's address must be missing from the arguments too.
    EXPECT_NE(arguments.find("--batch-file"), std::string::npos);
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("127.0.0.1"), std::string::npos) << arguments;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
    EXPECT_EQ(task->url(), url);
}

// The same server, with the password typed into the address instead of the preferences'.
class TypedPasswordVideo : public PasswordVideo {
    // The base class sets up the script and the stored password; then the preference is switched
    // off, so the address is left as the place the credentials come from.
    void prepare() override {
        PasswordVideo::prepare();
        write_config({{"auth", "0"}});
    }
};

TEST_F(TypedPasswordVideo, theTypedCredentialsReachTheExtractorButNoRecordOrCommandLine) {
    testing::internal::CaptureStdout();
    const std::string clean = server.url("auth/media/clip.mp4");
    std::string typed = clean;
    typed.insert(typed.find("://") + 3, "alice:s3cret-Pa55@");
    auto task = start_video(typed, "clip.mp4", "mp4");
    ASSERT_NE(task, nullptr);
    // Checked straight after the start: the task must hold the address without the credentials
    // from the beginning, not just once it has finished.
    EXPECT_EQ(task->url(), clean);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(downloads_dir() / "clip.mp4"), read_file(site_root() / "media" / "clip.mp4"));
    const std::string arguments = read_file(tools / "arguments");
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos) << arguments;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
}

}  // namespace
}  // namespace plumo::test
