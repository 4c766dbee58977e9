/*
 * Hashes a file and compares the digest's text with the expected one.
 */
#include "checksum_verification.h"

namespace plumo {

ChecksumVerdict verify_file_checksum(const std::filesystem::path& file, const ExpectedChecksum& expected,
                                     const DigestProgress& progress, const std::atomic<bool>* cancel) {
    ChecksumVerdict verdict;
    verdict.read = file_digest(file, expected.algorithm, verdict.actual_hex, progress, cancel);
    // A failed read is never a match; the comparison is exact, letter case included.
    verdict.matches = verdict.read.ok() && verdict.actual_hex == expected.hex;
    return verdict;
}

}  // namespace plumo
