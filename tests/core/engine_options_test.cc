/*
 * Checks how settings become aria2 global options, first as plain values and then against a
 * running engine. The value tests need no engine: they compare the computed speed limit, folder
 * and endpoint with tables. The fixture tests send options through HttpTransport and read them
 * back through the engine's own client, so a setter's success is confirmed by what the engine
 * holds. The last tests cover refusals, a wrong secret and a port without an engine.
 */
#include "engine_fixture.h"
#include "engine_options.h"
#include "http_transport.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace plumo {
namespace {

TEST(SpeedLimitValue, SendsTheLimitOnlyWhenItLimits) {
    const struct {
        bool enabled;
        const char* limit;
        const char* sent;
        bool shown;
    } cases[] = {
        {true, "1500K", "1500K", true},
        {true, "20M", "20M", true},
        {true, "1G", "1024M", true},
        {true, "3g", "3072M", true},
        {true, "64k", "64k", true},
        {true, "0K", "0K", false},
        {true, "0M", "0K", false},
        {true, "0G", "0K", false},
        {true, "00K", "0K", false},
        {false, "20M", "0K", false},
        {false, "1500K", "0K", false},
        {true, "", "0K", false},
        {true, "K", "0K", false},
        {true, "15x0K", "0K", false},
        {true, "1500", "0K", false},
        {true, "15T", "0K", false},
        {true, "99999999999999999999G", "0K", false},
    };
    // Gigabytes are turned into megabytes, so "3g" becomes 3 * 1024 = "3072M", while K and M
    // values pass unchanged, lower case included. A limit that is off, zero, malformed, without a
    // unit or too large to convert is sent as "0K" and hides the label.
    for (const auto& [enabled, limit, sent, shown] : cases) {
        const SpeedLimit value = speed_limit_value(enabled, limit);
        EXPECT_EQ(value.value, sent) << limit << (enabled ? " on" : " off");
        EXPECT_EQ(value.show_label, shown) << limit << (enabled ? " on" : " off");
    }
}

TEST(EngineDownloadDirectory, IsTheRemoteFolderWithARemoteEngine) {
    const struct {
        bool remote;
        const char* expected;
    } cases[] = {
        {false, "/home/u/Downloads"},
        {true, "/srv/downloads"},
    };
    for (const auto& [remote, expected] : cases) {
        EXPECT_EQ(engine_download_directory(remote, "/home/u/Downloads", "/srv/downloads"),
                  expected);
    }
    // A remote engine without a folder gives an empty result and does not fall back to the local
    // path.
    EXPECT_EQ(engine_download_directory(true, "/home/u/Downloads", ""), "");
    EXPECT_EQ(global_option_endpoint("http://localhost:6801"), "http://localhost:6801/jsonrpc");
}

class EngineOptionsTest : public testing::Test {
protected:
    // Reads the value over the client rather than the transport under test. An option absent from
    // the answer comes back as "<unset>", which keeps it apart from an empty value.
    std::string option(const std::string& name) {
        const Json options = engine_.client()->global_options();
        return options.value(name, std::string("<unset>"));
    }

    // The order matters: endpoint_ is read from engine_, and access_ copies from both. googletest
    // builds a new fixture for each test, so options set in one do not reach the next.
    test::LocalEngine engine_;
    HttpTransport transport_;
    const std::string endpoint_ = engine_.client()->endpoint();
    const EngineAccess access_{endpoint_, engine_.secret(), std::nullopt};
};

TEST_F(EngineOptionsTest, TheEngineTakesTheSpeedLimit) {
    ASSERT_TRUE(set_speed_limit(transport_, access_,
                                speed_limit_value(true, "1500K"))
                    .ok());
    // 1500K is 1500 * 1024 bytes.
    EXPECT_EQ(option("max-overall-download-limit"), "1536000");

    ASSERT_TRUE(set_speed_limit(transport_, access_,
                                speed_limit_value(true, "2G"))
                    .ok());
    // 2G is sent as "2048M", and 2048 * 1024 * 1024 is one more than a signed 32-bit number can
    // hold.
    EXPECT_EQ(option("max-overall-download-limit"), "2147483648");

    // Starting from the 2G limit above, this also shows that a zero limit lifts an earlier one.
    ASSERT_TRUE(set_speed_limit(transport_, access_,
                                speed_limit_value(true, "0G"))
                    .ok());
    EXPECT_EQ(option("max-overall-download-limit"), "0");
}

TEST_F(EngineOptionsTest, TheEngineTakesTheDirectoryAndAnyOtherOption) {
    test::TempDir folder;
    ASSERT_TRUE(
        set_download_directory(transport_, access_, folder.path().string())
            .ok());
    EXPECT_EQ(option("dir"), folder.path().string());

    ASSERT_TRUE(set_global_option(transport_, access_, "max-concurrent-downloads",
                                  "7")
                    .ok());
    EXPECT_EQ(option("max-concurrent-downloads"), "7");
}

TEST_F(EngineOptionsTest, TheGlobalHeaderIsCleared) {
    ASSERT_TRUE(
        set_global_option(transport_, access_, "header", "X-Test: 1").ok());
    // Without a header set first, the clearing below would prove nothing.
    ASSERT_NE(option("header"), "<unset>");
    ASSERT_TRUE(clear_global_header(transport_, access_).ok());
    // The engine keeps an empty header list as a lone line break.
    const std::string header = option("header");
    // Holds for an empty string and for line breaks alone; one other character, even the "<unset>"
    // marker, fails it.
    EXPECT_EQ(header.find_first_not_of("\n"), std::string::npos) << header;
}

TEST_F(EngineOptionsTest, ReportsARefusedOptionAndAWrongSecret) {
    const Status refused = set_global_option(transport_, access_,
                                             "max-overall-download-limit", "fast");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("max-overall-download-limit"), std::string::npos)
        << refused.message();

    const Status unauthorized = set_speed_limit(transport_, EngineAccess{endpoint_, "not-the-secret", std::nullopt},
                                                speed_limit_value(true, "20M"));
    EXPECT_FALSE(unauthorized.ok());
    EXPECT_EQ(unauthorized.message().find(engine_.secret()), std::string::npos)
        << "a message never shows the secret";
    // Neither "fast" nor the 20M sent with the wrong secret has changed the limit.
    EXPECT_EQ(option("max-overall-download-limit"), "0");
}

TEST(EngineOptions, ReportsAnEngineThatIsNotThere) {
    HttpTransport transport;
    // The port is picked as a free one and nothing is started on it, so the request fails at the
    // connection.
    const std::string endpoint =
        "http://127.0.0.1:" + std::to_string(test::free_local_port()) + "/jsonrpc";
    const Status status = clear_global_header(transport, EngineAccess{endpoint, "", std::nullopt});
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("cannot be reached"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace plumo
