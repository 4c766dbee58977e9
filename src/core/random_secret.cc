/*
 * Takes bytes from the kernel's random source and, for a secret, spells them as hexadecimal text.
 */
#include "random_secret.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace plumo {

std::string make_random_bytes(std::size_t count) {
    std::string buffer(count, '\0');
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each round goes on at `filled`; a count of
    // 0 makes no call.
    while (filled < count) {
        const ssize_t got = ::getrandom(buffer.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

std::string make_random_secret(std::size_t bytes) {
    const std::string buffer = make_random_bytes(bytes);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (const char raw : buffer) {
        // Without the unsigned step a byte above 0x7F could give a negative index; 0xAF becomes
        // "af".
        const auto byte = static_cast<unsigned char>(raw);
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace plumo
