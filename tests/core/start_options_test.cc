/*
 * Checks which global options are produced from the configuration when the engine starts, and in
 * which order. Each test lays a few overrides over the default configuration, calls
 * global_options_at_start and compares whole vectors, so a missing, extra or misplaced option
 * fails. The result comes in two lists, one for before the limit worker and one for after it, and
 * both are checked.
 */
#include "app_config.h"
#include "start_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumo {
namespace {

using Options = std::vector<GlobalOption>;

// An override replaces the whole value under its key, so a nested value such as the seeding ratio
// pair has to be given complete. Keys not named keep their defaults.
Json config_with(const Json& overrides) {
    Json appconf = default_appconf("/home/u/Downloads");
    for (const auto& [key, value] : overrides.items()) appconf[key] = value;
    return appconf;
}

// Joins the lists in sending order, before-worker options first, so that index 0 is the first
// option overall.
Options all_of(const StartOptions& options) {
    Options all = options.before_limit_worker;
    all.insert(all.end(), options.after_limit_worker.begin(), options.after_limit_worker.end());
    return all;
}

// These four end the before-worker list in every case below. The case with changed counts spells
// them out again, because two of the values differ there.
const Options kDefaultTail = {
    {"bt-save-metadata", "false"}, {"rpc-save-upload-metadata", "false"},
    {"max-concurrent-downloads", "5"}, {"split", "5"},
};
const Options kAfterWorkerDefaults = {
    {"remote-time", "false"}, {"header", ""}, {"bt-force-encryption", "false"},
};

Options joined(std::initializer_list<Options> parts) {
    Options all;
    for (const Options& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A limit goes ahead of the folder, while seeding options go between the folder and the tail. "2G"
// is expected as 2 * 1024 = "2048M", whereas "1500K" passes unchanged. A zero or switched-off
// limit adds no option at all, not an empty one.
TEST(GlobalOptionsAtStart, FollowTheConfigurationInTheirFixedOrder) {
    const Options dir = {{"dir", "/home/u/Downloads"}};
    const Options seeding_off = {{"seed-time", ""}, {"bt-seed-unverified", "false"},
                                 {"bt-enable-lpd", "false"}, {"enable-dht", "false"},
                                 {"enable-dht6", "false"}};
    const struct {
        const char* what;
        Json overrides;
        Options before_worker;
    } cases[] = {
        {"defaults", Json::object(), joined({dir, kDefaultTail})},
        {"a limit",
         {{"download_speed_limit_enabled", "1"}, {"download_speed_limit", "1500K"}},
         joined({{{"max-overall-download-limit", "1500K"}}, dir, kDefaultTail})},
        {"gibibytes go as mebibytes",
         {{"download_speed_limit_enabled", "1"}, {"download_speed_limit", "2G"}},
         joined({{{"max-overall-download-limit", "2048M"}}, dir, kDefaultTail})},
        {"a zero limit is not sent",
         {{"download_speed_limit_enabled", "1"}, {"download_speed_limit", "0K"}},
         joined({dir, kDefaultTail})},
        {"a limit switched off is not sent",
         {{"download_speed_limit_enabled", "0"}, {"download_speed_limit", "20M"}},
         joined({dir, kDefaultTail})},
        {"seeding off: five options right after the folder",
         {{"torrent_seeding_enabled", "0"}},
         joined({dir, seeding_off, kDefaultTail})},
        {"a seeding ratio",
         {{"torrent_seeding_ratio", {true, "2.0"}}},
         joined({dir, {{"seed-ratio", "2.0"}}, kDefaultTail})},
        {"a ratio switched off", {{"torrent_seeding_ratio", {false, "2.0"}}},
         joined({dir, kDefaultTail})},
        {"counts stored as numbers",
         {{"download_simultaneous_amount", 7}, {"download_segments", 16}},
         joined({dir, {{"bt-save-metadata", "false"}, {"rpc-save-upload-metadata", "false"},
                       {"max-concurrent-downloads", "7"}, {"split", "16"}}})},
    };
    for (const auto& [what, overrides, before_worker] : cases) {
        const StartOptions options = global_options_at_start(config_with(overrides), false);
        EXPECT_EQ(options.before_limit_worker, before_worker) << what;
        // None of these overrides concerns the second list, so it must keep its defaults
        // throughout.
        EXPECT_EQ(options.after_limit_worker, kAfterWorkerDefaults) << what;
    }
}

// The header is sent empty even with cookies_txt switched on. The switches are stored as "1" and
// "true" here, and both come out as "true".
TEST(GlobalOptionsAtStart, AfterTheLimitWorkerComeRemoteTimeTheClearedHeaderAndEncryption) {
    const StartOptions options = global_options_at_start(
        config_with({{"remote_time", "1"}, {"torrent_require_encryption", "true"},
                     {"cookies_txt", "1"}}),
        false);
    const Options expected = {
        {"remote-time", "true"}, {"header", ""}, {"bt-force-encryption", "true"}};
    EXPECT_EQ(options.after_limit_worker, expected);
}

// The remote folder replaces the default one and is still sent when empty, so the local path never
// takes its place.
TEST(GlobalOptionsAtStart, ARemoteEngineGetsTheRemoteFolderEvenWhenEmpty) {
    for (const char* location : {"/srv/downloads", ""}) {
        const Options all = all_of(global_options_at_start(
            config_with({{"remote", "1"}, {"remote_location", location}}), true));
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0], (GlobalOption{"dir", location}));
    }
}

// Name and value must both match. The empty seed-time is the one sent when seeding is off, and a
// refusal of "0" or of another option left empty still counts as an error.
TEST(GlobalOptionsAtStart, OnlyTheEmptySeedTimeMayBeRefusedQuietly) {
    EXPECT_TRUE(refusal_expected({"seed-time", ""}));
    EXPECT_FALSE(refusal_expected({"seed-time", "0"}));
    EXPECT_FALSE(refusal_expected({"split", ""}));
}

}  // namespace
}  // namespace plumo
