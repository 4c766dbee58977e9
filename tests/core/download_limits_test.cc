// A download's own speed limits in its record and in the engine's options.
#include "download_limits.h"
#include "state_file.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

StateRecord record_with(DownloadLimits limits) {
    StateRecord record;
    record.gid = "0123456789abcdef";
    record.url = "https://example.org/a.iso";
    record.dir = "/downloads";
    record.limits = limits;
    return record;
}

TEST(DownloadLimitsRecord, aLimitIsKeptAndARecordWithoutOneReadsAsBefore) {
    const std::string without = state_file_text(record_with({}));
    // A record without limits leaves the member out altogether; it does not write zeros.
    EXPECT_EQ(without.find("speed_limits"), std::string::npos) << without;
    const std::string with = state_file_text(record_with({1024, 2048}));
    // Pins the order and spacing of the text: the limits come last, right after `dir`, and the
    // download limit stands before the upload limit.
    EXPECT_TRUE(with.ends_with(R"("dir": "/downloads", "speed_limits": {"download": 1024, "upload": 2048}})")) << with;

    StateRecord read;
    ASSERT_TRUE(read_state_text(with, "/default", read).ok());
    EXPECT_EQ(read.limits, (DownloadLimits{1024, 2048}));
    // `read` still holds 1024 and 2048 from the first text, so reading a record without limits
    // must reset them.
    ASSERT_TRUE(read_state_text(without, "/default", read).ok());
    EXPECT_EQ(read.limits, DownloadLimits{});
}

TEST(DownloadLimitsRecord, nonsenseInTheRecordLeavesTheDownloadWithoutLimits) {
    // The numbers cover a negative, a fraction, text, one beyond 64 bits, and 1099511627777, which
    // is one more than the largest limit.
    const char* members[] = {
        R"("x")", R"([1, 2])", R"({"download": -5})", R"({"download": 1.5})", R"({"download": "100"})",
        R"({"upload": 99999999999999999999})", R"({"download": 1099511627777})", R"(null)",
    };
    for (const char* member : members) {
        const std::string text = std::string(R"({"url": "https://example.org/a", "speed_limits": )") + member + "}";
        StateRecord read;
        // A bad limit does not fail the record: the read succeeds and the address is kept.
        ASSERT_TRUE(read_state_text(text, "/default", read).ok()) << member;
        EXPECT_EQ(read.limits, DownloadLimits{}) << member;
        EXPECT_EQ(read.url, "https://example.org/a") << member;
    }
    StateRecord read;
    // 1099511627776 is 2 to the power of 40 and is itself still accepted.
    ASSERT_TRUE(read_state_text(R"({"url": "u", "speed_limits": {"download": 1099511627776}})", "/d", read).ok());
    EXPECT_EQ(read.limits.download, kLargestLimit);
}

TEST(DownloadLimitsRecord, theEngineGetsBothLimitsAsText) {
    // A limit of 0 is passed on as the text 0, not left out.
    EXPECT_EQ(engine_limit_options({102400, 0}), (Json{{"max-download-limit", "102400"}, {"max-upload-limit", "0"}}));
}

}  // namespace
}  // namespace plumo
