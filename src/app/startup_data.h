// What the entry hands to the application object and the main window.
#pragma once

#include "app_config.h"
#include "engine_launch.h"
#include "secret_store.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plumo {

// The secret store's entry of the local engine's RPC secret.
inline constexpr const char* kLocalRpcSecretKey = "local_rpc_secret";

struct StartupData {
    std::filesystem::path appdir;           // the configuration directory
    Json appconf;
    SecretStates secret_states;             // what the secret store holds of appconf's secrets
    // Secrets the store had not answered for when the start went on; used once they come.
    std::map<std::string, std::shared_ptr<PendingSecretRead>> late_secrets;
    bool first_run = false;
    std::string config_save_error;          // why plumo.conf could not be written at start
    std::string aria2c_path;
    std::string ffmpeg_path;
    bool is_snap = false;
    std::vector<std::string> arguments;     // the start-up argument list, decoded
    std::shared_ptr<SecretStore> secrets;

    // The local engine; no process in remote mode, or when it could not be started
    // (engine_start_error then says why).
    std::shared_ptr<StartedEngine> engine;
    std::string engine_start_error;
    bool engine_port_taken = false;         // another program held the engine port: none started
    std::string engine_secret;              // the local engine's RPC secret
};

}  // namespace plumo
