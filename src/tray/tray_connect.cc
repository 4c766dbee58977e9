#include "tray_connect.h"

#include "log.h"

#include <openssl/crypto.h>

#include <optional>

namespace plumo::tray {

std::unique_ptr<TrayChannelClient> connect_to_main_program(std::string* error) {
    std::optional<std::string> key = take_tray_key_from_environment();
    if (!key) {
        if (error) *error = "no tray channel key was handed over; only Plumo starts this program";
        return nullptr;
    }
    // A main program that is busy with other connections may drop this one: try a few times.
    std::unique_ptr<TrayChannelClient> channel = TrayChannelClient::connect_with_retries(
        *key, error, kTrayChannelPort, kTrayConnectAttempts, kTrayConnectPause,
        [](const std::string& reason) { log_line("plumo-tray: " + reason + "; trying again"); });
    OPENSSL_cleanse(key->data(), key->size());
    return channel;
}

}  // namespace plumo::tray
