// The history file's format, read as untrusted input: what a damaged or hostile file can make
// of it (nothing starts from it; at most its well-formed entries are shown), and its writing.
#include "download_history.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Leaves `outcome`, `reason` and `mode` at their defaults. Tests that write such an entry and read
// it back expect it to be kept, and the parser drops an entry with no outcome, so the default
// outcome must be one that is written out and accepted again.
HistoryEntry finished_entry(const std::string& id, const std::string& name) {
    HistoryEntry entry;
    entry.id = id;
    entry.name = name;
    entry.address = "http://example.invalid/" + name;
    entry.folder = "/home/user/Downloads";
    entry.file = "/home/user/Downloads/" + name;
    entry.ended = 1767500000;
    return entry;
}

TEST(DownloadHistory, writtenTextReadsBackAsTheSameEntries) {
    HistoryEntry failed = finished_entry("0b", "broken.iso");
    failed.outcome = HistoryOutcome::failed;
    failed.reason = "An error occurred: 3 — Resource not found";
    // This entry has a mode and no file, and the finished one has a file and no mode set, so the
    // comparison covers both fields filled and unfilled.
    failed.file.clear();
    failed.mode = "video";
    // The quotation marks in this name and the dash outside ASCII in the other entry's reason must
    // both survive the way into JSON and back.
    const std::vector<HistoryEntry> entries = {finished_entry("0a", "report \"Q1\".pdf"), failed};
    EXPECT_EQ(parse_history(history_text(entries)), entries);
}

TEST(DownloadHistory, damagedOrHostileTextsGiveOnlyTheirWellFormedEntries) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> ids;   // the entries kept
    };
    const std::string long_name(20000, 'a');
    // The oversized name costs the first entry its place as a whole; it is not cut short. The
    // second entry shows that parsing goes on after a dropped one.
    const std::string too_long = R"({"downloads":[{"id":"aa","outcome":"finished","name":")" + long_name + R"("},{"id":"bb","outcome":"finished"}]})";
    // A damaged entry is dropped by itself, while a wrong outer shape gives an empty list. In the
    // last case the ids aa, bb, aa come back as bb, aa: the earlier aa gives way and the later one
    // keeps its own place, so the order of the ids tells which one stood.
    const Case cases[] = {
        {"not JSON", "{\"downloads\": [", {}},
        {"a list", "[{\"id\":\"aa\",\"outcome\":\"finished\"}]", {}},
        {"downloads not a list", "{\"downloads\":{\"id\":\"aa\"}}", {}},
        {"an entry not an object", "{\"downloads\":[3,{\"id\":\"aa\",\"outcome\":\"finished\"}]}", {"aa"}},
        {"no id", "{\"downloads\":[{\"outcome\":\"finished\"}]}", {}},
        {"an id that is a path", "{\"downloads\":[{\"id\":\"../x\",\"outcome\":\"finished\"}]}", {}},
        {"a name of another type", "{\"downloads\":[{\"id\":\"aa\",\"outcome\":\"finished\",\"name\":[1]}]}", {}},
        {"an unknown outcome", "{\"downloads\":[{\"id\":\"aa\",\"outcome\":\"running\"}]}", {}},
        {"no outcome", "{\"downloads\":[{\"id\":\"aa\"}]}", {}},
        {"an unknown mode", "{\"downloads\":[{\"id\":\"aa\",\"outcome\":\"failed\",\"mode\":\"shell\"}]}", {}},
        {"a time that is text", "{\"downloads\":[{\"id\":\"aa\",\"outcome\":\"failed\",\"ended\":\"now\"}]}", {}},
        {"the same id twice: the later stands",
         "{\"downloads\":[{\"id\":\"aa\",\"outcome\":\"failed\"},{\"id\":\"bb\",\"outcome\":\"finished\"},"
         "{\"id\":\"aa\",\"outcome\":\"finished\"}]}",
         {"bb", "aa"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const HistoryEntry& entry : parse_history(c.text)) ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids) << c.what;
    }
    std::vector<std::string> ids;
    for (const HistoryEntry& entry : parse_history(too_long)) ids.push_back(entry.id);
    EXPECT_EQ(ids, std::vector<std::string>{"bb"}) << "a name of 20000 characters";
}

TEST(DownloadHistory, keepsTheNewestEntriesUpToItsBound) {
    DownloadHistory history;
    for (std::size_t i = 0; i < kHistoryEntriesKept + 5; ++i) {
        // Sixteen hexadecimal digits and the terminating null. The zero padding gives the ids one
        // length, as in 0000000000000005.
        char id[17];
        std::snprintf(id, sizeof id, "%016zx", i);
        history.add(finished_entry(id, "f"));
    }
    ASSERT_EQ(history.entries().size(), kHistoryEntriesKept);
    // Ids 0 to 4 were added first and have gone, so the oldest entry left is number 5, at the
    // front.
    EXPECT_EQ(history.entries().front().id, "0000000000000005");
}

TEST(DownloadHistory, everyChangeSavesTheWholeList) {
    std::vector<std::string> saved;
    // The callback receives the text of the whole list, so each saved string can be parsed on its
    // own. Starting from an empty list must not save, or the indexes below would shift.
    DownloadHistory history({}, [&](const std::string& text) { saved.push_back(text); });
    history.add(finished_entry("01", "a"));
    history.add(finished_entry("02", "b"));
    EXPECT_TRUE(history.remove("01"));
    // A second removal finds nothing, returns false and saves nothing. The four saves are two
    // adds, one removal and one `remove_all`.
    EXPECT_FALSE(history.remove("01"));
    // The unknown id 03 is passed over, and the whole set costs one save.
    history.remove_all({"02", "03"});
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(parse_history(saved[1]).size(), 2u);
    EXPECT_EQ(parse_history(saved[2]), std::vector<HistoryEntry>{finished_entry("02", "b")});
    EXPECT_TRUE(parse_history(saved[3]).empty());
}

TEST(DownloadHistory, onlyARegularFileOfBoundedSizeIsRead) {
    TempDir folder;
    const fs::path file = history_file_path(folder.path());
    std::string problem;
    EXPECT_TRUE(read_history(file, &problem).empty());
    EXPECT_EQ(problem, "") << "a missing history is nothing to tell";

    write_file(file, history_text({finished_entry("aa", "x")}));
    EXPECT_EQ(read_history(file, &problem).size(), 1u);

    // A link to it (someone else's file, or /dev/zero) is not followed.
    const fs::path link = folder.path() / "link.json";
    // The target is the valid file that was just read with one entry, so the empty result comes
    // from the link itself and not from the content behind it.
    fs::create_symlink(file, link);
    EXPECT_TRUE(read_history(link, &problem).empty());
    EXPECT_NE(problem, "");
    fs::create_symlink("/dev/zero", folder.path() / "zero.json");
    EXPECT_TRUE(read_history(folder.path() / "zero.json", &problem).empty());
    // A pipe would hang a reader that waited for its end.
    ASSERT_EQ(mkfifo((folder.path() / "pipe.json").c_str(), 0600), 0);
    EXPECT_TRUE(read_history(folder.path() / "pipe.json", &problem).empty());
    EXPECT_NE(problem, "");

    // One byte over the bound is enough for a refusal that is reported.
    write_file(file, std::string(kLargestHistoryFile + 1, ' '));
    EXPECT_TRUE(read_history(file, &problem).empty());
    EXPECT_NE(problem, "");

    write_file(file, "{ not json");
    EXPECT_TRUE(read_history(file, &problem).empty());
    EXPECT_EQ(problem, "is not JSON");
}

TEST(DownloadHistory, newIdsAreHexadecimalAndDiffer) {
    const std::string a = new_history_id(), b = new_history_id();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    // The parser drops an entry whose id it does not accept, as with ../x above, so a count of 1
    // shows that a generated id survives writing and reading.
    EXPECT_EQ(parse_history(history_text({finished_entry(a, "x")})).size(), 1u);
}

}  // namespace
}  // namespace plumo::test
