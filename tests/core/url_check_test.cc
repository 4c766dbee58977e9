// Which addresses a download accepts, and the form it hands on.
#include "url_check.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

TEST(CheckedHttpUrl, acceptsHttpAddressesAndRefusesTheRest) {
    const struct {
        const char* typed;
        // An empty optional stands for a refused address, which keeps it apart from any text that
        // could be handed on.
        std::optional<std::string> result;
    } cases[] = {
        {"http://example.org/file.iso", "http://example.org/file.iso"},
        {"https://example.org:8443/a/b?c=d#e", "https://example.org:8443/a/b?c=d#e"},
        {"example.org/file.iso", "http://example.org/file.iso"},
        {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"HTTPS://Example.org/X", "https://Example.org/X"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"example.org/go?to=http://elsewhere/", "http://example.org/go?to=http://elsewhere/"},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"https:///path-only", std::nullopt},
        {"ftp://example.org/file", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://exa mple.org/x", std::nullopt},
        {" http://example.org/x", std::nullopt},
        {"http://example.org/x\n", std::nullopt},
        {"http://example.org:99999999/x", std::nullopt},
    };
    for (const auto& [typed, result] : cases) {
        EXPECT_EQ(checked_http_url(typed), result) << typed;
    }
}

}  // namespace
}  // namespace plumo
