// The configuration record `appconf` and its file plumo.conf.
//
// The record is one JSON object whose keys keep their insertion order: the 34 defaults first,
// then any further keys that came from the file. It is written on the main thread and read
// from workers too, so every access goes through one lock that is never held across a save
// or an engine call. The two secrets live in the secret store; the record holds them like
// any other key and remembers, for each, what the store holds.
#pragma once

#include "json_text.h"
#include "secret_store.h"
#include "status.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plumo {

inline constexpr const char* kConfigFileName = "plumo.conf";

// The two keys held in the secret store instead of the file.
inline constexpr const char* kSecretKeys[] = {"auth_password", "remote_secret"};

// How long the start waits for the secret store before it goes on without the secrets.
inline constexpr std::chrono::seconds kStartSecretWait{3};

// The defaults, in their fixed order; both directory keys get `download_directory`.
Json default_appconf(const std::string& download_directory);

// Whether `value` has the JSON type that `key` holds (keys the program does not know take
// any value).
bool has_expected_type(const std::string& key, const Json& value);

// Where the record's value of a secret key stands with the secret store. A save writes to
// the store only what it does not hold yet, and never touches an entry it could not read.
enum class SecretState {
    in_store,   // the store holds the record's value ("": the store has no entry)
    unread,     // the store could not be read; its entry is unknown and left alone
    from_file,  // a value that plumo.conf still held; it moves to the store at a save
    changed,    // set in this run and not in the store yet
};
using SecretStates = std::map<std::string, SecretState>;

struct ConfigSaveResult {
    Status file = Status::success();
    // Secrets the store could not take (or drop): each stays where it was, in the record
    // and, when it came from there, in plumo.conf. `secret_trouble` says why, for the log.
    std::vector<std::string> secrets_not_stored;
    std::string secret_trouble;

    bool ok() const { return file.ok() && secrets_not_stored.empty(); }
    std::string message() const;
};

class AppConfig {
public:
    AppConfig() = default;
    explicit AppConfig(Json record, SecretStates secret_states = {})
        : record_(std::move(record)), secret_states_(std::move(secret_states)) {}

    // One key's value (null when absent), or its text ("" when absent or not a text).
    Json get(const std::string& key) const;
    std::string text(const std::string& key) const;
    // A secret key given a new value counts as changed: the next save stores it.
    void set(const std::string& key, Json value);
    Json snapshot() const;
    // `listener` is told the key of each set() that changes a value, after the change and on
    // the thread that made it; it replaces an earlier one.
    void on_change(std::function<void(const std::string& key)> listener);
    SecretState secret_state(const std::string& key) const;

    // A secret store's answer that came after the start stopped waiting: taken when the key
    // is still unread (a value set meanwhile wins). True when taken.
    bool take_late_secret(const std::string& key, const SecretRead& answer);

    // save_appconf_file with this record and its secret states, which it then updates.
    ConfigSaveResult save(const std::filesystem::path& config_dir, SecretStore& secrets);

private:
    mutable std::mutex mutex_;
    Json record_ = Json::object();
    SecretStates secret_states_;
    std::shared_ptr<const std::function<void(const std::string&)>> listener_;
};

struct LoadedConfig {
    Json appconf;
    bool first_run = false;
    // The outcome of writing the defaults when there was no usable file (success otherwise).
    Status save_status = Status::success();
    SecretStates secret_states;
    // Secrets whose reads had not been answered when the wait ended; the answers go to
    // AppConfig::take_late_secret when they come.
    std::map<std::string, std::shared_ptr<PendingSecretRead>> late_secrets;
    // Members of the file left out: nested too deep, or a known key of the wrong type. The
    // record holds the default instead (or nothing, for a key the program does not know).
    std::vector<std::string> replaced_keys;
};

// Builds the defaults, then reads plumo.conf from `config_dir` or creates it. A value of the
// wrong type for a known key, or one that nests too deep, is replaced by its default, and the
// keys are printed in one line. A file that is not a JSON object, and a name that is no
// regular file (a folder, a pipe, a device) or holds more than a settings file ever would, is
// kept aside (never overwritten, never read further), the defaults are used and written to a
// fresh plumo.conf, and `first_run` stays false because the user had a configuration; that
// and any other trouble is printed.
// The secrets the file does not hold are read from `secrets`, waiting for them until
// `secrets_deadline`. The caller creates `config_dir`.
LoadedConfig load_appconf(const std::filesystem::path& config_dir,
                          const std::string& default_download_directory, SecretStore& secrets,
                          std::chrono::steady_clock::time_point secrets_deadline);
LoadedConfig load_appconf(const std::filesystem::path& config_dir,
                          const std::string& default_download_directory, SecretStore& secrets);

// Writes the whole record to plumo.conf, replacing the file atomically with mode 0600, and
// prints "Config saved". Each secret goes to the store as its state says (and is written as
// "" in the file, except one from the file that the store cannot take yet); the states of
// those the store took become in_store. A failure says which file and why.
ConfigSaveResult save_appconf_file(const std::filesystem::path& config_dir, const Json& appconf,
                                   SecretStore& secrets, SecretStates& states);
// The same, with every secret of the record to be stored (an empty one removed).
ConfigSaveResult save_appconf_file(const std::filesystem::path& config_dir, const Json& appconf,
                                   SecretStore& secrets);

}  // namespace plumo
