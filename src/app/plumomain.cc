#include "app/plumomain.h"

#include "app/command_line_info.h"
#include "app/exit_program.h"
#include "app/my_app.h"
#include "app/process_records.h"
#include "atomic_file.h"
#include "download/engine_readiness.h"
#include "gobject_ptr.h"
#include "log.h"
#include "random_secret.h"

#include "build-config.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <glib.h>
#include <iostream>
#ifdef G_OS_WIN32
#include "app/single_instance.h"
#include "platform/windows/interrupt_handler.h"
#else
#include <execinfo.h>
#include <glib-unix.h>
#include <unistd.h>
#endif

namespace plumo {

const char* const plumoVersion = PLUMO_VERSION;

ProcessRecords& process_records() {
    static ProcessRecords records;
    return records;
}

namespace {

[[maybe_unused]] constexpr int kTraceFrames = 64;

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

// Another program on the engine port is often the engine of an instance that is just ending;
// whoever it is, no engine is started that could not take the port, and nothing is ever sent
// there (the window tells the user).
void start_engine_on_free_port(StartupData& data) {
    if (!wait_for_free_engine_port(kEnginePortFreeLimit)) {
        data.engine_port_taken = true;
        log_line("Another program is using port " + std::to_string(kLocalEnginePort) +
                 "; the engine is not started.");
        return;
    }
    auto engine = std::make_shared<StartedEngine>(start_local_engine(
        data.aria2c_path, data.engine_secret, runtime_directory(), &data.engine_start_error));
    if (engine->process) {
        data.engine = engine;
    } else {
        log_line("Couldn't start aria2c: " + data.engine_start_error);
    }
}

#ifndef G_OS_WIN32
// How long a launch waits for an instance that is ending before it starts in its place.
constexpr std::chrono::seconds kEndingInstanceWait{10};

// Whether anybody holds the application's name on the session bus.
bool application_name_is_held(GDBusConnection* bus) {
    GErrorSlot error;
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner",
                                    g_variant_new("(s)", PLUMO_APP_ID), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out()),
        &g_variant_unref);
    if (!reply) return false;
    gboolean held = FALSE;
    g_variant_get(reply.get(), "(b)", &held);
    return held;
}

bool wait_until_application_name_is_free(std::chrono::steady_clock::time_point deadline) {
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return true;
    while (application_name_is_held(bus.get())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_usleep(100 * 1000);
    }
    return true;
}

// Registers the application before anything is started. When another instance runs, this
// launch hands it `items` and gets no application back (`status` says how it ended); an
// instance that is ending says so, and this launch waits for its end and tries again.
std::unique_ptr<MyApp> register_or_hand_over(const std::vector<std::string>& items, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + kEndingInstanceWait;
    while (true) {
        auto app = std::make_unique<MyApp>(StartupData{});
        GErrorSlot error;
        // Registering beside a running instance asks it for its actions; one that is ending
        // may leave without an answer.
        const bool registered = g_application_register(app->gapplication(), nullptr, error.out());
        if (!registered) {
            log_line(std::string("Couldn't register the application: ") + error.message());
            if (std::chrono::steady_clock::now() >= deadline) {
                *status = 1;
                return nullptr;
            }
            g_usleep(100 * 1000);
        } else if (!g_application_get_is_remote(app->gapplication())) {
            return app;
        } else {
            const int answer = app->hand_over(items);
            // 1: the instance ended before it answered.
            if (answer != MyApp::kInstanceEnding && answer != 1) {
                *status = answer;
                return nullptr;
            }
        }
        app.reset();
        if (!wait_until_application_name_is_free(deadline)) {
            log_line("Couldn't contact existing instance.");
            *status = 1;
            return nullptr;
        }
    }
}
#endif

}  // namespace

std::filesystem::path runtime_directory() {
    const char* runtime = g_get_user_runtime_dir();
    return runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
}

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
#ifndef G_OS_WIN32
    std::cerr << "Trace:" << std::endl;
    void* frames[kTraceFrames];
    const int count = backtrace(frames, kTraceFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
#endif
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
        start_engine_on_free_port(data);
    }
    data.arguments = decode_argument_list(startup_arguments_json);
    return data;
}

int main(const std::string& /*version*/, const std::string& aria2c_path,
         const std::string& ffmpeg_path, bool is_snap, const std::string& startup_arguments_json) {
#ifdef G_OS_WIN32
    // One instance per machine: the one that holds the single-instance address. A later
    // launch hands its list over and ends before it has started an engine or anything else.
    std::unique_ptr<SingleInstanceServer> single_instance = claim_single_instance(startup_arguments_json);
    if (!single_instance) return 0;
    int status = 0;
    auto app = std::make_unique<MyApp>(StartupData{}, G_APPLICATION_NON_UNIQUE);
#else
    // Elsewhere the application's name on the session bus makes it one instance: a later
    // launch hands its items over and ends before it has started an engine or anything else.
    const std::vector<std::string> items = decode_argument_list(startup_arguments_json);
    if (std::optional<int> answered = answer_information_request(items, std::cout, std::cerr)) {
        return *answered;
    }
    int status = 0;
    std::unique_ptr<MyApp> app = register_or_hand_over(items, &status);
    if (!app) return status;
#endif

    app->startup() = prepare_startup(aria2c_path, ffmpeg_path, is_snap, startup_arguments_json);
    process_records().aria2c_subprocess = app->startup().engine;

    std::atexit(stop_subprocesses_and_exit);
    std::set_terminate(global_exception_handler);
#ifdef G_OS_WIN32
    // The Windows list starts with the program's own path, which is no download: a start in
    // background mode stays hidden unless it was handed something to add.
    app->startup().arguments = items_after_program_path(std::move(app->startup().arguments));
    serve_single_instance(std::move(single_instance));
    install_interrupt_handler(stop_subprocesses_and_exit);
#else
    auto on_signal = +[](gpointer) -> gboolean {
        stop_subprocesses_and_exit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
#endif

    status = app->run();
    stop_subprocesses_and_exit();
    app.reset();
    return status;
}

}  // namespace plumo
