// The main window's construction steps around the engine: the directory corrections, the
// global options sent at start (recorded between the window and a real engine), the alert
// for options the engine did not take, and the schedule's first evaluation.
#include "app_harness.h"
#include "main_context_owner.h"
#include "engine_fixture.h"
#include "media_fixture.h"
#include "rpc_recording_proxy.h"
#include "sandbox.h"
#include "tmpfs_mount.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <utility>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

using Options = std::vector<std::pair<std::string, std::string>>;

// Starts the main window under many configurations and checks what its construction leaves behind:
// options in the engine, corrected folders in the settings and the saved file, alerts, and the
// sidebar's state. A test writes the configuration before it creates the AppHarness, because the
// window acts on it while being built. Where the order of the options matters, a recording proxy
// stands between the window and a second engine; elsewhere the engine is asked for the values it
// holds. Tables of cases build a new harness per case, so one window's state doesn't reach the
// next.
std::string alert_heading(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(dialog)) : "";
}
// Gives an empty string for null or another kind of dialog, so a failure message can pass
// visible_dialog() in directly, even where no alert is expected.
std::string alert_body(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_body(ADW_ALERT_DIALOG(dialog)) : "";
}

// Compares the direct children by address, so a label that was never added gives 0 and one inside
// a nested box isn't counted.
int times_in_sidebar(MainWindow& win, GtkLabel* label) {
    int count = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(win.sidebar().sidebar_content_box)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (child == GTK_WIDGET(label)) ++count;
    }
    return count;
}

// Remote mode through the proxy in front of a second engine.
Json remote_config(const RpcRecordingProxy& proxy, const SecondEngine& engine,
                   const fs::path& remote_location) {
    // The port is the proxy's but the secret is the engine's: the window's calls pass through the
    // proxy and must still be accepted by the engine behind it.
    return {{"remote", "1"},
            {"remote_protocol", "http://"},
            {"remote_ip", "127.0.0.1"},
            {"remote_port", std::to_string(proxy.port())},
            {"remote_secret", engine.secret()},
            {"remote_location", remote_location.string()}};
}

// The option as the engine reports it back after taking `sent`.
bool engine_holds(const Json& engine_options, const std::string& name, const std::string& sent) {
    // The fallback differs from every value sent, so an option missing from the engine's answer
    // can't pass for one that was sent as an empty string.
    const std::string held = engine_options.value(name, std::string("<unset>"));
    // The engine reports the limit in plain bytes: 1500K is 1500 * 1024 = 1536000.
    if (name == "max-overall-download-limit" && sent == "1500K") return held == "1536000";
    // An empty header list comes back as a lone line break.
    if (name == "header" && sent.empty()) return held.find_first_not_of('\n') == std::string::npos;
    return held == sent;
}

TEST(StartOptions, reachTheEngineInTheirOrderAndForm) {
    TempDir remote_location;
    const std::string dir = remote_location.path().string();
    // These follow in every case, whatever the overrides. Options that depend on the settings,
    // such as the speed limit, the folder and the seeding ones, come before them.
    const Options tail = {{"bt-save-metadata", "false"},  {"rpc-save-upload-metadata", "false"},
                          {"max-concurrent-downloads", "5"}, {"split", "5"},
                          {"remote-time", "false"},       {"header", ""},
                          {"bt-force-encryption", "false"}};
    // Takes the list by value and returns it extended, so tail itself stays unchanged for the next
    // case.
    auto with_tail = [&](Options head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct {
        const char* what;
        Json overrides;
        Options expected;
        bool speed_label;
    } cases[] = {
        {"defaults", Json::object(), with_tail({{"dir", dir}}), false},
        {"a speed limit",
         {{"download_speed_limit_enabled", "1"}, {"download_speed_limit", "1500K"}},
         with_tail({{"max-overall-download-limit", "1500K"}, {"dir", dir}}), true},
        {"a zero speed limit",
         {{"download_speed_limit_enabled", "1"}, {"download_speed_limit", "0K"}},
         with_tail({{"dir", dir}}), false},
        {"seeding off",
         {{"torrent_seeding_enabled", "0"}},
         with_tail({{"dir", dir}, {"seed-time", ""}, {"bt-seed-unverified", "false"},
                    {"bt-enable-lpd", "false"}, {"enable-dht", "false"}, {"enable-dht6", "false"}}),
         false},
        {"a seeding ratio", {{"torrent_seeding_ratio", {true, "2.0"}}},
         with_tail({{"dir", dir}, {"seed-ratio", "2.0"}}), false},
    };
    for (const auto& [what, overrides, expected, speed_label] : cases) {
        SCOPED_TRACE(what);
        SecondEngine engine(free_local_port());
        RpcRecordingProxy proxy(engine.port());
        Json config = remote_config(proxy, engine, remote_location.path());
        // Overrides are merged into the remote settings, which stay in place; a key present in
        // both would take the override's value.
        config.update(overrides);
        write_config(config);
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        ASSERT_TRUE(harness.win().engine().remote_successful);

        // Compares whole lists of pairs, so a missing, additional, repeated or reordered option
        // fails, as does a changed value. With the speed limit on, for instance, the limit must
        // come before dir.
        EXPECT_EQ(proxy.global_options(), expected);
        for (const std::string& token : proxy.tokens()) EXPECT_EQ(token, "token:" + engine.secret());
        // The label appears only for a limit that is switched on and not zero: "1500K" shows it
        // once, while "0K" neither shows it nor sends an option.
        EXPECT_EQ(times_in_sidebar(harness.win(), harness.win().sidebar().sidebar_speed_limited_label.get()),
                  speed_label ? 1 : 0);
        EXPECT_EQ(harness.visible_dialog(), nullptr) << alert_body(harness.visible_dialog());

        // The proxy shows what was sent; this shows what the engine made of it, since an accepted
        // call alone doesn't prove that the value took effect.
        const Json held = engine.client()->global_options();
        for (const auto& [name, value] : expected) {
            // The engine answers OK to these but only takes them on its command line.
            if (name == "enable-dht" || name == "enable-dht6") continue;
            EXPECT_TRUE(engine_holds(held, name, value))
                << name << " sent \"" << value << "\", engine holds \"" << held.value(name, "") << "\"";
        }
    }
}

TEST(StartOptions, theLocalEngineGetsTheDownloadDirectoryAndTheFixedOptions) {
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    // No proxy sits in front of the local engine, so the resulting values can be checked here but
    // not the order in which they were sent.
    const Json held = harness.win().engine().api->global_options();
    EXPECT_EQ(held.value("dir", ""), (home_dir() / "Downloads").string());
    // The engine's command line says "true" for both.
    EXPECT_EQ(held.value("bt-save-metadata", ""), "false");
    EXPECT_EQ(held.value("rpc-save-upload-metadata", ""), "false");
    EXPECT_EQ(held.value("split", ""), "5");
    EXPECT_EQ(held.value("max-concurrent-downloads", ""), "5");
    EXPECT_EQ(harness.visible_dialog(), nullptr);
}

TEST(StartOptions, refusedOptionsAreNamedInOneAlertAndTheRestIsStillSent) {
    // Two values the engine refuses, 0 segments and "many" downloads, are mixed with two it takes.
    // Encryption is the last option sent, so its arrival shows that the refusals didn't end the
    // sequence.
    write_config({{"download_segments", "0"}, {"download_simultaneous_amount", "many"},
                  {"torrent_seeding_enabled", "0"}, {"torrent_require_encryption", "true"}});
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    AdwDialog* alert = harness.visible_dialog();
    EXPECT_EQ(alert_heading(alert), "The download engine did not accept some settings");
    const std::string body = alert_body(alert);
    // One search spans both entries, which pins their order and the blank line between them. The
    // engine's reason for split is left open.
    EXPECT_NE(body.find("max-concurrent-downloads \"many\": We encountered a problem while "
                        "processing the option '--max-concurrent-downloads'.\n\nsplit \"0\": "),
              std::string::npos)
        << body;
    // Seeding off sends seed-time as an empty string, which the engine takes, so it must not be
    // listed among the refused options.
    EXPECT_EQ(body.find("seed-time"), std::string::npos) << body;
    // That sentence belongs to an engine that can't be reached; a refusal is still an answer.
    EXPECT_EQ(body.find("Not sent"), std::string::npos) << body;
    // Options after the refused ones reached the engine.
    EXPECT_EQ(harness.win().engine().api->global_options().value("bt-force-encryption", ""), "true");
}

TEST(StartOptions, anEngineThatGoesAwayMidwayCostsOneTryAndTheRestIsListed) {
    SecondEngine engine(free_local_port());
    // The probe and the folder are answered; then the engine is gone.
    RpcRecordingProxy proxy(engine.port(), 2);
    TempDir remote_location;
    write_config(remote_config(proxy, engine, remote_location.path()));
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    const std::string body = alert_body(harness.visible_dialog());
    // The third request is the first to go unanswered, so this option carries the connection error
    // itself, while the ones after it are only listed by name.
    EXPECT_NE(body.find("bt-save-metadata \"false\": Empty reply from server"), std::string::npos)
        << body;
    EXPECT_NE(body.find("Not sent, because the engine could not be reached: "
                        "rpc-save-upload-metadata, max-concurrent-downloads, split, remote-time, "
                        "header, bt-force-encryption"),
              std::string::npos)
        << body;
    // No option after the failed one was tried.
    const Options tried = proxy.global_options();
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(tried.empty());
    // The proxy records the option it leaves unanswered too, so the last entry is the one that
    // failed.
    EXPECT_EQ(tried.back().first, "bt-save-metadata");
}

TEST(DirectoryCorrections, aMissingFolderBecomesTheDownloadsFolderAndIsSaved) {
    TempDir kept;
    const fs::path downloads = home_dir() / "Downloads";
    // The two folders are corrected independently: one that exists is kept while the other falls
    // back. An empty setting is treated like a folder that is missing.
    const struct {
        const char* what;
        std::string download_directory, torrent_download_directory;
        std::string expected_download, expected_torrent;
    } cases[] = {
        {"both gone", "/nonexistent/a", "/nonexistent/b", downloads.string(), downloads.string()},
        {"only the torrent folder gone", kept.path().string(), "/nonexistent/b",
         kept.path().string(), downloads.string()},
        {"an empty setting", "", kept.path().string(), downloads.string(), kept.path().string()},
    };
    for (const auto& [what, download_directory, torrent_directory, expected_download,
                      expected_torrent] : cases) {
        SCOPED_TRACE(what);
        write_config({{"download_directory", download_directory},
                      {"torrent_download_directory", torrent_directory}});
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        EXPECT_EQ(harness.win().appconf().text("download_directory"), expected_download);
        EXPECT_EQ(harness.win().appconf().text("torrent_download_directory"), expected_torrent);
        // The settings in memory and the file on disk are checked separately, since a correction
        // that wasn't saved would be lost at the next start.
        const Json saved = read_config();
        EXPECT_EQ(saved.value("download_directory", ""), expected_download);
        EXPECT_EQ(saved.value("torrent_download_directory", ""), expected_torrent);
        // The engine was given the corrected folder.
        EXPECT_EQ(harness.win().engine().api->global_options().value("dir", ""), expected_download);
    }
}

TEST(DirectoryCorrections, aFolderThatCannotBeUsedIsToldOnceTheWindowIsUp) {
    TempDir root;
    // Declared after root, so it is destroyed before the directory that contains its mount point.
    // The alerts below quote the system's own reason for a write to such a mount.
    TmpfsMount read_only(root / "read-only", TmpfsMount::Kind::read_only);
    ASSERT_TRUE(read_only.mounted());
    const fs::path downloads = home_dir() / "Downloads";
    const std::string unwritable = (root / "read-only").string();
    const std::string own = (home_dir() / ".plumo").string();
    const std::string own_state = (home_dir() / ".plumo" / "state").string();
    // An unwritable folder gets a line with the reason and then the advice to choose another. A
    // missing folder or one of Plumo's own gets a line naming its replacement. When both settings
    // name the same missing folder the line appears once; two different folders give two lines.
    // The torrent folder isn't reported while torrenting is off.
    const struct {
        const char* what;
        Json config;
        std::vector<std::string> lines;
    } cases[] = {
        {"a read-only download folder", {{"download_directory", unwritable}},
         {"Downloads can't be saved in \u201c" + unwritable + "\u201d: Read-only file system",
          "Choose another folder in the preferences."}},
        {"a read-only torrent folder", {{"torrent_download_directory", unwritable}},
         {"Downloads can't be saved in \u201c" + unwritable + "\u201d: Read-only file system",
          "Choose another folder in the preferences."}},
        {"a torrent folder while torrenting is off", {{"torrent_download_directory", unwritable}, {"torrent_enabled", "0"}},
         {}},
        {"folders that have gone", {{"download_directory", "/nonexistent/a"}, {"torrent_download_directory", "/nonexistent/a"}},
         {"\u201c/nonexistent/a\u201d doesn't exist any more; downloads go to \u201c" + downloads.string() + "\u201d now."}},
        // Set by an older version, or by hand: a download there could become one of its states.
        {"Plumo's own folders", {{"download_directory", own_state}, {"torrent_download_directory", own}},
         {"\u201c" + own_state + "\u201d holds Plumo's own files; downloads go to \u201c" + downloads.string() + "\u201d now.",
          "\u201c" + own + "\u201d holds Plumo's own files; downloads go to \u201c" + downloads.string() + "\u201d now."}},
    };
    for (const auto& [what, config, lines] : cases) {
        SCOPED_TRACE(what);
        write_config(config);
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        // The alert comes up after construction, so the main loop has to run first. In the case
        // without lines, this also gives an unwanted alert time to appear.
        spin_for(std::chrono::milliseconds(200));
        AdwDialog* alert = harness.visible_dialog();
        if (lines.empty()) {
            EXPECT_EQ(alert, nullptr) << alert_body(alert);
            continue;
        }
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert_heading(alert), "A download folder can't be used");
        std::string expected;
        // Puts a blank line between lines but not before the first: "a" and "b" become "a\n\nb".
        for (const std::string& line : lines) expected += (expected.empty() ? "" : "\n\n") + line;
        EXPECT_EQ(alert_body(alert), expected);
        // A folder that is there stays the setting: the user chooses another.
        if (config.contains("download_directory") && config["download_directory"] == unwritable) {
            EXPECT_EQ(harness.win().appconf().text("download_directory"), unwritable);
        }
        // Unlike the read-only folder, these settings are replaced: the file holds the Downloads
        // folder for both, and the engine has been given it as well.
        if (config.contains("download_directory") && config["download_directory"] == own_state) {
            screenshot("own-folder-replaced-at-start");
            EXPECT_EQ(read_config().value("download_directory", ""), downloads.string());
            EXPECT_EQ(read_config().value("torrent_download_directory", ""), downloads.string());
            EXPECT_EQ(harness.win().engine().api->global_options().value("dir", ""), downloads.string());
        }
        adw_dialog_force_close(alert);
    }
}

TEST(DirectoryCorrections, withoutADownloadsFolderTheHomeFolderIsUsed) {
    const fs::path downloads = home_dir() / "Downloads";
    // With both the configured folder and Downloads gone, the home folder is the fallback that
    // remains.
    fs::remove_all(downloads);
    write_config({{"download_directory", "/nonexistent/a"}});
    {
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        EXPECT_EQ(harness.win().appconf().text("download_directory"), home_dir().string());
        EXPECT_EQ(read_config().value("download_directory", ""), home_dir().string());
    }
    // Puts the folder back for other tests in this process that expect it. The harness is already
    // gone by then, as its scope has closed.
    fs::create_directories(downloads);
}

std::string icon_of(GtkImage* image) {
    // GTK returns null for an image without an icon name, and a std::string can't be built from
    // null.
    const char* name = gtk_image_get_icon_name(image);
    return name ? name : "";
}

TEST(ScheduleAtStart, theFirstEvaluationIsDoneBeforeTheWindowIsShown) {
    // The schedule counts as on only for the number 1, not for the text "1". Without spans,
    // inclusive mode leaves no time in which downloads are allowed, while exclusive mode leaves
    // none in which they are blocked.
    const struct {
        const char* what;
        Json overrides;
        bool allowed;
    } cases[] = {
        {"schedule off", {{"schedule_enabled", "0"}, {"schedule_mode", "inclusive"}}, true},
        {"the text 1 counts as off", {{"schedule_enabled", "1"}, {"schedule_mode", "inclusive"}}, true},
        {"inclusive without spans", {{"schedule_enabled", 1}, {"schedule_mode", "inclusive"}}, false},
        {"exclusive without spans", {{"schedule_enabled", 1}, {"schedule_mode", "exclusive"}}, true},
    };
    for (const auto& [what, overrides, allowed] : cases) {
        SCOPED_TRACE(what);
        write_config(overrides);
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        // Read right after construction, with no spinning in between, so a first evaluation left
        // to a later timer would fail the inclusive case.
        EXPECT_EQ(harness.win().scheduler_currently_downloading().load(), allowed);
        // Both sidebar icons must agree with the flag: an alarm replaces the usual icon while the
        // schedule holds downloads back.
        EXPECT_EQ(icon_of(harness.win().sidebar().download_button_icon),
                  allowed ? "folder-download-symbolic" : "alarm-symbolic");
        EXPECT_EQ(icon_of(harness.win().sidebar().video_button_icon),
                  allowed ? "camera-video-symbolic" : "alarm-symbolic");
    }
}

}  // namespace
}  // namespace plumo::test
