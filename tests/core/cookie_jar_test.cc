/*
 * Follows cookies from the tab-separated text of a cookies file to the Cookie header of a request.
 * Lines become Cookie records, from a string with parse_cookies_txt or from a file with
 * read_cookies_txt. The records then go to one of two builders: cookie_header_for_all joins them
 * all, and cookie_header_for takes those that fit one address. Expiry is carried along but holds
 * no cookie back in either builder. With nothing to send the two differ: the first still gives the
 * bare "Cookie: " prefix, the second an empty string.
 */
#include "cookie_jar.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumo {
namespace {

using test::TempDir;
using test::write_file;
using test::kOddFiles;
using test::make_odd_file;
using test::odd_file_name;
using test::OddFile;

TEST(CookiesTxt, ReadsEveryCookieLineAndSkipsTheRest) {
    // A cookie needs all seven fields, though expiry and value may be empty. A line starting with
    // # is a comment unless it starts with #HttpOnly_, which is taken off the domain and sets
    // http_only. Six fields or a control character in the value cost that line alone, and the
    // lines after it are still read.
    const std::string text =
        "# Netscape HTTP Cookie File\r\n"
        "# https://curl.se/docs/http-cookies.html\n"
        "\n"
        ".example.com\tTRUE\t/\tFALSE\t0\tsession\ts1\r\n"
        "example.com\tFALSE\t/old\tFALSE\t1\texpired\tgone\n"
        "#HttpOnly_.example.com\tTRUE\t/app\tTRUE\t2000000000\ttoken\tt=1\n"
        "other.org\tFALSE\t/\tfalse\t\tempty-expiry\t\n"
        "short.org\tFALSE\t/\tFALSE\t0\tsix-fields\n"
        "bad.org\tFALSE\t/\tFALSE\t0\tcontrol\tx\x01y\n"
        "   \t  \n"
        "last.org\tFALSE\t/\tFALSE\t0\tno-newline\tz";

    const struct {
        const char* domain;
        bool include_subdomains;
        const char* path;
        bool secure;
        // An empty expiry field reads as 0, just like a written 0.
        long long expires;
        const char* name;
        const char* value;
        bool http_only;
    } expected[] = {
        {".example.com", true, "/", false, 0, "session", "s1", false},
        {"example.com", false, "/old", false, 1, "expired", "gone", false},
        {".example.com", true, "/app", true, 2000000000, "token", "t=1", true},
        {"other.org", false, "/", false, 0, "empty-expiry", "", false},
        {"last.org", false, "/", false, 0, "no-newline", "z", false},
    };

    const std::vector<Cookie> cookies = parse_cookies_txt(text);
    // This has to be an ASSERT: the loop runs to cookies.size(), so a surplus cookie would index
    // past the end of expected.
    ASSERT_EQ(cookies.size(), std::size(expected));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto& [domain, include_subdomains, path, secure, expires, name, value, http_only] =
            expected[i];
        const Cookie& cookie = cookies[i];
        EXPECT_EQ(cookie.domain, domain) << i;
        EXPECT_EQ(cookie.include_subdomains, include_subdomains) << i;
        EXPECT_EQ(cookie.path, path) << i;
        EXPECT_EQ(cookie.secure, secure) << i;
        EXPECT_EQ(cookie.expires, expires) << i;
        EXPECT_EQ(cookie.name, name) << i;
        EXPECT_EQ(cookie.value, value) << i;
        EXPECT_EQ(cookie.http_only, http_only) << i;
    }
}

TEST(CookiesTxt, ReadsAFileAndReportsAMissingOne) {
    TempDir dir;
    write_file(dir / "cookies.txt", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n");
    std::vector<Cookie> cookies;
    ASSERT_TRUE(read_cookies_txt(dir / "cookies.txt", cookies).ok());
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "a");

    EXPECT_FALSE(read_cookies_txt(dir / "missing.txt", cookies).ok());
}

TEST(CookiesTxt, ANameThatIsNoRegularFileIsRefusedAtOnceAndNamed) {
    for (const OddFile kind : kOddFiles) {
        SCOPED_TRACE(odd_file_name(kind));
        TempDir dir;
        make_odd_file(dir / "cookies.txt", kind);
        std::vector<Cookie> cookies;
        const Status read = read_cookies_txt(dir / "cookies.txt", cookies);
        EXPECT_FALSE(read.ok());
        // The message must give the full path followed by " is a ". The word after that depends on
        // the kind and is left open here.
        EXPECT_NE(read.message().find((dir / "cookies.txt").string() + " is a "), std::string::npos) << read.message();
        EXPECT_TRUE(cookies.empty());
    }
}

TEST(CookieHeaderForAll, JoinsEveryCookieByDomainPathAndName) {
    // The order in the file does not matter. In the last case a.org goes before b.org, and within
    // a.org the path / goes before /x, which puts a=2 third. x and y share domain and path, so
    // their names decide.
    const struct {
        const char* what;
        std::string file;
        std::string expected;
    } cases[] = {
        {"one domain and path", "example.com\tFALSE\t/\tFALSE\t0\tb\t2\n"
                                "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n",
         "Cookie: a=1; b=2"},
        {"no cookies", "# Netscape HTTP Cookie File\n", "Cookie: "},
        {"empty file", "", "Cookie: "},
        {"domain before path before name",
         "b.org\tFALSE\t/\tFALSE\t0\tz\t1\n"
         "a.org\tFALSE\t/x\tFALSE\t0\ta\t2\n"
         "a.org\tFALSE\t/\tFALSE\t0\ty\t3\n"
         "#HttpOnly_a.org\tFALSE\t/\tFALSE\t1\tx\t4\n",
         "Cookie: x=4; y=3; a=2; z=1"},
    };
    for (const auto& [what, file, expected] : cases) {
        EXPECT_EQ(cookie_header_for_all(parse_cookies_txt(file)), expected) << what;
    }
}

TEST(CookieHeaderFor, SendsOnlyTheCookiesOfTheAddress) {
    // A cookie with the subdomain flag fits its domain and the hosts below it, split at a dot:
    // ample.com does not fit example.com. The flag is enough without a leading dot, as
    // bare.example.org shows. Without the flag the host must be equal, ignoring case. A numeric
    // address is matched whole, so .0.0.1 does not reach 10.0.0.1.
    const std::vector<Cookie> cookies = parse_cookies_txt(
        "example.com\tFALSE\t/\tFALSE\t0\thost\t1\n"
        ".example.com\tTRUE\t/\tFALSE\t0\twide\t1\n"
        "example.com\tFALSE\t/app\tFALSE\t0\tapp\t1\n"
        ".example.com\tTRUE\t/\tTRUE\t0\tsec\t1\n"
        "example.com\tFALSE\t/\tFALSE\t1\told\t1\n"
        "ample.com\tTRUE\t/\tFALSE\t0\tample\t1\n"
        "Sub.Example.com\tFALSE\t/\tFALSE\t0\tsub\t1\n"
        "10.0.0.1\tFALSE\t/\tFALSE\t0\tip\t1\n"
        ".0.0.1\tTRUE\t/\tFALSE\t0\tnot-ip\t1\n"
        "files.example.org\tFALSE\t/dl/\tFALSE\t0\tdl\t1\n"
        "bare.example.org\tTRUE\t/\tFALSE\t0\tflag\t1\n");

    // A path fits itself and what lies below it: /app covers /app/x and /app?q=1 but not
    // /application, and /dl/ does not cover /dl. The secure cookie sec goes to https addresses
    // only. Port and user name play no part in the match, and the cookies come out by domain, path
    // and name, as in the joined header.
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://example.com/", "Cookie: wide=1; host=1; old=1"},
        {"http://EXAMPLE.com:8080", "Cookie: wide=1; host=1; old=1"},
        {"https://example.com/app/x", "Cookie: sec=1; wide=1; host=1; old=1; app=1"},
        {"http://example.com/app?q=1", "Cookie: wide=1; host=1; old=1; app=1"},
        {"http://example.com/application", "Cookie: wide=1; host=1; old=1"},
        {"http://user:pw@example.com/app/", "Cookie: wide=1; host=1; old=1; app=1"},
        {"http://www.example.com/app", "Cookie: wide=1"},
        {"https://deep.www.example.com/", "Cookie: sec=1; wide=1"},
        {"http://sub.example.com/", "Cookie: wide=1; sub=1"},
        {"http://notexample.com/", ""},
        {"http://ample.com/", "Cookie: ample=1"},
        {"http://10.0.0.1:8080/f", "Cookie: ip=1"},
        {"http://files.example.org/dl/a.iso", "Cookie: dl=1"},
        {"http://files.example.org/dl", ""},
        {"http://x.bare.example.org/", "Cookie: flag=1"},
        {"http://other.net/", ""},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(cookie_header_for(url, cookies), expected) << url;
    }
}

}  // namespace
}  // namespace plumo
