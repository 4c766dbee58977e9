// The checksum a user types or pastes, the lines of published checksum lists, and the
// engine's option text for them.
#include "expected_checksum.h"
#include "sums_file.h"
#include "sums_line.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

// The length of each constant is what matters here: 32, 40, 64 and 128 hex digits stand for MD5,
// SHA-1, SHA-256 and SHA-512. No file is hashed in these tests, so kSha512 can be one digit
// repeated.
const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kSha512 = std::string(128, 'c');

// std::toupper is defined only for unsigned char values and EOF, hence the cast on the way in.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Accepted rows make a round trip: fields to checksum, checksum to option text, option text back
// to an equal checksum. A change to the option's spelling therefore has to be made on the writing
// and the reading side together.
TEST(ChecksumFields, tellsTheAlgorithmByLengthOrByNameAndWritesTheEngineOption) {
    // Three refused rows are still 64 characters long: 63 digits and a g, 62 digits and two
    // spaces, and 32 digits, a space and 31 more. Counting characters is not enough: blanks around
    // the digest are dropped before it is measured, while a blank inside it spoils it.
    const struct {
        // Empty leaves the choice to the digest's length. 56 digits fit none of the four
        // algorithms, so they are refused with or without the name sha-224.
        const char* algorithm;
        std::string value;
        const char* option_prefix;   // nullptr: refused
        const char* shown;
    } cases[] = {
        {"", kMd5, "md5=", "MD5"},
        {"", kSha1, "sha-1=", "SHA-1"},
        {"", kSha256, "sha-256=", "SHA-256"},
        {"", kSha512, "sha-512=", "SHA-512"},
        {"", "  " + upper(kSha256) + "\n", "sha-256=", "SHA-256"},
        {"SHA256", kSha256, "sha-256=", "SHA-256"},
        {"sha-256", kSha256, "sha-256=", "SHA-256"},
        {"Sha-1", kSha1, "sha-1=", "SHA-1"},
        {"MD5", kMd5, "md5=", "MD5"},
        {"sha256", kSha1, nullptr, ""},          // the named algorithm's length is what counts
        {"sha-224", std::string(56, 'a'), nullptr, ""},
        {"", std::string(56, 'a'), nullptr, ""},
        {"", kSha256.substr(1), nullptr, ""},
        {"", kSha256.substr(1) + "g", nullptr, ""},
        {"", kSha256.substr(2) + "  ", nullptr, ""},
        {"", "", nullptr, ""},
        {"", kSha256.substr(0, 32) + " " + kSha256.substr(32, 31), nullptr, ""},
    };
    for (const auto& [algorithm, value, option_prefix, shown] : cases) {
        const std::optional<ExpectedChecksum> checksum = checksum_from_fields(algorithm, value);
        ASSERT_EQ(checksum.has_value(), option_prefix != nullptr) << algorithm << " " << value;
        // Refused rows stop here, because everything below dereferences the optional.
        if (!checksum) continue;
        const std::string option = engine_checksum_option(*checksum);
        // The + 1 keeps the equals sign in the prefix: for an MD5 option find gives 3, and the
        // first 4 characters are "md5=". Without any equals sign npos + 1 wraps to 0, so the
        // prefix is empty and the comparison fails instead of throwing.
        EXPECT_EQ(option.substr(0, option.find('=') + 1), option_prefix);
        // Compared with the stored hex and not with the row's value, which may carry blanks and
        // capitals.
        EXPECT_EQ(option.substr(option.find('=') + 1), checksum->hex);
        EXPECT_EQ(checksum_display_name(*checksum), shown);
        // Back from the option text, as a kept record gives it.
        EXPECT_EQ(checksum_from_engine_option(option), checksum);
    }
    // Digests are kept in lower case, so that equal ones compare equal as plain strings.
    EXPECT_EQ(checksum_from_fields("", upper(kSha256))->hex, kSha256);
    // Refused are texts without an equals sign, with nothing before or after it, with characters
    // that are not hex digits, and with an algorithm outside the four.
    for (const char* broken : {"", "=", "sha-256", "sha-256=", "=abc", "sha-256=xyz", "adler32=01020304"}) {
        EXPECT_FALSE(checksum_from_engine_option(broken)) << broken;
    }
}

// The name comes back as the line gives it, with folders, "../" and leading spaces kept. A caller
// must not take it for a plain file name.
TEST(SumsLine, readsTheGnuAndBsdFormsAndRefusesMalformedLines) {
    // In the GNU form two characters at most separate digest and name, so of three spaces the
    // third belongs to the name. A backslash before the digest announces escapes in the name: a
    // doubled backslash and \n are decoded, while \e refuses the line. In the BSD form the name
    // runs to the parenthesis before the equals sign, which keeps "a (1).iso" whole.
    const struct {
        std::string line;
        bool read;
        std::string name;
    } cases[] = {
        {kSha256 + "  debian-13.iso", true, "debian-13.iso"},
        {kSha256 + " *debian-13.iso", true, "debian-13.iso"},
        {kSha256 + " debian-13.iso", true, "debian-13.iso"},
        {kSha256 + "  debian-13.iso\r", true, "debian-13.iso"},
        {kSha256 + "   two leading.iso", true, " two leading.iso"},
        {kSha256 + "  sub/file.iso", true, "sub/file.iso"},
        {kSha256 + "  ../file.iso", true, "../file.iso"},
        {"SHA256 (Fedora-42.iso) = " + kSha256, true, "Fedora-42.iso"},
        {"SHA512 (a (1).iso) = " + kSha512, true, "a (1).iso"},
        {"MD5 (x) = " + kMd5, true, "x"},
        {"\\" + kSha256 + "  back\\\\slash\\nline", true, "back\\slash\nline"},
        {"SHA256 (x) = " + kSha1, false, ""},        // the named algorithm's length
        {"SHA3 (x) = " + kSha256, false, ""},
        {"SHA256 () = " + kSha256, false, ""},
        {kSha256 + "  ", false, ""},
        {kSha256 + " *", false, ""},
        {kSha256, false, ""},
        {kSha256 + "x  file", false, ""},
        {kSha256.substr(1) + "  file", false, ""},
        {kSha256 + "  bell\x07.iso", false, ""},
        {kSha256 + "\tfile", false, ""},
        {"\\" + kSha256 + "  bad\\escape", false, ""},
        {"# " + kSha256 + "  comment", false, ""},
        {"", false, ""},
        {"-----BEGIN PGP SIGNED MESSAGE-----", false, ""},
    };
    for (const auto& [line, read, name] : cases) {
        const std::optional<SumsLine> parsed = parse_sums_line(line);
        ASSERT_EQ(parsed.has_value(), read) << line;
        if (parsed) EXPECT_EQ(parsed->name, name) << line;
    }
    EXPECT_EQ(parse_sums_line(upper(kSha256) + "  f")->hex, kSha256);
    EXPECT_EQ(parse_sums_line("SHA256 (f) = " + kSha256)->algorithm, DigestAlgorithm::sha256);
    // A GNU line names no algorithm, and the parser does not infer one from the 64 digits; that is
    // left to the caller.
    EXPECT_FALSE(parse_sums_line(kSha256 + "  f")->algorithm);
}

TEST(ChecksumPasted, takesABareDigestOrOneLineOfAList) {
    std::string name = "left over";
    // Here the length does decide: the same kind of line that parse_sums_line leaves without an
    // algorithm becomes SHA-256.
    EXPECT_EQ(checksum_from_pasted(kSha256 + "  debian.iso\n", &name),
              (ExpectedChecksum{DigestAlgorithm::sha256, kSha256}));
    EXPECT_EQ(name, "debian.iso");
    EXPECT_EQ(checksum_from_pasted("SHA512 (f.iso) = " + kSha512, &name),
              (ExpectedChecksum{DigestAlgorithm::sha512, kSha512}));
    EXPECT_EQ(name, "f.iso");
    // A bare digest has to clear the name, or "f.iso" from the call before would pass for the name
    // of this one.
    EXPECT_EQ(checksum_from_pasted(" " + kMd5 + " \r\n", &name), (ExpectedChecksum{DigestAlgorithm::md5, kMd5}));
    EXPECT_EQ(name, "");
    // Two lines are two files: which one was meant cannot be told.
    EXPECT_FALSE(checksum_from_pasted(kSha256 + "  a\n" + kSha256 + "  b\n"));
    EXPECT_FALSE(checksum_from_pasted("not a checksum"));
}

TEST(SumsFile, findsOnlyTheLineThatNamesTheFileExactly) {
    // This digest marks lines that must not be taken for debian.iso, so a wrong match shows in the
    // result. The near misses stand before the right line, which catches a search that settles for
    // the first loose match.
    const std::string other(64, '1');
    const std::string list = "-----BEGIN PGP SIGNED MESSAGE-----\n"
                             "Hash: SHA256\n\n" +
                             other + "  sub/debian.iso\n" + other + "  ../debian.iso\n" + other +
                             "  ./debian.iso\n" + other + "  debian.iso.torrent\n" + other +
                             "  DEBIAN.ISO\n" + "garbage line\n" + kSha1 + "  debian.iso\n" + kSha256 +
                             " *debian.iso\r\n" + other + "  other.iso\n";
    // The SHA-1 line has the right name but 40 digits. It is passed over, and does not count as
    // contradicting the SHA-256 line after it.
    EXPECT_EQ(find_sum_for_file(list, "debian.iso", DigestAlgorithm::sha256),
              (ExpectedChecksum{DigestAlgorithm::sha256, kSha256}));
    EXPECT_EQ(find_sum_for_file(list, "other.iso", DigestAlgorithm::sha256)->hex, other);
    // A name with a folder is found when it is asked for in full.
    EXPECT_EQ(find_sum_for_file(list, "sub/debian.iso", DigestAlgorithm::sha256)->hex, other);
    EXPECT_FALSE(find_sum_for_file(list, "missing.iso", DigestAlgorithm::sha256));
    EXPECT_FALSE(find_sum_for_file(list, "iso", DigestAlgorithm::sha256));
    // A line of another algorithm's length in the list does not count for this one.
    EXPECT_FALSE(find_sum_for_file(kSha1 + "  f\n", "f", DigestAlgorithm::sha256));
    // An algorithm named by the line has to be the one asked for.
    EXPECT_FALSE(find_sum_for_file("SHA512 (f) = " + kSha512 + "\n", "f", DigestAlgorithm::sha256));
    EXPECT_EQ(find_sum_for_file("SHA256 (f) = " + kSha256 + "\n", "f", DigestAlgorithm::sha256)->hex, kSha256);
    // The same name twice with different digests: the list contradicts itself.
    EXPECT_FALSE(find_sum_for_file(kSha256 + "  f\n" + other + "  f\n", "f", DigestAlgorithm::sha256));
    // A repeated name is no contradiction while the digests agree, whichever separator each line
    // uses.
    EXPECT_EQ(find_sum_for_file(kSha256 + "  f\n" + kSha256 + " *f\n", "f", DigestAlgorithm::sha256)->hex, kSha256);
    EXPECT_FALSE(find_sum_for_file("", "f", DigestAlgorithm::sha256));
}

}  // namespace
}  // namespace plumo
