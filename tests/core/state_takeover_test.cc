// The checks a state record passes before it becomes a task, and the one-time take-over of the
// state files an earlier version left in the download folder.
#include "json_text.h"
#include "sandbox.h"
#include "state_file.h"
#include "state_record_check.h"
#include "state_takeover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// A folder that can't be opened yields an empty set, because the iterator starts at its end when
// the error code is set. An empty result therefore doesn't prove that the folder exists. Links are
// listed under their own names.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
    return names;
}

// lstat reports on a link itself, not on its target. The mask 07777 drops the file type, so a
// private folder compares as 0700 and a private file as 0600. If lstat fails, the expectation has
// already failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The temporary files go in as JSON text inside a string option, not as a nested array, so a check
// has to parse that string first. Tests that depend on format ids overwrite the "mp4" set here.
StateRecord video_record(const std::string& dir, const std::string& filename, const Json& temp_files) {
    StateRecord record;
    record.url = "http://127.0.0.1:1/watch";
    record.type = "video";
    record.filename = filename;
    record.dir = dir;
    record.video_options = {{"format", "mp4"}, {"temp_files", to_json_text(temp_files)}};
    return record;
}

// Each row goes through the same check, and the origin decides how strict it is. A record from
// outside must name one of the listed folders itself, neither a subfolder nor a relative path.
// Plumo's own record may name a folder that isn't listed, such as /srv/elsewhere, but its file
// name and temporary files are still checked.
TEST(StateRecordCheck, RefusesNamesFoldersAndTemporaryFilesThatLeaveTheDownload) {
    const std::string downloads = "/home/u/Downloads";
    // The slash after Torrents is deliberate: a row names the same folder without it and must be
    // accepted, so the two spellings have to be brought to one form before they are compared.
    const RecordOrigin outside{false, {downloads, "/home/u/Torrents/"}};
    const RecordOrigin own{true, {downloads}};
    auto regular = [](const std::string& dir, const std::string& filename) {
        StateRecord record;
        record.url = "http://127.0.0.1:1/x";
        record.dir = dir;
        record.filename = filename;
        return record;
    };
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
    // The row's description is printed on failure, since the loop would otherwise not tell which
    // case broke. A refusal must also carry a message, because the callers print it to the user.
    for (const auto& [what, record, origin, accepted] : cases) {
        const Status status = check_state_record(record, origin);
        EXPECT_EQ(status.ok(), accepted) << what << ": " << status.message();
        if (!accepted) EXPECT_FALSE(status.message().empty()) << what;
    }

    // An empty list is valid, so this record differs from an accepted one only in what the next
    // lines put into temp_files: first text that parses to an object, then a number where text is
    // expected. Both are refused rather than treated as "no temporary files", even in Plumo's own
    // record.
    StateRecord not_a_list = video_record(downloads, "Clip.mp4", Json::array());
    not_a_list.video_options["temp_files"] = "{\"a\": 1}";
    EXPECT_FALSE(check_state_record(not_a_list, own).ok());
    not_a_list.video_options["temp_files"] = 5;
    EXPECT_FALSE(check_state_record(not_a_list, own).ok());
}

// An earlier version's state file in the download folder.
void leave_old_state(const fs::path& file, const std::string& url, const std::string& dir,
                     const std::string& filename = "") {
    // The default empty filename is a valid state, a download whose name isn't known yet, so
    // callers that give none get a record that is judged by its folder alone.
    StateRecord record;
    record.url = url;
    record.dir = dir;
    record.filename = filename;
    write_file(file, state_file_text(record));
}

// Gives each test a fresh root with a download folder and an application folder. The state folder
// is deliberately not created: its existence is what marks the take-over as done, so a test that
// wants that situation creates it itself. The torrent folder isn't created either, although states
// may name it.
class TakeOver : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(downloads);
        fs::create_directories(appdir);
    }
    // The second argument is the folder searched for old states, the third lists the folders a
    // state may name. A state for the torrent folder is thus accepted, but old states lying in
    // that folder are not looked for.
    Status prepare() { return prepare_state_folder(records, downloads, {downloads, torrents}); }

    // Must stay the first member: the paths below are built from it in order of declaration, and
    // it is destroyed after them.
    TempDir root;
    fs::path downloads = root / "Downloads";
    fs::path torrents = root / "Torrents";
    fs::path appdir = root / ".plumo";
    fs::path records = state_folder(appdir);
};

// Fills the download folder with states to move and with things to leave, runs the take-over once,
// and compares both folders as whole sets of names, so a lost, extra or renamed file shows up. A
// second run at the end checks that the search isn't repeated.
TEST_F(TakeOver, MovesTheOldStatesOnceAndLeavesEverythingElseAsItIs) {
    // The exact text is kept so that the moved file can be compared byte for byte, which would
    // reveal a record that was parsed and written anew in another form.
    const std::string good = state_file_text([&] {
        StateRecord record;
        record.url = "http://h/good";
        record.dir = downloads.string();
        return record;
    }());
    write_file(downloads / "aaaa.plumo", good);
    leave_old_state(downloads / "bbbb.plumo.json", "http://h/legacy", torrents.string());
    // Both names of one state: neither replaces the other.
    leave_old_state(downloads / "cccc.plumo", "http://h/current", downloads.string());
    // The .json ending is dropped on the way, so both files would become cccc.plumo. One of them
    // ends as cccc-1.plumo instead, and the set of URLs read back below shows that neither content
    // was lost.
    leave_old_state(downloads / "cccc.plumo.json", "http://h/older", downloads.string());
    // Not to be taken over: refused states and files that are no states at all.
    leave_old_state(downloads / "evil.plumo", "http://h/payload", (root / ".config" / "autostart").string(),
                    "evil.desktop");
    leave_old_state(downloads / "climb.plumo", "http://h/payload", downloads.string(), "../x");
    write_file(downloads / "damaged.plumo", "{\"url\": \"http://h/cut");
    // Blanks before an object are valid JSON, so unlike damaged.plumo this file of 2097154 bytes
    // isn't kept out by broken syntax.
    write_file(downloads / "big.plumo", std::string(2 * 1024 * 1024, ' ') + "{}");
    write_file(downloads / "movie.mkv", "a download");
    fs::create_directory(downloads / "folder.plumo");
    // The target holds an acceptable record, so the link can't be refused for its content, only
    // for being a link.
    write_file(root / "target.plumo", good);
    fs::create_symlink(root / "target.plumo", downloads / "link.plumo");
    // Opening a pipe for reading waits for a writer, and reading /dev/zero never reaches an end. A
    // take-over that opened these two like ordinary files would hang the test instead of failing
    // it.
    test::make_odd_file(downloads / "pipe.plumo", test::OddFile::pipe);
    test::make_odd_file(downloads / "zero.plumo", test::OddFile::link_to_dev_zero);
    const std::set<std::string> left_alone = {"evil.plumo", "climb.plumo", "damaged.plumo", "big.plumo",
                                              "movie.mkv", "folder.plumo", "link.plumo", "pipe.plumo",
                                              "zero.plumo"};
    std::map<std::string, std::string> contents;
    for (const std::string& name : left_alone) {
        // symlink_status doesn't follow links, so the links, the pipe and the folder are skipped
        // and reading here can't block. Five of the nine names have their content recorded: evil,
        // climb, damaged, big and movie.mkv.
        if (fs::is_regular_file(fs::symlink_status(downloads / name))) contents[name] = read_file(downloads / name);
    }

    // Refusals are reported on standard output and not through the status, which stays ok, so the
    // output is the one place where the test can see them.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepare().ok());
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(mode_of(records), 0700u);
    EXPECT_FALSE(fs::exists(records.string() + ".taking-over"));
    // Equality proves two things at once: the states taken over are gone from here, and nothing
    // that was refused has been removed or renamed.
    EXPECT_EQ(names_in(downloads), left_alone);
    for (const auto& [name, content] : contents) EXPECT_EQ(read_file(downloads / name), content) << name;
    EXPECT_EQ(names_in(records), (std::set<std::string>{"aaaa.plumo", "bbbb.plumo", "cccc.plumo", "cccc-1.plumo"}));
    EXPECT_EQ(read_file(records / "aaaa.plumo"), good) << "the format stays as it was";
    for (const std::string& name : names_in(records)) EXPECT_EQ(mode_of(records / name), 0600u) << name;
    // movie.mkv is absent from this list because it doesn't have a state's name; the other eight
    // do, so the user has to be told why they stayed.
    for (const char* refused : {"evil.plumo", "climb.plumo", "damaged.plumo", "big.plumo", "folder.plumo",
                                "link.plumo", "pipe.plumo", "zero.plumo"}) {
        EXPECT_NE(printed.find(refused), std::string::npos) << refused << " is not named in: " << printed;
    }

    // Reads the states back the way a start does. The one for the torrent folder is accepted
    // although just the download folder is passed, since records in the state folder count as
    // Plumo's own.
    std::set<std::string> urls;
    for (const RestoredState& state : scan_state_files(records, downloads, false)) urls.insert(state.record.url);
    EXPECT_EQ(urls, (std::set<std::string>{"http://h/good", "http://h/legacy", "http://h/current", "http://h/older"}));

    // Once the folder is there, the download folder is never searched again.
    leave_old_state(downloads / "later.plumo", "http://h/later", downloads.string());
    ASSERT_TRUE(prepare().ok());
    EXPECT_TRUE(fs::exists(downloads / "later.plumo"));
    EXPECT_FALSE(fs::exists(records / "later.plumo"));
}

// Compared through the link, such a folder passed; once taken over, the link could be
// pointed at ~/.config/autostart and the download would be written there.
TEST_F(TakeOver, AStateWhoseFolderIsALinkToADownloadFolderIsLeft) {
    // One link lies inside the download folder and one outside it. Both lead to an accepted
    // folder, so a check that resolved the state's path before comparing would let them pass.
    fs::create_symlink(downloads, downloads / "linked");
    fs::create_symlink(downloads, root / "alias");
    leave_old_state(downloads / "linked.plumo", "http://h/linked", (downloads / "linked").string(), "x.desktop");
    leave_old_state(downloads / "alias.plumo", "http://h/alias", (root / "alias").string(), "x.desktop");
    // With a trailing slash, lstat looks at the folder behind the link and not at the link, so the
    // slash has to be taken off before the path is tested.
    leave_old_state(downloads / "slash.plumo", "http://h/slash", (root / "alias/").string(), "x.desktop");

    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepare().ok());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(names_in(records).empty());
    for (const char* name : {"linked.plumo", "alias.plumo", "slash.plumo"}) {
        EXPECT_TRUE(fs::exists(downloads / name)) << name;
        // The expected text runs on into the reason, so a refusal for the file name or for damaged
        // content would not satisfy it.
        EXPECT_NE(printed.find("Not taking over " + std::string(name) + " from the download folder (its folder "),
                  std::string::npos)
            << printed;
    }
}

// The user's setting may be a link; a state naming the folder it leads to names that folder.
TEST_F(TakeOver, AStateNamingTheFolderAConfiguredLinkLeadsToIsTakenOver) {
    // The reverse of the test above: here the link is in the list of accepted folders. The state
    // naming the real folder matches what the link leads to, and the one naming the link matches
    // the setting as written, so being a link doesn't rule it out.
    fs::create_symlink(downloads, root / "DL");
    leave_old_state(downloads / "real.plumo", "http://h/real", downloads.string());
    leave_old_state(downloads / "named.plumo", "http://h/named", (root / "DL").string());
    ASSERT_TRUE(prepare_state_folder(records, root / "DL", {root / "DL"}).ok());
    EXPECT_EQ(names_in(records), (std::set<std::string>{"real.plumo", "named.plumo"}));
}

// Named like the download, these passed; a stop of the download would have deleted them.
TEST_F(TakeOver, AVideoStateNamingTheUsersOwnFilesBesideTheDownloadIsLeft) {
    // Each name shares the stem "Report" but fails in its own way: foreign extensions, a format id
    // 22 that the download doesn't have, and a backup ending after the full name.
    const std::set<std::string> own_files = {"Report.docx", "Report.notes.txt", "Report.srt", "Report.f22.mp4",
                                             "Report.mp4.bak"};
    for (const std::string& name : own_files) write_file(downloads / name, "the user's " + name);
    int n = 0;
    for (const std::string& name : own_files) {
        // The first entry is a genuine partial file, so the user's file beside it is what causes
        // the refusal. One bad entry must refuse the whole record, not just be dropped from the
        // list.
        StateRecord record = video_record(downloads.string(), "Report.mp4",
                                          Json::array({(downloads / "Report.f137.mp4.part").string(),
                                                       (downloads / name).string()}));
        // Replaces the helper's "mp4", because the ids in names such as Report.f137.mp4.part are
        // matched against this option.
        record.video_options["format"] = "137+140";
        write_file(downloads / ("v" + std::to_string(n++) + ".plumo"), state_file_text(record));
    }
    // The counterpart that must pass, with one name of each accepted kind. None of these files
    // exists on disk, so the names alone have to decide.
    StateRecord partial = video_record(downloads.string(), "Clip.mp4",
                                       Json::array({(downloads / "Clip.f137.mp4.part").string(),
                                                    (downloads / "Clip.f137.mp4.part-Frag3").string(),
                                                    (downloads / "Clip.f137.mp4.ytdl").string(),
                                                    (downloads / "Clip.f140.m4a").string(),
                                                    (downloads / "Clip.temp.mp4").string()}));
    partial.video_options["format"] = "137+140";
    write_file(downloads / "partial.plumo", state_file_text(partial));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(prepare().ok());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names_in(records), (std::set<std::string>{"partial.plumo"}));
    for (const std::string& name : own_files) {
        EXPECT_EQ(read_file(downloads / name), "the user's " + name);
        EXPECT_NE(printed.find("the temporary file " + (downloads / name).string() + " is no partial file"),
                  std::string::npos)
            << name << " is not named in: " << printed;
    }
    // n is 5 here, one state for each of the user's files, v0 to v4, and each must still lie where
    // it was.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(fs::exists(downloads / ("v" + std::to_string(i) + ".plumo")));
}

// Configured so by an older version or by hand: a download there could become a state, the
// settings or the cookies.
TEST_F(TakeOver, AStateNamingPlumosOwnFolderIsLeftEvenWhenItIsADownloadFolder) {
    // Covers the application folder, the state folder in it, which doesn't exist yet at this
    // point, and a folder below that was never created, so the comparison can't depend on the
    // folders being there.
    leave_old_state(downloads / "own.plumo", "http://h/own", appdir.string());
    leave_old_state(downloads / "records.plumo", "http://h/records", records.string());
    leave_old_state(downloads / "below.plumo", "http://h/below", (appdir / "sub").string());
    testing::internal::CaptureStdout();
    // All three are passed as accepted folders too. The ordinary folder rule would let the states
    // through, which leaves the rule about Plumo's own folder as the one that refuses them.
    ASSERT_TRUE(prepare_state_folder(records, downloads, {downloads, appdir, records, appdir / "sub"}).ok());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(names_in(records).empty());
    EXPECT_EQ(names_in(downloads), (std::set<std::string>{"own.plumo", "records.plumo", "below.plumo"}));
    EXPECT_NE(printed.find("is Plumo's own"), std::string::npos) << printed;
}

// The name is built up from the download's stem and its format ids. For Clip.mp4 with "137+140"
// the ids are 137 and 140, so Clip.f137.mp4 is partial and Clip.f22.mp4 is not. A format file may
// have another extension, as Clip.f140.m4a does, but the merge file must keep the download's:
// Clip.temp.mp4 passes, Clip.temp.mkv doesn't. An empty format provides no id, and an id with a
// slash is never accepted.
TEST(PartialFileName, TellsTheExtractorsUnfinishedFilesFromTheUsersOwn) {
    const struct {
        const char* downloadname;
        const char* format;
        const char* name;
        bool partial;
    } cases[] = {
        {"Clip.mp4", "18", "Clip.mp4.part", true},
        {"Clip.mp4", "137+140", "Clip.f137.mp4.part", true},
        {"Clip.mp4", "137+140", "Clip.f137.mp4.part-Frag12", true},
        {"Clip.mp4", "137+140", "Clip.f137.mp4.part-Frag12.part", true},
        {"Clip.mp4", "137+140", "Clip.f137.mp4.ytdl", true},
        {"Clip.mp4", "137+140", "Clip.f140.m4a", true},
        {"Clip.mp4", "137+140", "Clip.f137.mp4", true},
        {"Clip.mp4", "hls-720p", "Clip.fhls-720p.mp4", true},
        {"Clip.mp4", "137+140", "Clip.temp.mp4", true},
        {"Clip", "18", "Clip.part", true},
        {"Clip.mp4", "137+140", "Clip.f22.mp4", false},
        {"Clip.mp4", "137+140", "Clip.f137.mp4.bak", false},
        {"Clip.mp4", "137+140", "Clip.temp.mkv", false},
        {"Clip.mp4", "137+140", "Clip.srt", false},
        {"Clip.mp4", "137+140", "Clip.notes.txt", false},
        {"Clip.mp4", "137+140", "Clip.mp4", false},
        {"Clip.mp4", "137+140", "Other.mp4.part", false},
        {"Clip.mp4", "", "Clip.f.mp4", false},
        {"Clip.mp4", "../x", "Clip.f../x.mp4", false},
    };
    for (const auto& [downloadname, format, name, partial] : cases) {
        EXPECT_EQ(is_partial_file_name_of(downloadname, format, name), partial)
            << name << " of " << downloadname << " (" << format << ")";
    }
}

// Sets up the state in between by hand: the staging folder exists, the final one doesn't. The
// existence of the final folder alone means "done", so this start has to resume.
TEST_F(TakeOver, AStartCutShortGoesOnWhereItStopped) {
    // The first attempt had copied one state but not yet removed it, nor finished.
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());
    leave_old_state(downloads / "bbbb.plumo", "http://h/b", downloads.string());
    // Must be spelled exactly like the folder the take-over uses, or the test would start from
    // scratch and still pass without testing a resumed run.
    const fs::path staging = records.string() + ".taking-over";
    fs::create_directory(staging);
    // The same state now exists twice. The result must hold it once as aaaa.plumo; an aaaa-1.plumo
    // would mean that the copy was mistaken for a different state of the same name.
    fs::copy_file(downloads / "aaaa.plumo", staging / "aaaa.plumo");

    ASSERT_TRUE(prepare().ok());
    EXPECT_TRUE(names_in(downloads).empty());
    EXPECT_EQ(names_in(records), (std::set<std::string>{"aaaa.plumo", "bbbb.plumo"}));
}

TEST_F(TakeOver, AnExistingFolderIsMadePrivateAndNothingIsTakenOver) {
    fs::create_directory(records);
    // Sets mode 0744 explicitly, so the test doesn't depend on the umask and the later 0700 has to
    // come from the take-over.
    fs::permissions(records, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());

    ASSERT_TRUE(prepare().ok());
    EXPECT_EQ(mode_of(records), 0700u);
    EXPECT_TRUE(fs::exists(downloads / "aaaa.plumo"));
    EXPECT_TRUE(names_in(records).empty());
}

TEST_F(TakeOver, ANonFolderInItsPlaceIsReportedAndLeft) {
    // A regular file blocks the place of the folder. The take-over must fail without replacing it
    // and before removing any old state, so that nothing is lost.
    write_file(records, "not a folder");
    leave_old_state(downloads / "aaaa.plumo", "http://h/a", downloads.string());
    EXPECT_FALSE(prepare().ok());
    EXPECT_EQ(read_file(records), "not a folder");
    EXPECT_TRUE(fs::exists(downloads / "aaaa.plumo"));
}

// Unlike the take-over, which leaves refused files untouched, the scan renames them within its own
// folder by adding ".broken-1", so they no longer end like a state but can still be inspected.
TEST(StateFileScan, RefusedStatesInTheOwnFolderAreKeptAsideAndNamed) {
    TempDir dir;
    const std::string downloads = "/home/u/Downloads";
    StateRecord climbing;
    climbing.url = "http://h/climb";
    climbing.dir = downloads;
    climbing.filename = "../../.bashrc";
    write_file(dir / "climb.plumo", state_file_text(climbing));
    write_file(dir / "temp.plumo",
               state_file_text(video_record(downloads, "Clip.mp4", Json::array({"/etc/passwd"}))));
    StateRecord fine;
    fine.url = "http://h/fine";
    // Not the download folder passed to the scan, yet accepted, because the record lies in Plumo's
    // own folder.
    fine.dir = "/srv/chosen";
    write_file(dir / "fine.plumo", state_file_text(fine));

    testing::internal::CaptureStdout();
    const std::vector<RestoredState> states = scan_state_files(dir.path(), downloads, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].record.url, "http://h/fine");
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"climb.plumo.broken-1", "temp.plumo.broken-1", "fine.plumo"}));
    EXPECT_NE(printed.find("climb.plumo"), std::string::npos) << printed;
    EXPECT_NE(printed.find("temp.plumo"), std::string::npos) << printed;
}

// Only Plumo writes its state folder, and only regular files: anything else by a state's
// name is refused and named, and none of it stops, hangs or exhausts the scan.
TEST(StateFileScan, WhatIsNoRegularFileIsKeptAsideAndNamed) {
    TempDir appdir;
    const fs::path records = state_folder(appdir.path());
    fs::create_directories(records);
    StateRecord fine;
    fine.url = "http://h/fine";
    fine.dir = "/srv/chosen";
    write_file(records / "fine.plumo", state_file_text(fine));
    // A valid record under a name that isn't a state's. The link to it would restore a second
    // download if it were followed.
    write_file(appdir / "elsewhere.txt", state_file_text(fine));
    fs::create_symlink(appdir / "elsewhere.txt", records / "link.plumo");
    test::make_odd_file(records / "folder.plumo", test::OddFile::folder);
    test::make_odd_file(records / "pipe.plumo", test::OddFile::pipe);
    test::make_odd_file(records / "zero.plumo", test::OddFile::link_to_dev_zero);
    { std::ofstream(records / "huge.plumo", std::ios::binary); }
    // Extends the empty file to 1 GiB without writing data, which costs little disk space where
    // holes are supported, while a scan reading it whole would need that much memory.
    fs::resize_file(records / "huge.plumo", 1024ull * 1024 * 1024);
    StateRecord own = fine;
    own.url = "http://h/own";
    // The file itself is regular and well formed; it is refused for its folder, as a download
    // saved there would land among the states.
    own.dir = records.string();
    write_file(records / "own.plumo", state_file_text(own));

    testing::internal::CaptureStdout();
    const std::vector<RestoredState> states = scan_state_files(records, "/home/u/Downloads", false);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].record.url, "http://h/fine");
    std::set<std::string> expected = {"fine.plumo"};
    for (const char* name : {"link.plumo", "folder.plumo", "pipe.plumo", "zero.plumo", "huge.plumo", "own.plumo"}) {
        // Renaming works on the entry itself, so the folder, the pipe and the links are set aside
        // the same way as files, without being opened.
        expected.insert(std::string(name) + ".broken-1");
        EXPECT_NE(printed.find("State file " + std::string(name) + " is refused ("), std::string::npos)
            << name << " is not named in: " << printed;
    }
    EXPECT_EQ(names_in(records), expected);
    EXPECT_EQ(read_file(appdir / "elsewhere.txt"), state_file_text(fine)) << "the link's target stays";
}

}  // namespace
}  // namespace plumo
