// The restore of unfinished downloads at start, in the real window with the real engine and
// the project's HTTP test server: order, the handover of state files, older and damaged files,
// remote mode, the pause state.
#include "alert_answers.h"
#include "download_test_support.h"
#include "engine_fixture.h"
#include "http_test_server.h"
#include "window/main_window.h"
#include "state_file.h"

#include <gtest/gtest.h>

#include <set>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Slow enough that every download is still running while the test looks.
constexpr const char* kSlow = "?rate=20000";

StateRecord regular_state(const std::string& url, long long index, bool paused = false) {
    StateRecord record;
    record.url = url;
    record.index = index;
    record.paused = paused;
    record.dir = downloads_dir().string();
    return record;
}

// Writes `record` as the last run left it, under `name`.
fs::path leave_record(const std::string& name, const StateRecord& record) {
    return leave_state_file(name, state_file_text(record));
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::set<std::string> state_file_names() {
    std::set<std::string> names;
    for (const fs::path& file : state_files_in(records_dir())) {
        if (fs::is_regular_file(file)) names.insert(file.filename().string());
    }
    return names;
}

// The state file names of the tasks' own engine downloads.
std::set<std::string> own_state_file_names(MainWindow& win) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < win.downloads_snapshot().size(); ++i) {
        auto download = task_at(win, i)->engine_download();
        if (download) names.insert(download->gid() + ".plumo");
    }
    return names;
}

bool all_have_their_own_state_file(MainWindow& win, std::size_t count) {
    if (win.downloads_snapshot().size() != count) return false;
    std::set<std::string> own = own_state_file_names(win);
    return own.size() == count && state_file_names() == own;
}

class Restore : public ::testing::Test {
protected:
    // What an earlier test left in the download folder would be restored too.
    void SetUp() override {
        for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
    }

    std::string slow_url(const std::string& name) const {
        return server.url("generate/4M/" + name) + kSlow;
    }

    TempDir served;
    HttpTestServer server{served.path()};
};

TEST_F(Restore, createsTheTasksInIndexOrderAndHandsEachFileOverToItsTask) {
    const std::string first = slow_url("first.bin"), second = slow_url("second.bin"),
                      third = slow_url("third.bin");
    leave_record("1111111111111111.plumo", regular_state(third, 2));
    leave_record("2222222222222222.plumo", regular_state(first, 0, true));
    leave_record("3333333333333333.plumo", regular_state(second, 1));

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_EQ(win.downloads_snapshot().size(), 3u);
    EXPECT_EQ(task_at(win, 0)->url(), first);
    EXPECT_EQ(task_at(win, 1)->url(), second);
    EXPECT_EQ(task_at(win, 2)->url(), third);
    // Newest on top: the last one restored stands first.
    EXPECT_EQ(shown_tasks(win), (std::vector<DownloadTask*>{task_at(win, 2).get(), task_at(win, 1).get(),
                                                           task_at(win, 0).get()}));

    // Each old file is replaced by its task's own, named after the new engine download.
    ASSERT_TRUE(spin_until([&] { return all_have_their_own_state_file(win, 3); }, 20s))
        << "state files: " << testing::PrintToString(state_file_names());
    records_written(win);
    for (std::size_t index = 0; index < 3; ++index) {
        auto task = task_at(win, index);
        const Json saved = Json::parse(read_file(task->state_file()));
        EXPECT_EQ(saved["url"], task->url());
        EXPECT_EQ(saved["index"], index);
    }

    // The paused one came back paused, in the engine and on its row.
    auto paused = task_at(win, 0);
    EXPECT_TRUE(paused->paused);
    EXPECT_EQ(Json::parse(read_file(paused->state_file()))["paused"], true);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row_of(paused)->pause_button) == "Resume"; }));
    EXPECT_EQ(engine_status(*paused)["status"], "paused");
    for (std::size_t index : {1u, 2u}) {
        EXPECT_FALSE(task_at(win, index)->paused);
        EXPECT_NE(engine_status(*task_at(win, index))["status"], "paused");
    }
}

// An earlier version kept a password typed into the address in the record's "url".
TEST_F(Restore, anOlderRecordsTypedPasswordIsUsedAndNeverWrittenAgain) {
    HttpTestServer guarded{served.path(), {"--user", "bob", "--password", "hunter2"}};
    const std::string clean = guarded.url("auth/generate/4M/typed-before.bin") + kSlow;
    std::string typed = clean;
    typed.insert(typed.find("://") + 3, "bob:hunter2@");
    const fs::path old_file = leave_record("6666666666666666.plumo", regular_state(typed, 0));

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_EQ(win.downloads_snapshot().size(), 1u);
    auto task = task_at(win, 0);
    EXPECT_EQ(task->url(), clean);
    ASSERT_TRUE(spin_until([&] { return all_have_their_own_state_file(win, 1); }, 20s));
    records_written(win);
    EXPECT_FALSE(fs::exists(old_file));
    const std::string saved = read_file(task->state_file());
    EXPECT_EQ(Json::parse(saved)["url"], clean);
    EXPECT_EQ(saved.find("hunter2"), std::string::npos) << saved;
    // The server had the password, as the download began with it.
    ASSERT_TRUE(spin_until([&] {
        for (const auto& request : guarded.requests()) {
            if (request["method"] == "GET") return true;
        }
        return false;
    }, 15s));
    for (const auto& request : guarded.requests()) {
        if (request["method"] != "GET") continue;
        EXPECT_EQ(request["headers"].value("Authorization", ""), "Basic Ym9iOmh1bnRlcjI=") << request.dump();
    }
}

TEST_F(Restore, keepsDamagedFilesAsideAndDropsStatesWithoutAnAddress) {
    const std::string current = slow_url("current.bin");
    leave_state_file("5555555555555555.plumo", "{\"url\": \"http://127.0.0.1:1/cut");
    leave_record("6666666666666666.plumo", regular_state("", 1));
    leave_record("7777777777777777.plumo", regular_state(current, 2));
    // Not a state's name: left alone.
    write_file(records_dir() / "notes.plumo.txt", "keep");
    // A state's name, but no file: refused like a damaged state.
    fs::create_directory(records_dir() / "folder.plumo");

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.constructed());
    ASSERT_EQ(win.downloads_snapshot().size(), 1u);
    EXPECT_EQ(task_at(win, 0)->url(), current);

    ASSERT_TRUE(spin_until([&] { return all_have_their_own_state_file(win, 1); }, 20s))
        << testing::PrintToString(names_in(records_dir()));
    const std::set<std::string> names = names_in(records_dir());
    EXPECT_FALSE(names.contains("6666666666666666.plumo")) << "a state without an address is deleted";
    // The damaged file is kept aside, with its content, for whoever wants to look.
    EXPECT_FALSE(names.contains("5555555555555555.plumo"));
    ASSERT_TRUE(names.contains("5555555555555555.plumo.broken-1"));
    EXPECT_EQ(read_file(records_dir() / "5555555555555555.plumo.broken-1"),
              "{\"url\": \"http://127.0.0.1:1/cut");
    EXPECT_TRUE(names.contains("notes.plumo.txt"));
    EXPECT_TRUE(fs::is_directory(records_dir() / "folder.plumo.broken-1"));
    EXPECT_TRUE(state_files_in(downloads_dir()).empty()) << "no state goes to the download folder";
}

TEST_F(Restore, takesOverAnEarlierVersionsStatesOnceAndThenNeverSearchesTheDownloadFolder) {
    const std::string legacy = slow_url("legacy.bin"), current = slow_url("current.bin");
    write_file(downloads_dir() / "4444444444444444.plumo.json", state_file_text(regular_state(legacy, 0)));
    write_file(downloads_dir() / "7777777777777777.plumo", state_file_text(regular_state(current, 1)));
    // A download of the user's that happens to be called like a state.
    write_file(downloads_dir() / "notes.plumo", "my own notes");
    ASSERT_FALSE(fs::exists(records_dir()));

    {
        AppHarness harness;
        MainWindow& win = harness.win();
        ASSERT_EQ(win.downloads_snapshot().size(), 2u);
        EXPECT_EQ(task_at(win, 0)->url(), legacy);
        EXPECT_EQ(task_at(win, 1)->url(), current);
        ASSERT_TRUE(spin_until([&] { return all_have_their_own_state_file(win, 2); }, 20s))
            << testing::PrintToString(names_in(records_dir()));
        EXPECT_EQ(fs::status(records_dir()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(records_dir().parent_path()).permissions(), fs::perms::owner_all);
        for (const fs::path& file : state_files_in(records_dir())) {
            EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
        }
        const std::set<std::string> left = names_in(downloads_dir());
        EXPECT_FALSE(left.contains("4444444444444444.plumo.json"));
        EXPECT_FALSE(left.contains("7777777777777777.plumo"));
        EXPECT_EQ(read_file(downloads_dir() / "notes.plumo"), "my own notes");
        for (const auto& task : win.downloads_snapshot()) task->stop();
    }

    // The next start reads only its own folder: a state file in the download folder is an
    // ordinary file now.
    write_file(downloads_dir() / "8888888888888888.plumo", state_file_text(regular_state(slow_url("later.bin"), 0)));
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.constructed());
    spin_for(500ms);
    EXPECT_TRUE(win.downloads_snapshot().empty());
    EXPECT_TRUE(fs::exists(downloads_dir() / "8888888888888888.plumo"));
    EXPECT_EQ(read_file(downloads_dir() / "notes.plumo"), "my own notes");
    EXPECT_TRUE(state_files_in(records_dir()).empty());
}

// What a stranger can leave behind: files in the download folder, named as a server likes.
// Neither the first start, which takes over older states, nor a state of the folder's own
// that fails its checks, reaches outside the download folder.
TEST_F(Restore, plantedStatesNeverWriteOrDeleteOutsideTheDownloadFolder) {
    const fs::path outside = home_dir() / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    write_file(outside / "victim.txt", "mine");
    write_file(home_dir() / "keep.txt", "mine");
    write_file(served / "payload.bin", "payload");

    StateRecord climbing = regular_state(server.url("payload.bin"), 0);
    climbing.filename = "../climbed.bin";
    // A download that fails, in a folder of the user's, named after a file there.
    StateRecord foreign = regular_state(server.url("status/404"), 1);
    foreign.dir = outside.string();
    foreign.filename = "victim.txt";
    StateRecord temp_files;
    temp_files.url = server.url("payload.bin");
    temp_files.type = "video";
    temp_files.filename = "clip.mp4";
    temp_files.dir = downloads_dir().string();
    temp_files.index = 2;
    temp_files.video_options = {{"format", "mp4"},
                                {"temp_files", to_json_text(Json::array({(home_dir() / "keep.txt").string(),
                                                                          (outside / "victim.txt").string()}))}};
    const std::map<std::string, StateRecord> planted = {
        {"climbing.plumo", climbing}, {"foreign.plumo", foreign}, {"temp-files.plumo", temp_files}};
    for (const auto& [name, record] : planted) write_file(downloads_dir() / name, state_file_text(record));

    auto nothing_outside_changed = [&] {
        EXPECT_FALSE(fs::exists(home_dir() / "climbed.bin"));
        EXPECT_EQ(names_in(outside), std::set<std::string>{"victim.txt"});
        EXPECT_EQ(read_file(outside / "victim.txt"), "mine");
        EXPECT_EQ(read_file(home_dir() / "keep.txt"), "mine");
    };
    {
        // The first start: none is taken over, each stays as it was.
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        spin_for(2s);
        EXPECT_TRUE(harness.win().downloads_snapshot().empty());
        EXPECT_TRUE(harness.win().engine().api->get_downloads().empty());
        for (const auto& [name, record] : planted) {
            EXPECT_EQ(read_file(downloads_dir() / name), state_file_text(record)) << name;
        }
        EXPECT_TRUE(state_files_in(records_dir()).empty());
        nothing_outside_changed();
    }

    // The same files in Plumo's own folder (which nothing else can write): the ones that
    // leave the download folder are kept aside. The folder of its own state is one Plumo
    // chose, but the download's failure and its stop still leave the file there alone.
    for (const auto& [name, record] : planted) leave_record(name, record);
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.constructed());
    ASSERT_EQ(win.downloads_snapshot().size(), 1u);
    auto task = task_at(win, 0);
    EXPECT_EQ(task->downloaddir(), outside.string());
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 20s)) << label_of(row_of(task)->speed_label);
    stop_confirmed(win, row_of(task)->stop_button);
    spin_for(2s);
    EXPECT_TRUE(win.downloads_snapshot().empty());
    EXPECT_EQ(names_in(records_dir()),
              (std::set<std::string>{"climbing.plumo.broken-1", "temp-files.plumo.broken-1"}));
    nothing_outside_changed();
}

TEST_F(Restore, aRemoteEngineLeavesVideoStatesOnDisk) {
    SecondEngine engine(free_local_port());
    StateRecord video;
    video.url = "https://video.example/watch?v=1";
    video.type = "video";
    video.video_options = {{"format", "best"}, {"filesize_to_show", "1.00 MB"}};
    video.index = 0;
    video.dir = downloads_dir().string();
    const fs::path video_file = leave_record("dmlkZW8.plumo", video);
    const std::string video_text = read_file(video_file);
    const std::string regular = slow_url("remote.bin");
    leave_record("8888888888888888.plumo", regular_state(regular, 1));

    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(engine.port())},
                  {"remote_secret", engine.secret()},
                  {"remote_location", engine.download_dir().string()}});
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.engine().remote_successful);
    ASSERT_EQ(win.downloads_snapshot().size(), 1u);
    EXPECT_EQ(task_at(win, 0)->url(), regular);
    ASSERT_TRUE(spin_until([&] { return task_at(win, 0)->engine_download() != nullptr; }, 20s));
    // The download went to the remote engine.
    const auto in_engine = engine.client()->get_downloads();
    ASSERT_EQ(in_engine.size(), 1u);
    EXPECT_EQ(in_engine[0]->gid(), task_at(win, 0)->engine_download()->gid());

    ASSERT_TRUE(spin_until([&] { return !fs::exists(records_dir() / "8888888888888888.plumo"); }, 20s));
    EXPECT_EQ(read_file(video_file), video_text) << "the video state stays untouched";
}

}  // namespace
}  // namespace plumo::test
