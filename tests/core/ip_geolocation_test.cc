// Country flags for peer addresses: the request address, the answer, the flag, and lookups
// against the project's HTTP test server and a server that never answers.
#include "http_test_server.h"
#include "ip_geolocation.h"
#include "sandbox.h"
#include "silent_port.h"

#include <gtest/gtest.h>


#include <cstdlib>

namespace plumo::test {
namespace {

TEST(GeolocationRequest, asksForTheCountryCodeOfOneAddress) {
    // The base comes without a trailing slash here and with one in the next call. Both must end up
    // with a single slash before "json". The colons of an IPv6 address go into the path unescaped.
    EXPECT_EQ(geolocation_request_address("https://geo.example", "192.0.2.7"),
              "https://geo.example/json/192.0.2.7?fields=countryCode");
    EXPECT_EQ(geolocation_request_address("http://127.0.0.1:8080/", "2001:db8::1"),
              "http://127.0.0.1:8080/json/2001:db8::1?fields=countryCode");
}

TEST(GeolocationRequest, theEnvironmentOverridesTheBuildSetting) {
    ::unsetenv("PLUMO_GEOLOCATION_BASE");
    // The variable is removed first, so that a value inherited from the shell cannot pass for the
    // built-in one. The base has to be looked up on every call: a cached result would fail the
    // checks below.
    const std::string built_in = geolocation_base();
    EXPECT_FALSE(built_in.empty());
    ::setenv("PLUMO_GEOLOCATION_BASE", "http://127.0.0.1:9/", 1);
    // The value comes back exactly as set, trailing slash included; joining it cleanly is left to
    // the request builder.
    EXPECT_EQ(geolocation_base(), "http://127.0.0.1:9/");
    ::setenv("PLUMO_GEOLOCATION_BASE", "", 1);
    // A variable that is set but empty counts as not set.
    EXPECT_EQ(geolocation_base(), built_in);
    ::unsetenv("PLUMO_GEOLOCATION_BASE");
}

// The code keeps the case it arrived in ("us" stays "us"), because country_flag accepts either.
// Every other answer, broken JSON included, gives an empty string instead of an exception.
TEST(GeolocationAnswer, onlyAnObjectWithTwoLettersGivesACode) {
    const struct {
        const char* body;
        const char* code;
    } cases[] = {
        {R"({"countryCode": "DE"})", "DE"},
        {R"({"status": "success", "countryCode": "us"})", "us"},
        {R"({})", ""},                                  // missing
        {R"({"status": "fail", "message": "private range"})", ""},
        {R"({"countryCode": null})", ""},
        {R"({"countryCode": 49})", ""},
        {R"({"countryCode": "DEU"})", ""},
        {R"({"countryCode": "D1"})", ""},
        {R"({"countryCode": ""})", ""},
        {R"(["DE"])", ""},                              // not an object
        {R"("DE")", ""},
        {"<html>rate limited</html>", ""},              // garbage
        {"", ""},
        {R"({"countryCode": "DE")", ""},                // cut short
    };
    for (const auto& [body, code] : cases) {
        EXPECT_EQ(country_code_from_answer(body), code) << body;
    }
}

TEST(CountryFlag, isThePairOfRegionalIndicatorsInEitherCase) {
    // Regional indicators start at U+1F1E6 for A. D is 3 further on, U+1F1E9, and E is 4 further
    // on, U+1F1EA.
    EXPECT_EQ(country_flag("DE"), "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(country_flag("de"), "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(country_flag("aZ"), "\U0001F1E6\U0001F1FF");
    for (const char* not_a_code : {"", "D", "DEU", "1E", "D-", "\xc3\xa4x"}) {
        EXPECT_EQ(country_flag(not_a_code), "") << not_a_code;
    }
}

TEST(IpGeolocationLookup, readsTheCodeFromTheServiceAndFailsQuietly) {
    TempDir root;
    std::filesystem::create_directories(root / "json");
    write_file(root / "json" / "127.0.0.1", R"({"countryCode": "DE"})");
    write_file(root / "json" / "10.1.2.3", R"({"status": "fail"})");
    write_file(root / "json" / "::1", "not json");
    HttpTestServer server(root.path());
    IpGeolocation service(server.url(""));

    EXPECT_EQ(service.country_code("127.0.0.1"), "DE");
    EXPECT_EQ(service.country_code("10.1.2.3"), "");
    EXPECT_EQ(service.country_code("::1"), "");
    EXPECT_EQ(service.country_code("192.0.2.1"), "");       // 404
    // What is no address never reaches the service.
    for (const char* odd : {"", "host.example", "1.2.3.4/../../x", "1.2.3.4?fields=all", "1.2.3.4 "}) {
        EXPECT_EQ(service.country_code(odd), "") << odd;
    }

    const auto requests = server.requests();
    // One request for each of the four real addresses, the 404 included. A fifth would mean that
    // one of the odd strings had been sent.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/json/127.0.0.1?fields=countryCode");
    EXPECT_EQ(requests[2]["path"], "/json/::1?fields=countryCode");
}

TEST(IpGeolocationLookup, givesUpOnASilentServiceAfterItsTimeOut) {
    // The lookup returns (after its 2 s time-out) instead of waiting for ever.
    {
        SilentPort silent;
        IpGeolocation service(silent.base());
        EXPECT_EQ(service.country_code("127.0.0.1"), "");
    }
    // Nobody listening at all.
    IpGeolocation refused("http://127.0.0.1:" + std::to_string(free_local_port()));
    // A refused connection gives the same empty string as a time-out, so callers cannot tell the
    // two apart.
    EXPECT_EQ(refused.country_code("127.0.0.1"), "");
}

}  // namespace
}  // namespace plumo::test
