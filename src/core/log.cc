/*
 * Prints lines to standard output under one lock, and strips user information from addresses. The
 * two are independent: log_line prints its text as given, so callers pass an address through
 * without_credentials first.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

namespace plumo {

namespace {

std::mutex& log_mutex() {
    // A local static is constructed on first use, even when several threads arrive together.
    static std::mutex mutex;
    return mutex;
}

// Characters that end the authority part of an address.
constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n\"'<>";

}  // namespace

void log_line(std::string_view text) {
    std::lock_guard lock(log_mutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string without_credentials(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t separator = url.find("://", pos);
        if (separator == std::string_view::npos) break;
        const std::size_t authority = separator + 3;
        std::size_t authority_end = url.find_first_of(kAuthorityEnd, authority);
        if (authority_end == std::string_view::npos) authority_end = url.size();
        out.append(url.substr(pos, authority - pos));
        const std::string_view host_part = url.substr(authority, authority_end - authority);
        // The last "@" ends the user information; a password may hold "@" itself.
        const std::size_t at = host_part.rfind('@');
        out.append(at == std::string_view::npos ? host_part : host_part.substr(at + 1));
        pos = authority_end;
    }
    out.append(url.substr(pos));
    return out;
}

}  // namespace plumo
