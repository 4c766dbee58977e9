/*
 * Tests how a download's state is named, turned into one line of JSON, written to a folder, read
 * back and collected again by a folder scan. A StateRecord goes through state_file_name and
 * state_file_text into write_state_file; read_state_text reverses the text, and scan_state_files
 * applies the same reading to a whole folder. Tests that touch the disk work in their own TempDir,
 * and exact folder listings show up stray files. The later groups cover members that are written
 * only when set, numbered names for repeated downloads, and torrent metadata kept beside a record.
 */
#include "json_text.h"
#include "sandbox.h"
#include "state_file.h"
#include "torrent_fixture.h"
#include "torrent_metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The names are sorted because directory_iterator promises no order. Comparing the full list with
// an expected one also catches a temporary file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The paused flag and the index differ from what a reader fills in for missing members (false and
// 0), so a value lost on the way shows up in a comparison.
StateRecord regular_record() {
    StateRecord record;
    record.gid = "2089b05ecca3d829";
    record.url = "http://127.0.0.1:8080/file.iso";
    record.filename = "file.iso";
    record.type = "regular";
    record.paused = true;
    record.index = 3;
    record.dir = "/home/u/Downloads";
    return record;
}

// A regular download is named by its gid and the address plays no part; a video is named by the
// Base64 form of its address and the gid plays no part, so "abc" gives "YWJj". In the "~~~" case
// the address ends in bytes that encode to "cT1+fn4=", which covers both "+" and "=" in one name.
TEST(StateFileName, FollowsTheModeOfTheDownload) {
    const struct {
        const char* gid;
        const char* mode;
        const char* url;
        std::string expected;
    } cases[] = {
        {"2089b05ecca3d829", "regular", "http://127.0.0.1/file.iso", "2089b05ecca3d829.plumo"},
        {"2089b05ecca3d829", "video", "http://127.0.0.1:8080/video.mp4",
         "aHR0cDovLzEyNy4wLjAuMTo4MDgwL3ZpZGVvLm1wNA==.plumo"},
        // Every "/" of the Base64 form goes; "+" and "=" stay.
        {"", "video", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         "aHR0cHM6Ly93d3cueW91dHViZS5jb20vd2F0Y2gdj1kUXc0dzlXZ1hjUQ==.plumo"},
        {"", "video", "https://example.com/?q=~~~", "aHR0cHM6Ly9leGFtcGxlLmNvbS8cT1+fn4=.plumo"},
        {"", "video", "abc", "YWJj.plumo"},
    };
    for (const auto& [gid, mode, url, expected] : cases) {
        EXPECT_EQ(state_file_name(gid, mode, url), expected) << mode << " " << url;
    }
}

// The address is 28 + 400 + 1 = 429 bytes, which is 572 characters in Base64, far over the 255
// that common file systems allow for a name. Cutting the encoded text alone would not do, because
// the two addresses differ only in their last byte and would end up with the same name.
TEST(StateFileName, KeepsLongVideoAddressesWithinTheNameLimit) {
    const std::string base = "https://example.com/watch?v=" + std::string(400, 'x');
    const std::string first = state_file_name("", "video", base + "1");
    const std::string second = state_file_name("", "video", base + "2");
    EXPECT_LE(first.size(), 255u);
    EXPECT_TRUE(first.ends_with(".plumo"));
    EXPECT_EQ(first.find('/'), std::string::npos);
    EXPECT_NE(first, second) << "addresses that differ only late must not share a file";
    EXPECT_EQ(first, state_file_name("", "video", base + "1")) << "the name depends on the address";
}

TEST(StateFileText, IsExactlyOneLineInTheFixedOrder) {
    StateRecord video;
    video.gid = "ignored";
    video.url = "https://example.com/watch?v=1";
    video.filename = "Clip é";
    video.type = "video";
    // The options keep the order in which they were added: "format" stays ahead of
    // "filesize_to_show", although sorting would swap them.
    video.video_options = Json{{"format", "137+140"}, {"filesize_to_show", "12.00 MB"}};
    // The list of temporary files is JSON text inside the options, which are themselves JSON text
    // inside the record. Each level escapes the one below, so a quote in the path ends up behind
    // seven backslashes, the quotes around the path behind three, and those around the list behind
    // one.
    video.video_options["temp_files"] = to_json_text(Json::array({"/tmp/a \"b\".part"}));
    video.paused = false;
    video.index = 0;
    video.dir = "/home/ü/Videos";

    const struct {
        const char* what;
        StateRecord record;
        std::string expected;
    } cases[] = {
        {"regular", regular_record(),
         R"({"url": "http://127.0.0.1:8080/file.iso", "filename": "file.iso", "type": "regular", )"
         R"("video_options": "{}", "paused": true, "index": 3, "dir": "/home/u/Downloads"})"},
        {"video with temporary files", video,
         R"({"url": "https://example.com/watch?v=1", "filename": "Clip \u00e9", "type": "video", )"
         R"("video_options": "{\"format\": \"137+140\", \"filesize_to_show\": \"12.00 MB\", )"
         R"(\"temp_files\": \"[\\\"/tmp/a \\\\\\\"b\\\\\\\".part\\\"]\"}", "paused": false, )"
         R"("index": 0, "dir": "/home/\u00fc/Videos"})"},
    };
    for (const auto& [what, record, expected] : cases) {
        EXPECT_EQ(state_file_text(record), expected) << what;
    }
}

TEST(StateFileWrite, StoresTheRecordUnderItsNameAndLeavesNothingElse) {
    TempDir dir;
    const StateRecord record = regular_record();
    ASSERT_TRUE(write_state_file(dir.path(), record).ok());

    const fs::path path = state_file_path(dir.path(), record);
    EXPECT_EQ(path, dir / "2089b05ecca3d829.plumo");
    EXPECT_EQ(read_file(path), state_file_text(record));
    // The one-name listing shows that whatever the write used on its way is gone.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"2089b05ecca3d829.plumo"});
}

TEST(StateFileWrite, ReplacesAnEarlierStateWithoutLeavingATemporaryFile) {
    TempDir dir;
    StateRecord record = regular_record();
    ASSERT_TRUE(write_state_file(dir.path(), record).ok());
    record.paused = false;
    // The displayed file name is not part of a regular record's state file name. The gid is
    // unchanged, so the second write lands on the same path and must replace the first.
    record.filename = "renamed.iso";
    ASSERT_TRUE(write_state_file(dir.path(), record).ok());

    EXPECT_EQ(read_file(state_file_path(dir.path(), record)), state_file_text(record));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"2089b05ecca3d829.plumo"});
}

// One thread reads the file without pause while this one rewrites it 300 times. A write that
// truncated the file in place, or deleted it before putting the new one there, would let the
// reader see a partial text or no file.
TEST(StateFileWrite, AReaderNeverFindsTheFileMissingOrHalfWritten) {
    TempDir dir;
    StateRecord short_record = regular_record();
    StateRecord long_record = regular_record();
    // The long name makes the two texts very different in size, so a mixture or a cut-off text
    // cannot pass for either. Both records share a gid and therefore a path.
    long_record.filename = std::string(20000, 'n');
    const std::set<std::string> valid = {state_file_text(short_record),
                                         state_file_text(long_record)};
    const fs::path path = state_file_path(dir.path(), short_record);
    // The file has to exist before the reader starts; otherwise a read before the first write
    // would count as a bad one.
    ASSERT_TRUE(write_state_file(dir.path(), short_record).ok());

    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            try {
                if (!valid.contains(read_file(path))) ++bad_reads;
            } catch (const std::runtime_error&) {
                ++bad_reads;  // the file was missing
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(write_state_file(dir.path(), i % 2 ? short_record : long_record).ok());
    }
    // The flag must be set before the join, since the reader loops until it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
}

TEST(StateFileWrite, ReportsAFolderThatCannotHoldFiles) {
    TempDir dir;
    write_file(dir / "not-a-folder", "plain file");
    // A plain file stands where a parent folder would have to be, so the target folder can be
    // neither opened nor created.
    const fs::path impossible = dir / "not-a-folder" / "Downloads";

    const Status status = write_state_file(impossible, regular_record());
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.message().empty());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"not-a-folder"});
}

TEST(StateFileWrite, RefusesANameThatWouldLeaveTheFolder) {
    TempDir dir;
    // For a regular record the gid becomes the file name. An empty one would leave just ".plumo",
    // "../escape" would land in the parent folder, and "a/b" in a subfolder.
    for (const char* gid : {"", "../escape", "a/b"}) {
        StateRecord record = regular_record();
        record.gid = gid;
        EXPECT_FALSE(write_state_file(dir.path(), record).ok()) << gid;
    }
    // Refusal has to come without side effects: not even a temporary file may be left in the
    // folder.
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.plumo"));
}

TEST(StateFileRead, AcceptsVideoOptionsAsTextAndAsObject) {
    const Json options = {{"format", "best"}, {"filesize_to_show", "3.00 MB"},
                          {"temp_files", R"(["/d/x.part"])"}};
    // Encoding the options once gives an object; encoding that text again gives a JSON string that
    // holds it, which is the form state_file_text writes. Both must read to the same value, with
    // "temp_files" still a text inside it.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"as text", R"({"url": "u", "type": "video", "video_options": )" +
                        to_json_text(to_json_text(options)) + "}"},
        {"as object", R"({"url": "u", "type": "video", "video_options": )" +
                          to_json_text(options) + "}"},
    };
    for (const auto& [what, text] : cases) {
        StateRecord record;
        ASSERT_TRUE(read_state_text(text, "/default", record).ok()) << what;
        EXPECT_EQ(record.video_options, options) << what;
        EXPECT_EQ(record.type, "video") << what;
    }
}

TEST(StateFileRead, FillsMissingAndNullMembersWithDefaults) {
    // A null member counts as a missing one. The folder then comes from the second argument of
    // read_state_text and the type becomes "regular".
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"empty object", "{}"},
        {"all null", R"({"url": null, "filename": null, "type": null, "video_options": null,
                         "paused": null, "index": null, "dir": null})"},
    };
    for (const auto& [what, text] : cases) {
        StateRecord record;
        ASSERT_TRUE(read_state_text(text, "/home/u/Downloads", record).ok()) << what;
        EXPECT_EQ(record.url, "") << what;
        EXPECT_EQ(record.filename, "") << what;
        EXPECT_EQ(record.type, "regular") << what;
        EXPECT_EQ(record.video_options, Json::object()) << what;
        EXPECT_FALSE(record.paused) << what;
        EXPECT_EQ(record.index, 0) << what;
        EXPECT_EQ(record.dir, "/home/u/Downloads") << what;
    }
}

TEST(StateFileRead, ReadsBackWhatWasWritten) {
    StateRecord written = regular_record();
    written.type = "video";
    written.url = "https://example.com/v?\u00e9";
    written.video_options = Json{{"format", "18"}, {"temp_files", R"(["/t/\u00e4.part"])"}};
    StateRecord read;
    // The default folder differs from the stored one, so the comparison of dir below fails if the
    // default wins over the file.
    ASSERT_TRUE(read_state_text(state_file_text(written), "/other", read).ok());
    EXPECT_EQ(read.url, written.url);
    EXPECT_EQ(read.filename, written.filename);
    EXPECT_EQ(read.type, written.type);
    EXPECT_EQ(read.video_options, written.video_options);
    EXPECT_EQ(read.paused, written.paused);
    EXPECT_EQ(read.index, written.index);
    EXPECT_EQ(read.dir, written.dir);
    EXPECT_EQ(read.gid, "") << "a restored download gets a new engine download";
}

TEST(StateFileRead, RejectsTextsThatAreNoState) {
    // The texts fail at different stages: empty or cut-off JSON, valid JSON that is not an object,
    // options that are neither text nor object, and options text that does not parse or parses to
    // an array.
    for (const char* text : {"", "{\"url\": \"http://x", "[1, 2]", "\"text\"", "null",
                             R"({"video_options": 5})", R"({"video_options": "not json"})",
                             R"({"video_options": "[1]"})"}) {
        StateRecord record;
        EXPECT_FALSE(read_state_text(text, "/d", record).ok()) << text;
    }
}

// A state file as the program writes it, for the scan tests.
void write_state(const fs::path& file, const std::string& url, long long index,
                 const Json& video_options = Json::object()) {
    // No gid is set, as it is not part of the text; the caller picks the file name freely, which
    // the scan tests use to tell files apart.
    StateRecord record;
    record.url = url;
    record.index = index;
    // The type follows from the options: a record with any is a video, one without is regular.
    record.type = video_options.empty() ? "regular" : "video";
    record.video_options = video_options;
    // This folder differs from the defaults the scans are given, so a test can tell a stored
    // folder from a filled-in one.
    record.dir = "/somewhere";
    write_file(file, state_file_text(record));
}

// The order of the states is kept, so comparing the result with a list checks the scan's order as
// well as its content.
std::vector<std::string> urls_of(const std::vector<RestoredState>& states) {
    std::vector<std::string> urls;
    for (const auto& state : states) urls.push_back(state.record.url);
    return urls;
}

// Good records come back sorted by index and their files stay. Entries that end in ".plumo" but
// cannot be read are renamed with ".broken-1" at the end, which takes them out of the next scan;
// "notes.txt" does not have the ending and is left alone.
TEST(StateFileScan, RestoresInIndexOrderAndLeavesTheFilesForTheTasks) {
    TempDir dir;
    write_state(dir / "c.plumo", "http://h/two", 2);
    write_state(dir / "a.plumo", "http://h/zero", 0);
    write_state(dir / "b.plumo", "http://h/one", 1);
    write_file(dir / "broken.plumo", R"({"url": "http://h/cut sh)");
    write_file(dir / "notes.txt", "{}");
    fs::create_directory(dir / "folder.plumo");

    // The scan reports refused entries on standard output. The capture has to be ended before the
    // text can be examined.
    testing::internal::CaptureStdout();
    const std::vector<RestoredState> states = scan_state_files(dir.path(), "/default", false);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(urls_of(states), (std::vector<std::string>{"http://h/zero", "http://h/one", "http://h/two"}));
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].file, dir / "a.plumo");
    EXPECT_EQ(states[1].file, dir / "b.plumo");
    EXPECT_EQ(states[2].file, dir / "c.plumo");
    for (const auto& state : states) {
        EXPECT_TRUE(fs::exists(state.file)) << state.file;
        EXPECT_FALSE(state.without_url());
        EXPECT_EQ(state.record.dir, "/somewhere") << "a state of Plumo's own keeps its folder";
    }

    // The damaged file is out of the way, kept for inspection, and was reported.
    EXPECT_FALSE(fs::exists(dir / "broken.plumo"));
    // The renamed file must hold the same bytes as before, since it may be the only trace of the
    // download.
    EXPECT_EQ(read_file(dir / "broken.plumo.broken-1"), R"({"url": "http://h/cut sh)");
    EXPECT_NE(printed.find("broken.plumo"), std::string::npos) << printed;
    // A folder by a state's name is refused the same way, and named.
    EXPECT_TRUE(fs::is_directory(dir / "folder.plumo.broken-1"));
    EXPECT_NE(printed.find("folder.plumo is refused"), std::string::npos) << printed;
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));

    // A second start finds the same downloads, and nothing damaged any more.
    EXPECT_EQ(urls_of(scan_state_files(dir.path(), "/default", false)), urls_of(states));
}

TEST(StateFileScan, AMissingFolderTakesTheDefault) {
    TempDir dir;
    write_file(dir / "a.plumo", R"({"url": "http://h/a"})");
    const std::vector<RestoredState> states = scan_state_files(dir.path(), "/home/u/Downloads", false);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].record.dir, "/home/u/Downloads");
}

// Four records share index 7, so sorting must leave them in the order the folder listing gave.
// That order depends on the file system, which is why the expected list is read from the same
// folder instead of being written out by name.
TEST(StateFileScan, KeepsTheListingOrderForEqualIndexes) {
    TempDir dir;
    for (const char* name : {"p", "q", "r", "s"}) {
        write_state(dir / (std::string(name) + ".plumo"), std::string("http://h/") + name, 7);
    }
    write_state(dir / "first.plumo", "http://h/first", 0);
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string stem = entry.path().stem().string();
        if (stem != "first") listed.push_back("http://h/" + stem);
    }
    // The record with index 0 is kept out of the listing loop and put in front, because it sorts
    // ahead of the sevens wherever the folder lists it.
    listed.insert(listed.begin(), "http://h/first");

    EXPECT_EQ(urls_of(scan_state_files(dir.path(), "/d", false)), listed);
}

TEST(StateFileScan, WithARemoteEngineLeavesVideoDownloadsForLater) {
    TempDir dir;
    const Json video_options = {{"format", "best"}, {"filesize_to_show", "1.00 MB"}};
    write_state(dir / "video.plumo", "https://example.com/watch", 0, video_options);
    write_state(dir / "regular.plumo", "http://h/file", 1);
    // A video download stored with its options as an object counts as well.
    write_file(dir / "object.plumo",
               R"({"url": "https://example.com/other", "type": "video", "video_options": )" +
                   to_json_text(video_options) + "}");

    // With the last argument true, both video records are passed over, whichever form their
    // options take, and their files stay untouched. The scan with false then finds all three.
    const std::vector<RestoredState> remote = scan_state_files(dir.path(), "/d", true);
    EXPECT_EQ(urls_of(remote), std::vector<std::string>{"http://h/file"});
    EXPECT_TRUE(fs::exists(dir / "video.plumo"));
    EXPECT_TRUE(fs::exists(dir / "object.plumo"));

    const std::vector<RestoredState> local = scan_state_files(dir.path(), "/d", false);
    ASSERT_EQ(local.size(), 3u);
    // "object.plumo" has no index and reads as 0, the same as "video.plumo", so either may come
    // first. Both carry the same options, so these two checks hold in either order; the regular
    // record with index 1 is last.
    EXPECT_EQ(local[0].record.video_options, video_options);
    EXPECT_EQ(local[1].record.video_options, video_options);
    EXPECT_EQ(local[2].record.url, "http://h/file");
}

// A missing address and an empty one are not damage: the record reads well, is returned with its
// file path, and without_url() marks it.
TEST(StateFileScan, FlagsAStateWithoutAddressForDeletion) {
    TempDir dir;
    write_file(dir / "nourl.plumo", R"({"filename": "x", "index": 0})");
    write_file(dir / "emptyurl.plumo", R"({"url": "", "index": 1})");

    const std::vector<RestoredState> states = scan_state_files(dir.path(), "/d", false);
    ASSERT_EQ(states.size(), 2u);
    for (const auto& state : states) {
        EXPECT_TRUE(state.without_url()) << state.file;
        EXPECT_TRUE(fs::exists(state.file)) << "the caller deletes it";
    }
}

// A folder that does not exist is an empty result, not an error or an exception.
TEST(StateFileScan, AMissingFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(scan_state_files(dir / "gone", "/d", false).empty());
}

TEST(StateFileRead, RejectsARecordThatNestsFarTooDeep) {
    // At 100,000 levels, code that handles nested values by recursion could exhaust the stack. The
    // deep value is tried both as an extra member of the record and inside the options text, which
    // is parsed separately.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string texts[] = {
        R"({"url": "http://127.0.0.1/a", "extra": )" + deep + "}",
        R"({"url": "http://127.0.0.1/a", "video_options": ")" + deep + "\"}",
    };
    for (const std::string& text : texts) {
        StateRecord record;
        // Only the first 50 characters go into the failure message, as each text is over 200,000
        // long.
        EXPECT_FALSE(read_state_text(text, "/d", record).ok()) << text.substr(0, 50);
    }
}

TEST(StateFileText, MarksASeedingTorrentAndReadsTheMarkBack) {
    StateRecord seeding = regular_record();
    seeding.seeding = true;
    const std::string text = state_file_text(seeding);
    // The mark comes after "dir", the last of the members a plain record has, so the part before
    // it is the same for both kinds.
    EXPECT_TRUE(text.ends_with(R"("dir": "/home/u/Downloads", "seeding": true})")) << text;
    StateRecord read;
    ASSERT_TRUE(read_state_text(text, "/d", read).ok());
    EXPECT_TRUE(read.seeding);
    // Any other record is written as before, and read as not seeding.
    EXPECT_EQ(state_file_text(regular_record()).find("seeding"), std::string::npos);
    // The record being filled still has seeding set from the first read, so this also shows that a
    // text without the mark clears it.
    ASSERT_TRUE(read_state_text(state_file_text(regular_record()), "/d", read).ok());
    EXPECT_FALSE(read.seeding);
}

// The first download keeps the plain name; from the second on, the number goes between the stem
// and the ending.
TEST(StateFileName, NumbersTheFurtherDownloadsOfOneName) {
    EXPECT_EQ(numbered_state_file_name("YWJj.plumo", 1), "YWJj.plumo");
    EXPECT_EQ(numbered_state_file_name("YWJj.plumo", 2), "YWJj-2.plumo");
    EXPECT_EQ(numbered_state_file_name("YWJj.plumo", 12), "YWJj-12.plumo");
    // 400 bytes would be 536 characters in Base64, so this name is already a shortened one. Adding
    // "-1000" must still keep it within 255, with the number and the ending intact.
    const std::string longest = state_file_name("", "video", std::string(400, 'v'));
    EXPECT_LE(numbered_state_file_name(longest, 1000).size(), 255u);
    EXPECT_TRUE(numbered_state_file_name(longest, 1000).ends_with("-1000.plumo"));
}

TEST(StateFileWrite, UsesTheRecordsOwnFileNameWhenItHasOne) {
    TempDir dir;
    StateRecord second;
    second.url = "https://example.com/watch";
    second.type = "video";
    // The record names its own file, so the write must use this "-2" name and not work out the
    // plain one from the address, which would belong to the first download.
    second.file_name = numbered_state_file_name(state_file_name("", "video", second.url), 2);
    ASSERT_TRUE(write_state_file(dir.path(), second).ok());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{second.file_name});
    // A name given in the record is checked too: it may not lead out of the folder, must end in
    // ".plumo", and needs something before that ending.
    for (const char* bad : {"../escape.plumo", "other.txt", ".plumo"}) {
        second.file_name = bad;
        EXPECT_FALSE(write_state_file(dir.path(), second).ok()) << bad;
    }
}

// Metadata is looked for in a ".torrent" file with the same stem as the record, and is taken only
// if its info hash matches the one in the magnet link. The indexes 0 to 3 fix the order, so each
// position in the result stands for one case.
TEST(StateFileScan, BringsATorrentsKeptMetadataWhenItBelongsToTheRecord) {
    TempDir dir;
    // The torrents are built in a second folder, so the scanned one holds just the files placed
    // there by name.
    TempDir made;
    const test::TorrentFiles torrent = test::make_torrent(made.path(), "kept.iso");
    const test::TorrentFiles other = test::make_torrent(made / "other", "other.iso");
    const std::string magnet = "magnet:?xt=urn:btih:" + torrent.info_hash + "&dn=kept.iso";
    write_state(dir / "kept.plumo", magnet, 0);
    write_file(dir / "kept.torrent", read_file(torrent.torrent));
    // This record has the same magnet link as the first, but the file beside it describes the
    // other torrent, so the hashes differ and the metadata comes back empty.
    write_state(dir / "foreign.plumo", magnet, 1);
    write_file(dir / "foreign.torrent", read_file(other.torrent));
    write_state(dir / "bare.plumo", "magnet:?xt=urn:btih:" + torrent.info_hash, 2);
    write_state(dir / "plain.plumo", "http://h/file.torrent", 3);
    // The metadata is valid here, but the record has a web address with no info hash to compare,
    // so it must be ignored.
    write_file(dir / "plain.torrent", read_file(torrent.torrent));

    testing::internal::CaptureStdout();
    const std::vector<RestoredState> states = scan_state_files(dir.path(), "/d", false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].torrent_metadata, read_file(torrent.torrent));
    EXPECT_EQ(states[1].torrent_metadata, "") << "the metadata of another torrent comes back by the magnet link";
    EXPECT_TRUE(fs::exists(dir / "foreign.torrent")) << "left for the restored task to replace";
    // A record of an older version: the info hash alone, and no metadata beside it.
    EXPECT_EQ(states[2].record.url, "magnet:?xt=urn:btih:" + torrent.info_hash);
    EXPECT_EQ(states[2].torrent_metadata, "");
    EXPECT_EQ(states[3].torrent_metadata, "") << "only a torrent's record has metadata";
}

}  // namespace
}  // namespace plumo

namespace plumo {
namespace {

// The digest a download must have goes into its record only when there is one, after the
// members older versions read, and comes back in the engine's own spelling.
TEST(StateFileChecksum, IsKeptOnlyWhenGivenAndReadBackAsTheEngineTakesIt) {
    StateRecord record = regular_record();
    EXPECT_EQ(state_file_text(record).find("checksum"), std::string::npos);

    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    const std::string digest(64, 'a');
    record.checksum = "sha-256=" + digest;
    const std::string text = state_file_text(record);
    EXPECT_TRUE(text.ends_with(R"("dir": "/home/u/Downloads", "checksum": "sha-256=)" + digest + "\"}")) << text;
    StateRecord read;
    ASSERT_TRUE(read_state_text(text, "/default", read).ok());
    EXPECT_EQ(read.checksum, record.checksum);

    // Reading puts the algorithm name and the digits into lower case. A digest of the wrong
    // length, an algorithm that is not accepted, or a value with a quote and a further option in
    // it makes the whole record fail; it is not read with the checksum left out.
    const struct {
        const char* given;
        const char* kept;  // nullptr: the record is refused
    } cases[] = {
        {"SHA-256=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "sha-256=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"md5=0123456789abcdef0123456789abcdef", "md5=0123456789abcdef0123456789abcdef"},
        {"sha-256=abc", nullptr},
        {"sha-224=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},
        {"sha-256=aaaa\" --on-download-complete=x", nullptr},
    };
    for (const auto& [given, kept] : cases) {
        // Each case starts from a good record and changes this one member, so a refusal can only
        // be due to the checksum.
        Json object = Json::parse(state_file_text(regular_record()));
        object["checksum"] = given;
        StateRecord back;
        const Status status = read_state_text(object.dump(), "/default", back);
        if (!kept) {
            EXPECT_FALSE(status.ok()) << given;
        } else {
            ASSERT_TRUE(status.ok()) << given;
            EXPECT_EQ(back.checksum, kept) << given;
        }
    }
}

// A torrent's choice of files is kept the same way, in the engine's "select-file" form.
TEST(StateFileSelectedFiles, IsKeptOnlyWhenGivenAndRefusedWhenItNamesNoFiles) {
    StateRecord record = regular_record();
    EXPECT_EQ(state_file_text(record).find("selected_files"), std::string::npos);
    // The form is a list of file numbers and ranges: this one picks files 1, 3, 4 and 5.
    record.selected_files = "1,3-5";
    StateRecord read;
    ASSERT_TRUE(read_state_text(state_file_text(record), "/default", read).ok());
    EXPECT_EQ(read.selected_files, "1,3-5");
    // Refused are a number below 1, letters, a character outside the list form, and a range
    // without a start.
    for (const char* bad : {"0", "a,b", "1;rm", "-3"}) {
        Json object = Json::parse(state_file_text(regular_record()));
        object["selected_files"] = bad;
        StateRecord back;
        EXPECT_FALSE(read_state_text(object.dump(), "/default", back).ok()) << bad;
    }
}

}  // namespace
}  // namespace plumo
