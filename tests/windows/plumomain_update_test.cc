// The self-updater in the real program: plumomain.exe from a copy of the folder beside it
// (with updater-function-enabled), a release feed and release files on loopback served by
// this test, signed with a key pair of the test's own, whose public key and addresses the
// program takes from its environment. The quiet check at start shows the banner; its button
// starts the interactive check, whose question is answered "Yes"; the installer is fetched,
// verified and, once the program has shut down, started through the command interpreter with
// the update's options, which then starts plumomain.exe again. A tampered installer is
// refused and never started.
//
// The banner and the dialogs are GTK widgets inside the one window, which nothing outside the
// program can name: they are found by where libadwaita puts them and pressed with the mouse
// (GTK under Wine takes no keys), and seen to work by what they make happen: the feed asked
// for again, the program's "Begin update", the installer asked for.
#include "json_text.h"
#include "loopback_folder_server.h"
#include "plumomain_launch.h"
#include "release_feed.h"
#include "release_files.h"
#include "sandbox.h"
#include "test_signing_key.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRelease = "v2099.1.1";  // not this build's version
constexpr const char* kFeedPath = "/releases.json";
const std::string kInstallerPath = std::string("/releases/download/") + kRelease + "/plumo-windows-setup-amd64.exe";

class PlumoUpdateOnWindows : public testing::Test {
protected:
    void SetUp() override {
        fs::copy(dist_folder(), program_folder(), fs::copy_options::recursive);
        ASSERT_TRUE(fs::is_regular_file(program_folder() / "updater-function-enabled"));
        fs::create_directories(downloads());
        Json settings = Json::object();
        settings["check_for_updates_on_startup_enabled"] = "1";
        settings["download_directory"] = utf8_from_path(downloads());
        settings["window_size"] = Json::array({1000, 700});
        write_file(dir_ / "home" / ".plumo" / "plumo.conf", to_json_text(settings));
        // The feed, newest first: a release without a Windows installer, then ours.
        const std::string installer = installer_address(server_.url(""), kRelease);
        write_file(served_ / "releases.json",
                   R"([{"name": "v2100.1.1", "assets": []}, {"name": ")" + std::string(kRelease) +
                       R"(", "assets": [{"browser_download_url": ")" + installer + R"("}]}])");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "plumomain wrote:\n" << read_file(log_) << std::endl;
    }

    fs::path program_folder() const { return dir_ / "Plumo"; }
    fs::path downloads() const { return dir_ / "home" / "Downloads"; }
    fs::path marker() const { return dir_ / "installer-record.txt"; }
    std::string log() const { return read_file(log_); }

    // The installer the release server offers: the stand-in, as built or with one byte
    // changed after it was signed.
    void publish(bool tampered) {
        const std::string stand_in = read_file(build_root() / "tests" / "windows" / "installer-stand-in.exe");
        std::string served = stand_in;
        if (tampered) served[served.size() / 2] ^= 1;
        publish_installer(served_.path(), kRelease, served, signer_.sign(stand_in));
    }

    // plumomain.exe from the copy, its window and the quiet check's fetch of the feed.
    void start() {
        std::string error;
        plumo_ = start_plumomain(
            {.folder = program_folder(),
             .home = dir_ / "home",
             .log = log_,
             .environment = {{"PLUMO_RELEASE_FEED", server_.url(kFeedPath)},
                             {"PLUMO_RELEASES_BASE", server_.url("")},
                             {"PLUMO_UPDATE_PUBLIC_KEY", signer_.public_key_hex()},
                             {"PLUMO_CHECK_RECORD", utf8_from_path(marker())},
                             {"PLUMO_CHECK_INSTALL_INTO", utf8_from_path(program_folder())},
                             {"PLUMO_CHECK_NEW_PROGRAM",
                              utf8_from_path(build_root() / "tests" / "windows" / "record-helper.exe")}}},
            &error);
        ASSERT_TRUE(plumo_) << error;
        const std::optional<HWND> window = wait_for_window(static_cast<DWORD>(plumo_->pid()), "Plumo", 90s);
        ASSERT_TRUE(window) << "no window; plumomain " << (plumo_->running() ? "runs" : "has ended");
        window_ = *window;
        ASSERT_TRUE(wait_until([&] { return server_.gets_of(kFeedPath) == 1; }, 60s))
            << "the quiet check at start did not fetch the feed";
    }

    // Clicks at `place` (a window and a point of its client area, once there is one), again
    // while `done` does not come, a few times.
    using Place = std::optional<std::pair<HWND, POINT>>;
    bool click_until(const std::string& what, const std::function<Place()>& place, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            save_screen_picture(what + "-" + std::to_string(attempt));
            if (const Place at = place()) click_at(at->first, at->second.x, at->second.y);
            if (wait_until(done, 10s)) return true;
        }
        return false;
    }

    // The banner's button: at the right end of the banner, which stands under the content's
    // header bar.
    Place banner_button() const {
        const SIZE size = client_size(window_);
        return std::pair{window_, POINT{size.cx - 50, 57}};
    }
    // The question's "Yes". libadwaita shows a dialog in a window of its own when the one it
    // stands over is no AdwWindow (Plumo's is a GtkApplicationWindow on Windows), the alert in
    // its middle with "Yes" the left one of the two responses below the text.
    Place yes_button() const {
        const std::optional<HWND> dialog = dialog_window();
        if (!dialog) return std::nullopt;
        const SIZE size = client_size(*dialog);
        return std::pair{*dialog, POINT{size.cx / 2 - 84, size.cy / 2 + 20}};
    }
    // The window of the dialog shown, if any.
    std::optional<HWND> dialog_window() const {
        for (HWND window : windows_of(static_cast<DWORD>(plumo_->pid()))) {
            if (window != window_) return window;
        }
        return std::nullopt;
    }

    // From the banner to "Begin update": the banner's button runs the interactive check (the
    // feed is asked for again), whose question is answered "Yes".
    void accept_the_update() {
        ASSERT_TRUE(click_until("banner", [&] { return banner_button(); }, [&] { return server_.gets_of(kFeedPath) >= 2; }))
            << "the banner's button did not start a check";
        ASSERT_TRUE(click_until("question", [&] { return yes_button(); }, [&] {
            return log().find("Begin update") != std::string::npos || log().find("Don't update") != std::string::npos;
        })) << "the question was not answered";
        ASSERT_EQ(log().find("Don't update"), std::string::npos) << "the click answered No";
        ASSERT_TRUE(wait_until([&] { return server_.gets_of(kInstallerPath) >= 1; }, 30s))
            << "the installer was not asked for";
    }

    TempDir dir_;
    TempDir served_;
    LoopbackFolderServer server_{served_.path(), 0};
    TestSigningKey signer_;
    fs::path log_ = dir_ / "plumomain.log";
    std::unique_ptr<ChildProcess> plumo_;
    HWND window_ = nullptr;
};

TEST_F(PlumoUpdateOnWindows, aVerifiedInstallerRunsAfterTheProgramHasEndedAndStartsItAgain) {
    publish(false);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(accept_the_update());

    // The program ends by itself, with its engine; then the installer runs, and after it
    // the program from the same folder (the stand-in has put a recorder in its place).
    EXPECT_TRUE(plumo_->wait_for(60s)) << "plumomain did not end for the update";
    EXPECT_TRUE(wait_until([&] { return fs::exists(marker()) && read_file(marker()).find("\nrun\n") != std::string::npos; },
                           60s))
        << (fs::exists(marker()) ? read_file(marker()) : "no installer ran");
    const std::string record = fs::exists(marker()) ? read_file(marker()) : "";
    EXPECT_EQ(record, "installer /SILENT /SUPPRESSMSGBOXES /SP- /NOICONS /MERGETASKS=\"!desktopicon\"\n"
                      "engine ended\n"
                      "installed\n"
                      "run\n");
    EXPECT_TRUE(fs::is_regular_file(downloads() / ("plumoUpdate-" + std::string(kRelease) + ".exe")));
    EXPECT_NE(log().find("Update installer started: "), std::string::npos);
    EXPECT_TRUE(wait_until([] { return processes_named("aria2c.exe").empty(); }, 20s));
}

TEST_F(PlumoUpdateOnWindows, aTamperedInstallerIsRefusedAndNeverStarted) {
    publish(true);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(accept_the_update());
    ASSERT_TRUE(wait_until([&] { return log().find("Update download failed") != std::string::npos; }, 30s));
    // The program goes on, without the file, with its "Download failed." alert, which stands
    // in front of the window (that takes no close request meanwhile) until it is closed.
    EXPECT_TRUE(plumo_->running());
    EXPECT_TRUE(names_in(downloads()).empty()) << testing::PrintToString(names_in(downloads()));
    std::optional<HWND> alert;
    ASSERT_TRUE(wait_until([&] { return (alert = dialog_window()).has_value(); }, 20s)) << "no alert";
    save_screen_picture("download-failed");
    close_window(*alert);
    ASSERT_TRUE(wait_until([&] { return !dialog_window(); }, 20s)) << "the alert did not close";
    // Closed, the program ends and starts nothing.
    close_window(window_);
    EXPECT_TRUE(plumo_->wait_for(60s)) << "plumomain did not end after its window was closed";
    EXPECT_TRUE(wait_until([] { return processes_named("cmd.exe").empty(); }, 20s));
    EXPECT_FALSE(fs::exists(marker())) << read_file(marker());
    EXPECT_EQ(log().find("Update installer started"), std::string::npos);
}

}  // namespace
}  // namespace plumo::test
