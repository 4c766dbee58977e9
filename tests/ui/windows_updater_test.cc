// The self-updater in the real window with the real aria2c, against a release feed and a
// release server on loopback and a signing key of the test's own: the quiet check's banner,
// the interactive check's dialogs and question, and the installer's download with its
// progress, its signature check and the exit that follows.
#include "alert_answers.h"
#include "build-config.h"
#include "updater_runs.h"
#include "app_harness.h"
#include "http_test_server.h"
#include "release_files.h"
#include "sandbox.h"
#include "test_signing_key.h"
#include "window/windows_updater.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passed as the last argument of windows_updater: a quiet check may show only the banner, an
// interactive one answers through dialogs.
constexpr int kQuiet = 0;
constexpr int kInteractive = 1;
constexpr const char* kQuestion = "A new version of Plumo is available. Do you want to update?";

// The label of `text` in `root`, or null.
GtkWidget* label_with(GtkWidget* root, const std::string& text) {
    // Compares the whole text, so a label that merely contains the words does not match.
    return find_descendant(root, [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w));
    });
}

// Each test gets its own served folder, server, key and program. Every address and key the updater
// uses comes from the environment variables set here, and each test writes feed.json before it
// starts a check.
class WindowsUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        // The installers come through the throttled route, so aria2c reports progress on the way.
        ::setenv("PLUMO_RELEASE_FEED", server.url("feed.json").c_str(), 1);
        ::setenv("PLUMO_RELEASES_BASE", server.url("slow").c_str(), 1);
        ::setenv("PLUMO_UPDATE_PUBLIC_KEY", signer.public_key_hex().c_str(), 1);
        // Built after the variables are set, so the program finds the test's addresses and key
        // whether it reads them at its start or later.
        harness = std::make_unique<AppHarness>();
        download_dir = win().appconf().text("download_directory");
    }
    void TearDown() override {
        // The program goes before its variables are unset, and the server, being a member, is
        // still up while it shuts down.
        harness.reset();
        for (const char* name : {"PLUMO_RELEASE_FEED", "PLUMO_RELEASES_BASE", "PLUMO_UPDATE_PUBLIC_KEY"}) {
            ::unsetenv(name);
        }
    }
    MainWindow& win() { return harness->win(); }
    GtkApplication* app() { return GTK_APPLICATION(win().application()); }

    std::string address_of(const std::string& release) { return installer_address(server.url("slow"), release); }

    // The feed: a list of releases, newest first, each with the installer it publishes (or
    // a Linux archive only, for a release without one).
    void write_feed(const std::vector<std::pair<std::string, bool>>& releases) {
        // For {"v2098.1.1", true} this adds an object with that name and one asset whose
        // browser_download_url is address_of("v2098.1.1"); with false the asset is the Linux
        // archive. Json::array keeps the assets a list even though they hold a single entry.
        Json feed = Json::array();
        for (const auto& [name, for_windows] : releases) {
            const std::string asset = for_windows ? address_of(name)
                                                  : server.url("slow/releases/download/" + name + "/plumo-linux.tar.gz");
            feed.push_back({{"name", name}, {"assets", Json::array({{{"browser_download_url", asset}}})}});
        }
        write_file(served.path() / "feed.json", feed.dump(2));
    }
    void publish(const std::string& release, const std::string& content, std::optional<std::string> signature) {
        publish_installer(served.path(), release, content, signature);
    }

    // Publishes `release` with `signature` as the feed's one release, runs an interactive check
    // and answers its question "Yes"; false when the question did not come.
    bool accepted(const std::string& release, const std::string& content, std::optional<std::string> signature) {
        write_feed({{release, true}});
        publish(release, content, std::move(signature));
        // Passes the program's own version as the current one; the releases the tests publish all
        // have other names, so the question is expected.
        windows_updater(nullptr, win(), app(), nullptr, version, kInteractive);
        // Returns once "yes" is clicked, not once the download is over, so callers wait themselves
        // for the progress, the failure or the exit.
        return spin_until([&] { return question_shown(); }) && click_alert_response(win(), "yes");
    }

    // Counts over the server's whole life, so the number grows with every check in a test.
    int feed_requests() {
        int count = 0;
        for (const auto& request : server.requests()) count += request.value("path", "") == "/feed.json";
        return count;
    }
    bool installer_requested() {
        for (const auto& request : server.requests()) {
            if (request.value("path", "").find("plumo-windows-setup") != std::string::npos) return true;
        }
        return false;
    }
    // Waits until `requests` feeds were asked for and the checks that asked have ended.
    bool checks_done(int requests) {
        // Both halves are needed: the request is logged while its check is still reading the
        // answer, and no job is running before a check has begun. `requests` is the total since
        // the test started, not the number of new ones.
        return spin_until([&] { return feed_requests() >= requests && win().background_jobs().running() == 0; });
    }

    AdwAlertDialog* alert() { return alert_over(win()); }
    bool question_shown() { return alert_text(alert()) == kQuestion; }
    // Tells a progress dialog from a question or a message by its refusing to be closed as well as
    // by its label.
    bool working_dialog_shown(const char* text) {
        AdwAlertDialog* shown = alert();
        return shown && !adw_dialog_get_can_close(ADW_DIALOG(shown)) && label_with(GTK_WIDGET(shown), text);
    }
    // Null until a check has found an update, which is why the tests poll it before looking at its
    // properties.
    AdwBanner* banner() { return win().update_available_banner().get(); }

    // Must stay declared before the server, which takes this folder's path when it is constructed;
    // in reverse order of destruction the server then ends before its folder goes.
    TempDir served;
    HttpTestServer server{served.path(), {"--slow-rate", "150000"}};
    TestSigningKey signer;
    std::unique_ptr<AppHarness> harness;
    fs::path download_dir;
    // 460,802 bytes: the two letters a Windows executable begins with and 450 KiB of filling,
    // enough for the throttled route to leave time to see the progress bar move.
    const std::string installer = "MZ" + std::string(450 * 1024, 'i');
    const std::string version = PLUMO_VERSION;
};

// Follows one update through three checks: the quiet one that raises the banner, the interactive
// one its button starts, and another quiet one. The expected feed totals, 2 and then 3, show that
// each check asks for the feed anew.
TEST_F(WindowsUpdater, aQuietCheckShowsTheBannerWhoseButtonRunsAnInteractiveCheck) {
    // The newest release has no Windows installer: the one before it is offered.
    write_feed({{"v2099.1.1", false}, {"v2098.1.1", true}, {"v2097.1.1", true}});
    windows_updater(nullptr, win(), app(), nullptr, version, kQuiet);
    EXPECT_EQ(alert(), nullptr) << "a quiet check shows no dialog";
    ASSERT_TRUE(spin_until([&] { return banner() != nullptr; }));
    EXPECT_STREQ(adw_banner_get_title(banner()), "Update available");
    EXPECT_STREQ(adw_banner_get_button_label(banner()), "Update");
    EXPECT_TRUE(adw_banner_get_revealed(banner()));
    GtkWidget* content_box = GTK_WIDGET(win().content().content_box);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(banner())), content_box);
    EXPECT_EQ(gtk_widget_get_next_sibling(gtk_widget_get_first_child(content_box)), GTK_WIDGET(banner()))
        << "directly after the content box's first child";
    EXPECT_FALSE(fs::exists(win().appdir() / kFeedFileName)) << "the feed file goes once read";
    window_screenshot(win().window(), 1000, 640, "update-banner");

    g_signal_emit_by_name(banner(), "button-clicked");
    // Nothing spins the main loop between the click and this line, so the dialog has to be
    // presented by the click's handler itself, before any answer from the server.
    EXPECT_TRUE(working_dialog_shown("Checking for updates...")) << "shown at once, and not closable";
    ASSERT_TRUE(spin_until([&] { return question_shown(); }));
    EXPECT_EQ(feed_requests(), 2);
    AdwAlertDialog* question = alert();
    // Closing the dialog without choosing a button counts as this response, so dismissing the
    // question declines the update. The std::string makes the comparison one of text, not of
    // pointers.
    EXPECT_EQ(adw_alert_dialog_get_close_response(question), std::string("no"));
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(question, "yes"), ADW_RESPONSE_SUGGESTED);
    EXPECT_EQ(adw_alert_dialog_get_response_label(question, "yes"), std::string("Yes"));
    EXPECT_EQ(adw_alert_dialog_get_response_label(question, "no"), std::string("No"));
    window_screenshot(win().window(), 1000, 640, "update-question");

    // A second quiet check that finds the update again keeps the one banner.
    answer_alert(win(), "no");
    windows_updater(nullptr, win(), app(), nullptr, version, kQuiet);
    // The banner was there before this check, so its presence would prove nothing; the third feed
    // request and the end of its job show that the check really ran.
    ASSERT_TRUE(checks_done(3));
    EXPECT_EQ(descendants<AdwBanner>(content_box, ADW_TYPE_BANNER).size(), 1u);
}

// The Linux-only release is passed over, which leaves the program's own version as the newest one
// with an installer.
TEST_F(WindowsUpdater, theProgramsOwnVersionShowsNothingInEitherMode) {
    write_feed({{"v2099.1.1", false}, {version, true}});
    windows_updater(nullptr, win(), app(), nullptr, version, kQuiet);
    ASSERT_TRUE(checks_done(1));
    windows_updater(nullptr, win(), app(), nullptr, version, kInteractive);
    ASSERT_TRUE(checks_done(2));
    // There is no event to wait for when nothing should happen; this gives the checking dialog
    // time to close and a wrong dialog time to appear.
    spin_for(300ms);
    EXPECT_EQ(banner(), nullptr);
    EXPECT_EQ(alert(), nullptr) << "the checking dialog closes and nothing follows";
}

// The offer depends on the name being different, not on the release being newer: v2020.1.1 is
// enough to bring the question.
TEST_F(WindowsUpdater, anOlderReleaseOfAnotherNameIsOfferedAllTheSameAndTheParentDialogCloses) {
    write_feed({{"v2020.1.1", true}});
    AdwDialog* preferences = adw_preferences_dialog_new();
    adw_dialog_present(preferences, GTK_WIDGET(win().window()));
    // The parent has to be on screen before the check starts, or its absence at the end would say
    // nothing about the updater closing it.
    ASSERT_TRUE(spin_until([&] { return harness->visible_dialog() == preferences; }));
    windows_updater(nullptr, win(), app(), preferences, version, kInteractive);
    ASSERT_TRUE(spin_until([&] { return question_shown(); }));
    // Searches the window's widgets rather than asking which dialog is visible, since a parent
    // left open beneath the question would not be the visible one.
    EXPECT_EQ(descendants<AdwPreferencesDialog>(GTK_WIDGET(win().window()), ADW_TYPE_PREFERENCES_DIALOG).size(), 0u);
}

TEST_F(WindowsUpdater, aFeedThatCannotBeReadShowsNothing) {
    // The server delivers this like any feed, so the request succeeds and it is the reading of the
    // JSON that fails.
    write_file(served.path() / "feed.json", "<html>Too many requests</html>");
    windows_updater(nullptr, win(), app(), nullptr, version, kInteractive);
    ASSERT_TRUE(checks_done(1));
    spin_for(300ms);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(fs::exists(win().appdir() / kFeedFileName));
}

TEST_F(WindowsUpdater, answeringNoLeavesNoTrace) {
    write_feed({{"v2098.1.1", true}});
    // A complete, validly signed installer is on offer, so only the answer "no" can be what keeps
    // it from being fetched.
    publish("v2098.1.1", installer, signer.sign(installer));
    // Comparing the whole listing also catches partial or control files under names the test does
    // not know.
    const std::vector<std::string> before = names_in(download_dir);
    windows_updater(nullptr, win(), app(), nullptr, version, kInteractive);
    ASSERT_TRUE(spin_until([&] { return question_shown(); }));
    ASSERT_TRUE(answer_alert(win(), "no"));
    spin_for(500ms);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(installer_requested());
    EXPECT_EQ(names_in(download_dir), before);
    EXPECT_FALSE(fs::exists(win().appdir() / kFeedFileName));
    EXPECT_FALSE(win().update_executable());
    EXPECT_NE(harness->window(), nullptr);
}

TEST_F(WindowsUpdater, answeringYesDownloadsWithProgressVerifiesRecordsTheInstallerAndExits) {
    // Follows the good case in order: the dialog, a first sign of progress, the exit, and only
    // then the files, which are final by that time.
    ASSERT_TRUE(accepted("v2098.1.1", installer, signer.sign(installer)));
    ASSERT_TRUE(spin_until([&] { return working_dialog_shown("Downloading update..."); }));
    auto bars = descendants<GtkProgressBar>(GTK_WIDGET(alert()), GTK_TYPE_PROGRESS_BAR);
    ASSERT_EQ(bars.size(), 1u);
    // Holds a reference of its own, because the dialog that owns the bar may close while the loop
    // below is still polling it.
    GObjectPtr<GtkProgressBar> bar = GObjectPtr<GtkProgressBar>::retain(bars.front());
    ASSERT_TRUE(spin_until([&] { return gtk_progress_bar_get_fraction(bar.get()) > 0.0; }));
    window_screenshot(win().window(), 1000, 640, "update-downloading");

    // The wait is long because the whole installer comes through the throttled route first. Only
    // the window is gone afterwards: win() still answers, and it is where the installer's path is
    // read from.
    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 30s)) << "the program exits";
    const fs::path expected = download_dir / "plumoUpdate-v2098.1.1.exe";
    ASSERT_TRUE(win().update_executable());
    EXPECT_EQ(*win().update_executable(), expected.string());
    EXPECT_TRUE(fs::path(*win().update_executable()).is_absolute());
    EXPECT_EQ(read_file(expected), installer);
    EXPECT_FALSE(fs::exists(download_dir / "plumoUpdate-v2098.1.1.exe.sig"));
}

TEST_F(WindowsUpdater, anInstallerWithoutItsValidSignatureFailsAndIsNeverRecorded) {
    // A second key pair whose signatures are well formed but do not match the public key the
    // program was given.
    TestSigningKey stranger;
    // One way to fail per row: no signature, one by another key, one by the right key over
    // different content, and text that is no signature at all. Every row has its own release name,
    // so a file left by one cannot be mistaken for another's.
    const struct {
        const char* release;
        std::string content;
        std::optional<std::string> signature;
    } cases[] = {
        {"v2091.1.1-unsigned", installer, std::nullopt},
        {"v2092.1.1-other-key", installer, stranger.sign(installer)},
        {"v2093.1.1-tampered", installer, signer.sign("MZ the installer that was signed")},
        {"v2094.1.1-malformed", installer, "sha256:0123456789abcdef"},
    };
    int checks = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(accepted(c.release, c.content, c.signature)) << c.release;
        // Every row offers the full-sized installer, so the wait allows for a throttled download
        // before the failure shows.
        ASSERT_TRUE(spin_until([&] { return alert_text(alert()) == "Download failed."; }, 20s)) << c.release;
        EXPECT_EQ(adw_alert_dialog_get_close_response(alert()), std::string("ok"));
        EXPECT_EQ(adw_alert_dialog_get_response_label(alert(), "ok"), std::string("OK"));
        // Looked at while the failure dialog is still open: by the time the user is told, nothing
        // is recorded and both files are gone.
        EXPECT_FALSE(win().update_executable()) << c.release;
        EXPECT_FALSE(fs::exists(download_dir / ("plumoUpdate-" + std::string(c.release) + ".exe"))) << c.release;
        EXPECT_FALSE(fs::exists(download_dir / ("plumoUpdate-" + std::string(c.release) + ".exe.sig"))) << c.release;
        // The message has to go before the next round, which waits for the question to be the
        // alert on show.
        ASSERT_TRUE(answer_alert(win(), "ok"));
        ++checks;
    }
    EXPECT_EQ(checks, 4);
    EXPECT_NE(harness->window(), nullptr) << "the program goes on running";
}

// The slash in the release name becomes an underscore, "nested/v2098" giving
// plumoUpdate-nested_v2098.exe, so the name cannot lead into a subfolder.
TEST_F(WindowsUpdater, aReleaseNameWithPathSeparatorsYieldsAnInstallerDirectlyInTheDownloadFolder) {
    ASSERT_TRUE(accepted("nested/v2098", installer, signer.sign(installer)));
    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 30s));
    ASSERT_TRUE(win().update_executable());
    const fs::path recorded = *win().update_executable();
    EXPECT_EQ(recorded, download_dir / "plumoUpdate-nested_v2098.exe");
    EXPECT_EQ(recorded.parent_path(), download_dir);
    EXPECT_EQ(read_file(recorded), installer);
}

}  // namespace
}  // namespace plumo::test
