// Fetching a release's installer for the self-updater: its detached signature and the
// installer itself, each by one aria2c run into the download folder, and the signature check
// (installer_signature.h). Only an installer that passes is left and named; whatever else the
// fetch wrote goes again. Runs on a worker thread.
#pragma once

#include "release_feed.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace plumo {

struct InstallerFetch {
    std::string aria2c;
    std::filesystem::path folder;  // the download directory
    FoundRelease release;
    std::string public_key;        // hexadecimal, as update_settings() gives it
    // The percentage of aria2c's progress summaries as a fraction, on the worker's thread.
    std::function<void(double fraction)> on_progress;
    // Once the installer's transfer has ended, before its check.
    std::function<void()> on_transfer_end;
};

// The signature's address: the installer's + ".sig".
std::string signature_address(const std::string& installer_address);

// The verified installer's full path: <folder>/plumoUpdate-<safe name>.exe. Nothing when the
// key is unusable, either run fails, the signature is missing or malformed or does not match,
// or `stop` came; `failure` then says why (for the log). Files left under the installer's and
// the signature's names by an earlier attempt are removed first, so that aria2c writes these
// names rather than numbered ones beside them.
std::optional<std::filesystem::path> fetch_verified_installer(const InstallerFetch& fetch, std::stop_token stop,
                                                              std::string* failure);

}  // namespace plumo
