// Which addresses a download accepts, and the form it hands on.
#include "url_check.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

TEST(CheckedHttpUrl, acceptsHttpAndFtpAddressesAndRefusesTheRest) {
    const struct {
        const char* typed;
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
        {"ftp://example.org/file", "ftp://example.org/file"},
        {"FTP://Example.org/pub/a.iso", "ftp://Example.org/pub/a.iso"},
        {"ftp://user:pa%40ss@127.0.0.1:2121/a", "ftp://user:pa%40ss@127.0.0.1:2121/a"},
        {"ftp:///no-host", std::nullopt},
        {"ftps://example.org/file", std::nullopt},
        {"sftp://example.org/file", std::nullopt},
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

TEST(IsFtpUrl, tellsFtpFromHttp) {
    EXPECT_TRUE(is_ftp_url(*checked_http_url("FTP://example.org/x")));
    EXPECT_FALSE(is_ftp_url(*checked_http_url("http://example.org/ftp://x")));
    EXPECT_FALSE(is_ftp_url(*checked_http_url("ftp.example.org/x")));
}

}  // namespace
}  // namespace plumo
