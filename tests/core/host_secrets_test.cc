// Whose address is whose, passwords typed into addresses, and the engine options that hold a
// download's cookies and credentials to its own host.
#include "host_secrets.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

TEST(HostSecrets, anOriginIsSchemeHostAndPort) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x=1", true},
        {"http://Example.ORG/a", "http://example.org:80/b", true},       // case and default port
        {"https://example.org/a", "https://example.org:443/", true},
        {"http://user:pw@example.org/a", "http://example.org/b", true},
        {"http://[::1]:81/a", "http://[::1]:81/b", true},
        {"http://127.0.0.1/a", "http://127.0.0.2/a", false},             // another host
        {"http://example.org/a", "http://cdn.example.org/a", false},     // a subdomain too
        {"http://example.org/a", "https://example.org/a", false},        // another scheme
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},   // another port
        {"http://example.org/a", "not an address", false},
        {"", "", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(same_origin(a, b), same) << a << " / " << b;
        EXPECT_EQ(same_origin(b, a), same) << b << " / " << a;
    }
    const std::optional<UrlOrigin> v6 = origin_of("https://[::1]/x");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 443);
}

TEST(HostSecrets, takesAPasswordTypedIntoAnAddressOutOfIt) {
    const struct {
        const char* typed;
        const char* url;
        const char* user;       // nullptr: no credentials
        const char* password;
    } cases[] = {
        {"http://bob:hunter2@127.0.0.1:8080/f.bin?a=1", "http://127.0.0.1:8080/f.bin?a=1", "bob", "hunter2"},
        {"https://bob:p%40ss%3Aw@example.org/", "https://example.org/", "bob", "p@ss:w"},
        {"http://u:p@w@example.org/x", "http://example.org/x", "u", "p@w"},   // the last "@" ends it
        {"http://bob@example.org/x", "http://example.org/x", "bob", ""},
        {"http://bob:@[::1]:81/x", "http://[::1]:81/x", "bob", ""},
        // An "@" after the host is part of the path or query, not a user.
        {"http://example.org/x@y?next=http://a:b@c", "http://example.org/x@y?next=http://a:b@c", nullptr, nullptr},
        {"http://example.org", "http://example.org", nullptr, nullptr},
    };
    for (const auto& [typed, url, user, password] : cases) {
        const TypedCredentials split = split_typed_credentials(typed);
        EXPECT_EQ(split.url, url) << typed;
        ASSERT_EQ(split.credentials.has_value(), user != nullptr) << typed;
        if (!user) continue;
        EXPECT_EQ(split.credentials->user, user) << typed;
        EXPECT_EQ(split.credentials->password, password) << typed;
        // Put back as written, the address is the one typed.
        std::string back = split.url;
        back.insert(back.find("://") + 3, split.user_information);
        EXPECT_EQ(back, typed);
    }
}

TEST(HostSecrets, secretsForTheEngineGoThroughTheGateWithoutException) {
    const std::string gate = "http://127.0.0.1:41234";
    EXPECT_EQ(host_bound_engine_options("http://127.0.0.1:8080/f", std::nullopt, "", gate), Json::object());

    const Json with_cookie = host_bound_engine_options("http://127.0.0.1:8080/f", std::nullopt, "Cookie: a=1", gate);
    EXPECT_EQ(with_cookie, Json({{"header", Json::array({"Cookie: a=1"})},
                                 {"all-proxy", gate},
                                 {"http-proxy", gate},
                                 {"https-proxy", gate},
                                 {"proxy-method", "get"},
                                 {"no-proxy", ""}}));

    const Json with_password =
        host_bound_engine_options("https://user@[::1]:81/f", Credentials{"alice", "pw"}, "", gate);
    EXPECT_EQ(with_password["http-user"], "alice");
    EXPECT_EQ(with_password["http-passwd"], "pw");
    EXPECT_EQ(with_password["https-proxy"], gate);
    EXPECT_EQ(with_password["no-proxy"], "");

    // No host to hold them to: nothing is sent.
    EXPECT_EQ(host_bound_engine_options("not an address", Credentials{"alice", "pw"}, "Cookie: a=1", gate),
              Json::object());
}

TEST(HostSecrets, withoutAGateEveryOtherHostGoesToAProxyNothingCanHold) {
    const Json with_password =
        host_bound_engine_options("https://user@[::1]:81/f", Credentials{"alice", "pw"}, "", "");
    EXPECT_EQ(with_password, Json({{"http-user", "alice"},
                                   {"http-passwd", "pw"},
                                   {"all-proxy", kUnreachableProxy},
                                   {"http-proxy", kUnreachableProxy},
                                   {"https-proxy", kUnreachableProxy},
                                   {"proxy-method", "get"},
                                   {"no-proxy", "::1"}}));
    // Not port 0: the engine reads it as port 80, where any program may listen.
    EXPECT_EQ(std::string(kUnreachableProxy).find(":0"), std::string::npos);

    // The engine compares the host as written; either spelling stays direct.
    EXPECT_EQ(host_bound_engine_options("http://Example.ORG/f", std::nullopt, "Cookie: a=1", "")["no-proxy"],
              "Example.ORG,example.org");
}

}  // namespace
}  // namespace plumo
