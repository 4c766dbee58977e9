/*
 * Computes a file's digest by feeding it to OpenSSL one chunk at a time, so memory use does not
 * grow with the file. The descriptor and the digest context are owned by local objects, which
 * release them on every return path. `hex` is filled only after the last step has succeeded.
 */
#include "file_digest.h"

#include "file_access.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumo {

namespace {

constexpr std::size_t kChunkSize = 1024 * 1024;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

const EVP_MD* digest_of(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::md5: return EVP_md5();
    case DigestAlgorithm::sha1: return EVP_sha1();
    case DigestAlgorithm::sha256: return EVP_sha256();
    case DigestAlgorithm::sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

}  // namespace

Status file_digest(const std::filesystem::path& file, DigestAlgorithm algorithm, std::string& hex,
                   const DigestProgress& progress, const std::atomic<bool>* cancel) {
    hex.clear();
    FileDescriptor input;
    // A FIFO put in the file's place does not block the open.
    input.fd = open_for_reading(file);
    if (input.fd < 0) return Status::failure("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat info {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read below.
    if (fstat(input.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::failure(file.string() + " is not a regular file");
    }
    const std::uint64_t total = static_cast<std::uint64_t>(info.st_size);

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), digest_of(algorithm), nullptr) != 1) {
        return Status::failure("cannot start the digest");
    }
    std::vector<unsigned char> chunk(kChunkSize);
    std::uint64_t done = 0;
    while (true) {
        // Asked once per chunk, so a cancel takes effect after at most one more read of up to 1
        // MiB.
        if (cancel && cancel->load()) return Status::failure("cancelled");
        const ssize_t got = read(input.fd, chunk.data(), chunk.size());
        if (got < 0) {
            // A signal interrupted the read before it got data; the retry passes the cancel test
            // again.
            if (errno == EINTR) continue;
            return Status::failure("cannot read " + file.string() + ": " + std::strerror(errno));
        }
        // An empty file ends here at once: `progress` is never called and the result is the digest
        // of no bytes.
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) {
            return Status::failure("cannot compute the digest");
        }
        done += static_cast<std::uint64_t>(got);
        // `total` is the size at opening, so `done` can pass it when the file grows meanwhile.
        if (progress) progress(done, total);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return Status::failure("cannot finish the digest");
    hex = lower_hex(digest, length);
    return Status::success();
}

}  // namespace plumo
