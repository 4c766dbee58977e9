// The check a downloaded installer passes before it may run: a detached Ed25519 signature over
// the whole file (64 bytes, published beside the installer as its address + ".sig"), made with
// the project's signing key, checked against the public key the program carries
// (update_settings.h). A digest from the server that serves the installer would prove nothing:
// whoever can change the file there can change the digest too. Any thread.
#pragma once

#include "status.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plumo {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
// Far above any installer; the file is read whole, as Ed25519 signs the whole message.
inline constexpr std::uintmax_t kLargestInstaller = 512ull * 1024 * 1024;

using UpdatePublicKey = std::array<unsigned char, kEd25519PublicKeySize>;

// The key from its 64 hexadecimal digits (either case), or nothing for anything else.
std::optional<UpdatePublicKey> parse_update_public_key(std::string_view hex);

// Ok when `signature` is exactly one Ed25519 signature by `key` over the whole of `installer`,
// a regular file (not a link) of at most kLargestInstaller bytes; else an error saying why.
Status verify_installer_signature(const std::filesystem::path& installer, std::string_view signature,
                                  const UpdatePublicKey& key);

}  // namespace plumo
