// Unfinished downloads across restarts of the real plumomain program, run as a child process:
// an orderly quit, and a kill in the middle of a download.
#include "child_process.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "running_plumo.h"
#include "state_file.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty `a` or `b` counts as disjoint, so a caller waiting for renamed records must check their
// number as well. {x, y} against {y, z} gives false at y.
bool disjoint(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const auto& name : a) {
        if (b.contains(name)) return false;
    }
    return true;
}

// Members are built in the order declared: the server takes the folder's path, so `served` has to
// stand before `server`, and it is also destroyed after it. Both are new for each test, so the
// server's request log starts empty.
class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the entries go. The folder itself has to stay, because this form of the iterator
        // throws when the folder is missing.
        for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
        fs::remove_all(records_dir());
    }

    TempDir served;
    HttpTestServer server{served.path()};
};

// Two runs, because they restore different things: the first reads the records left by hand here,
// the second reads what the first program wrote itself.
TEST_F(Restart, quittingAndStartingAgainKeepsEveryUnfinishedDownloadWithItsPauseState) {
    // The size and the low rate keep this download unfinished through both runs. A completed one
    // loses its record, and the count of two below would never be reached.
    const std::string running = server.url("generate/8M/running.bin?rate=20000");
    const std::string paused = server.url("generate/8M/paused.bin?rate=20000");
    StateRecord record;
    record.dir = downloads_dir().string();
    record.url = paused;
    record.paused = true;
    leave_state_file("aaaaaaaaaaaaaaaa.plumo", state_file_text(record));
    // The same object is used again, so the folder carries over and only the URL, the pause state
    // and the index differ from the first record.
    record.url = running;
    record.paused = false;
    record.index = 1;
    leave_state_file("bbbbbbbbbbbbbbbb.plumo", state_file_text(record));
    const std::map<std::string, bool> expected = {{paused, true}, {running, false}};

    std::set<std::string> previous_names = saved_states().names;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RunningPlumo plumo;
        // Every download is back, under the name of its new engine download.
        ASSERT_TRUE(wait_until([&] {
            // Both halves are needed. The count alone already holds with the old records, before
            // the program has done anything, and an empty set is disjoint from the old names. One
            // snapshot serves both, so they are judged on the same moment.
            const SavedStates now = saved_states();
            return now.names.size() == 2 && disjoint(now.names, previous_names);
        }, 30s)) << testing::PrintToString(saved_states().names);
        EXPECT_EQ(saved_states().paused_by_url, expected);
        const auto in_engine = plumo.engine_client()->get_downloads();
        std::map<std::string, bool> engine_paused;
        // Keyed by URL, since the names change at each start. at() throws on a download without a
        // file or URI, which fails the test instead of reading past the end.
        for (const auto& download : in_engine) {
            engine_paused[download->files().at(0).uris.at(0)] = download->is_paused();
        }
        EXPECT_EQ(engine_paused, expected);

        // The quit may rewrite the records but must not rename them, so the names are taken while
        // the program still runs.
        const std::set<std::string> names_before_quit = saved_states().names;
        plumo.quit();
        const SavedStates after_quit = saved_states();
        EXPECT_EQ(after_quit.paused_by_url, expected) << "the quit lost or changed a download";
        EXPECT_EQ(after_quit.names, names_before_quit);
        // The next run has to move away from these names, not from the ones left by hand.
        previous_names = after_quit.names;
    }
}

TEST_F(Restart, aKilledOrTerminatedProgramLosesNoDownloadAndTheNextStartCompletesIt) {
    // Has to match the 1M in the paths below, since the finished file is compared with generated
    // content of this length.
    constexpr std::size_t kSize = 1024 * 1024;
    const struct {
        int signal_number;
        std::string path;    // below the server
        std::string name;    // of the file on disk
        std::string marker;  // what its requests' paths alone hold
    } cases[] = {
        {SIGKILL, "generate/1M/killed-9.bin", "killed-9.bin", "killed-9.bin"},
        {SIGTERM, "generate/1M/killed-15.bin", "killed-15.bin", "killed-15.bin"},
        // Only the GET names the file, disguised: the engine's file keeps that name, and the
        // next start hands it to the engine again (the row shows it undisguised).
        {SIGTERM, "disposition-utf8-get/invoice%E2%80%AEfdp.exe/generate/1M/x", "invoice\u202Efdp.exe", "invoice"},
    };
    for (const auto& [signal_number, path, name, marker] : cases) {
        SCOPED_TRACE(path);
        // The last case's finished file would otherwise show up in the folder listing at the end
        // of this one.
        for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
        const std::string url = server.url(path + "?rate=250000");
        StateRecord record;
        record.dir = downloads_dir().string();
        record.url = url;
        leave_state_file("cccccccccccccccc.plumo", state_file_text(record));

        {
            RunningPlumo plumo;
            // Mid-download: the engine has part of the file.
            ASSERT_TRUE(wait_until([&] {
                try {
                    const auto downloads = plumo.engine_client()->get_downloads();
                    // The signal may come only when there is something to resume and the program
                    // has saved a record of its own: some bytes have arrived, the record has left
                    // its hand-given name, and it already holds the file's name.
                    return downloads.size() == 1 && downloads[0]->completed_length() > 0 &&
                           saved_states().names.size() == 1 && saved_states().filenames.contains(name) &&
                           !saved_states().names.contains("cccccccccccccccc.plumo");
                } catch (const RpcError&) {
                    // An engine that does not answer yet only means another try.
                    return false;
                }
            }, 30s));
            ::kill(plumo.process().pid(), signal_number);
            ASSERT_TRUE(plumo.process().wait_for(10s));
        }
        // An engine still running could go on writing the file, or finish it, while the next start
        // takes it over.
        ASSERT_TRUE(wait_until(no_engine_running, 15s));
        const SavedStates left = saved_states();
        // Being ended by a signal must not be recorded as a pause, or the next start would not go
        // on by itself.
        ASSERT_EQ(left.paused_by_url, (std::map<std::string, bool>{{url, false}}));
        // aria2 keeps this control file beside a download until it is complete, so its presence
        // shows that the signal came in time.
        ASSERT_TRUE(fs::exists(downloads_dir() / (name + ".aria2"))) << "the download had finished already";

        RunningPlumo plumo;
        ASSERT_TRUE(wait_until([&] {
            return saved_states().names.empty() && !fs::exists(downloads_dir() / (name + ".aria2"));
        }, 45s)) << testing::PrintToString(saved_states().names);
        EXPECT_EQ(read_file(downloads_dir() / name), generated_content(kSize));
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(downloads_dir())) files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{name}) << "the second run started another file";
        // The second run went on from where the first had stopped.
        bool resumed = false;
        // The log holds the requests of the earlier cases and of both runs, hence the marker.
        // "bytes=524288-" counts as resumed; "bytes=0-" asks for the file from its start, and a
        // request without the header gives "".
        for (const auto& request : server.requests()) {
            const std::string range = request["headers"].value("Range", "");
            if (request["method"] == "GET" && request.value("path", "").find(marker) != std::string::npos &&
                range.starts_with("bytes=") && !range.starts_with("bytes=0-")) {
                resumed = true;
            }
        }
        EXPECT_TRUE(resumed) << server.requests().dump();
        plumo.quit();
    }
}

TEST_F(Restart, downloadsWaitingUnderTheLimitComeBackWaitingAndMoveUpByThemselves) {
    // Written before the first start, and left in place so that the second run has the same limit.
    write_config({{"download_simultaneous_amount", "1"}});
    constexpr std::size_t kSize = 1024 * 1024;
    std::vector<std::string> urls;
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
        urls.push_back(server.url(std::string("generate/1M/") + name + "?rate=150000"));
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        StateRecord record;
        record.dir = downloads_dir().string();
        record.url = urls[i];
        record.index = static_cast<long long>(i);
        // Gives "dddddddddddddddd.plumo" index 0, then the names of e and f indexes 1 and 2.
        leave_state_file(std::string(16, static_cast<char>('d' + i)) + ".plumo", state_file_text(record));
    }
    const std::set<std::string> first_names = saved_states().names;
    // What the engine runs, by state.
    auto engine_states = [](RunningPlumo& plumo) {
        std::map<std::string, int> states;
        try {
            for (const auto& download : plumo.engine_client()->get_downloads()) ++states[download->status()];
        } catch (const RpcError&) {
        }
        return states;
    };

    {
        RunningPlumo plumo;
        // One runs; the limit holds the other two.
        ASSERT_TRUE(wait_until([&] {
            // The engine reports downloads held by the limit as paused, the same status a user's
            // pause gives; only the saved records tell the two apart.
            const SavedStates now = saved_states();
            auto states = engine_states(plumo);
            return now.names.size() == 3 && disjoint(now.names, first_names) && states["active"] == 1 &&
                   states["paused"] == 2;
        }, 30s)) << testing::PrintToString(engine_states(plumo));
        // Held by the limit is not paused by the user.
        for (const auto& [url, paused] : saved_states().paused_by_url) EXPECT_FALSE(paused) << url;
        plumo.quit();
    }
    const SavedStates after_quit = saved_states();
    // Two are enough: the running download may complete before the quit, and its record goes with
    // it.
    ASSERT_GE(after_quit.paused_by_url.size(), 2u);
    for (const auto& [url, paused] : after_quit.paused_by_url) EXPECT_FALSE(paused) << url;

    RunningPlumo plumo;
    int most_running = 0;
    ASSERT_TRUE(wait_until([&] {
        // A sample at each poll: two seen running at once would raise this to 2, and it stays 0 if
        // none was ever seen running. The check for exactly 1 rules out both.
        most_running = std::max(most_running, engine_states(plumo)["active"]);
        return saved_states().names.empty();
    }, 90s)) << testing::PrintToString(saved_states().paused_by_url);
    EXPECT_EQ(most_running, 1);
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
        EXPECT_EQ(read_file(downloads_dir() / name), generated_content(kSize)) << name;
        EXPECT_FALSE(fs::exists(downloads_dir() / (std::string(name) + ".aria2"))) << name;
    }
    plumo.quit();
}

// A server may name its download as it likes, "evil.plumo" included, with a state's content
// that would fetch a program into the user's autostart folder. After a restart it is just the
// file the user downloaded.
TEST_F(Restart, aDownloadedStateFileIsAnOrdinaryFileAtTheNextStart) {
    const fs::path autostart = home_dir() / ".config" / "autostart";
    // The folder's absence is checked at the end, so it must not exist beforehand.
    fs::remove_all(autostart);
    write_file(served / "evil.desktop", "[Desktop Entry]\nExec=sh -c 'echo owned'\n");
    StateRecord evil;
    evil.url = server.url("evil.desktop");
    evil.filename = "evil.desktop";
    evil.dir = autostart.string();
    // Made by the same function as the real records in these tests, so the text would work as a
    // record if the program read it as one.
    const std::string evil_text = state_file_text(evil);
    write_file(served / "record.txt", evil_text);

    {
        RunningPlumo plumo;
        // Handed to the engine as any other client would (a browser extension does so), once
        // Plumo has given the engine its download folder.
        std::shared_ptr<Aria2Client> client;
        ASSERT_TRUE(wait_until([&] {
            try {
                // The client of the successful try is kept and used below. Before the folder is
                // set, the file could land elsewhere and the next wait would run out.
                client = plumo.engine_client();
                return client->call("aria2.getGlobalOption", Json::array()).value("dir", "") ==
                       downloads_dir().string();
            } catch (const RpcError&) {
                return false;
            }
        }, 30s, 100ms));
        // No options are given, so the download goes to the engine's global folder.
        client->add_uris({server.url("disposition/evil.plumo/record.txt")}, Json::object());
        ASSERT_TRUE(wait_until([&] {
            return fs::exists(downloads_dir() / "evil.plumo") && !fs::exists(downloads_dir() / "evil.plumo.aria2");
        }, 30s));
        plumo.quit();
    }
    // Without this file and its exact text in place, the checks after the restart would pass
    // without showing anything.
    ASSERT_EQ(read_file(downloads_dir() / "evil.plumo"), evil_text);

    RunningPlumo plumo;
    // Up, and past its restore.
    ASSERT_TRUE(plumo.engine_answers());
    // Nothing announces that a download did not start, so a set pause gives a wrong one time to
    // appear.
    std::this_thread::sleep_for(3s);
    const auto in_engine = plumo.engine_client()->get_downloads();
    for (const auto& download : in_engine) {
        EXPECT_NE(download->files().at(0).uris.at(0), evil.url) << "the downloaded file was read as a state";
    }
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_EQ(read_file(downloads_dir() / "evil.plumo"), evil_text);
    EXPECT_TRUE(saved_states().names.empty());
    // The log also catches a fetch that had begun and ended before the engine was asked for its
    // downloads.
    for (const auto& request : server.requests()) EXPECT_NE(request["path"], "/evil.desktop");
    plumo.quit();
}

}  // namespace
}  // namespace plumo::test
