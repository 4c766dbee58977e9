// The four digests a download can be checked against, and their names: the engine's (as its
// "checksum" option takes them), the one shown to the user, and the lengths of their hex forms.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

enum class DigestAlgorithm { md5, sha1, sha256, sha512 };

// "md5", "sha-1", "sha-256", "sha-512".
std::string_view engine_algorithm_name(DigestAlgorithm algorithm);

// "MD5", "SHA-1", "SHA-256", "SHA-512".
std::string_view display_algorithm_name(DigestAlgorithm algorithm);

// Hexadecimal digits of a digest: 32, 40, 64, 128.
std::size_t hex_digest_length(DigestAlgorithm algorithm);

// The algorithm whose digest has `hex_digits` digits; absent for any other length.
std::optional<DigestAlgorithm> algorithm_of_length(std::size_t hex_digits);

// Any usual spelling, in any case, with or without the dash: "sha256", "SHA-256", "Sha256"
// and so on; "md5", "sha1". Absent for anything else (sha-224 and the like are not offered).
std::optional<DigestAlgorithm> algorithm_named(std::string_view name);

// `text` lower-cased when it is a digest of `algorithm` (exactly its number of hexadecimal
// digits, nothing else); absent otherwise.
std::optional<std::string> normalized_hex_digest(std::string_view text, DigestAlgorithm algorithm);

// Bytes of a digest as lower-case hex.
std::string lower_hex(const unsigned char* bytes, std::size_t length);

}  // namespace plumo
