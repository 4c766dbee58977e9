// A torrent's file list read from its bytes (real torrents from mktorrent, checked against the
// engine's own listing, and hostile ones), and the "select-file" text of a choice.
#include "bencode.h"
#include "sandbox.h"
#include "select_file_option.h"
#include "torrent_files.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>

namespace plumo {
namespace {

using test::TempDir;

// "index path" for each file, as `aria2c -S` lists them.
std::vector<std::string> engine_listing(const std::filesystem::path& torrent) {
    // The path goes through a shell. The single quotes keep spaces in it together, so it must not
    // contain a single quote itself.
    const std::string command = "aria2c -S '" + torrent.string() + "'";
    // The unique_ptr calls pclose on every way out, and skips it when popen returned null. In that
    // case the loop doesn't run and the list is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> files;
    std::array<char, 1024> line{};
    // fgets reads at most 1023 characters at a time, so a listing line has to be shorter than that
    // to arrive whole.
    while (pipe && fgets(line.data(), line.size(), pipe.get())) {
        std::string text(line.data());
        const std::size_t bar = text.find('|');
        // File lines have "./" right after the bar; headings, sizes and separators don't and are
        // skipped. For "  1|./album/cover.jpg" the bar is at 3, the index is "1", and the path
        // starts at 6, giving "1 album/cover.jpg".
        if (bar == std::string::npos || text.compare(bar + 1, 2, "./") != 0) continue;
        const std::string index = text.substr(text.find_first_not_of(' '), bar - text.find_first_not_of(' '));
        // The count leaves out the newline. If there is none, npos makes the count huge and substr
        // stops at the end of the text.
        files.push_back(index + " " + text.substr(bar + 3, text.find('\n') - bar - 3));
    }
    return files;
}

TEST(TorrentContents, listsTheFilesWithTheEnginesNumbers) {
    TempDir dir;
    const test::TorrentFiles made = test::make_folder_torrent(
        dir.path(), "album", {{"cover.jpg", 1000}, {"disc 1/01.flac", 5000}, {"disc 1/02.flac", 7000}, {"disc 2/01.flac", 3}});
    TorrentContents contents;
    ASSERT_TRUE(read_torrent_contents(test::read_file(made.torrent), contents).ok());
    EXPECT_EQ(contents.name, "album");
    EXPECT_FALSE(contents.single_file);
    EXPECT_EQ(contents.total_length, 13003);
    // Brought into the same "index path" form as the engine's listing, with the torrent's name in
    // front because the entries leave it out. Comparing both lists whole checks numbers, paths and
    // order together.
    std::vector<std::string> ours;
    for (const TorrentFileEntry& file : contents.files) {
        std::string path = contents.name;
        for (const std::string& component : file.path) path += "/" + component;
        ours.push_back(std::to_string(file.index) + " " + path);
    }
    EXPECT_EQ(ours, engine_listing(made.torrent));
    // Two empty lists would be equal too, so the count shows that something was really compared.
    ASSERT_EQ(ours.size(), 4u);

    const TorrentFolder tree = torrent_file_tree(contents);
    EXPECT_EQ(tree.name, "album");
    EXPECT_EQ(tree.length, 13003);
    ASSERT_EQ(tree.files.size(), 1u);
    EXPECT_EQ(tree.files[0]->path.back(), "cover.jpg");
    ASSERT_EQ(tree.folders.size(), 2u);
    EXPECT_EQ(tree.folders[0].name, "disc 1");
    // A folder's length is the sum of what lies below it: 5000 + 7000 = 12000 here, and 1000 +
    // 12000 + 3 = 13003 for the root.
    EXPECT_EQ(tree.folders[0].length, 12000);
    EXPECT_EQ(tree.folders[0].files.size(), 2u);
    EXPECT_EQ(tree.folders[1].files[0]->length, 3);
}

TEST(TorrentContents, aSingleFileTorrentIsFileOne) {
    TempDir dir;
    const test::TorrentFiles made = test::make_torrent(dir.path(), "one.iso", "http://127.0.0.1:1/announce", 4321);
    TorrentContents contents;
    ASSERT_TRUE(read_torrent_contents(test::read_file(made.torrent), contents).ok());
    EXPECT_TRUE(contents.single_file);
    ASSERT_EQ(contents.files.size(), 1u);
    // Numbering starts at 1, as in aria2's listing and its "select-file" option, so the single
    // file is 1 and not 0.
    EXPECT_EQ(contents.files[0].index, 1);
    EXPECT_EQ(contents.files[0].length, 4321);
    EXPECT_EQ(torrent_file_tree(contents).files.size(), 1u);
}

TEST(TorrentContents, refusesDamagedAndHostileTorrents) {
    // Each list is properly closed, so the depth is the problem here: a recursive parser with no
    // limit could run out of stack before it could report anything.
    const std::string deep_lists = std::string(100000, 'l') + std::string(100000, 'e');
    const std::string deep_dicts = [] {
        std::string text;
        // Each "d1:a" opens a dictionary whose one key "a" holds the next, so this reaches the
        // same kind of depth through dictionary values.
        for (int i = 0; i < 50000; ++i) text += "d1:a";
        text += "i0e";
        for (int i = 0; i < 50000; ++i) text += "e";
        return text;
    }();
    // The smallest torrent used here that is accepted, as checked after the loop. The cases built
    // from it therefore fail because of the trailing bytes or the list around it.
    const std::string info = "d4:infod6:lengthi5e4:name1:xee";
    // Besides broken syntax, these cover numbers with a leading zero or a negative zero, a
    // negative length, neither "length" nor "files", and empty names, file lists, paths and
    // components. In the two-file case each length fits in int64, but 9223372036854775807 + 1
    // overflows the total.
    const std::string cases[] = {
        "",
        "d",
        deep_lists,
        deep_dicts,
        "d4:info99999999999999999999:xe",            // a length past what int64 holds
        "d4:info4294967296:xe",                      // a length past the end: nothing reserved for it
        "d4:infod6:lengthi99999999999999999999e4:name1:xee",
        "d4:infod6:lengthi-5e4:name1:xee",
        "d4:infod6:lengthi05e4:name1:xee",
        "d4:infod6:lengthi-0e4:name1:xee",
        "d4:infod4:name1:xee",
        "d4:infod6:lengthi5e4:name0:ee",
        "d4:infod5:filesle4:name1:xee",
        "d4:infod5:filesld6:lengthi1e4:pathleee4:name1:xee",
        "d4:infod5:filesld6:lengthi1e4:pathl0:eee4:name1:xee",
        "d4:infod5:filesld6:lengthi1e4:pathli3eeee4:name1:xee",
        "d4:infod5:filesld6:lengthi9223372036854775807e4:pathl1:aeed6:lengthi1e4:pathl1:beee4:name1:xee",
        info + "trailing",
        "d4:infoi3ee",
        "l" + info + "e",
    };
    for (const std::string& torrent : cases) {
        TorrentContents contents;
        contents.name = "stale";
        // The nested cases are up to 250,000 bytes long, so a failure message shows just the
        // beginning.
        EXPECT_FALSE(read_torrent_contents(torrent, contents).ok()) << torrent.substr(0, 80);
        EXPECT_TRUE(contents.files.empty());
    }
    TorrentContents contents;
    EXPECT_TRUE(read_torrent_contents(info, contents).ok());
    EXPECT_FALSE(read_torrent_contents(std::string(kMaxTorrentFileSize + 1, '0'), contents).ok());
    // Nesting up to the limit is fine.
    EXPECT_TRUE(parse_bencode(std::string(kMaxBencodeDepth + 1, 'l') + std::string(kMaxBencodeDepth + 1, 'e')));
    // One list more than above. kMaxBencodeDepth + 1 lists pass and + 2 fail, so the limit counts
    // the levels below the outermost list.
    EXPECT_FALSE(parse_bencode(std::string(kMaxBencodeDepth + 2, 'l') + std::string(kMaxBencodeDepth + 2, 'e')));
    // The lowest int64 has no positive counterpart, so a parser that reads the digits as a
    // positive int64 and then negates would overflow. The same digits without the minus sign must
    // fail, as the next line checks.
    EXPECT_EQ(*parse_bencode("i-9223372036854775808e")->integer(), INT64_MIN);
    EXPECT_FALSE(parse_bencode("i9223372036854775808e"));
}

TEST(TorrentContents, survivesEveryDamageToARealTorrent) {
    TempDir dir;
    const test::TorrentFiles made =
        test::make_folder_torrent(dir.path(), "set", {{"a", 70000}, {"b/c", 100}, {"b/d", 3000}});
    const std::string good = test::read_file(made.torrent);
    // A fixed seed gives the same sequence of draws on each run.
    std::mt19937 generator(28);
    int read_anyway = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the intact torrent, so it carries one to four changes and not the
        // damage of earlier rounds.
        std::string damaged = good;
        const int changes = 1 + static_cast<int>(generator() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = generator() % damaged.size();
            // Overwrites one byte, removes up to eight, or cuts the rest off. erase stops at the
            // end of the string by itself, and "at" is always inside it.
            switch (generator() % 3) {
            case 0: damaged[at] = static_cast<char>(generator() & 0xff); break;
            case 1: damaged.erase(at, 1 + generator() % 8); break;
            default: damaged.resize(at); break;
            }
            // A cut at 0 or an erase can leave nothing, and the next change would then take a
            // remainder by zero.
            if (damaged.empty()) damaged = "d";
        }
        TorrentContents contents;
        if (read_torrent_contents(damaged, contents).ok()) {
            ++read_anyway;   // a change inside the piece hashes, say: still a torrent
            // Reading a damaged torrent is allowed, but success must still mean at least one file.
            EXPECT_FALSE(contents.files.empty());
        }
    }
    // A reader that accepts whatever it is given would get through the loop, so at least one round
    // has to be refused.
    EXPECT_LT(read_anyway, 3000);
}

TEST(SelectFileOption, writesRunsAsRangesAndReadsThemBack) {
    const struct {
        std::vector<int> chosen;
        const char* text;
    } cases[] = {
        {{1}, "1"},
        {{2, 1}, "1-2"},
        {{1, 3, 4, 5}, "1,3-5"},
        {{5, 3, 3, 4, 1, 9}, "1,3-5,9"},
        {{0, -2, 7}, "7"},
        {{}, ""},
        {{10, 11, 12, 20, 22, 23}, "10-12,20,22-23"},
    };
    // {5, 3, 3, 4, 1, 9} becomes 1, 3, 4, 5, 9 once sorted and without the duplicate, and 3 to 5
    // join into "1,3-5,9". Two neighbours already make a range, and numbers below 1 are dropped.
    for (const auto& [chosen, text] : cases) {
        EXPECT_EQ(select_file_option(chosen), text);
        // An empty choice is written as "", which the parser refuses, so there is nothing to read
        // back.
        if (*text) {
            std::vector<int> expected = chosen;
            std::sort(expected.begin(), expected.end());
            // unique removes equal neighbours only, so the sort has to come first.
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            expected.erase(std::remove_if(expected.begin(), expected.end(), [](int n) { return n < 1; }), expected.end());
            EXPECT_EQ(parse_select_file_option(text, 30), expected) << text;
        }
    }
    // The second argument is the highest number allowed, so "31" and "1-31" are out of range at
    // 30. Backward ranges, missing ends, spaces and numbers too large for an int are refused
    // outright, not repaired.
    for (const char* broken : {"", ",", "1,", "a", "1-", "-1", "3-1", "0", "31", "1-31", "1--2", " 1", "1;2",
                               "99999999999999999999"}) {
        EXPECT_FALSE(parse_select_file_option(broken, 30)) << broken;
    }
    // An overlap is not an error: 3 appears once in the result. The limit itself, 4, is still
    // allowed.
    EXPECT_EQ(parse_select_file_option("2-4,3", 4), (std::vector<int>{2, 3, 4}));
}

}  // namespace
}  // namespace plumo
