// The installer's signature check: only the exact signature of the carried key over the
// whole file passes.
#include "installer_signature.h"
#include "sandbox.h"
#include "test_signing_key.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdio>
#endif

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestSigningKey;

TEST(UpdatePublicKey, readsSixtyFourHexadecimalDigitsOnly) {
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto key = parse_update_public_key(hex);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[10], 0xaa);
    EXPECT_EQ((*key)[31], 0xff);
    for (const std::string bad : {std::string(), hex.substr(2), hex + "00", "zz" + hex.substr(2), " " + hex,
                                  hex.substr(0, 30) + "  " + hex.substr(32)}) {
        EXPECT_FALSE(parse_update_public_key(bad)) << bad;
    }
}

class InstallerSignature : public ::testing::Test {
protected:
    fs::path installer(const std::string& content) {
        const fs::path file = dir.path() / "plumoUpdate-v2.exe";
        test::write_file(file, content);
        return file;
    }
    UpdatePublicKey key_of(const TestSigningKey& signer) { return *parse_update_public_key(signer.public_key_hex()); }

    TempDir dir;
    TestSigningKey signer;
    const std::string content = std::string("MZ installer ") + std::string(100000, 'x');
};

TEST_F(InstallerSignature, passesTheSignatureOfTheCarriedKeyOverTheWholeFile) {
    EXPECT_TRUE(verify_installer_signature(installer(content), signer.sign(content), key_of(signer)).ok());
}

TEST_F(InstallerSignature, refusesATamperedFileAnotherKeyAndMalformedSignatures) {
    const std::string signature = signer.sign(content);
    std::string tampered = content;
    tampered[5000] ^= 1;
    EXPECT_FALSE(verify_installer_signature(installer(tampered), signature, key_of(signer)).ok()) << "one bit changed";
    EXPECT_FALSE(verify_installer_signature(installer(content + "x"), signature, key_of(signer)).ok()) << "appended";
    EXPECT_FALSE(verify_installer_signature(installer(content.substr(1)), signature, key_of(signer)).ok()) << "cut";

    const fs::path good = installer(content);
    TestSigningKey stranger;
    EXPECT_FALSE(verify_installer_signature(good, stranger.sign(content), key_of(signer)).ok()) << "another key's";
    std::string flipped = signature;
    flipped[63] ^= 0x80;
    EXPECT_FALSE(verify_installer_signature(good, flipped, key_of(signer)).ok());
    for (const std::string& malformed : {std::string(), signature.substr(0, 63), signature + "\n",
                                         std::string(64, '\0'), std::string(128, 'a')}) {
        EXPECT_FALSE(verify_installer_signature(good, malformed, key_of(signer)).ok()) << malformed.size();
    }
}

TEST_F(InstallerSignature, refusesWhatIsNoRegularFile) {
    const std::string signature = signer.sign(content);
    EXPECT_FALSE(verify_installer_signature(dir.path() / "missing.exe", signature, key_of(signer)).ok());
    fs::create_directory(dir.path() / "folder.exe");
    EXPECT_FALSE(verify_installer_signature(dir.path() / "folder.exe", signature, key_of(signer)).ok());
}

TEST_F(InstallerSignature, refusesALinkToASignedInstaller) {
    const fs::path link = dir.path() / "link.exe";
    fs::create_symlink(installer(content), link);
    EXPECT_FALSE(verify_installer_signature(link, signer.sign(content), key_of(signer)).ok())
        << "a link may be turned to another file between the check and the start";
}

#ifndef _WIN32
// The output of `command`, or nothing when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return output;
}

TEST_F(InstallerSignature, whatTheReleasesSigningToolMakesPassesAndNothingElse) {
    if (!output_of("command -v openssl")) GTEST_SKIP() << "no openssl program";
    const std::string tool = (test::source_root() / "tools" / "sign-windows-installer").string();
    const fs::path key_file = dir.path() / "signing-key.pem";
    const auto printed = output_of("'" + tool + "' new-key '" + key_file.string() + "'");
    ASSERT_TRUE(printed);
    struct stat key_status {};
    ASSERT_EQ(::stat(key_file.c_str(), &key_status), 0);
    EXPECT_EQ(key_status.st_mode & 077, 0u) << "the signing key is for its owner's eyes only";
    ASSERT_FALSE(printed->empty());
    EXPECT_EQ(printed->back(), '\n');
    const auto key = parse_update_public_key(printed->substr(0, printed->size() - 1));
    ASSERT_TRUE(key) << *printed;
    EXPECT_EQ(output_of("'" + tool + "' public-key '" + key_file.string() + "'"), printed);

    const fs::path file = installer(content);
    ASSERT_TRUE(output_of("'" + tool + "' sign '" + key_file.string() + "' '" + file.string() + "'"));
    const std::string signature = test::read_file(file.string() + ".sig");
    EXPECT_TRUE(verify_installer_signature(file, signature, *key).ok());
    EXPECT_FALSE(verify_installer_signature(installer(content + "!"), signature, *key).ok());
    EXPECT_FALSE(verify_installer_signature(installer(content), signature, key_of(signer)).ok());
}
#endif

}  // namespace
}  // namespace plumo
