// The real plumomain with plumo.conf, a state file or cookies.txt that is no regular file: a
// folder once aborted the start, a pipe held it before any window came and a link to
// /dev/zero filled the memory. Now the window comes, and the odd name is moved aside or
// named in the output.
#include "app_harness.h"
#include "child_process.h"
#include "download_test_support.h"
#include "process_table.h"
#include "sandbox.h"
#include "state_file.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True only when the shell ran and returned status 0; a command that could not be started counts
// as false as well.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The status of the pipeline is that of grep, so a window that does not exist yet and one that is
// not yet mapped both give false, which lets the tests poll this.
bool plumo_window_shown() { return run("xwininfo -name Plumo 2>/dev/null | grep -q IsViewable"); }

// One run of plumomain tied to a scope: declared inside a loop body, it is ended before the next
// case prepares its files.
class PlumoWithOutput {
public:
    PlumoWithOutput() {
        // An engine left from the run before would overlap with this one. The wait is an
        // expectation, so after 15 seconds the start is tried anyway.
        EXPECT_TRUE(wait_until([] { return running_processes_named("aria2c").empty(); }, 15s));
        const int output_fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ChildOptions options;
        options.stdout_fd = output_fd;
        std::string error;
        process_ = ChildProcess::start({(build_root() / "src" / "plumomain").string()}, options, &error);
        ::close(output_fd);
        EXPECT_TRUE(process_) << error;
    }
    ~PlumoWithOutput() {
        // A failed expectation does not leave the constructor, so the process may be null here.
        if (!process_ || !process_->running()) return;
        // The desktop's way to end it: the application's "quit" action, the full exit.
        const bool asked = wait_until([] {
            // Repeated every 200 ms because the call fails until the application has exported its
            // actions on the bus.
            return run("gdbus call --session --dest org.plumo.Plumo --object-path /org/plumo/Plumo "
                       "--method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1");
        }, 10s, 200ms);
        // Without an accepted request this wait is skipped and SIGINT follows at once. At worst
        // the steps take 10 + 20 + 10 seconds before the kill.
        if (asked && process_->wait_for(20s)) return;
        ::kill(process_->pid(), SIGINT);
        if (!process_->wait_for(10s)) process_->kill();
    }
    bool running() const { return process_ && process_->running(); }
    std::string output() const { return fs::exists(output_) ? read_file(output_) : ""; }
    // Waits until the output holds `text`.
    bool says(const std::string& text) const {
        // Searches everything written since the start, so text that came before the call counts
        // too; false after 20 seconds.
        return wait_until([&] { return output().find(text) != std::string::npos; }, 20s, 100ms);
    }

private:
    // The order matters: the path below is built from this folder, and members are destroyed in
    // reverse, so the process object goes before the folder does.
    TempDir dir_;
    fs::path output_ = dir_ / "output.txt";
    std::unique_ptr<ChildProcess> process_;
};

fs::path own_folder() { return home_dir() / ".plumo"; }

// Gone from the folder, together with what an earlier case kept aside.
void clear(const fs::path& folder, const std::string& name) {
    // With an error code, a missing folder gives an empty loop instead of an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        // The prefix also matches "plumo.conf.broken-1", so each case finds that first number free
        // again. A link is removed itself, not its target.
        if (entry.path().filename().string().starts_with(name)) fs::remove_all(entry.path(), ignored);
    }
}

// Does not follow links and opens nothing, so a link to /dev/zero is reported as a link and a pipe
// cannot block the test.
fs::file_type kind_of(const fs::path& path) { return fs::symlink_status(path).type(); }

fs::file_type file_type_of(OddFile kind) {
    return kind == OddFile::folder ? fs::file_type::directory
           : kind == OddFile::pipe ? fs::file_type::fifo
                                   : fs::file_type::symlink;
}

// What the file is, as the reader sees it through a link that it follows.
std::string followed_kind(OddFile kind) {
    return kind == OddFile::folder ? "is a folder" : kind == OddFile::pipe ? "is a pipe" : "is a device";
}

constexpr auto kWindowBound = 30s;

TEST(OddFiles, plumoConfThatIsNoFileIsMovedAsideAndTheStartGoesOnWithTheDefaults) {
    for (const OddFile kind : kOddFiles) {
        SCOPED_TRACE(odd_file_name(kind));
        const fs::path conf = own_folder() / "plumo.conf";
        fs::create_directories(own_folder());
        clear(own_folder(), "plumo.conf");
        make_odd_file(conf, kind);

        PlumoWithOutput plumo;
        EXPECT_TRUE(wait_until(plumo_window_shown, kWindowBound, 100ms)) << "no window\n" << plumo.output();
        // For the pipe this expects the path of plumo.conf, then "is a pipe; kept it as", then the
        // same path ending in ".broken-1".
        EXPECT_TRUE(plumo.says(conf.string() + " " + followed_kind(kind) + "; kept it as " + conf.string() +
                               ".broken-1"))
            << plumo.output();
        EXPECT_EQ(kind_of(conf.string() + ".broken-1"), file_type_of(kind));
        // Checked after the message above was seen: a new regular file has taken the old name, and
        // the next check reads the defaults from it.
        EXPECT_EQ(kind_of(conf), fs::file_type::regular);
        EXPECT_EQ(read_config().value("download_segments", ""), "5") << "the defaults";
    }
    clear(own_folder(), "plumo.conf");
}

TEST(OddFiles, aStateThatIsNoFileIsMovedAsideAndTheOtherStatesComeBack) {
    for (const OddFile kind : kOddFiles) {
        SCOPED_TRACE(odd_file_name(kind));
        write_config({});
        fs::remove_all(records_dir());
        StateRecord paused;
        paused.url = "http://127.0.0.1:9/kept.iso";
        paused.filename = "kept.iso";
        paused.paused = true;
        paused.dir = downloads_dir().string();
        leave_state_file("kept.plumo", state_file_text(paused));
        make_odd_file(records_dir() / "odd.plumo", kind);

        PlumoWithOutput plumo;
        EXPECT_TRUE(wait_until(plumo_window_shown, kWindowBound, 100ms)) << "no window\n" << plumo.output();
        // State files are judged without following links, so the link is named as such here, where
        // the other two tests expect "is a device".
        const std::string seen = kind == OddFile::link_to_dev_zero ? "is a symbolic link" : followed_kind(kind);
        EXPECT_TRUE(plumo.says("State file odd.plumo is refused (" + seen + "); kept as odd.plumo.broken-1"))
            << plumo.output();
        EXPECT_EQ(kind_of(records_dir() / "odd.plumo.broken-1"), file_type_of(kind));
        // The line break ties the match to a line ending in the name; a refusal, which goes on
        // after the name, would not match.
        EXPECT_TRUE(plumo.says("kept.plumo\n")) << "the good state was restored\n" << plumo.output();
    }
    fs::remove_all(records_dir());
}

TEST(OddFiles, cookiesTxtThatIsNoFileIsNamedAndTheDownloadGoesOnWithoutCookies) {
    for (const OddFile kind : kOddFiles) {
        SCOPED_TRACE(odd_file_name(kind));
        write_config({{"cookies_txt", "1"}});
        fs::remove_all(records_dir());
        const fs::path cookies = own_folder() / "cookies.txt";
        clear(own_folder(), "cookies.txt");
        make_odd_file(cookies, kind);
        // A restored download reads the cookies before it asks its server.
        StateRecord record;
        // The test counts on nothing answering here: the failed connection reported below shows
        // that the download got past the cookies.
        record.url = "http://127.0.0.1:9/with-cookies.iso";
        record.filename = "with-cookies.iso";
        record.dir = downloads_dir().string();
        leave_state_file("cookies.plumo", state_file_text(record));

        PlumoWithOutput plumo;
        EXPECT_TRUE(wait_until(plumo_window_shown, kWindowBound, 100ms)) << "no window\n" << plumo.output();
        EXPECT_TRUE(plumo.says("Couldn't read cookies.txt: " + cookies.string() + " " + followed_kind(kind)))
            << plumo.output();
        EXPECT_TRUE(plumo.says("The server could not be reached")) << "the download went on\n" << plumo.output();
        // Unlike plumo.conf and the state files, this one keeps its name, so the cleanup after the
        // loop has to remove the odd file itself.
        EXPECT_EQ(kind_of(cookies), file_type_of(kind)) << "the user's own file is left as it is";
    }
    clear(own_folder(), "cookies.txt");
    fs::remove_all(records_dir());
}

}  // namespace
}  // namespace plumo::test
