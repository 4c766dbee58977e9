// An ftp:// address through the row, over the real engine and a loopback FTP server: the
// engine fetches it without Plumo's HTTP probe, and a user and password typed into the address
// go to the engine as its own options, never into the address it is given or the record.
#include "download/thread.h"
#include "download_test_support.h"
#include "sandbox.h"
#include "window/actionrow.h"
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// tests/harness/ftp_test_server.py, serving `root` to one user.
class FtpTestServer {
public:
    FtpTestServer(const fs::path& root, std::string user, std::string password) {
        std::vector<std::string> args = {"python3", (source_root() / "tests/harness/ftp_test_server.py").string(),
                                         "--root", root.string(), "--user", user, "--password", password};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) pid_ = -1;
        std::string line;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    }
    ~FtpTestServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class FtpDownload : public RegularDownload {};

TEST_F(FtpDownload, aTypedUserAndPasswordGoToTheEngineAsItsOwnOptionsAndTheFileArrives) {
    const std::string content(300000, 'f');
    write_file(served / "pub.iso", content);
    FtpTestServer ftp(served.path(), "bob", "p@ss:word");
    ASSERT_GT(ftp.port(), 0) << "the FTP test server did not start";
    const std::string authority = "127.0.0.1:" + std::to_string(ftp.port());

    auto task = on_download_clicked(win(), "FTP://bob:p%40ss%3Aword@" + authority + "/pub.iso");
    ASSERT_TRUE(task);
    ASSERT_TRUE(spin_until([&] {
        const PauseFace face = row_of(task)->pause_face;
        return face == PauseFace::open_file || face == PauseFace::retry;
    }, 30s));
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::open_file) << label_of(row_of(task)->speed_label);
    EXPECT_EQ(read_file(downloads_dir() / "pub.iso"), content);

    // The address, kept and shown, has no user information; the record neither.
    EXPECT_EQ(task->url(), "ftp://" + authority + "/pub.iso");
    records_written(win());
    const std::string record = state_of(*task).dump();
    EXPECT_EQ(record.find("p@ss"), std::string::npos) << record;
    EXPECT_EQ(record.find("p%40ss"), std::string::npos) << record;
    // The HTTP server beside it was asked nothing: no HEAD probe went anywhere.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FtpDownload, aWrongPasswordFailsTheRow) {
    write_file(served / "pub.iso", std::string(1000, 'f'));
    FtpTestServer ftp(served.path(), "bob", "right");
    ASSERT_GT(ftp.port(), 0);
    auto task = on_download_clicked(win(), "ftp://bob:wrong@127.0.0.1:" + std::to_string(ftp.port()) + "/pub.iso");
    ASSERT_TRUE(task);
    ASSERT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::retry; }, 30s));
    EXPECT_FALSE(fs::exists(downloads_dir() / "pub.iso"));
}

}  // namespace
}  // namespace plumo::test
