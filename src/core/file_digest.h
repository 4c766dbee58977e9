// The digest of a file on disk, read in chunks (never the whole file at once), for a worker
// thread: it reports its progress and stops when asked.
#pragma once

#include "digest_algorithm.h"
#include "status.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace plumo {

// Called after each chunk with the bytes read so far and the file's size when opened.
using DigestProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The lower-case hex digest of `file` in `hex`. Fails when the file cannot be opened or read,
// is not a regular file, or `cancel` became true (the message then says "cancelled"); `hex`
// is left empty on failure.
Status file_digest(const std::filesystem::path& file, DigestAlgorithm algorithm, std::string& hex,
                   const DigestProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace plumo
