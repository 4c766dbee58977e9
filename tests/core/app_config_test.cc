#include "app_config.h"
#include "atomic_file.h"
#include "log.h"
#include "random_secret.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::kOddFiles;
using test::make_odd_file;
using test::odd_file_name;
using test::OddFile;

constexpr const char* kDownloads = "/home/tester/Downloads";

// plumo.conf as a first start writes it for kDownloads.
const std::string kDefaultsText =
    R"({"window_size": [800, 630], "download_speed_limit_enabled": "0", )"
    R"("download_speed_limit": "0", "auth": "0", "auth_username": "", "auth_password": "", )"
    R"("download_directory": "/home/tester/Downloads", "download_simultaneous_amount": "5", )"
    R"("download_segments": "5", "remote": "0", "remote_protocol": "https://", "remote_ip": "", )"
    R"("remote_port": "", "remote_secret": "", "remote_location": "", "schedule_enabled": "0", )"
    R"("default_mode": "visible", "use_tray": "false", "tray_always_visible": "false", )"
    R"("schedule_mode": "inclusive", "schedule": [], "remote_time": "0", "cookies_txt": "0", )"
    R"("check_for_updates_on_startup_enabled": "0", "torrent_seeding_enabled": "1", )"
    R"("torrent_seeding_disable_warning_dont_show": "0", "torrent_seeding_ratio": [false, "1.0"], )"
    R"("torrent_download_directory_custom_enabled": "0", )"
    R"("torrent_download_directory": "/home/tester/Downloads", "torrent_enabled": "1", )"
    R"("torrent_require_encryption": "false", "torrent_peers_ip_lookup": "1", )"
    R"("autostart_on_boot_enabled": "false", "download_list_sort": "added-descending"})";

std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ~0u;
    return info.st_mode & 07777;
}

Json defaults_with(std::initializer_list<std::pair<const char*, Json>> changes) {
    Json record = default_appconf(kDownloads);
    for (const auto& [key, value] : changes) record[key] = value;
    return record;
}

class ConfigFile : public testing::Test {
protected:
    fs::path file() const { return dir_ / kConfigFileName; }
    LoadedConfig load() { return load_appconf(dir_.path(), kDownloads, secrets_); }
    ConfigSaveResult save(const Json& record) { return save_appconf_file(dir_.path(), record, secrets_); }

    TempDir dir_;
    MemorySecretStore secrets_;
};

TEST_F(ConfigFile, FirstStartWritesTheDefaultsAndTheSecondStartReadsThem) {
    const LoadedConfig first = load();
    EXPECT_TRUE(first.first_run);
    EXPECT_TRUE(first.save_status.ok()) << first.save_status.message();
    EXPECT_EQ(read_file(file()), kDefaultsText);
    EXPECT_EQ(to_json_text(first.appconf), kDefaultsText);
    EXPECT_EQ(first.appconf.size(), 34u);
    EXPECT_EQ(mode_of(file()), 0600u);

    const LoadedConfig second = load();
    EXPECT_FALSE(second.first_run);
    EXPECT_EQ(to_json_text(second.appconf), kDefaultsText);
    EXPECT_EQ(read_file(file()), kDefaultsText);
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{kConfigFileName});
}

TEST_F(ConfigFile, DefaultsTakeTheGivenDownloadDirectoryForBothDirectoryKeys) {
    const Json record = default_appconf("/data/dl");
    EXPECT_EQ(record["download_directory"], "/data/dl");
    EXPECT_EQ(record["torrent_download_directory"], "/data/dl");
    EXPECT_EQ(record["schedule_enabled"], "0") << "a text, so it never equals the number 1";
    EXPECT_NE(record["schedule_enabled"], Json(1));
}

TEST_F(ConfigFile, MissingKeysTakeTheirDefaultsAndTheNextSaveWritesAll33) {
    write_file(file(), R"({"remote": "1"})");

    const LoadedConfig loaded = load();
    EXPECT_FALSE(loaded.first_run);
    EXPECT_EQ(to_json_text(loaded.appconf), to_json_text(defaults_with({{"remote", "1"}})));
    EXPECT_EQ(read_file(file()), R"({"remote": "1"})") << "loading alone does not rewrite";

    ASSERT_TRUE(save(loaded.appconf).ok());
    const std::string written = read_file(file());
    EXPECT_EQ(written, to_json_text(defaults_with({{"remote", "1"}})));
    EXPECT_EQ(keys_of(Json::parse(written)), keys_of(default_appconf(kDownloads)));
}

TEST_F(ConfigFile, UnknownKeysSurviveLoadAndSaveAfterThe33InFileOrder) {
    write_file(file(), R"({"zz_unknown": {"nested": [1, "x"]}, "remote": "1", "aa_other": 7})");

    const LoadedConfig loaded = load();
    std::vector<std::string> expected_keys = keys_of(default_appconf(kDownloads));
    expected_keys.push_back("zz_unknown");
    expected_keys.push_back("aa_other");
    EXPECT_EQ(keys_of(loaded.appconf), expected_keys);

    ASSERT_TRUE(save(loaded.appconf).ok());
    const std::string written = read_file(file());
    EXPECT_TRUE(written.ends_with(R"("autostart_on_boot_enabled": "false", "download_list_sort": "added-descending", )"
                                  R"("zz_unknown": {"nested": [1, "x"]}, "aa_other": 7})"))
        << written;
    EXPECT_EQ(keys_of(load().appconf), expected_keys);
}

TEST_F(ConfigFile, KeepsValuesOfOtherTypesAsTheFileHoldsThem) {
    write_file(file(), R"({"schedule_enabled": 1, "torrent_seeding_ratio": [true, "2.0"], )"
                       R"("window_size": [1024, 700], "schedule": [{"days": [0, 1]}]})");
    const Json record = load().appconf;
    EXPECT_EQ(record["schedule_enabled"], Json(1));
    EXPECT_EQ(record["torrent_seeding_ratio"], Json::parse(R"([true, "2.0"])"));
    EXPECT_EQ(record["window_size"], Json::parse("[1024, 700]"));
    EXPECT_EQ(record["schedule"], Json::parse(R"([{"days": [0, 1]}])"));
}

TEST_F(ConfigFile, AValueOfTheWrongTypeGivesWayToItsDefaultAndIsNamed) {
    const struct {
        const char* key;
        Json value;
    } cases[] = {
        // text keys
        {"remote", 1},
        {"remote", nullptr},
        {"remote", true},
        {"remote", Json::array({"1"})},
        {"remote", Json{{"on", "1"}}},
        {"download_directory", 7},
        {"default_mode", nullptr},
        {"auth_password", 12345},
        // the flag that may be a number
        {"schedule_enabled", true},
        {"schedule_enabled", nullptr},
        {"schedule_enabled", Json::array({1})},
        // lists and their parts
        {"window_size", "800x630"},
        {"window_size", Json::array({800})},
        {"window_size", Json::array({800, "630"})},
        {"window_size", Json::array({1e300, 630})},
        {"window_size", Json{{"width", 800}}},
        {"window_size", nullptr},
        {"schedule", Json{{"days", Json::array({0})}}},
        {"schedule", ""},
        {"schedule", nullptr},
        {"torrent_seeding_ratio", Json::array({1, "1.0"})},
        {"torrent_seeding_ratio", Json::array({true})},
        {"torrent_seeding_ratio", Json::array({true, 2.0})},
        {"torrent_seeding_ratio", "2.0"},
        {"torrent_seeding_ratio", nullptr},
    };
    const Json defaults = default_appconf(kDownloads);
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        TempDir dir;
        write_file(dir / kConfigFileName,
                   to_json_text(Json{{"remote_ip", "engine.test"}, {key, value}, {"zz_extra", 5}}));

        testing::internal::CaptureStdout();
        const LoadedConfig loaded = load_appconf(dir.path(), kDownloads, secrets_);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(loaded.first_run);
        EXPECT_EQ(loaded.appconf[key], defaults[key]);
        EXPECT_EQ(loaded.appconf["remote_ip"], "engine.test") << "the other members are read";
        EXPECT_EQ(loaded.appconf["zz_extra"], 5);
        EXPECT_EQ(loaded.replaced_keys, std::vector<std::string>{key});
        EXPECT_NE(printed.find(std::string("left for their defaults: ") + key + "\n"), std::string::npos)
            << printed;
        if (std::string(key) == "auth_password") {
            EXPECT_EQ(printed.find("12345"), std::string::npos) << "a secret's value is never printed";
        }

        // The bad value is not kept: the next save writes the default.
        SecretStates states = loaded.secret_states;
        ASSERT_TRUE(save_appconf_file(dir.path(), loaded.appconf, secrets_, states).ok());
        EXPECT_EQ(Json::parse(read_file(dir / kConfigFileName))[key], defaults[key]);
    }
}

TEST_F(ConfigFile, EveryDamagedKeyIsNamedInTheSameLine) {
    write_file(file(), R"({"remote": null, "schedule": 3, "remote_port": "6800", )"
                       R"("window_size": [1, 2, 3], "deep": )" +
                           std::string(100000, '[') + std::string(100000, ']') + "}");
    testing::internal::CaptureStdout();
    const LoadedConfig loaded = load();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(loaded.replaced_keys, (std::vector<std::string>{"deep", "remote", "schedule", "window_size"}));
    EXPECT_NE(printed.find("left for their defaults: deep, remote, schedule, window_size\n"), std::string::npos)
        << printed;
    EXPECT_EQ(loaded.appconf["remote_port"], "6800");
    EXPECT_FALSE(loaded.appconf.contains("deep"));
    EXPECT_EQ(to_json_text(loaded.appconf), to_json_text(defaults_with({{"remote_port", "6800"}})));
}

TEST_F(ConfigFile, AMemberNestedTooDeepIsLeftOutAndTheRestIsRead) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::string content;
        Json expected;
        std::vector<std::string> named;
    } cases[] = {
        {"a known key", R"({"schedule": )" + deep + R"(, "remote": "1"})",
         defaults_with({{"remote", "1"}}), {"schedule"}},
        {"a key the program does not know", R"({"remote": "1", "zz": {"x": )" + deep + "}}",
         defaults_with({{"remote", "1"}}), {"zz"}},
        {"brackets inside a text are no nesting", R"({"remote_location": ")" + std::string(100000, '[') + R"("})",
         defaults_with({{"remote_location", std::string(100000, '[')}}), {}},
    };
    for (const auto& [what, content, expected, named] : cases) {
        write_file(file(), content);
        const LoadedConfig loaded = load();
        EXPECT_EQ(loaded.appconf, expected) << what;
        EXPECT_EQ(loaded.replaced_keys, named) << what;
        EXPECT_FALSE(fs::exists(dir_ / "plumo.conf.broken-1")) << what << ": the file itself is sound";
    }
}

// A secret store whose answers each test decides. It records every change asked of it.
class ScriptedSecretStore final : public SecretStore {
public:
    enum class Reads { answer, unavailable, never };
    Reads reads = Reads::answer;
    bool changes_fail = false;
    std::map<std::string, std::string> values;
    std::vector<std::string> changes;
    std::map<std::string, std::shared_ptr<PendingSecretRead>> unanswered;

    std::shared_ptr<PendingSecretRead> read_async(const std::string& key) override {
        auto pending = std::make_shared<PendingSecretRead>();
        if (reads == Reads::never) {
            unanswered[key] = pending;
        } else if (reads == Reads::unavailable) {
            pending->complete(SecretRead::unavailable("the keyring is locked"));
        } else if (auto found = values.find(key); found != values.end()) {
            pending->complete(SecretRead::found(found->second));
        } else {
            pending->complete(SecretRead::absent());
        }
        return pending;
    }
    Status store(const std::string& key, const std::string& value) override {
        changes.push_back("store " + key);
        if (changes_fail) return Status::failure("Cannot store " + key + ": the keyring is locked");
        values[key] = value;
        return Status::success();
    }
    Status erase(const std::string& key) override {
        changes.push_back("erase " + key);
        if (changes_fail) return Status::failure("Cannot remove " + key + ": the keyring is locked");
        values.erase(key);
        return Status::success();
    }

protected:
    std::chrono::milliseconds call_limit() const override { return std::chrono::milliseconds(50); }
};

class ConfigWithScriptedSecrets : public testing::Test {
protected:
    fs::path file() const { return dir_ / kConfigFileName; }
    AppConfig load() {
        LoadedConfig loaded = load_appconf(dir_.path(), kDownloads, store_,
                                           std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        late_ = loaded.late_secrets;
        return AppConfig(loaded.appconf, loaded.secret_states);
    }
    Json in_file() const { return Json::parse(read_file(file())); }

    TempDir dir_;
    ScriptedSecretStore store_;
    std::map<std::string, std::shared_ptr<PendingSecretRead>> late_;
};

TEST_F(ConfigWithScriptedSecrets, AStoreThatCouldNotBeReadIsNeverWrittenOrErased) {
    for (auto reads : {ScriptedSecretStore::Reads::unavailable, ScriptedSecretStore::Reads::never}) {
        SCOPED_TRACE(static_cast<int>(reads));
        store_.reads = reads;
        store_.changes.clear();
        write_file(file(), R"({"remote": "0", "auth_username": "ann"})");
        AppConfig config = load();
        EXPECT_EQ(config.secret_state("auth_password"), SecretState::unread);
        EXPECT_EQ(config.secret_state("remote_secret"), SecretState::unread);
        EXPECT_EQ(config.text("auth_password"), "");

        config.set("window_size", Json::array({900, 700}));
        config.set("auth_password", "");  // the entry shows what the record holds
        const ConfigSaveResult saved = config.save(dir_.path(), store_);
        EXPECT_TRUE(saved.ok()) << saved.message();
        EXPECT_EQ(store_.changes, std::vector<std::string>{}) << "no store nor erase";
        EXPECT_EQ(in_file()["auth_password"], "");
        EXPECT_EQ(in_file()["window_size"], Json::array({900, 700}));
        EXPECT_EQ(late_.size(), reads == ScriptedSecretStore::Reads::never ? 2u : 0u);
    }
}

TEST_F(ConfigWithScriptedSecrets, ALateAnswerIsTakenUnlessTheKeyWasSetMeanwhile) {
    store_.reads = ScriptedSecretStore::Reads::never;
    write_file(file(), R"({"remote": "0"})");
    AppConfig config = load();
    ASSERT_EQ(late_.size(), 2u);

    config.set("remote_secret", "typed-in-this-run");
    late_["auth_password"]->complete(SecretRead::found("stored-pw"));
    late_["remote_secret"]->complete(SecretRead::found("stored-token"));
    EXPECT_TRUE(config.take_late_secret("auth_password", *late_["auth_password"]->wait_until({})));
    EXPECT_FALSE(config.take_late_secret("remote_secret", *late_["remote_secret"]->wait_until({})));
    EXPECT_FALSE(config.take_late_secret("auth_password", SecretRead::found("a second answer")));

    EXPECT_EQ(config.text("auth_password"), "stored-pw");
    EXPECT_EQ(config.secret_state("auth_password"), SecretState::in_store);
    EXPECT_EQ(config.text("remote_secret"), "typed-in-this-run");

    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.changes, std::vector<std::string>{"store remote_secret"});
    EXPECT_EQ(store_.values["remote_secret"], "typed-in-this-run");
    EXPECT_EQ(in_file()["auth_password"], "");
}

TEST_F(ConfigWithScriptedSecrets, AnAnswerThatTheStoreCannotBeReadLeavesTheKeyUnread) {
    store_.reads = ScriptedSecretStore::Reads::never;
    write_file(file(), R"({"remote": "0"})");
    AppConfig config = load();
    EXPECT_FALSE(config.take_late_secret("auth_password", SecretRead::unavailable("dismissed")));
    EXPECT_EQ(config.secret_state("auth_password"), SecretState::unread);
    EXPECT_TRUE(config.take_late_secret("auth_password", SecretRead::absent()));
    EXPECT_EQ(config.secret_state("auth_password"), SecretState::in_store);
    EXPECT_EQ(config.text("auth_password"), "");
}

TEST_F(ConfigWithScriptedSecrets, ASecretFromTheFileStaysThereUntilTheStoreTakesIt) {
    write_file(file(), R"({"auth_password": "legacy-pw", "remote_secret": ""})");
    store_.changes_fail = true;
    AppConfig config = load();
    EXPECT_EQ(config.secret_state("auth_password"), SecretState::from_file);
    EXPECT_EQ(config.secret_state("remote_secret"), SecretState::in_store) << "the store said it has none";

    for (int save = 0; save < 2; ++save) {
        const ConfigSaveResult refused = config.save(dir_.path(), store_);
        EXPECT_TRUE(refused.file.ok());
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.secrets_not_stored, std::vector<std::string>{"auth_password"});
        EXPECT_NE(refused.secret_trouble.find("locked"), std::string::npos);
        EXPECT_EQ(refused.secret_trouble.find("legacy-pw"), std::string::npos);
        EXPECT_EQ(in_file()["auth_password"], "legacy-pw") << "left where it was";
        EXPECT_EQ(config.text("auth_password"), "legacy-pw");
    }

    store_.changes_fail = false;
    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.values["auth_password"], "legacy-pw");
    EXPECT_EQ(in_file()["auth_password"], "");
    EXPECT_EQ(config.secret_state("auth_password"), SecretState::in_store);

    store_.changes.clear();
    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.changes, std::vector<std::string>{}) << "the store already holds it";
}

TEST_F(ConfigWithScriptedSecrets, ASecretSetInThisRunThatTheStoreRefusesStaysInMemoryOnly) {
    store_.values["auth_password"] = "old-stored-pw";
    write_file(file(), R"({"auth": "1"})");
    AppConfig config = load();
    EXPECT_EQ(config.text("auth_password"), "old-stored-pw");

    config.set("auth_password", "old-stored-pw");
    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.changes, std::vector<std::string>{}) << "the same value is no change";

    store_.changes_fail = true;
    config.set("auth_password", "new-typed-pw");
    const ConfigSaveResult refused = config.save(dir_.path(), store_);
    EXPECT_EQ(refused.secrets_not_stored, std::vector<std::string>{"auth_password"});
    EXPECT_EQ(read_file(file()).find("new-typed-pw"), std::string::npos) << "never in the file";
    EXPECT_EQ(config.text("auth_password"), "new-typed-pw");
    EXPECT_EQ(store_.values["auth_password"], "old-stored-pw");

    config.set("auth_password", "");
    EXPECT_EQ(config.save(dir_.path(), store_).secrets_not_stored, std::vector<std::string>{"auth_password"});
    EXPECT_EQ(store_.values["auth_password"], "old-stored-pw") << "a failed erase leaves the entry";

    store_.changes_fail = false;
    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.values.count("auth_password"), 0u);
}

TEST_F(ConfigWithScriptedSecrets, AFirstStartTouchesNoStoredSecret) {
    store_.values = {{"auth_password", "kept-pw"}, {"remote_secret", "kept-token"}};
    AppConfig config = load();
    ASSERT_TRUE(fs::exists(file()));
    ASSERT_TRUE(config.save(dir_.path(), store_).ok());
    EXPECT_EQ(store_.changes, std::vector<std::string>{});
    EXPECT_EQ(store_.values["auth_password"], "kept-pw");
    EXPECT_EQ(store_.values["remote_secret"], "kept-token");
}

TEST_F(ConfigFile, NonAsciiValuesRoundTripThroughAnAsciiFile) {
    const struct {
        const char* key;
        std::string value;
        std::string escaped;
    } cases[] = {
        {"auth_username", "Jürgen", R"("auth_username": "J\u00fcrgen")"},
        {"download_directory", "/home/zoë/€uro", R"("download_directory": "/home/zo\u00eb/\u20acuro")"},
        {"remote_location", "/srv/日本/\xF0\x9F\x98\x80",
         R"("remote_location": "/srv/\u65e5\u672c/\ud83d\ude00")"},
        {"remote_ip", "tab\there \"quoted\"", R"("remote_ip": "tab\there \"quoted\"")"},
    };
    Json record = default_appconf(kDownloads);
    for (const auto& [key, value, escaped] : cases) record[key] = value;
    ASSERT_TRUE(save(record).ok());

    const std::string written = read_file(file());
    EXPECT_TRUE(std::all_of(written.begin(), written.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const Json loaded = load().appconf;
    for (const auto& [key, value, escaped] : cases) {
        EXPECT_NE(written.find(escaped), std::string::npos) << key;
        EXPECT_EQ(loaded[key], value) << key;
    }
}

TEST_F(ConfigFile, BrokenFileIsKeptAsideWithItsBytesAndTheDefaultsAreWritten) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"not JSON", "remote = 1\n"},
        {"cut short", R"({"remote": "1", "auth)"},
        {"a list", R"(["remote", "1"])"},
        {"a text", R"("remote")"},
        {"a number", "42"},
        {"null", "null"},
        {"empty file", ""},
        {"invalid UTF-8", "{\"remote\": \"\xFF\"}"},
        {"a list nested 100000 deep", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& [what, content] : cases) {
        TempDir dir;
        write_file(dir / kConfigFileName, content);

        testing::internal::CaptureStdout();
        const LoadedConfig loaded = load_appconf(dir.path(), kDownloads, secrets_);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(loaded.first_run) << what;
        EXPECT_TRUE(loaded.save_status.ok()) << what;
        EXPECT_EQ(to_json_text(loaded.appconf), kDefaultsText) << what;
        EXPECT_EQ(read_file(dir / kConfigFileName), kDefaultsText) << what;
        EXPECT_EQ(read_file(dir / "plumo.conf.broken-1"), content) << what;
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{kConfigFileName, "plumo.conf.broken-1"}))
            << what;
        EXPECT_NE(printed.find("is not a JSON object; kept it as"), std::string::npos)
            << what << ": " << printed;
    }
}

// Once a folder aborted the start, a pipe held it before any window and a link to /dev/zero
// filled the memory.
TEST_F(ConfigFile, ANameThatIsNoRegularFileIsMovedAsideUnreadAndTheDefaultsAreWritten) {
    for (const OddFile kind : kOddFiles) {
        SCOPED_TRACE(odd_file_name(kind));
        TempDir dir;
        make_odd_file(dir / kConfigFileName, kind);

        testing::internal::CaptureStdout();
        const LoadedConfig loaded = load_appconf(dir.path(), kDownloads, secrets_);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(loaded.first_run);
        EXPECT_TRUE(loaded.save_status.ok()) << loaded.save_status.message();
        EXPECT_EQ(to_json_text(loaded.appconf), kDefaultsText);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / kConfigFileName)));
        EXPECT_EQ(read_file(dir / kConfigFileName), kDefaultsText);
        const fs::file_type kept = fs::symlink_status(dir / "plumo.conf.broken-1").type();
        EXPECT_EQ(kept, kind == OddFile::folder ? fs::file_type::directory
                        : kind == OddFile::pipe ? fs::file_type::fifo
                                                : fs::file_type::symlink);
        EXPECT_NE(printed.find("plumo.conf " + std::string(kind == OddFile::folder ? "is a folder"
                                                           : kind == OddFile::pipe ? "is a pipe"
                                                                                   : "is a device")),
                  std::string::npos)
            << printed;
    }
}

TEST_F(ConfigFile, AFileFarLargerThanSettingsIsKeptAsideUnread) {
    // Sparse: its size is all there is to it.
    { std::ofstream out(file(), std::ios::binary); }
    fs::resize_file(file(), 1024ull * 1024 * 1024);
    testing::internal::CaptureStdout();
    const LoadedConfig loaded = load();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(to_json_text(loaded.appconf), kDefaultsText);
    EXPECT_EQ(fs::file_size(dir_ / "plumo.conf.broken-1"), 1024ull * 1024 * 1024);
    EXPECT_NE(printed.find("is larger than"), std::string::npos) << printed;
}

TEST_F(ConfigFile, ASecondBrokenFileNeverReplacesTheFirstKeptAside) {
    write_file(file(), "first broken");
    load();
    write_file(file(), "[\"second broken\"]");
    load();
    EXPECT_EQ(read_file(dir_ / "plumo.conf.broken-1"), "first broken");
    EXPECT_EQ(read_file(dir_ / "plumo.conf.broken-2"), "[\"second broken\"]");
    EXPECT_EQ(read_file(file()), kDefaultsText);
}

TEST(KeepAside, MovesToTheFirstFreeNameAndReportsFailure) {
    TempDir dir;
    write_file(dir / "f", "new");
    write_file(dir / "f.broken-1", "older");
    write_file(dir / "f.broken-2", "old");
    EXPECT_EQ(keep_aside(dir / "f"), dir / "f.broken-3");
    EXPECT_EQ(read_file(dir / "f.broken-1"), "older");
    EXPECT_EQ(read_file(dir / "f.broken-3"), "new");
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_EQ(keep_aside(dir / "missing"), fs::path());
}

TEST_F(ConfigFile, SaveIntoAMissingOrBlockedFolderFailsWithTheReason) {
    write_file(dir_ / "regular-file", "x");
    const struct {
        const char* what;
        fs::path folder;
        const char* reason;
    } cases[] = {
        {"folder removed", dir_ / "gone", "No such file or directory"},
        {"parent is a regular file", dir_ / "regular-file", "Not a directory"},
    };
    for (const auto& [what, folder, reason] : cases) {
        const ConfigSaveResult saved = save_appconf_file(folder, default_appconf(kDownloads), secrets_);
        ASSERT_FALSE(saved.ok()) << what;
        EXPECT_NE(saved.message().find((folder / kConfigFileName).string()), std::string::npos)
            << saved.message();
        EXPECT_NE(saved.message().find(reason), std::string::npos) << saved.message();

        const LoadedConfig loaded = load_appconf(folder, kDownloads, secrets_);
        EXPECT_TRUE(loaded.first_run) << what;
        EXPECT_FALSE(loaded.save_status.ok()) << what;
        EXPECT_EQ(to_json_text(loaded.appconf), kDefaultsText) << what;
    }
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"regular-file"});
}

// Limits the size of files this process writes, so a write fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int);
};

TEST_F(ConfigFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    ASSERT_TRUE(save(default_appconf(kDownloads)).ok());
    Json bigger = default_appconf(kDownloads);
    bigger["auth_username"] = std::string(64 * 1024, 'u');

    ConfigSaveResult saved;
    {
        FileSizeLimit limit(16 * 1024);
        saved = save(bigger);
    }
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.message().find(file().string()), std::string::npos) << saved.message();
    EXPECT_NE(saved.message().find("File too large"), std::string::npos) << saved.message();
    EXPECT_EQ(read_file(file()), kDefaultsText);
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{kConfigFileName});
}

TEST_F(ConfigFile, SaveReplacesTheFileWithMode0600AndLeavesNothingElse) {
    write_file(file(), R"({"remote": "1"})");
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(save(load().appconf).ok());
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{kConfigFileName});
}

TEST(WriteFileAtomically, WritesTheContentWithTheGivenMode) {
    const struct {
        unsigned mode;
        std::string content;
    } cases[] = {{0600, "private"}, {0644, ""}, {0640, std::string(100000, 'z')}};
    for (const auto& [mode, content] : cases) {
        TempDir dir;
        write_file(dir / "target", "old content");
        ASSERT_TRUE(write_file_atomically(dir / "target", content, mode).ok());
        EXPECT_EQ(read_file(dir / "target"), content);
        EXPECT_EQ(mode_of(dir / "target"), mode);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
    }
}

// Secrets go through the real Secret Service (gnome-keyring on the test's private bus).
class ConfigSecrets : public testing::Test {
protected:
    void SetUp() override {
        store_ = open_platform_secret_store();
        ASSERT_EQ(dynamic_cast<MemorySecretStore*>(store_.get()), nullptr)
            << "the Secret Service of the test session must answer";
        for (const char* key : {"auth_password", "remote_secret", "local_rpc_secret"}) {
            ASSERT_TRUE(store_->erase(key).ok());
        }
    }

    fs::path file() const { return dir_ / kConfigFileName; }
    LoadedConfig load() { return load_appconf(dir_.path(), kDownloads, *store_); }
    ConfigSaveResult save(const Json& record) { return save_appconf_file(dir_.path(), record, *store_); }

    TempDir dir_;
    std::unique_ptr<SecretStore> store_;
};

TEST_F(ConfigSecrets, SaveMovesBothSecretsToTheStoreAndTheNextLoadBringsThemBack) {
    const std::string password = "pw-\xC3\xA4-" + make_random_secret(8);
    const std::string token = "tok-" + make_random_secret(8);
    const Json record = defaults_with({{"auth_password", password}, {"remote_secret", token}});

    testing::internal::CaptureStdout();
    ASSERT_TRUE(save(record).ok());
    const LoadedConfig loaded = load();
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::string written = read_file(file());
    EXPECT_EQ(written, kDefaultsText);
    for (const std::string& secret : {password, token}) {
        const std::string escaped = to_json_text(Json(secret));
        const std::string random_tail = secret.substr(secret.size() - 16);
        EXPECT_EQ(written.find(secret), std::string::npos);
        EXPECT_EQ(written.find(escaped.substr(1, escaped.size() - 2)), std::string::npos);
        EXPECT_EQ(written.find(random_tail), std::string::npos);
        EXPECT_EQ(printed.find(random_tail), std::string::npos) << "never printed";
    }
    EXPECT_NE(printed.find("Config saved"), std::string::npos);
    EXPECT_EQ(loaded.appconf["auth_password"], password);
    EXPECT_EQ(loaded.appconf["remote_secret"], token);

    // A store opened afresh sees the entries: they live in the keyring, not in this object.
    const auto other = open_platform_secret_store();
    EXPECT_EQ(other->lookup("auth_password"), password);
    EXPECT_EQ(other->lookup("remote_secret"), token);
}

TEST_F(ConfigSecrets, ASecretStillInTheFileIsKeptAndMovesToTheStoreAtTheNextSave) {
    write_file(file(), R"({"auth_password": "from-file-pw", "remote_secret": "from-file-tok"})");

    const LoadedConfig loaded = load();
    EXPECT_EQ(loaded.appconf["auth_password"], "from-file-pw");
    EXPECT_EQ(loaded.appconf["remote_secret"], "from-file-tok");
    EXPECT_EQ(store_->lookup("auth_password"), std::nullopt) << "moves only when saved";

    SecretStates states = loaded.secret_states;
    EXPECT_EQ(states["auth_password"], SecretState::from_file);
    ASSERT_TRUE(save_appconf_file(dir_.path(), loaded.appconf, *store_, states).ok());
    EXPECT_EQ(states["auth_password"], SecretState::in_store);
    EXPECT_EQ(states["remote_secret"], SecretState::in_store);
    const std::string written = read_file(file());
    EXPECT_EQ(written.find("from-file"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("auth_password": "")"), std::string::npos);
    EXPECT_NE(written.find(R"("remote_secret": "")"), std::string::npos);
    EXPECT_EQ(store_->lookup("auth_password"), "from-file-pw");
    EXPECT_EQ(store_->lookup("remote_secret"), "from-file-tok");

    const Json again = load().appconf;
    EXPECT_EQ(again["auth_password"], "from-file-pw");
    EXPECT_EQ(again["remote_secret"], "from-file-tok");
}

TEST_F(ConfigSecrets, LoadTakesFileValueThenStoreValueThenEmpty) {
    const struct {
        const char* what;
        std::string file_content;
        std::optional<std::string> in_store;
        std::string expected;
    } cases[] = {
        {"file value wins", R"({"remote_secret": "in-file"})", "in-store", "in-file"},
        {"empty file value: the store's", R"({"remote_secret": ""})", "in-store", "in-store"},
        {"key absent from the file: the store's", R"({"remote": "0"})", "in-store", "in-store"},
        {"neither: empty", R"({"remote_secret": ""})", std::nullopt, ""},
    };
    for (const auto& [what, file_content, in_store, expected] : cases) {
        ASSERT_TRUE(store_->erase("remote_secret").ok());
        if (in_store) {
            ASSERT_TRUE(store_->store("remote_secret", *in_store).ok());
        }
        write_file(file(), file_content);
        EXPECT_EQ(load().appconf["remote_secret"], expected) << what;
    }
}

TEST_F(ConfigSecrets, SavingAnEmptySecretClearsItsEntryAndLeavesOtherEntriesAlone) {
    ASSERT_TRUE(store_->store("local_rpc_secret", "engine-token").ok());
    ASSERT_TRUE(save(defaults_with({{"auth_password", "pw"}, {"remote_secret", "tok"}})).ok());
    ASSERT_TRUE(save(defaults_with({{"auth_password", ""}, {"remote_secret", "tok"}})).ok());

    EXPECT_EQ(store_->lookup("auth_password"), std::nullopt);
    EXPECT_EQ(store_->lookup("remote_secret"), "tok");
    EXPECT_EQ(store_->lookup("local_rpc_secret"), "engine-token");
    EXPECT_EQ(load().appconf["auth_password"], "");
}

TEST(SecretStoreBackends, StoreLookupAndEraseBehaveAlike) {
    MemorySecretStore memory;
    const auto platform = open_platform_secret_store();
    for (SecretStore* store : {static_cast<SecretStore*>(&memory), platform.get()}) {
        const std::string key = "roundtrip-" + make_random_secret(4);
        EXPECT_EQ(store->lookup(key), std::nullopt);
        ASSERT_TRUE(store->store(key, "one").ok());
        ASSERT_TRUE(store->store(key, "two \xE2\x82\xAC").ok()) << "replaces, not adds";
        EXPECT_EQ(store->lookup(key), "two \xE2\x82\xAC");
        ASSERT_TRUE(store->erase(key).ok());
        EXPECT_EQ(store->lookup(key), std::nullopt);
        EXPECT_TRUE(store->erase(key).ok()) << "erasing nothing is no failure";
    }
}

TEST(RandomSecret, GivesFreshLowerCaseHexOfTheAskedLength) {
    const struct {
        std::size_t bytes;
    } cases[] = {{1}, {18}, {24}, {64}};
    for (const auto& [bytes] : cases) {
        const std::string first = make_random_secret(bytes);
        EXPECT_EQ(first.size(), bytes * 2);
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
        if (bytes >= 18) {
            EXPECT_NE(first, make_random_secret(bytes));
        }
    }
    EXPECT_EQ(make_random_secret(0), "");
}

TEST(AppConfigRecord, GetTextAndSetFollowTheRecordRules) {
    AppConfig config(default_appconf(kDownloads));
    EXPECT_TRUE(config.get("no_such_key").is_null());
    EXPECT_EQ(config.text("no_such_key"), "");
    EXPECT_EQ(config.text("window_size"), "") << "not a text";
    EXPECT_EQ(config.get("window_size"), Json::parse("[800, 630]"));
    EXPECT_EQ(config.text("default_mode"), "visible");

    config.set("remote", "1");
    config.set("brand_new", Json::array({1}));
    const Json snapshot = config.snapshot();
    std::vector<std::string> expected = keys_of(default_appconf(kDownloads));
    expected.push_back("brand_new");
    EXPECT_EQ(keys_of(snapshot), expected) << "an existing key stays in place";
    EXPECT_EQ(snapshot["remote"], "1");
}

TEST(AppConfigRecord, ReadersOnOtherThreadsNeverSeeAHalfWrittenValue) {
    AppConfig config(default_appconf(kDownloads));
    constexpr int kWriters = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&config, w] {
            const std::string value(4096, static_cast<char>('a' + w));
            for (int i = 0; i < kRounds; ++i) {
                config.set("remote_location", value);
                config.set("extra_" + std::to_string(w), Json::array({w, i}));
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&config, &torn] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string value = config.text("remote_location");
                const bool uniform = value.empty() ||
                    value.find_first_not_of(value[0]) == std::string::npos;
                const Json whole = config.snapshot();
                if (!uniform || whole.size() < 34) ++torn;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(torn.load(), 0);
    const Json last = config.snapshot();
    EXPECT_EQ(last.size(), 34u + kWriters);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(last["extra_" + std::to_string(w)], Json::array({w, kRounds - 1}));
    }
}

TEST(LogLine, StripsCredentialsFromAddresses) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"http://user:pass@example.test/file.iso", "http://example.test/file.iso"},
        {"https://user@example.test:8443/a?b=c", "https://example.test:8443/a?b=c"},
        {"ftp://u:p@ss@host/x", "ftp://host/x"},
        {"http://host/path@not-credentials", "http://host/path@not-credentials"},
        {"http://host?q=a@b", "http://host?q=a@b"},
        {"https://u:p@host", "https://host"},
        {"Failed: http://a:b@one.test/ and https://c:d@two.test/",
         "Failed: http://one.test/ and https://two.test/"},
        {"magnet:?xt=urn:btih:abc&dn=a@b", "magnet:?xt=urn:btih:abc&dn=a@b"},
        {"no address here", "no address here"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(without_credentials(input), expected) << input;
    }
}

TEST(LogLine, LinesFromManyThreadsStayWhole) {
    testing::internal::CaptureStdout();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string line(200, static_cast<char>('A' + t));
                for (int i = 0; i < 200; ++i) log_line(line);
            });
        }
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    for (std::size_t start = 0; start < printed.size();) {
        const std::size_t end = printed.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = printed.substr(start, end - start);
        ASSERT_EQ(line.size(), 200u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 8u * 200u);
}

}  // namespace
}  // namespace plumo
