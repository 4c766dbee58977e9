/*
 * Loads, checks, holds and saves the settings as one JSON record, with the secrets kept apart in a
 * secret store. load_appconf lays the members of plumo.conf over the defaults and fills in the
 * secrets, waiting for a slow store no longer than a deadline. AppConfig then guards the record
 * and the secrets' states with one mutex, and save_appconf_file writes both parts back. The states
 * tie these steps together: they tell whether a secret is in the store, came from the file, was
 * changed or could not be read, and a save touches the store only for secrets from the file or
 * changed.
 */
#include "app_config.h"

#include "atomic_file.h"
#include "json_parse.h"
#include "log.h"
#include "regular_file.h"

#include <optional>

namespace plumo {

namespace fs = std::filesystem;

// This is also the list of known keys: has_expected_type checks the type of a key named here and
// accepts any value for others. A new setting that is not a text needs a case in kind_of too, or
// its value in the file is refused.
Json default_appconf(const std::string& download_directory) {
    Json record = Json::object();
    record["window_size"] = Json::array({800, 630});
    record["download_speed_limit_enabled"] = "0";
    record["download_speed_limit"] = "0";
    record["auth"] = "0";
    record["auth_username"] = "";
    record["auth_password"] = "";
    record["download_directory"] = download_directory;
    record["download_simultaneous_amount"] = "5";
    record["download_segments"] = "5";
    record["remote"] = "0";
    record["remote_protocol"] = "https://";
    record["remote_ip"] = "";
    record["remote_port"] = "";
    record["remote_secret"] = "";
    record["remote_location"] = "";
    record["schedule_enabled"] = "0";
    record["default_mode"] = "visible";
    record["use_tray"] = "false";
    record["tray_always_visible"] = "false";
    record["schedule_mode"] = "inclusive";
    record["schedule"] = Json::array();
    record["remote_time"] = "0";
    record["cookies_txt"] = "0";
    record["check_for_updates_on_startup_enabled"] = "0";
    record["torrent_seeding_enabled"] = "1";
    record["torrent_seeding_disable_warning_dont_show"] = "0";
    record["torrent_seeding_ratio"] = Json::array({false, "1.0"});
    record["torrent_download_directory_custom_enabled"] = "0";
    record["torrent_download_directory"] = download_directory;
    record["torrent_enabled"] = "1";
    record["torrent_require_encryption"] = "false";
    record["torrent_peers_ip_lookup"] = "1";
    record["autostart_on_boot_enabled"] = "false";
    // The download list's order: a key and a direction (model/download_order.h).
    record["download_list_sort"] = "added-descending";
    return record;
}

namespace {

enum class ValueKind { text, text_or_number, window_size, list, seeding_ratio };

// The JSON type of every key whose value is not a text.
ValueKind kind_of(const std::string& key) {
    if (key == "window_size") return ValueKind::window_size;
    if (key == "schedule_enabled") return ValueKind::text_or_number;
    if (key == "schedule") return ValueKind::list;
    if (key == "torrent_seeding_ratio") return ValueKind::seeding_ratio;
    return ValueKind::text;
}

// A size the window can take: whole pixels within the range of an int.
bool is_window_extent(const Json& value) {
    // Both ends count: 0 and 1000000 pass, -1 and 2000000 do not. The type is tested first because
    // get<double> throws on a text.
    return value.is_number() && value.get<double>() >= 0 && value.get<double>() <= 1e6;
}

bool is_secret_key(const std::string& key) {
    for (const char* secret : kSecretKeys) {
        if (key == secret) return true;
    }
    return false;
}

}  // namespace

bool has_expected_type(const std::string& key, const Json& value) {
    // Built once, at the first call. Only its keys are looked at, so the empty download directory
    // does not matter. An unknown key passes whatever its type, which lets it survive a load and
    // the next save.
    static const Json known_keys = default_appconf("");
    if (!known_keys.contains(key)) return true;
    switch (kind_of(key)) {
    case ValueKind::text:
        return value.is_string();
    case ValueKind::text_or_number:
        return value.is_string() || value.is_number();
    case ValueKind::window_size:
        // The size is tested before the elements are read: [800, 630] passes, while [800] and
        // ["800", 630] do not.
        return value.is_array() && value.size() == 2 && is_window_extent(value[0]) &&
               is_window_extent(value[1]);
    case ValueKind::list:
        return value.is_array();
    case ValueKind::seeding_ratio:
        return value.is_array() && value.size() == 2 && value[0].is_boolean() && value[1].is_string();
    }
    return false;
}

std::string ConfigSaveResult::message() const {
    // A failed file write hides any trouble with the secrets. An empty text means that both parts
    // were saved.
    if (!file.ok()) return file.message();
    if (!secrets_not_stored.empty()) {
        return "Settings saved, but the secret store failed: " + secret_trouble;
    }
    return {};
}

// Gives a copy, so the caller can use it after the lock is gone. A missing key gives JSON null.
Json AppConfig::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = record_.find(key);
    return found == record_.end() ? Json() : *found;
}

std::string AppConfig::text(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = record_.find(key);
    // A value of another type reads as empty, like a missing key: a schedule_enabled stored as the
    // number 1 gives "" here, and get must be used to see it.
    if (found == record_.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

void AppConfig::set(const std::string& key, Json value) {
    // Holding a shared pointer keeps the listener alive through the call below even if on_change
    // replaces it meanwhile.
    std::shared_ptr<const std::function<void(const std::string&)>> listener;
    {
        std::lock_guard lock(mutex_);
        const auto found = record_.find(key);
        // Compared before the value is moved into the record. Setting an equal value neither calls
        // the listener nor marks a secret: an unread secret stands as "" in the record, and
        // setting "" again must not turn into an erase at the next save.
        const bool changed = found == record_.end() || *found != value;
        if (changed && is_secret_key(key)) secret_states_[key] = SecretState::changed;
        // operator[] keeps an existing key in its place and appends a new one.
        record_[key] = std::move(value);
        if (changed) listener = listener_;
    }
    // Told without the lock, so that it may read the record.
    if (listener && *listener) (*listener)(key);
}

void AppConfig::on_change(std::function<void(const std::string& key)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::make_shared<const std::function<void(const std::string&)>>(std::move(listener));
}

Json AppConfig::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

SecretState AppConfig::secret_state(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = secret_states_.find(key);
    // A secret without a recorded state counts as changed, the same reading save_appconf_file
    // gives it.
    return found == secret_states_.end() ? SecretState::changed : found->second;
}

bool AppConfig::take_late_secret(const std::string& key, const SecretRead& answer) {
    std::lock_guard lock(mutex_);
    const auto state = secret_states_.find(key);
    // A late answer is taken only while the secret is still unread. If the user has typed a new
    // password in the meantime, set has marked it changed and the typed one stays. The listener is
    // not told, so the caller learns of the new value from the result.
    if (state == secret_states_.end() || state->second != SecretState::unread || !answer.answered()) {
        return false;
    }
    record_[key] = answer.value;
    state->second = SecretState::in_store;
    return true;
}

ConfigSaveResult AppConfig::save(const fs::path& config_dir, SecretStore& secrets) {
    Json record;
    SecretStates states;
    {
        // The record and the states are copied under one lock so that they match. The file and
        // store work then runs without it, and other threads can go on reading settings.
        std::lock_guard lock(mutex_);
        record = record_;
        states = secret_states_;
    }
    ConfigSaveResult result = save_appconf_file(config_dir, record, secrets, states);
    std::lock_guard lock(mutex_);
    // Example: while the save stores password "a", set puts "b" in the record. The two differ, so
    // the state stays changed and the next save stores "b". Taking over in_store here would leave
    // "b" out of the store.
    for (const char* key : kSecretKeys) {
        // A value set while the save ran is still to be stored.
        if (record_.value(key, Json()) == record.value(key, Json())) secret_states_[key] = states[key];
    }
    return result;
}

namespace {

// The file's record, or nothing when it is no regular file of a sensible size, cannot be read
// or is not a JSON object, with `trouble` saying which; members that nest too deep are left out
// and named in `too_deep`. The content is never printed: it may hold a secret.
std::optional<Json> read_config_object(const fs::path& path, std::vector<std::string>& too_deep,
                                       std::string& trouble) {
    const RegularFileText file = read_regular_file(path, kLargestSettingsFile);
    if (file.outcome != FileRead::read) {
        trouble = file.reason;
        return std::nullopt;
    }
    Json parsed = parse_json_leaving_out_deep_members(file.content, too_deep);
    if (parsed.is_discarded() || !parsed.is_object()) {
        trouble = "is not a JSON object";
        return std::nullopt;
    }
    return parsed;
}

bool holds_nonempty_text(const Json& record, const char* key) {
    const auto found = record.find(key);
    // The type test must come first: get_ref throws when the value is not a text.
    return found != record.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// Takes the file's members into the defaults; a known key of the wrong type keeps its
// default. Returns those keys after the ones `left_out` already names.
std::vector<std::string> merge_file_members(Json& record, const Json& from_file,
                                            std::vector<std::string> left_out) {
    // The record already holds the defaults, so a key absent from the file keeps its default and
    // an unknown key is added.
    for (const auto& [key, value] : from_file.items()) {
        if (has_expected_type(key, value)) {
            record[key] = value;
        } else {
            left_out.push_back(key);
        }
    }
    if (!left_out.empty()) {
        std::string names;
        for (const std::string& key : left_out) names += (names.empty() ? "" : ", ") + key;
        // Only the names: a value may be a secret.
        log_line("Settings in plumo.conf of the wrong type or nested too deep, left for their "
                 "defaults: " + names);
    }
    return left_out;
}

// Fills the two secrets: a value still in the file is kept, the others come from the store
// when it answers before `deadline`.
void fill_secrets(LoadedConfig& loaded, SecretStore& secrets, std::chrono::steady_clock::time_point deadline) {
    // The reads are all started before the first wait, so they run side by side and share one
    // deadline instead of adding up their delays.
    std::map<std::string, std::shared_ptr<PendingSecretRead>> reads;
    for (const char* key : kSecretKeys) {
        if (holds_nonempty_text(loaded.appconf, key)) {
            loaded.secret_states[key] = SecretState::from_file;  // moves to the store at a save
        } else {
            reads[key] = secrets.read_async(key);
        }
    }
    for (auto& [key, pending] : reads) {
        const auto answer = pending->wait_until(deadline);
        // A read still pending leaves "" in the record. The unread state set below keeps a save
        // from taking that "" for an erased secret and deleting the stored one.
        loaded.appconf[key] = answer ? answer->value : "";
        if (answer && answer->answered()) {
            loaded.secret_states[key] = SecretState::in_store;
            continue;
        }
        loaded.secret_states[key] = SecretState::unread;
        if (answer) {
            log_line("The secret store cannot be read (" + answer->reason + "); " + key +
                     " stays as it is stored");
        } else {
            log_line("The secret store has not answered yet; " + key + " is used once it does");
            // Only a read that is still pending is kept for later. One that came back with a
            // failure is not tried again here.
            loaded.late_secrets[key] = pending;
        }
    }
}

// The states must be filled in before this call, because a secret without one counts as changed
// and its empty default would erase the store's entry.
void start_from_defaults(LoadedConfig& loaded, const fs::path& config_dir, SecretStore& secrets) {
    loaded.save_status = save_appconf_file(config_dir, loaded.appconf, secrets, loaded.secret_states).file;
    if (!loaded.save_status.ok()) log_line(loaded.save_status.message());
}

}  // namespace

LoadedConfig load_appconf(const fs::path& config_dir, const std::string& default_download_directory,
                          SecretStore& secrets) {
    return load_appconf(config_dir, default_download_directory, secrets,
                        std::chrono::steady_clock::now() + kStartSecretWait);
}

LoadedConfig load_appconf(const fs::path& config_dir, const std::string& default_download_directory,
                          SecretStore& secrets, std::chrono::steady_clock::time_point secrets_deadline) {
    LoadedConfig loaded;
    loaded.appconf = default_appconf(default_download_directory);
    const fs::path file = config_dir / kConfigFileName;

    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Tested before the error code, since looking at a missing file may set that code as well, and
    // a first run would then pass for an unreadable file.
    if (status.type() == fs::file_type::not_found) {
        loaded.first_run = true;
        // Nothing is read from the store, so nothing there is touched.
        for (const char* key : kSecretKeys) loaded.secret_states[key] = SecretState::unread;
        start_from_defaults(loaded, config_dir, secrets);
        return loaded;
    }
    if (error) {
        // Neither there nor missing: leave it alone and run on the defaults.
        log_line("Cannot look at " + file.string() + ": " + error.message() +
                 "; using the default settings");
        fill_secrets(loaded, secrets, secrets_deadline);
        return loaded;
    }

    std::vector<std::string> too_deep;
    std::string trouble;
    if (auto from_file = read_config_object(file, too_deep, trouble)) {
        // The file itself is not rewritten here. Refused values stay in it until the next save,
        // and replaced_keys tells the caller which they were.
        loaded.replaced_keys = merge_file_members(loaded.appconf, *from_file, std::move(too_deep));
        fill_secrets(loaded, secrets, secrets_deadline);
        return loaded;
    }

    // The damaged file is moved away before the defaults are written, as they go to the same path.
    // If it cannot be moved, nothing is saved here, so its content is not overwritten.
    const fs::path aside = keep_aside(file);
    fill_secrets(loaded, secrets, secrets_deadline);
    if (aside.empty()) {
        log_line(file.string() + " " + trouble + " and cannot be moved aside; using the "
                 "default settings and leaving the file as it is");
        return loaded;
    }
    log_line(file.string() + " " + trouble + "; kept it as " + aside.string() +
             " and started with the default settings");
    start_from_defaults(loaded, config_dir, secrets);
    return loaded;
}

ConfigSaveResult save_appconf_file(const fs::path& config_dir, const Json& appconf, SecretStore& secrets) {
    SecretStates states;
    // Without known states every secret counts as changed: a filled one is stored, and an empty or
    // missing one is erased from the store.
    for (const char* key : kSecretKeys) states[key] = SecretState::changed;
    return save_appconf_file(config_dir, appconf, secrets, states);
}

ConfigSaveResult save_appconf_file(const fs::path& config_dir, const Json& appconf, SecretStore& secrets,
                                   SecretStates& states) {
    ConfigSaveResult result;
    if (!appconf.is_object()) {
        result.file = Status::failure("The settings to save are not a JSON object");
        return result;
    }

    Json on_disk = appconf;
    for (const char* key : kSecretKeys) {
        // Blanked first, and put back below only for a secret from the file that the store
        // refused.
        on_disk[key] = "";
        const auto found = appconf.find(key);
        const std::string value = found != appconf.end() && found->is_string() ? found->get<std::string>() : "";
        const auto state = states.find(key);
        const SecretState current = state == states.end() ? SecretState::changed : state->second;
        // The store already has the current value, or holds one that was never read. Either way
        // its entry is left alone.
        if (current == SecretState::in_store || current == SecretState::unread) continue;
        // An empty value leaves no entry behind.
        const Status stored = value.empty() ? secrets.erase(key) : secrets.store(key, value);
        if (stored.ok()) {
            states[key] = SecretState::in_store;
            continue;
        }
        // The state is left as it was, so the next save tries again. The loop goes on, and one
        // refused secret does not hold back the other or the file.
        result.secrets_not_stored.push_back(key);
        result.secret_trouble += (result.secret_trouble.empty() ? "" : "; ") + stored.message();
        // Where it came from, it stays until the store can take it.
        if (current == SecretState::from_file) on_disk[key] = value;
    }

    const fs::path file = config_dir / kConfigFileName;
    // Written after the store has been asked: a secret from the file disappears from disk only
    // once the store has taken it, so a stop in between leaves it in both places rather than in
    // neither. Mode 0600 lets only the owner read and write the file, which may still hold such a
    // secret.
    result.file = write_file_atomically(file, to_json_text(on_disk), 0600);
    if (result.file.ok()) log_line("Config saved");
    return result;
}

}  // namespace plumo
