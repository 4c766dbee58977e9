#include "engine_launch.h"

#include "file_access.h"
#include "log.h"
#include "port_holder.h"
#include "regular_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#ifdef _WIN32
#include "windows/wide_text.h"
#else
#include <pwd.h>
#endif

namespace plumo {

namespace fs = std::filesystem;

namespace {

// The port is spelled out in the list and has to equal kLocalEnginePort, because neither is
// derived from the other.
const std::vector<std::string>& fixed_engine_arguments() {
    static const std::vector<std::string> arguments = {
        "--enable-rpc",
        "--rpc-listen-port=6801",
        "--follow-torrent=false",
        "--allow-overwrite=false",
        "--auto-file-renaming=true",
        "--min-split-size=1M",
        "--http-accept-gzip=true",
        "--disk-cache=128M",
        "--bt-enable-lpd=true",
        "--bt-hash-check-seed=true",
        "--enable-peer-exchange=true",
        "--enable-dht=true",
        "--enable-dht6=true",
        "--peer-agent=Transmission/3.00",
        "--peer-id-prefix=-TR3000-",
        "--split=32",
        "--max-connection-per-server=16",
        "--bt-max-peers=250",
        "--bt-request-peer-speed-limit=5M",
        "--bt-tracker-connect-timeout=10",
        "--bt-tracker-interval=30",
        "--bt-save-metadata=true",
    };
    return arguments;
}

// An environment variable's value, "" when it is not set.
std::string environment_value(const char* name) {
#ifdef _WIN32
    return environment_text(name);
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

std::string home_folder() {
    if (std::string home = environment_value("HOME"); !home.empty()) return home;
#ifdef _WIN32
    // aria2c.exe's own idea of the home folder.
    return environment_value("USERPROFILE");
#else
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "";
#endif
}

// The configuration file aria2c would read by itself: the legacy ~/.aria2/aria2.conf when it
// exists, else the one under the XDG configuration folder. `legacy` tells which.
fs::path usual_engine_config(bool* legacy) {
    const std::string home = home_folder();
    fs::path legacy_path = fs::path(home) / ".aria2" / "aria2.conf";
    std::error_code ignored;
    *legacy = !home.empty() && fs::exists(legacy_path, ignored);
    if (*legacy) return legacy_path;
    const std::string xdg = environment_value("XDG_CONFIG_HOME");
    fs::path base = !xdg.empty() ? fs::path(xdg) : fs::path(home) / ".config";
    return base / "aria2" / "aria2.conf";
}

// The user's engine configuration, "" when there is none. One that is no regular file of a
// settings file's size is named and left out, as plumo.conf would be.
std::string read_engine_config(const fs::path& path) {
    RegularFileText read = read_regular_file(path, kLargestSettingsFile);
    if (read.outcome == FileRead::read) return std::move(read.content);
    if (read.outcome != FileRead::missing) log_line(path.string() + " " + read.reason + "; the engine starts without it");
    return "";
}

Status write_private_file(const fs::path& path, const std::string& content) {
    int fd = create_new_file(path, 0600);
    if (fd < 0) return Status::failure("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            close(fd);
            return Status::failure("cannot write " + path.string() + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0)
        return Status::failure("cannot write " + path.string() + ": " + std::strerror(errno));
    return Status::success();
}

Status make_private_folder(const fs::path& runtime_dir, fs::path* folder) {
    std::error_code failure;
    fs::create_directories(runtime_dir, failure);
    if (failure)
        return Status::failure("cannot create " + runtime_dir.string() + ": " + failure.message());
    std::string pattern = (runtime_dir / "plumo-engine-XXXXXX").string();
    if (!create_unique_folder(pattern))  // for the owner only
        return Status::failure("cannot create a private folder in " + runtime_dir.string() +
                               ": " + std::strerror(errno));
    *folder = pattern;
    if (!create_folder(*folder / "aria2")) {
        int error = errno;
        fs::remove_all(*folder, failure);
        return Status::failure("cannot create a private folder in " + runtime_dir.string() +
                               ": " + std::strerror(error));
    }
    return Status::success();
}

}  // namespace

// Decided when the program is built, from the platform's macros; nothing is tried on the file
// system that will hold the downloads.
bool system_has_posix_fallocate() {
#if defined(__linux__) || (defined(_POSIX_ADVISORY_INFO) && _POSIX_ADVISORY_INFO > 0)
    return true;
#else
    return false;
#endif
}

std::vector<std::string> engine_command_line(const std::string& aria2c_path, bool with_fallocate) {
    std::vector<std::string> command{aria2c_path};
    const auto& fixed = fixed_engine_arguments();
    command.insert(command.end(), fixed.begin(), fixed.end());
    if (with_fallocate) command.push_back("--file-allocation=falloc");
    return command;
}

// May be called repeatedly: the path is cleared after the removal, so later calls, the
// destructor's included, do nothing. Errors while removing are ignored.
void StartedEngine::forget_secret_file() {
    if (secret_folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(secret_folder, ignored);
    secret_folder.clear();
}

bool StartedEngine::answers_on_its_port() const {
    std::lock_guard lock(replace_mutex_);
    // The lock keeps `process` from being replaced and destroyed between the null test and
    // running(). An unconfirmed port answers false without asking the process.
    return port_confirmed_ && process && process->running();
}

std::optional<std::string> StartedEngine::listener_proof() const {
    std::lock_guard lock(replace_mutex_);
    if (!port_confirmed_ || !process) return std::nullopt;
    const std::optional<std::vector<unsigned long>> listeners = listeners_held_by(kLocalEnginePort, process->pid());
    // Asked after the listeners were read: a child that had not ended then could not have been
    // reaped, so its pid named it and nothing else.
    if (!listeners || process->has_exited()) return std::nullopt;
    std::string proof = std::to_string(process->pid());
    for (unsigned long inode : *listeners) proof += " " + std::to_string(inode);
    return proof;
}

ListenerCheck own_engine_check(std::weak_ptr<const StartedEngine> engine) {
    ListenerCheck check;
    check.may_send = [engine] {
        const auto started = engine.lock();
        return started && started->answers_on_its_port();
    };
    check.proof = [engine]() -> std::optional<std::string> {
        const auto started = engine.lock();
        if (!started) return std::nullopt;
        return started->listener_proof();
    };
    return check;
}

void StartedEngine::take_over(StartedEngine&& fresh) {
    std::lock_guard lock(replace_mutex_);
    // Has to come before secret_folder is overwritten, or the path of the old folder would be lost
    // and the folder would stay on disk.
    forget_secret_file();
    // Destroys the previous ChildProcess, whose destructor kills and reaps it if it still runs.
    // This happens with the lock held, so queries wait until the new engine is in place.
    process = std::move(fresh.process);
    secret_folder = std::exchange(fresh.secret_folder, fs::path());
    port_confirmed_ = fresh.port_confirmed_.load();
}

// Written by hand because neither the mutex nor the atomic can be moved; the new object gets a
// mutex of its own. No lock is taken here or in the move assignment, so use them only while no
// other thread asks either record.
StartedEngine::StartedEngine(StartedEngine&& other) noexcept
    : process(std::move(other.process)),
      secret_folder(std::move(other.secret_folder)),
      port_confirmed_(other.port_confirmed_.load()) {
    // A moved-from path is not guaranteed to be empty. If it kept its value, the destructor of
    // `other` would delete the folder that now belongs to this object.
    other.secret_folder.clear();
}

StartedEngine& StartedEngine::operator=(StartedEngine&& other) noexcept {
    if (this != &other) {
        forget_secret_file();
        process = std::move(other.process);
        secret_folder = std::move(other.secret_folder);
        other.secret_folder.clear();
        port_confirmed_ = other.port_confirmed_.load();
    }
    return *this;
}

StartedEngine::~StartedEngine() { forget_secret_file(); }

StartedEngine start_local_engine(const std::string& aria2c_path, const std::string& rpc_secret,
                                 const fs::path& runtime_dir, std::string* error) {
    StartedEngine engine;
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        engine.forget_secret_file();
        return std::move(engine);
    };

    const bool with_fallocate = system_has_posix_fallocate();
    std::vector<std::string> command = engine_command_line(aria2c_path, with_fallocate);
    if (with_fallocate) log_line("fallocate enabled.");

    ChildOptions options;
    options.new_session = true;
    options.die_with_parent = true;

    if (!rpc_secret.empty()) {
        if (rpc_secret.find_first_of("\r\n") != std::string::npos)
            return fail("cannot start " + aria2c_path + ": the RPC secret holds a line break");
        if (Status made = make_private_folder(runtime_dir, &engine.secret_folder); !made)
            return fail("cannot start " + aria2c_path + ": " + made.message());
#ifdef _WIN32
        // With its drive: aria2c's Windows build takes XDG_CONFIG_HOME only in the form "C:..."
        // and otherwise reads the profile's file without a word, and so runs without the secret.
        std::error_code no_absolute;
        if (fs::path whole = fs::absolute(engine.secret_folder, no_absolute); !no_absolute) engine.secret_folder = whole;
#endif

        // aria2c reads $XDG_CONFIG_HOME/aria2/aria2.conf, so pointing XDG_CONFIG_HOME at the
        // private folder hands it the secret without putting it on the command line, where
        // every user of the machine could read it. Whatever the user's own configuration file
        // says is carried over in front of the secret, so the engine behaves as it would
        // without us.
        bool legacy = false;
        std::string content = read_engine_config(usual_engine_config(&legacy));
        if (!content.empty() && content.back() != '\n') content += '\n';
        content += "rpc-secret=" + rpc_secret + "\n";
        const fs::path config = engine.secret_folder / "aria2" / "aria2.conf";
        if (Status written = write_private_file(config, content); !written)
            return fail("cannot start " + aria2c_path + ": " + written.message());
#ifdef _WIN32
        const std::string folder_text = utf8_from_path(engine.secret_folder);
        const std::string config_text = utf8_from_path(config);
        // A folder that still has no drive (a UNC path): the file is named on the command line.
        const bool taken_as_folder = folder_text.size() > 2 && folder_text[1] == ':';
#else
        const std::string folder_text = engine.secret_folder.string();
        const bool taken_as_folder = true;
        const std::string config_text = config.string();
#endif
        options.extra_environment["XDG_CONFIG_HOME"] = folder_text;
        // The one exception to the fixed command line: aria2c prefers ~/.aria2/aria2.conf
        // over the XDG file whenever it exists, so then it has to be told which file to read.
        if (legacy || !taken_as_folder) command.push_back("--conf-path=" + config_text);
    }

    std::string start_error;
    engine.process = ChildProcess::start(command, options, &start_error);
    if (!engine.process) return fail(start_error);
    return engine;
}

}  // namespace plumo
