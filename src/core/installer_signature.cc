/*
 * Reads the update key from hexadecimal text and checks an installer file against a detached
 * Ed25519 signature with OpenSSL. The parsed key is what the check takes, so parsing comes first.
 * Each doubt, from a wrong length to an OpenSSL error, ends in an absent key or a failed Status;
 * success has a single exit at the end.
 */
#include "installer_signature.h"

#include "regular_file.h"

#include <openssl/evp.h>

#include <memory>

namespace plumo {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<UpdatePublicKey> parse_update_public_key(std::string_view hex) {
    // The exact length makes both digit reads in the loop stay within the text.
    if (hex.size() != 2 * kEd25519PublicKeySize) return std::nullopt;
    UpdatePublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make one byte, the high one first: "1f" gives 1 * 16 + 15 = 31.
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

Status verify_installer_signature(const std::filesystem::path& installer, std::string_view signature,
                                  const UpdatePublicKey& key) {
    // The cheap test comes first, so a signature of the wrong length fails before the installer is
    // read.
    if (signature.size() != kEd25519SignatureSize) {
        return Status::failure("the signature is " + std::to_string(signature.size()) + " bytes long, not " +
                               std::to_string(kEd25519SignatureSize));
    }
    // Ed25519 verifies in one call over the entire message, so the file is held in memory whole,
    // with kLargestInstaller as the bound.
    const RegularFileText file = read_regular_file(installer, kLargestInstaller, Links::refuse);
    if (file.outcome != FileRead::read) return Status::failure(installer.string() + " " + file.reason);

    std::unique_ptr<EVP_PKEY, KeyFree> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!public_key || !context) return Status::failure("cannot set up the signature check");
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return Status::failure("cannot set up the signature check");
    }
    const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size(), reinterpret_cast<const unsigned char*>(file.content.data()),
                                         file.content.size());
    // Only 1 means a match. OpenSSL reports a mismatch as 0 and may report other errors as
    // negative values, which a plain truth test would accept.
    if (verdict != 1) return Status::failure("the signature does not match the installer");
    return Status::success();
}

}  // namespace plumo
