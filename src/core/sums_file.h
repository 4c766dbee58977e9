// A checksum list a server publishes (SHA256SUMS and its kin, or a file's own <file>.sha256),
// read for the one line that names a given file.
#pragma once

#include "expected_checksum.h"

#include <optional>
#include <string_view>

namespace plumo {

// The digest the list gives for `file_name`. Only a line whose name is exactly `file_name`
// counts: "sub/file", "./file" or "../file" name other files and never stand for it. Lines
// that are malformed, or whose digest is not of `algorithm` (the one the list's name says),
// are passed over. Absent when no line names the file, or when two lines name it with
// different digests (the list contradicts itself).
std::optional<ExpectedChecksum> find_sum_for_file(std::string_view list, std::string_view file_name,
                                                  DigestAlgorithm algorithm);

}  // namespace plumo
