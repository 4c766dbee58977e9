// A finished file checked against the checksum it should have (given by the user or found in
// a list its server publishes), on a worker thread.
#pragma once

#include "expected_checksum.h"
#include "file_digest.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace plumo {

struct ChecksumVerdict {
    Status read = Status::success();   // failed: the file could not be read, or cancelled
    bool matches = false;
    std::string actual_hex;            // the file's digest, to show beside the expected one
};

ChecksumVerdict verify_file_checksum(const std::filesystem::path& file, const ExpectedChecksum& expected,
                                     const DigestProgress& progress = {},
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace plumo
