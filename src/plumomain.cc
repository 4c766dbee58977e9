#include "plumomain.h"

#include "exit_program.h"
#include "log.h"
#include "my_app.h"
#include "process_records.h"
#include "atomic_file.h"
#include "random_secret.h"

#include "build-config.h"

#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <glib-unix.h>
#include <glib.h>
#include <iostream>
#include <unistd.h>

namespace plumo {

const char* const plumoVersion = PLUMO_VERSION;

ProcessRecords& process_records() {
    static ProcessRecords records;
    return records;
}

namespace {

constexpr int kTraceFrames = 64;

// The local engine's secret is made once per installation and kept in the secret store.
// When the store has not said what it holds, this run uses a secret of its own and leaves
// the stored one alone.
std::string local_engine_secret(SecretStore& secrets, PendingSecretRead& stored,
                                std::chrono::steady_clock::time_point deadline) {
    const std::optional<SecretRead> answer = stored.wait_until(deadline);
    if (answer && answer->outcome == SecretRead::Outcome::found && !answer->value.empty()) {
        return answer->value;
    }
    std::string secret = make_random_secret();
    if (!answer || !answer->answered()) {
        log_line("The secret store did not give the engine secret; this run uses one of its own");
        return secret;
    }
    Status saved = secrets.store(kLocalRpcSecretKey, secret);
    if (!saved.ok()) log_line("The engine secret could not be stored: " + saved.message());
    return secret;
}

std::filesystem::path runtime_directory() {
    const char* runtime = g_get_user_runtime_dir();
    return runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
}

std::vector<std::string> decode_argument_list(const std::string& json_text) {
    std::vector<std::string> items;
    try {
        Json list = Json::parse(json_text);
        if (list.is_array()) {
            for (const Json& item : list) {
                if (item.is_string()) items.push_back(item.get<std::string>());
            }
        }
    } catch (const std::exception&) {
        log_line("The start-up argument list could not be read.");
    }
    return items;
}

}  // namespace

void global_exception_handler() {
    if (std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::cerr << "Uncaught failure: " << error.what() << std::endl;
        } catch (...) {
            std::cerr << "Uncaught failure of unknown type" << std::endl;
        }
    } else {
        std::cerr << "Uncaught failure" << std::endl;
    }
    // A failure that no handler catches ends the search for one where it was thrown, so the
    // stack still shows its way there. Printed without allocating: the heap may be the trouble.
    std::cerr << "Trace:" << std::endl;
    void* frames[kTraceFrames];
    const int count = backtrace(frames, kTraceFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    stop_subprocesses_and_exit();
    std::abort();
}

std::filesystem::path configuration_directory() {
    if (std::getenv("FLATPAK_ID")) return "/var/data";
    std::filesystem::path dir = std::filesystem::path(g_get_home_dir()) / ".plumo";
    // It holds the state files and cookies.txt: for the user's eyes only.
    if (Status made = make_private_folder(dir); !made) log_line(made.message());
    return dir;
}

std::string default_download_directory() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
    log_line("Can't find GLib user special dirs");
    return g_get_home_dir();
}

StartupData prepare_startup(const std::string& aria2c_path, const std::string& ffmpeg_path,
                            bool is_snap, const std::string& startup_arguments_json) {
    StartupData data;
    data.aria2c_path = aria2c_path;
    data.ffmpeg_path = ffmpeg_path;
    data.is_snap = is_snap;
    data.appdir = configuration_directory();
    data.secrets = open_platform_secret_store();

    // Every secret is asked for at once; the start waits for them up to one bound in all.
    const auto secrets_deadline = std::chrono::steady_clock::now() + kStartSecretWait;
    const auto stored_engine_secret = data.secrets->read_async(kLocalRpcSecretKey);
    LoadedConfig loaded =
        load_appconf(data.appdir, default_download_directory(), *data.secrets, secrets_deadline);
    data.appconf = std::move(loaded.appconf);
    data.secret_states = std::move(loaded.secret_states);
    data.late_secrets = std::move(loaded.late_secrets);
    data.first_run = loaded.first_run;
    if (!loaded.save_status.ok()) data.config_save_error = loaded.save_status.message();

    if (data.appconf.value("remote", "0") == "0") {
        data.engine_secret = local_engine_secret(*data.secrets, *stored_engine_secret, secrets_deadline);
        auto engine = std::make_shared<StartedEngine>(
            start_local_engine(aria2c_path, data.engine_secret, runtime_directory(),
                               &data.engine_start_error));
        if (engine->process) {
            data.engine = engine;
        } else {
            log_line("Couldn't start aria2c: " + data.engine_start_error);
        }
    }
    data.arguments = decode_argument_list(startup_arguments_json);
    return data;
}

int main(const std::string& /*version*/, const std::string& aria2c_path,
         const std::string& ffmpeg_path, bool is_snap, const std::string& startup_arguments_json) {
    // The single-instance channel exists on Windows only; elsewhere the toolkit's application
    // uniqueness hands a later launch's requests to the running instance.
    StartupData data = prepare_startup(aria2c_path, ffmpeg_path, is_snap, startup_arguments_json);
    process_records().aria2c_subprocess = data.engine;

    std::atexit(stop_subprocesses_and_exit);
    std::set_terminate(global_exception_handler);
    auto on_signal = +[](gpointer) -> gboolean {
        stop_subprocesses_and_exit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);

    int status = 0;
    {
        MyApp app(std::move(data));
        status = app.run();
        stop_subprocesses_and_exit();
    }
    return status;
}

}  // namespace plumo
