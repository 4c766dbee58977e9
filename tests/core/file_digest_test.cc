// The digest of a file on disk against the coreutils' own tools.
#include "checksum_verification.h"
#include "file_digest.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>

#include <sys/stat.h>

namespace plumo {
namespace {

using test::TempDir;

std::string tool_digest(const std::string& tool, const std::filesystem::path& file) {
    const std::string command = tool + " '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 256> line{};
    if (!pipe || !fgets(line.data(), line.size(), pipe.get())) return "";
    const std::string text(line.data());
    return text.substr(0, text.find(' '));
}

std::string random_content(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

TEST(FileDigest, agreesWithTheCoreutilsForEachAlgorithm) {
    TempDir dir;
    // Not a whole number of chunks, so the last, short read counts too.
    test::write_file(dir / "payload.bin", random_content(3 * 1024 * 1024 + 12345));
    test::write_file(dir / "empty.bin", "");
    const struct {
        DigestAlgorithm algorithm;
        const char* tool;
    } cases[] = {
        {DigestAlgorithm::sha256, "sha256sum"},
        {DigestAlgorithm::sha512, "sha512sum"},
        {DigestAlgorithm::sha1, "sha1sum"},
        {DigestAlgorithm::md5, "md5sum"},
    };
    for (const char* name : {"payload.bin", "empty.bin"}) {
        for (const auto& [algorithm, tool] : cases) {
            std::string hex;
            ASSERT_TRUE(file_digest(dir / name, algorithm, hex).ok()) << tool;
            EXPECT_EQ(hex, tool_digest(tool, dir / name)) << tool << " " << name;
            EXPECT_EQ(hex.size(), hex_digest_length(algorithm));
        }
    }
}

TEST(FileDigest, reportsItsProgressUpToTheSizeAndStopsWhenCancelled) {
    TempDir dir;
    const std::size_t size = 5 * 1024 * 1024 + 1;
    test::write_file(dir / "large.bin", random_content(size));
    std::vector<std::uint64_t> reports;
    std::string hex;
    ASSERT_TRUE(file_digest(dir / "large.bin", DigestAlgorithm::sha256, hex, [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, size);
        reports.push_back(done);
    }).ok());
    ASSERT_GE(reports.size(), 5u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), size);

    std::atomic<bool> cancel{false};
    int calls = 0;
    const Status cancelled = file_digest(dir / "large.bin", DigestAlgorithm::sha256, hex,
                                         [&](std::uint64_t, std::uint64_t) {
                                             ++calls;
                                             cancel = true;
                                         },
                                         &cancel);
    EXPECT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.message(), "cancelled");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hex, "");
}

TEST(ChecksumVerification, tellsAMatchAMismatchAndAnUnreadableFile) {
    TempDir dir;
    test::write_file(dir / "f.bin", "abc");
    const ExpectedChecksum right{DigestAlgorithm::sha256, tool_digest("sha256sum", dir / "f.bin")};
    ChecksumVerdict verdict = verify_file_checksum(dir / "f.bin", right);
    EXPECT_TRUE(verdict.read.ok());
    EXPECT_TRUE(verdict.matches);
    ExpectedChecksum wrong = right;
    wrong.hex.back() = wrong.hex.back() == '0' ? '1' : '0';
    verdict = verify_file_checksum(dir / "f.bin", wrong);
    EXPECT_FALSE(verdict.matches);
    EXPECT_EQ(verdict.actual_hex, right.hex);
    verdict = verify_file_checksum(dir / "missing", right);
    EXPECT_FALSE(verdict.read.ok());
    EXPECT_FALSE(verdict.matches);
}

TEST(FileDigest, failsForWhatIsNoRegularFileWithoutBlocking) {
    TempDir dir;
#ifdef _WIN32
    // (No named pipes in a folder on Windows.)
    const auto names = {"missing", "."};
#else
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto names = {"fifo", "missing", "."};
#endif
    std::string hex = "stale";
    for (const char* name : names) {
        EXPECT_FALSE(file_digest(dir / name, DigestAlgorithm::sha256, hex).ok()) << name;
        EXPECT_EQ(hex, "");
    }
}

}  // namespace
}  // namespace plumo
