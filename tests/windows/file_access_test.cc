// The Windows forms of Plumo's file calls on a real file system under Wine: atomic replacement
// over an existing file, never over an earlier copy set aside, names beyond the ANSI code page,
// binary content kept byte for byte, and what is no regular file refused by name.
#include "atomic_file.h"
#include "file_access.h"
#include "file_digest.h"
#include "regular_file.h"
#include "sandbox.h"
#include "windows/wide_text.h"
#include "writable_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <io.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Every byte value, with the ones a text mode would change (CR, LF, Ctrl-Z) among them.
std::string binary_content() {
    std::string content = "line\r\nnext\nlast\x1a after the end mark";
    for (int i = 0; i < 256; ++i) content += static_cast<char>(i);
    return content;
}

TEST(WindowsFiles, anAtomicWriteReplacesTheFileWithItsExactBytes) {
    TempDir dir;
    const fs::path target = dir.path() / path_from_utf8("Einstellungen für € 😀.conf");
    write_file(target, "old content that is longer than the new one");
    ASSERT_TRUE(write_file_atomically(target, binary_content(), 0600).ok());
    EXPECT_EQ(read_file(target), binary_content());
    // Nothing of the temporary file is left beside it.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(WindowsFiles, manyAtomicWritesEachLandAndTheLaterOfTwoStays) {
    TempDir dir;
    const std::vector<Status> outcomes = write_files_atomically(
        {{dir / "a", "first"}, {dir / "b", "second"}, {dir / "a", "third"}, {dir / "missing-folder" / "c", "x"}});
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].ok() && outcomes[1].ok() && outcomes[2].ok());
    EXPECT_FALSE(outcomes[3].ok());
    EXPECT_EQ(read_file(dir / "a"), "third");
    EXPECT_EQ(read_file(dir / "b"), "second");
}

TEST(WindowsFiles, aDamagedFileIsSetAsideWithoutReplacingAnEarlierCopy) {
    TempDir dir;
    write_file(dir / "state.json", "damaged again");
    write_file(dir / "state.json.broken-1", "damaged first");
    const fs::path aside = keep_aside(dir / "state.json");
    EXPECT_EQ(aside, dir / "state.json.broken-2");
    EXPECT_EQ(read_file(dir / "state.json.broken-1"), "damaged first");
    EXPECT_EQ(read_file(dir / "state.json.broken-2"), "damaged again");
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}

TEST(WindowsFiles, aRegularFileIsReadWholeAndWhatIsNoneIsNamed) {
    TempDir dir;
    write_file(dir / "binary", binary_content());
    fs::create_directory(dir / "folder");
    write_file(dir / "large", std::string(2048, 'x'));

    RegularFileText read = read_regular_file(dir / "binary", 1024 * 1024);
    EXPECT_EQ(read.outcome, FileRead::read);
    EXPECT_EQ(read.content, binary_content());

    read = read_regular_file(dir / "folder", 1024);
    EXPECT_EQ(read.outcome, FileRead::not_regular);
    EXPECT_EQ(read.reason, "is a folder");
    EXPECT_EQ(read_regular_file(dir / "missing", 1024).outcome, FileRead::missing);
    read = read_regular_file(dir / "large", 1024);
    EXPECT_EQ(read.outcome, FileRead::too_large);
    EXPECT_EQ(read.reason, "is larger than 1024 bytes");
    // The NUL device is no file to read settings from.
    EXPECT_NE(read_regular_file("NUL", 1024).outcome, FileRead::read);
}

TEST(WindowsFiles, aNewFileIsNeverOpenedOverAnOldOne) {
    TempDir dir;
    write_file(dir / "taken", "keep me");
    errno = 0;
    EXPECT_LT(create_new_file(dir / "taken"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir / "taken"), "keep me");

    std::string pattern = utf8_from_path(dir / "probe-XXXXXX");
    const int fd = create_unique_file(pattern);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "\r\n", 2), 2);
    _close(fd);
    EXPECT_EQ(pattern.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(read_file(path_from_utf8(pattern)), "\r\n");

    std::string folder = utf8_from_path(dir / "folder-XXXXXX");
    ASSERT_TRUE(create_unique_folder(folder));
    EXPECT_TRUE(fs::is_directory(path_from_utf8(folder)));
}

TEST(WindowsFiles, aPrivateFolderIsMadeOnceAndAFileInItsPlaceRefused) {
    TempDir dir;
    EXPECT_TRUE(make_private_folder(dir / "private").ok());
    EXPECT_TRUE(make_private_folder(dir / "private").ok());
    write_file(dir / "a-file", "x");
    const Status refused = make_private_folder(dir / "a-file");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("is not a folder"), std::string::npos);
}

TEST(WindowsFiles, aFolderIsWritableWhenAFileCanBeWrittenThere) {
    TempDir dir;
    EXPECT_TRUE(check_writable_folder(dir.path()).ok());
    write_file(dir / "a-file", "x");
    EXPECT_FALSE(check_writable_folder(dir / "a-file").ok());
    EXPECT_FALSE(check_writable_folder(dir / "missing").ok());
    // The probe is gone again.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(WindowsFiles, theDigestIsOfTheBytesNotOfATextMode) {
    TempDir dir;
    write_file(dir / "crlf", "a\r\nb\x1a" "c");
    std::string hex;
    ASSERT_TRUE(file_digest(dir / "crlf", DigestAlgorithm::sha256, hex).ok());
    // sha256 of the 6 bytes 61 0d 0a 62 1a 63, as sha256sum gives it.
    EXPECT_EQ(hex, "17232072800df3a5cfe70a9cab472cf915cce47ae724487f15f7709e4b944ad9");
}

}  // namespace
}  // namespace plumo::test
