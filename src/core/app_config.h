// The configuration record `appconf` and its file plumo.conf.
//
// The record is one JSON object whose keys keep their insertion order: the 33 defaults first,
// then any further keys that came from the file. It is written on the main thread and read
// from workers too, so every access goes through one lock that is never held across a save
// or an engine call.
#pragma once

#include "json_text.h"
#include "secret_store.h"
#include "status.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace plumo {

inline constexpr const char* kConfigFileName = "plumo.conf";

// The two keys held in the secret store instead of the file.
inline constexpr const char* kSecretKeys[] = {"auth_password", "remote_secret"};

// The defaults, in their fixed order; both directory keys get `download_directory`.
Json default_appconf(const std::string& download_directory);

class AppConfig {
public:
    AppConfig() = default;
    explicit AppConfig(Json record) : record_(std::move(record)) {}

    // One key's value (null when absent), or its text ("" when absent or not a text).
    Json get(const std::string& key) const;
    std::string text(const std::string& key) const;
    void set(const std::string& key, Json value);
    Json snapshot() const;

private:
    mutable std::mutex mutex_;
    Json record_ = Json::object();
};

struct LoadedConfig {
    Json appconf;
    bool first_run = false;
    // The outcome of writing the defaults when there was no usable file (success otherwise).
    Status save_status = Status::success();
};

// Builds the defaults, then reads plumo.conf from `config_dir` or creates it. A file that is
// not a JSON object is kept aside (never overwritten), the defaults are used and written to a
// fresh plumo.conf, and `first_run` stays false because the user had a configuration; that
// and any other trouble is printed. The caller creates `config_dir`.
LoadedConfig load_appconf(const std::filesystem::path& config_dir,
                          const std::string& default_download_directory, SecretStore& secrets);

// Writes the whole record to plumo.conf (the secrets as "" and into the store), replacing the
// file atomically with mode 0600, and prints "Config saved". A failure says which file and
// why; when only the secret store failed the file is written all the same (never with a
// secret in it) and the failure says so.
Status save_appconf_file(const std::filesystem::path& config_dir, const Json& appconf,
                         SecretStore& secrets);

}  // namespace plumo
