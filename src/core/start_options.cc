/*
 * Works out from the configuration which global options the engine gets at start, as two ordered
 * lists that surround the start of the limit worker. Settings are first turned into text, so a
 * value stored as a number compares and travels like the same value stored as a string. Some
 * options are sent only when their setting asks for it; the others go out each time, with an empty
 * value when the setting is missing.
 */
#include "start_options.h"

#include "engine_options.h"

#include <utility>

namespace plumo {

namespace {

// A setting as the option text the engine takes: texts as they are, numbers and flags written
// out (the preferences may store a count as a number).
std::string option_text(const Json& value) {
    // Taken directly because dump() would put quotes around a string.
    if (value.is_string()) return value.get<std::string>();
    // A null counts as unset, like a missing key in setting(); dump() would send the word "null".
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump();
}

std::string setting(const Json& appconf, const char* key) {
    const auto found = appconf.find(key);
    return found == appconf.end() ? "" : option_text(*found);
}

// The setting is a pair of flag and ratio: [true, 1.5] sends "1.5", while [false, 1.5], a shorter
// array or another type sends nothing.
bool seeding_ratio_enabled(const Json& ratio) {
    return ratio.is_array() && ratio.size() >= 2 && ratio[0].is_boolean() && ratio[0].get<bool>();
}

}  // namespace

// Switching off sends an empty "seed-time", the one option whose refusal refusal_expected()
// accepts.
std::vector<GlobalOption> seeding_options(bool seeding) {
    const char* flag = seeding ? "true" : "false";
    return {{"seed-time", seeding ? "0" : ""},
            {"bt-seed-unverified", flag},
            {"bt-enable-lpd", flag},
            {"enable-dht", flag},
            {"enable-dht6", flag}};
}

StartOptions global_options_at_start(const Json& appconf, bool remote) {
    StartOptions options;
    auto& first = options.before_limit_worker;

    const SpeedLimit limit = speed_limit_value(setting(appconf, "download_speed_limit_enabled") == "1",
                                               setting(appconf, "download_speed_limit"));
    if (limit.show_label) first.push_back({kSpeedLimitOption, limit.value});

    first.push_back({"dir", engine_download_directory(remote, setting(appconf, "download_directory"),
                                                      setting(appconf, "remote_location"))});

    // aria2c answers OK to "enable-dht" and "enable-dht6" at run time but keeps the values of
    // its command line.
    if (setting(appconf, "torrent_seeding_enabled") == "0") {
        for (GlobalOption& option : seeding_options(false)) first.push_back(std::move(option));
    }

    // A missing setting becomes null here, which seeding_ratio_enabled() rejects, so ratio[1] is
    // read only after the size has been checked.
    const Json ratio = appconf.value("torrent_seeding_ratio", Json());
    if (seeding_ratio_enabled(ratio)) first.push_back({"seed-ratio", option_text(ratio[1])});

    first.push_back({"bt-save-metadata", "false"});
    first.push_back({"rpc-save-upload-metadata", "false"});
    first.push_back({"max-concurrent-downloads", setting(appconf, "download_simultaneous_amount")});
    first.push_back({"split", setting(appconf, "download_segments")});

    auto& second = options.after_limit_worker;
    second.push_back({"remote-time", setting(appconf, "remote_time") == "1" ? "true" : "false"});
    second.push_back({"header", ""});
    second.push_back({"bt-force-encryption", setting(appconf, "torrent_require_encryption")});
    return options;
}

bool refusal_expected(const GlobalOption& option) {
    return option.name == "seed-time" && option.value.empty();
}

}  // namespace plumo
