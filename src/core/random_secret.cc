/*
 * Fills a string with bytes from the operating system's random generator and, for a secret, spells
 * those bytes out as hexadecimal text. Each platform has its own make_random_bytes, chosen at
 * compile time; both loop until the buffer is full and throw instead of returning a partly filled
 * one.
 */
#include "random_secret.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace plumo {

#ifdef _WIN32

std::string make_random_bytes(std::size_t count) {
    std::string buffer(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // The call takes a ULONG count: a larger request goes in parts.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 30));
        const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data() + filled), part,
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
        }
        filled += part;
    }
    return buffer;
}

#else

std::string make_random_bytes(std::size_t count) {
    std::string buffer(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may hand over fewer bytes than asked, so the next turn goes on behind what is
        // already filled.
        const ssize_t got = ::getrandom(buffer.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

#endif

std::string make_random_secret(std::size_t bytes) {
    const std::string buffer = make_random_bytes(bytes);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (const char raw : buffer) {
        // A plain char may be negative and would shift to a negative index. As unsigned, 0xA7
        // gives the digits 10 and 7, "a7".
        const auto byte = static_cast<unsigned char>(raw);
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace plumo
