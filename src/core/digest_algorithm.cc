/*
 * Holds the names and lengths of the digests in one table that the lookups walk. From an algorithm
 * to its texts the way is names_of; algorithm_of_length and algorithm_named search the other way
 * and may find nothing. normalized_hex_digest and lower_hex both give lower-case hex, so an
 * expected and a computed digest can be compared as strings.
 */
#include "digest_algorithm.h"

#include <algorithm>

namespace plumo {

namespace {

struct AlgorithmNames {
    DigestAlgorithm algorithm;
    std::string_view engine;
    std::string_view display;
    std::string_view compact;   // without the dash, lower case
    std::size_t hex_length;
};

// Each length is twice the digest's bytes (32 bytes of SHA-256 give 64 digits). The lengths must
// stay distinct, as algorithm_of_length takes the first row that fits.
constexpr AlgorithmNames kAlgorithms[] = {
    {DigestAlgorithm::md5, "md5", "MD5", "md5", 32},
    {DigestAlgorithm::sha1, "sha-1", "SHA-1", "sha1", 40},
    {DigestAlgorithm::sha256, "sha-256", "SHA-256", "sha256", 64},
    {DigestAlgorithm::sha512, "sha-512", "SHA-512", "sha512", 128},
};

const AlgorithmNames& names_of(DigestAlgorithm algorithm) {
    for (const AlgorithmNames& names : kAlgorithms) {
        if (names.algorithm == algorithm) return names;
    }
    // Reached only by a value outside the enum. The index means the sha256 row, so reordering the
    // table changes this fallback.
    return kAlgorithms[2];
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view engine_algorithm_name(DigestAlgorithm algorithm) { return names_of(algorithm).engine; }

std::string_view display_algorithm_name(DigestAlgorithm algorithm) { return names_of(algorithm).display; }

std::size_t hex_digest_length(DigestAlgorithm algorithm) { return names_of(algorithm).hex_length; }

std::optional<DigestAlgorithm> algorithm_of_length(std::size_t hex_digits) {
    for (const AlgorithmNames& names : kAlgorithms) {
        if (names.hex_length == hex_digits) return names.algorithm;
    }
    return std::nullopt;
}

std::optional<DigestAlgorithm> algorithm_named(std::string_view name) {
    std::string compact;
    for (char c : name) {
        // Dashes are dropped wherever they stand; other characters stay, so "SHA_256" matches
        // nothing.
        if (c != '-') compact.push_back(ascii_lower(c));
    }
    for (const AlgorithmNames& names : kAlgorithms) {
        if (names.compact == compact) return names.algorithm;
    }
    return std::nullopt;
}

std::optional<std::string> normalized_hex_digest(std::string_view text, DigestAlgorithm algorithm) {
    // Nothing is trimmed: a space or line end around the digest changes the size and is refused
    // here.
    if (text.size() != hex_digest_length(algorithm)) return std::nullopt;
    std::string hex;
    hex.reserve(text.size());
    for (char c : text) {
        const char lower = ascii_lower(c);
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
        hex.push_back(lower);
    }
    return hex;
}

std::string lower_hex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xAF gives "a", then "f".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0xf]);
    }
    return hex;
}

}  // namespace plumo
