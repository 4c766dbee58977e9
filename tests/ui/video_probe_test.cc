// The video probe in the real window: the loading dialog, the format choice dialog the real
// yt-dlp fills from media that FFmpeg made and the test server serves, the error dialog, and
// Cancel during a probe that hangs, or the window's end.
#include "app_harness.h"
#include "main_context_owner.h"
#include "download/task.h"
#include "window/videos.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "process_table.h"
#include "sandbox.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One site for the whole program: a DASH manifest with separate streams, named so that its
// title holds an ampersand, and a progressive MP4 file.
class VideoSite {
public:
    // The site is built on the first call and shared by the tests that need it; those with a
    // scripted extractor do not call it.
    static VideoSite& get() {
        static VideoSite site;
        return site;
    }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    // The members are initialised before this body runs, so the server is already up when the
    // media are written into its folder.
    VideoSite() {
        make_dash_manifest(root_.path() / "dash", {}, "Tom & Jerry.mpd");
        make_progressive_mp4(root_.path() / "media" / "clip.mp4");
        make_progressive_mp4(root_.path() / "plain" / "clip.mp4");
        write_plain_video_page(root_.path() / "plain" / "index.html", "Plain clip", "clip.mp4");
    }
    // The folder must be declared before the server, which is given its path. Destruction runs the
    // other way round, so the server ends before the folder is removed.
    TempDir root_;
    HttpTestServer server_{root_.path()};
};

// A plain copy of what one page shows, so that the checks work on strings and need no widgets.
struct Page {
    std::string title;
    std::string icon;
    std::string heading;                 // the group's heading as shown
    std::vector<std::string> rows;       // "title | subtitle"
    std::vector<std::string> statuses;   // titles of status pages
};

// Turns the dialog into plain data in the order in which its pages are found. It reads the state
// of the moment; while rows are still being added, it has to be called again.
std::vector<Page> pages_of(AdwDialog* dialog) {
    std::vector<Page> pages;
    for (AdwPreferencesPage* page :
         descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
        // The dialog's own search results page stands elsewhere; the added pages are the
        // children of its view stack.
        if (!ADW_IS_VIEW_STACK(gtk_widget_get_parent(GTK_WIDGET(page)))) continue;
        Page seen;
        // The getters may return null, from which a std::string must not be built, so a missing
        // text becomes an empty one.
        seen.title = adw_preferences_page_get_title(page) ? adw_preferences_page_get_title(page) : "";
        seen.icon = adw_preferences_page_get_icon_name(page) ? adw_preferences_page_get_icon_name(page) : "";
        for (AdwPreferencesGroup* group :
             descendants<AdwPreferencesGroup>(GTK_WIDGET(page), ADW_TYPE_PREFERENCES_GROUP)) {
            // The label that shows the heading, as the user reads it: the first in the group.
            const auto labels = descendants<GtkLabel>(GTK_WIDGET(group), GTK_TYPE_LABEL);
            // A group without a title is passed over, since its first label would belong to a row
            // and be taken for a heading.
            const char* title = adw_preferences_group_get_title(group);
            // The label returns its text without markup, so a title set as "Tom &amp; Jerry" reads
            // "Tom & Jerry" here. If several groups have titles, the last one stays.
            if (title && *title && !labels.empty()) seen.heading = gtk_label_get_text(labels.front());
        }
        for (AdwActionRow* row : descendants<AdwActionRow>(GTK_WIDGET(page), ADW_TYPE_ACTION_ROW)) {
            seen.rows.push_back(std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) +
                                " | " + adw_action_row_get_subtitle(row));
        }
        for (AdwStatusPage* status : descendants<AdwStatusPage>(GTK_WIDGET(page), ADW_TYPE_STATUS_PAGE)) {
            seen.statuses.push_back(adw_status_page_get_title(status));
        }
        pages.push_back(std::move(seen));
    }
    return pages;
}

// Returns null when the time runs out, so callers have to check the result. The loading dialog is
// an alert dialog as well, and a wait for that type can therefore end with it.
AdwDialog* wait_for_dialog(AppHarness& harness, GType type, std::chrono::milliseconds timeout = 90s) {
    AdwDialog* found = nullptr;
    spin_until(
        [&] {
            AdwDialog* dialog = harness.visible_dialog();
            if (dialog && G_TYPE_CHECK_INSTANCE_TYPE(dialog, type)) found = dialog;
            return found != nullptr;
        },
        timeout);
    return found;
}

// Tells the loading dialog from the error dialog, which is of the same type, by its label.
bool shows_loading_dialog(AppHarness& harness) {
    AdwDialog* dialog = harness.visible_dialog();
    if (!dialog || !ADW_IS_ALERT_DIALOG(dialog)) return false;
    for (GtkLabel* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
        if (std::string(gtk_label_get_text(label)) == "Checking video...") return true;
    }
    return false;
}

GtkButton* button_labelled(GtkWidget* root, const std::string& text) {
    for (GtkButton* button : descendants<GtkButton>(root, GTK_TYPE_BUTTON)) {
        // A button that holds an icon or another widget has no label, and the getter then returns
        // null.
        const char* label = gtk_button_get_label(button);
        if (label && text == label) return button;
    }
    return nullptr;
}

// Takes the first entry found in the sidebar, so another entry placed before the address would be
// picked up instead.
GtkEditable* url_entry(MainWindow& win) {
    return GTK_EDITABLE(find_descendant(GTK_WIDGET(win.sidebar().sidebar_content_box),
                                        [](GtkWidget* w) { return GTK_IS_ENTRY(w); }));
}

// Asks for a video page the way the user does: the address in the entry, then the button.
void ask_for_video(AppHarness& harness, const std::string& url) {
    // The text must be in place before the signal, whose handler runs during the emission and
    // reads the entry.
    gtk_editable_set_text(url_entry(harness.win()), url.c_str());
    g_signal_emit_by_name(harness.win().sidebar().video_button, "clicked");
}


TEST(VideoProbe, aManifestWithSeparateStreamsOffersThreePagesOfRows) {
    const std::string url = VideoSite::get().url("dash/Tom%20%26%20Jerry.mpd");
    AppHarness harness;
    ask_for_video(harness, url);
    // Nothing has run the main loop since the click, so both the emptied entry and the loading
    // dialog must be the work of the click handler itself.
    EXPECT_STREQ(gtk_editable_get_text(url_entry(harness.win())), "");
    EXPECT_TRUE(shows_loading_dialog(harness));
    spin_for(300ms);
    screenshot("video-probe-loading");

    AdwDialog* dialog = wait_for_dialog(harness, ADW_TYPE_PREFERENCES_DIALOG);
    ASSERT_NE(dialog, nullptr);
    spin_for(500ms);  // the loading dialog's closing animation
    screenshot("video-probe-choice");
    EXPECT_FALSE(shows_loading_dialog(harness));
    EXPECT_STREQ(adw_dialog_get_title(dialog), "Audio only");

    const std::vector<Page> pages = pages_of(dialog);
    ASSERT_EQ(pages.size(), 3u);
    const char* titles[] = {"Video and audio", "Video only", "Audio only"};
    const char* icons[] = {"media-playback-start-symbolic", "camera-video-symbolic", "folder-music-symbolic"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].title, titles[i]);
        EXPECT_EQ(pages[i].icon, icons[i]);
        // The heading is the title in quotation marks followed by the uploader; the manifest names
        // none, so "Unknown" stands there. The ampersand must appear as itself and not as markup.
        EXPECT_EQ(pages[i].heading, "\"Tom & Jerry\" - Unknown");
        ASSERT_EQ(pages[i].rows.size(), 1u) << titles[i];
    }
    const std::string number = "[0-9]+(\\.[0-9]+)?";
    // A middle dot with two spaces on each side separates the parts of a row.
    const std::string dot = "  \u00b7  ";
    // The escaped bar is the separator that `pages_of` puts between title and subtitle. A row such
    // as "Video and audio  ·  320x240@25 | mp4  ·  Unknown filesize  ·  Bitrate: 90 - 70" fits;
    // the frame rate and a question mark after the size may be present or absent.
    EXPECT_TRUE(std::regex_match(pages[0].rows[0],
                                 std::regex("Video and audio" + dot + "320x240(@25)? \\| mp4" + dot +
                                            "Unknown filesize\\??" + dot + "Bitrate: " + number + " - " + number)))
        << pages[0].rows[0];
    EXPECT_TRUE(std::regex_match(pages[1].rows[0],
                                 std::regex("Video only" + dot + "320x240(@25)? \\| mp4" + dot +
                                            "Unknown filesize" + dot + "Bitrate: " + number + " (B|KiB)")))
        << pages[1].rows[0];
    EXPECT_TRUE(std::regex_match(pages[2].rows[0],
                                 std::regex("Audio only \\| m4a" + dot + "Unknown filesize" + dot +
                                            "Bitrate: " + number + " B")))
        << pages[2].rows[0];
    EXPECT_NE(button_labelled(GTK_WIDGET(dialog), "Download"), nullptr);

    // Closes the dialog without asking it, so that none is open when the window ends.
    adw_dialog_force_close(dialog);
}

TEST(VideoProbe, aPlainVideoElementWithoutPictureSizeIsOfferedAndDownloads) {
    // The extractor finds the element's one mp4 file but no resolution, bitrate or size.
    AppHarness harness;
    ask_for_video(harness, VideoSite::get().url("plain/index.html"));
    AdwDialog* dialog = wait_for_dialog(harness, ADW_TYPE_PREFERENCES_DIALOG);
    ASSERT_NE(dialog, nullptr);
    spin_for(500ms);
    screenshot("video-formats-no-picture-size");

    const std::vector<Page> pages = pages_of(dialog);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].title, "Video and audio");
    // A status page would mean that the page has nothing to offer. The text after `<<` is
    // evaluated on failure alone, when the list has a first element.
    EXPECT_TRUE(pages[0].statuses.empty()) << pages[0].statuses.front();
    const std::string dot = "  \u00b7  ";
    ASSERT_EQ(pages[0].rows.size(), 1u);
    // "Best available" stands where a resolution would be, and no bitrate may follow, because the
    // whole row has to match.
    EXPECT_TRUE(std::regex_match(pages[0].rows[0], std::regex("Video and audio" + dot +
                                                              "Best available(@[0-9]+)? \\| mp4" + dot +
                                                              "(Unknown filesize|[0-9.]+ [KM]?B)")))
        << pages[0].rows[0];

    GtkButton* download = button_labelled(GTK_WIDGET(dialog), "Download");
    ASSERT_NE(download, nullptr);
    g_signal_emit_by_name(download, "clicked");
    // The count is tested first, so `front()` is not called on an empty list before the download
    // has been added.
    EXPECT_TRUE(spin_until([&] { return harness.win().downloads().size() == 1 &&
                                        harness.win().downloads().snapshot().front()->is_complete.load(); }, 60s));
    // The extractor numbers the page's one entry: "Plain clip (1)".
    fs::path file;
    // The number in the name comes from the extractor, so the file is found by the beginning of
    // its name and its extension.
    for (const auto& item : fs::directory_iterator(harness.win().appconf().text("download_directory"))) {
        if (item.path().extension() == ".mp4" && item.path().filename().string().rfind("Plain clip", 0) == 0)
            file = item.path();
    }
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(stream_types(file), (std::vector<std::string>{"video", "audio"}));
}

TEST(VideoProbe, aPageOfferingHundredsOfFormatsOfEachKindShowsABoundedChoice) {
    // An extractor that answers what a hostile page could make the real one say: 300
    // video-only and 300 audio-only formats, under a title that hides its end.
    TempDir dir;
    Json formats = Json::array();
    // The values grow with `i`, so the best of each kind comes last: format v300 is 600x300 at
    // 400, and a300 has 348. A list that merely kept the extractor's order would not begin with
    // them.
    for (int i = 1; i <= 300; ++i) {
        formats.push_back({{"format_id", "v" + std::to_string(i)}, {"ext", "mp4"}, {"video_ext", "mp4"},
                           {"audio_ext", "none"}, {"resolution", std::to_string(2 * i) + "x" + std::to_string(i)},
                           {"vbr", 100 + i}, {"filesize", 1000000 + i}});
        formats.push_back({{"format_id", "a" + std::to_string(i)}, {"ext", "m4a"}, {"video_ext", "none"},
                           {"audio_ext", "m4a"}, {"resolution", "audio only"}, {"abr", 48 + i},
                           {"filesize", 1000 + i}});
    }
    // The title holds a right-to-left override, which makes the text behind it display backwards,
    // and the uploader is wrapped in direction isolates. The heading must come out without these
    // characters.
    const Json page = {{"title", "clip\u202Ekcod.exe"}, {"uploader", "\u2067someone\u2069"}, {"formats", formats}};
    write_file(dir / "answer.json", page.dump() + "\n");
    const fs::path extractor = dir / "extractor";
    // The script ignores its arguments and prints the prepared answer, so the address given below
    // is not contacted.
    write_file(extractor, "#!/bin/sh\ncat \"" + (dir / "answer.json").string() + "\"\n");
    fs::permissions(extractor, fs::perms::owner_all);
    setenv("PLUMO_YT_DLP", extractor.c_str(), 1);

    AppHarness harness;
    on_video_clicked(harness.win(), "http://127.0.0.1:1/flood");
    AdwDialog* dialog = wait_for_dialog(harness, ADW_TYPE_PREFERENCES_DIALOG);
    ASSERT_NE(dialog, nullptr);
    // The rows come a few at a time, the best first.
    std::vector<Page> pages;
    // The pages are read anew at each poll because rows are still arriving. The wait looks at the
    // first page alone; the others are checked after the pause.
    ASSERT_TRUE(spin_until([&] {
        pages = pages_of(dialog);
        return pages.size() == 3 && pages[0].rows.size() == kMostOptionsPerList;
    }, 30s));
    spin_for(500ms);
    screenshot("video-probe-flood");
    // Read once more after the pause: a list that went on growing past the limit would show it
    // now.
    pages = pages_of(dialog);
    ASSERT_EQ(pages.size(), 3u);
    for (const Page& shown : pages) {
        EXPECT_EQ(shown.rows.size(), kMostOptionsPerList) << shown.title;
        EXPECT_EQ(shown.heading, "\"clipkcod.exe\" - someone") << shown.title;
    }
    // The best pair is v300 with a300. Their sizes add up to 1000300 + 1300 = 1001600 bytes, and
    // divided by 1024 that is 978.125, shown as 978.12 KiB.
    EXPECT_EQ(pages[0].rows.front(), "Video and audio  \u00b7  600x300 | mp4  \u00b7  978.12 KiB  \u00b7  Bitrate: 400 - 348");
    adw_dialog_force_close(dialog);
    // The variable belongs to the whole process; left set, it would give the following tests this
    // script in place of the real extractor.
    unsetenv("PLUMO_YT_DLP");
}

TEST(VideoProbe, aBareFileAddressHasNoPictureSizeAndIsOfferedAsTheBestAvailable) {
    // The extractor's generic reader knows neither picture size nor bitrate of a bare file;
    // what it found is still there to choose.
    AppHarness harness;
    on_video_clicked(harness.win(), VideoSite::get().url("media/clip.mp4"));
    AdwDialog* dialog = wait_for_dialog(harness, ADW_TYPE_PREFERENCES_DIALOG);
    ASSERT_NE(dialog, nullptr);
    spin_for(500ms);
    const std::vector<Page> pages = pages_of(dialog);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].statuses.empty());
    ASSERT_EQ(pages[0].rows.size(), 1u);
    // Only the beginning is compared, since what follows depends on what the extractor reports
    // about the file.
    EXPECT_EQ(pages[0].rows[0].rfind("Video and audio  \u00b7  Best available", 0), 0u) << pages[0].rows[0];
    adw_dialog_force_close(dialog);
}

TEST(VideoProbe, aFailedProbeShowsTheErrorDialogWithTheExtractorsText) {
    AppHarness harness;
    on_video_clicked(harness.win(), VideoSite::get().url("status/404"));
    AdwDialog* dialog = wait_for_dialog(harness, ADW_TYPE_ALERT_DIALOG);
    // The first wait may have returned the loading dialog, which is of the same type, so this one
    // goes on until the alert dialog on show is a different one.
    ASSERT_TRUE(spin_until([&] {
        dialog = harness.visible_dialog();
        return dialog && ADW_IS_ALERT_DIALOG(dialog) && !shows_loading_dialog(harness);
    }, 90s));
    spin_for(500ms);
    screenshot("video-probe-error");
    AdwAlertDialog* alert = ADW_ALERT_DIALOG(dialog);
    const char* heading = adw_alert_dialog_get_heading(alert);
    // The alert has no heading, whether that is reported as null or as an empty text; the message
    // stands in the body.
    EXPECT_TRUE(!heading || !*heading) << heading;
    const std::string body = adw_alert_dialog_get_body(alert);
    std::string rule;
    // Builds the line of 28 horizontal box-drawing characters that divides the fixed advice from
    // the extractor's own text.
    for (int i = 0; i < 28; ++i) rule += "\u2500";
    const std::string expected_start =
        "An error occurred:\n\nThe video platform may not be supported or you may be being blocked by "
        "the platform. If you have an active VPN connection that might be the cause, or you can try "
        "importing your browser's cookies through a cookies.txt file.\n\n\n" + rule + "\n\n\n";
    EXPECT_EQ(body.substr(0, expected_start.size()), expected_start);
    // The search begins behind the fixed part, so the number has to come from the extractor's
    // message.
    EXPECT_NE(body.find("404", expected_start.size()), std::string::npos) << body;
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(alert, "ok"), ADW_RESPONSE_SUGGESTED);
    EXPECT_STREQ(adw_alert_dialog_get_close_response(alert), "ok");
    adw_dialog_force_close(dialog);
}

TEST(VideoProbe, cancelKillsAHangingProbeAtOnceAndShowsNothingMore) {
    TempDir dir;
    const fs::path extractor = dir / "extractor";
    // `$$` is the shell's own process number, which lets the test watch this very process. The
    // answer after the sleep is what a probe that was not ended would still deliver.
    write_file(extractor, "#!/bin/sh\necho $$ > \"" + (dir / "pid").string() +
                              "\"\nsleep 600\necho '{\"title\": \"late\", \"formats\": []}'\n");
    fs::permissions(extractor, fs::perms::owner_all);
    setenv("PLUMO_YT_DLP", extractor.c_str(), 1);

    AppHarness harness;
    on_video_clicked(harness.win(), "http://127.0.0.1:1/hangs");
    ASSERT_TRUE(spin_until([&] { return fs::exists(dir / "pid") && shows_loading_dialog(harness); }));
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir / "pid")));
    ASSERT_TRUE(process_runs(pid));

    AdwDialog* loading = harness.visible_dialog();
    adw_dialog_close(loading);  // Escape: the dialog stays
    spin_for(300ms);
    EXPECT_TRUE(shows_loading_dialog(harness));
    // An attempt to close the dialog must not count as a cancellation, so the probe goes on.
    EXPECT_FALSE(harness.win().video_loading_cancelled());

    GtkButton* cancel = button_labelled(GTK_WIDGET(loading), "Cancel");
    ASSERT_NE(cancel, nullptr);
    g_signal_emit_by_name(cancel, "clicked");
    // Checked without running the main loop, so the click handler itself must set the flag.
    EXPECT_TRUE(harness.win().video_loading_cancelled());
    // The limit is far below the 600 seconds of the sleep, so the process can only be gone in time
    // if it was ended.
    EXPECT_TRUE(spin_until([&] { return !process_runs(pid); }, 5s));
    // Leaves time for a late result or an error about the ended process to open a dialog, which
    // must not happen.
    spin_for(1s);
    EXPECT_EQ(harness.visible_dialog(), nullptr);
    unsetenv("PLUMO_YT_DLP");
}

TEST(VideoProbe, theWindowsEndEndsARunningProbeAndItsExtractor) {
    TempDir dir;
    const fs::path extractor = dir / "extractor";
    write_file(extractor, "#!/bin/sh\necho $$ > \"" + (dir / "pid").string() + "\"\nsleep 600\n");
    fs::permissions(extractor, fs::perms::owner_all);
    setenv("PLUMO_YT_DLP", extractor.c_str(), 1);

    // Held by pointer so that the window can be ended in the middle of the test while the probe is
    // still running.
    auto harness = std::make_unique<AppHarness>();
    on_video_clicked(harness->win(), "http://127.0.0.1:1/hangs");
    ASSERT_TRUE(spin_until([&] { return fs::exists(dir / "pid") && shows_loading_dialog(*harness); }));
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir / "pid")));
    ASSERT_TRUE(process_runs(pid));

    // Nothing of the probe outlives the window: its worker is stopped and waited for.
    harness.reset();
    // The process number was read beforehand, so the extractor can still be checked when the
    // window no longer exists.
    EXPECT_TRUE(spin_until([&] { return !process_runs(pid); }, 5s));
    unsetenv("PLUMO_YT_DLP");
}

}  // namespace
}  // namespace plumo::test
