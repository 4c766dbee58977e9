#include "app_config.h"

#include "atomic_file.h"
#include "log.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace plumo {

namespace fs = std::filesystem;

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
    return record;
}

Json AppConfig::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = record_.find(key);
    return found == record_.end() ? Json() : *found;
}

std::string AppConfig::text(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = record_.find(key);
    if (found == record_.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

void AppConfig::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    // operator[] keeps an existing key in its place and appends a new one.
    record_[key] = std::move(value);
}

Json AppConfig::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

namespace {

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

// The file's record, or nothing when it cannot be read or is not a JSON object. The content
// is never printed: it may hold a secret.
std::optional<Json> read_config_object(const fs::path& path) {
    const auto content = read_whole_file(path);
    if (!content) return std::nullopt;
    Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

bool holds_nonempty_text(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

void fill_secrets(Json& record, SecretStore& secrets) {
    for (const char* key : kSecretKeys) {
        if (holds_nonempty_text(record, key)) continue;  // moves to the store at the next save
        record[key] = secrets.lookup(key).value_or("");
    }
}

LoadedConfig start_from_defaults(const fs::path& config_dir, Json defaults, bool first_run,
                                 SecretStore& secrets) {
    LoadedConfig loaded;
    loaded.first_run = first_run;
    loaded.appconf = std::move(defaults);
    loaded.save_status = save_appconf_file(config_dir, loaded.appconf, secrets);
    if (!loaded.save_status.ok()) log_line(loaded.save_status.message());
    return loaded;
}

}  // namespace

LoadedConfig load_appconf(const fs::path& config_dir, const std::string& default_download_directory,
                          SecretStore& secrets) {
    Json record = default_appconf(default_download_directory);
    const fs::path file = config_dir / kConfigFileName;

    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) {
        return start_from_defaults(config_dir, std::move(record), true, secrets);
    }
    if (error) {
        // Neither there nor missing: leave it alone and run on the defaults.
        log_line("Cannot look at " + file.string() + ": " + error.message() +
                 "; using the default settings");
        LoadedConfig loaded;
        loaded.appconf = std::move(record);
        fill_secrets(loaded.appconf, secrets);
        return loaded;
    }

    if (auto from_file = read_config_object(file)) {
        for (const auto& [key, value] : from_file->items()) record[key] = value;
        fill_secrets(record, secrets);
        LoadedConfig loaded;
        loaded.appconf = std::move(record);
        return loaded;
    }

    const fs::path aside = keep_aside(file);
    if (aside.empty()) {
        log_line(file.string() + " is not a JSON object and cannot be moved aside; using the "
                 "default settings and leaving the file as it is");
        LoadedConfig loaded;
        loaded.appconf = std::move(record);
        fill_secrets(loaded.appconf, secrets);
        return loaded;
    }
    log_line(file.string() + " is not a JSON object; kept it as " + aside.string() +
             " and started with the default settings");
    fill_secrets(record, secrets);
    return start_from_defaults(config_dir, std::move(record), false, secrets);
}

Status save_appconf_file(const fs::path& config_dir, const Json& appconf, SecretStore& secrets) {
    if (!appconf.is_object()) return Status::failure("The settings to save are not a JSON object");

    Json on_disk = appconf;
    std::string secret_trouble;
    for (const char* key : kSecretKeys) {
        const auto found = appconf.find(key);
        const std::string value =
            found != appconf.end() && found->is_string() ? found->get<std::string>() : "";
        // An empty value leaves no entry behind.
        const Status stored = value.empty() ? secrets.erase(key) : secrets.store(key, value);
        if (!stored.ok()) secret_trouble += (secret_trouble.empty() ? "" : "; ") + stored.message();
        on_disk[key] = "";
    }

    const fs::path file = config_dir / kConfigFileName;
    const Status written = write_file_atomically(file, to_json_text(on_disk), 0600);
    if (!written.ok()) return written;
    log_line("Config saved");
    if (!secret_trouble.empty()) {
        return Status::failure("Settings saved, but the secret store failed: " + secret_trouble);
    }
    return Status::success();
}

}  // namespace plumo
