// The checks a state record passes before it becomes a task, and the one-time take-over of the
// state files an earlier version left in the download folder.
#include "json_text.h"
#include "sandbox.h"
#include "state_file.h"
#include "state_record_check.h"
#include "state_takeover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lists the bare names of all entries, of whatever kind. The error code keeps a folder that cannot
// be opened from throwing: it gives an empty set, exactly like an empty folder, so a test that
// expects emptiness must prove in another way that the folder exists.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
    return names;
}

// Uses lstat, so a symbolic link would be judged itself and not its target. The mask 07777 keeps
// the set-id and sticky bits beside the permissions, so comparing with 0700 also fails when one of
// those is set.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Builds a record of type "video" whose single variable parts are the folder, the finished file's
// name and the list of temporary files.
StateRecord video_record(const std::string& dir, const std::string& filename, const Json& temp_files) {
    StateRecord record;
    record.url = "http://127.0.0.1:1/watch";
    record.type = "video";
    record.filename = filename;
    record.dir = dir;
    // The list is stored as JSON text inside a string, not as a nested array. The check therefore
    // has to parse it first, which the malformed values at the end of the next test rely on.
    record.video_options = {{"format", "mp4"}, {"temp_files", to_json_text(temp_files)}};
    return record;
}

TEST(StateRecordCheck, RefusesNamesFoldersAndTemporaryFilesThatLeaveTheDownload) {
    const std::string downloads = "/home/u/Downloads";
    // The flag tells whether the record is Plumo's own. With false, the record's folder has to be
    // one of those listed; with true, another folder such as /srv/elsewhere passes as well. The
    // trailing slash on the second entry is deliberate: a record naming /home/u/Torrents must
    // still match it.
    const RecordOrigin outside{false, {downloads, "/home/u/Torrents/"}};
    const RecordOrigin own{true, {downloads}};
    auto regular = [](const std::string& dir, const std::string& filename) {
        StateRecord record;
        record.url = "http://127.0.0.1:1/x";
        record.dir = dir;
        record.filename = filename;
        return record;
    };
    // Bad names and bad temporary files are mostly tried with the more lenient origin `own`, which
    // shows that those rules do not depend on where a record came from. A temporary file has to
    // lie directly in the record's folder and belong to the record's name: for Clip.mp4,
    // Clip.f137.mp4.part passes, while Other.mp4.part and the finished Clip.mp4 do not.
    const struct {
        const char* what;
        StateRecord record;
        RecordOrigin origin;
        bool accepted;
    } cases[] = {
        {"plain", regular(downloads, "file.iso"), outside, true},
        {"no name yet", regular(downloads, ""), outside, true},
        {"the torrent folder, with a trailing slash", regular("/home/u/Torrents", "t"), outside, true},
        {"the download folder written differently", regular("/home/u/./Downloads/", "t"), outside, true},
        {"a name that climbs out", regular(downloads, "../x"), outside, false},
        {"a name with a folder", regular(downloads, "autostart/evil.desktop"), own, false},
        {"a name of two dots", regular(downloads, ".."), own, false},
        {"a name of one dot", regular(downloads, "."), own, false},
        {"a foreign folder from outside", regular("/home/u/.config/autostart", "evil.desktop"), outside, false},
        {"a folder below the download folder", regular(downloads + "/sub", "x"), outside, false},
        {"a relative folder from outside", regular("Downloads", "x"), outside, false},
        {"a folder Plumo chose, in its own record", regular("/srv/elsewhere", "x"), own, true},
        {"own temporary files", video_record(downloads, "Clip.mp4",
                                             Json::array({downloads + "/Clip.f137.mp4.part",
                                                          downloads + "/Clip.f140.m4a"})), own, true},
        {"a temporary file elsewhere", video_record(downloads, "Clip.mp4",
                                                    Json::array({"/home/u/.bashrc"})), own, false},
        {"a temporary file that climbs out", video_record(downloads, "Clip.mp4",
                                                          Json::array({downloads + "/../Clip.f1.mp4"})), own, false},
        {"a temporary file in a subfolder", video_record(downloads, "Clip.mp4",
                                                         Json::array({downloads + "/x/Clip.f1.mp4"})), own, false},
        {"another download's file", video_record(downloads, "Clip.mp4",
                                                 Json::array({downloads + "/Other.mp4.part"})), own, false},
        {"the finished file itself", video_record(downloads, "Clip.mp4",
                                                  Json::array({downloads + "/Clip.mp4"})), own, false},
        {"a relative temporary file", video_record(downloads, "Clip.mp4",
                                                   Json::array({"Clip.f1.mp4"})), own, false},
        {"temporary files of a download without a name", video_record(downloads, "",
                                                                       Json::array({downloads + "/.part"})), own, false},
    };
    // A refusal must also carry a message, because an empty one would leave nothing to tell the
    // user about the state that was turned away.
    for (const auto& [what, record, origin, accepted] : cases) {
        const Status status = check_state_record(record, origin);
        EXPECT_EQ(status.ok(), accepted) << what << ": " << status.message();
        if (!accepted) EXPECT_FALSE(status.message().empty()) << what;
    }

    // Starts as an acceptable video record, so that the value put into temp_files below is the one
    // thing that differs.
    StateRecord not_a_list = video_record(downloads, "Clip.mp4", Json::array());
    // Valid JSON, but an object where a list is needed: successful parsing alone must not be
    // enough.
    not_a_list.video_options["temp_files"] = "{\"a\": 1}";
    EXPECT_FALSE(check_state_record(not_a_list, own).ok());
    // Not even a string, so there is no text to parse. This has to end in a refusal as well, not
    // in an exception.
    not_a_list.video_options["temp_files"] = 5;
    EXPECT_FALSE(check_state_record(not_a_list, own).ok());
}

// An earlier version's state file in the download folder.
void leave_old_state(const fs::path& file, const std::string& url, const std::string& dir,
                     const std::string& filename = "") {
    // `file` is where the state is written and `dir` is the folder the record claims. They are
    // separate so that a state lying in the download folder can point somewhere else.
    StateRecord record;
    record.url = url;
    record.dir = dir;
    record.filename = filename;
    write_file(file, state_file_text(record));
}

// Gives each test its own folder tree. The paths are initialised in the order of their
// declaration, each from an earlier one, so `root` has to stay first and `appdir` before
// `records`.
class TakeOver : public ::testing::Test {
protected:
    // Leaves `records` uncreated on purpose, since its absence is what makes prepare() take states
    // over. `torrents` is not created either; it serves merely as a permitted folder in records.
    void SetUp() override {
        fs::create_directories(downloads);
        fs::create_directories(appdir);
    }
    // The download folder appears twice: once as the place to search for old states, and once
    // among the folders a state found there may name.
    Status prepare() { return prepare_state_folder(records, downloads, {downloads, torrents}); }

    TempDir root;
    fs::path downloads = root / "Downloads";
    fs::path torrents = root / "Torrents";
    fs::path appdir = root / ".plumo";
    fs::path records = state_folder(appdir);
};

TEST_F(TakeOver, MovesTheOldStatesOnceAndLeavesEverythingElseAsItIs) {
    // The text is kept in a variable because it is used three times: as the old state, as the
    // target of the symbolic link, and for the byte-for-byte comparison after the move.
    const std::string good = state_file_text([&] {
        StateRecord record;
        record.url = "http://h/good";
        record.dir = downloads.string();
        return record;
    }());
    write_file(downloads / "aaaa.plumo", good);
    // The older double suffix is dropped on the way, so this one arrives as bbbb.plumo. Its folder
    // is the second permitted one, not the one it lies in.
    leave_old_state(downloads / "bbbb.plumo.json", "http://h/legacy", torrents.string());
    // Both names of one state: neither replaces the other.
    leave_old_state(downloads / "cccc.plumo", "http://h/current", downloads.string());
    // Without its suffix this would also become cccc.plumo, so one of the two has to arrive as
    // cccc-1.plumo. Which of them gets the number is not fixed by the test; it is enough that both
    // URLs survive.
    leave_old_state(downloads / "cccc.plumo.json", "http://h/older", downloads.string());
    // Not to be taken over: refused states and files that are no states at all.
    leave_old_state(downloads / "evil.plumo", "http://h/payload", (root / ".config" / "autostart").string(),
                    "evil.desktop");
    // The folder is a permitted one here, so the name "../x" is the sole ground for refusing it.
    leave_old_state(downloads / "climb.plumo", "http://h/payload", downloads.string(), "../x");
    // JSON that breaks off inside a string, like a file whose writing was interrupted.
    write_file(downloads / "damaged.plumo", "{\"url\": \"http://h/cut");
    // 2097154 bytes of well-formed JSON, since leading blanks are allowed. A syntax error
    // therefore cannot be what keeps it out.
    write_file(downloads / "big.plumo", std::string(2 * 1024 * 1024, ' ') + "{}");
    write_file(downloads / "movie.mkv", "a download");
    // Has the right suffix but is a directory, so going by the name alone would pick it up.
    fs::create_directory(downloads / "folder.plumo");
    write_file(root / "target.plumo", good);
    // The target holds a perfectly good state, so the link staying behind shows that its kind
    // decides and not the content it leads to.
    fs::create_symlink(root / "target.plumo", downloads / "link.plumo");
    // Serves twice: as the list of files whose contents are remembered, and as the exact listing
    // expected in the download folder afterwards.
    const std::set<std::string> left_alone = {"evil.plumo", "climb.plumo", "damaged.plumo", "big.plumo",
                                              "movie.mkv", "folder.plumo", "link.plumo"};
    std::map<std::string, std::string> contents;
    for (const std::string& name : left_alone) {
        // symlink_status does not follow links, so link.plumo is skipped together with the
        // directory. The five regular files are remembered for the comparison below.
        if (fs::is_regular_file(fs::symlink_status(downloads / name))) contents[name] = read_file(downloads / name);
    }

    // Refusals are reported on standard output, so the capture has to begin before prepare() runs.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepare().ok());
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(mode_of(records), 0700u);
    // The folder used while the take-over is under way must be gone at the end; the next test
    // shows what a leftover one means.
    EXPECT_FALSE(fs::exists(records.string() + ".taking-over"));
    EXPECT_EQ(names_in(downloads), left_alone);
    for (const auto& [name, content] : contents) EXPECT_EQ(read_file(downloads / name), content) << name;
    // An exact set, so a refused state that slipped in would fail here just like a good one that
    // got lost.
    EXPECT_EQ(names_in(records), (std::set<std::string>{"aaaa.plumo", "bbbb.plumo", "cccc.plumo", "cccc-1.plumo"}));
    EXPECT_EQ(read_file(records / "aaaa.plumo"), good) << "the format stays as it was";
    // Checked on each file separately from the folder's mode, so the states would stay private
    // even if the folder were opened up.
    for (const std::string& name : names_in(records)) EXPECT_EQ(mode_of(records / name), 0600u) << name;
    // The four regular files that were refused must be named to the user. The link, the directory
    // and the film are left without any such demand.
    for (const char* refused : {"evil.plumo", "climb.plumo", "damaged.plumo", "big.plumo"}) {
        EXPECT_NE(printed.find(refused), std::string::npos) << refused << " is not named in: " << printed;
    }

    std::set<std::string> urls;
    // Reads the result back through the normal scan, which proves that the files are usable as
    // states. Four distinct URLs also show that neither cccc state overwrote the other.
    for (const RestoredState& state : scan_state_files(records, downloads, false)) urls.insert(state.record.url);
    EXPECT_EQ(urls, (std::set<std::string>{"http://h/good", "http://h/legacy", "http://h/current", "http://h/older"}));

    // Once the folder is there, the download folder is never searched again.
    leave_old_state(downloads / "later.plumo", "http://h/later", downloads.string());
    // The second call succeeds without doing the work again, so a state put into the download
    // folder later is not adopted.
    ASSERT_TRUE(prepare().ok());
    EXPECT_TRUE(fs::exists(downloads / "later.plumo"));
    EXPECT_FALSE(fs::exists(records / "later.plumo"));
}

TEST_F(TakeOver, AStartCutShortGoesOnWhereItStopped) {
    // The first attempt had copied one state but not yet removed it, nor finished.
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());
    leave_old_state(downloads / "bbbb.plumo", "http://h/b", downloads.string());
    // Has to match the name prepare_state_folder uses for its unfinished folder; otherwise this
    // would be an unrelated directory and no resumption would be tested.
    const fs::path staging = records.string() + ".taking-over";
    fs::create_directory(staging);
    // Leaves aaaa in both places and bbbb in the download folder alone, the two stages a state can
    // be in after an interruption.
    fs::copy_file(downloads / "aaaa.plumo", staging / "aaaa.plumo");

    ASSERT_TRUE(prepare().ok());
    // The original of the state that had already been copied has to be removed too, not just that
    // of the newly copied one.
    EXPECT_TRUE(names_in(downloads).empty());
    // There is no aaaa-1.plumo: a copy left by the earlier attempt counts as the same state and
    // not as a name clash.
    EXPECT_EQ(names_in(records), (std::set<std::string>{"aaaa.plumo", "bbbb.plumo"}));
}

TEST_F(TakeOver, AnExistingFolderIsMadePrivateAndNothingIsTakenOver) {
    fs::create_directory(records);
    // Sets mode 0744, which lets group and others read, so that the 0700 expected below can come
    // only from prepare().
    fs::permissions(records, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());

    ASSERT_TRUE(prepare().ok());
    EXPECT_EQ(mode_of(records), 0700u);
    EXPECT_TRUE(fs::exists(downloads / "aaaa.plumo"));
    // The folder's existence alone marks the take-over as done, even when it is empty. The mode
    // check above has already shown that it is there.
    EXPECT_TRUE(names_in(records).empty());
}

TEST_F(TakeOver, ANonFolderInItsPlaceIsReportedAndLeft) {
    // A regular file occupies the path. Neither it nor the old state may be touched when prepare()
    // fails, so nothing is lost.
    write_file(records, "not a folder");
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());
    EXPECT_FALSE(prepare().ok());
    EXPECT_EQ(read_file(records), "not a folder");
    EXPECT_TRUE(fs::exists(downloads / "aaaa.plumo"));
}

// Plumo's own folder does not exempt a state from the check. Refused files are renamed rather than
// deleted, so their contents can still be looked at.
TEST(StateFileScan, RefusedStatesInTheOwnFolderAreKeptAsideAndNamed) {
    TempDir dir;
    const std::string downloads = "/home/u/Downloads";
    StateRecord climbing;
    climbing.url = "http://h/climb";
    climbing.dir = downloads;
    climbing.filename = "../../.bashrc";
    write_file(dir / "climb.plumo", state_file_text(climbing));
    // Folder and name are fine here; the temporary file outside the folder is what gets the state
    // refused.
    write_file(dir / "temp.plumo",
               state_file_text(video_record(downloads, "Clip.mp4", Json::array({"/etc/passwd"}))));
    StateRecord fine;
    fine.url = "http://h/fine";
    // Not the download folder, yet accepted, because a record from Plumo's own folder may name
    // another one.
    fine.dir = "/srv/chosen";
    write_file(dir / "fine.plumo", state_file_text(fine));

    testing::internal::CaptureStdout();
    const std::vector<RestoredState> states = scan_state_files(dir.path(), downloads, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].record.url, "http://h/fine");
    // The new ending .broken-1 comes after .plumo, so the name no longer ends in the suffix of a
    // state, while the accepted file keeps its name.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"climb.plumo.broken-1", "temp.plumo.broken-1", "fine.plumo"}));
    EXPECT_NE(printed.find("climb.plumo"), std::string::npos) << printed;
    EXPECT_NE(printed.find("temp.plumo"), std::string::npos) << printed;
}

}  // namespace
}  // namespace plumo
