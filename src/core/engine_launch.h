// The local engine: its command line and its start.
#pragma once

#include "child_process.h"
#include "http_transport.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

inline constexpr int kLocalEnginePort = 6801;

bool system_has_posix_fallocate();

// The engine's command line: the program path, the fixed arguments, and
// "--file-allocation=falloc" when `with_fallocate`.
std::vector<std::string> engine_command_line(const std::string& aria2c_path, bool with_fallocate);

// A started engine and the private folder holding its secret. Dropping it removes the
// folder and ends the engine (if it still runs).
struct StartedEngine {
    std::unique_ptr<ChildProcess> process;
    // The private folder whose aria2.conf carries the RPC secret; removed by
    // forget_secret_file() once the engine has answered.
    std::filesystem::path secret_folder;
    void forget_secret_file();

    // Called once the listener on the engine port is known to be this process's own
    // (local_port_holder). Until then no request may carry the secret or any credential.
    void confirm_port() { port_confirmed_ = true; }
    // Requests may go to this engine: its port was confirmed and it still runs. A dying
    // process lets go of its listener a moment before it counts as ended, so this alone does
    // not say who a new connection reaches: listener_proof does. Any thread.
    bool answers_on_its_port() const;
    // What proves, at this moment, that a connection to the engine port reaches this engine:
    // its listeners there (listeners_held_by), while its port is confirmed and it has not
    // ended; nothing otherwise. Any thread.
    std::optional<std::string> listener_proof() const;

    // Puts `fresh`, an engine started in place of this one after it ended, where this one
    // was, so that everything that holds this record, and every request check that asks it,
    // reaches the new engine from now on. Main thread; the checks may ask meanwhile.
    void take_over(StartedEngine&& fresh);

    StartedEngine() = default;
    StartedEngine(StartedEngine&& other) noexcept;
    StartedEngine& operator=(StartedEngine&& other) noexcept;
    ~StartedEngine();

private:
    std::atomic<bool> port_confirmed_{false};
    // Guards `process` against take_over while a check asks.
    mutable std::mutex replace_mutex_;
};

// The check every request to the local engine goes through (the JSON-RPC client, the option
// requests): nothing is sent unless `engine` answers on its port, and each new connection must
// show listener_proof() both before and after it is made. Nothing at all once the record has
// gone.
ListenerCheck own_engine_check(std::weak_ptr<const StartedEngine> engine);

// Starts the engine in a session of its own, ending with this process (call it from the main
// thread, see ChildOptions::die_with_parent). The RPC secret reaches it through an aria2
// configuration file that only the user can read, in a private folder under `runtime_dir`
// that the engine finds through XDG_CONFIG_HOME, so the command line stays exactly
// engine_command_line(). The user's own aria2.conf is carried over into that file; only when it
// is the legacy ~/.aria2/aria2.conf, which aria2c would prefer, does "--conf-path=" follow the
// fixed arguments. Prints "fallocate enabled." when the fallocate argument is added. Returns no
// process (and sets `error`) when the program cannot be started.
StartedEngine start_local_engine(const std::string& aria2c_path, const std::string& rpc_secret,
                                 const std::filesystem::path& runtime_dir, std::string* error);

}  // namespace plumo
