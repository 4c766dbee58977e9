/*
 * Downloads a release's signature and then its installer through child runs of aria2c, and returns
 * the installer's path only after the signature check has passed. The signature is held in memory
 * from its reading to the check, while its file is deleted at once. Once the installer's run has
 * started, a failed run or check removes what it left on disk. Failures leave through failed(),
 * which records the reason if the caller asked for one.
 */
#include "installer_fetch.h"

#include "aria2c_progress.h"
#include "installer_file_name.h"
#include "installer_signature.h"
#include "regular_file.h"
#include "updater_runs.h"

namespace plumo {

namespace fs = std::filesystem;

namespace {

// A little above one signature: anything larger is refused without being read whole.
constexpr std::uintmax_t kLargestSignatureFile = 4096;

// The file and the control file aria2c keeps beside it while it is unfinished.
void remove_with_control_file(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    // The ending is added to the whole name, "x.exe.aria2", not put in place of ".exe". Errors are
    // ignored, since usually there is nothing to remove.
    fs::remove(file.string() + ".aria2", error);
}

std::optional<fs::path> failed(std::string* failure, std::string reason) {
    if (failure) *failure = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::string signature_address(const std::string& installer_address) { return installer_address + ".sig"; }

std::optional<fs::path> fetch_verified_installer(const InstallerFetch& fetch, std::stop_token stop,
                                                 std::string* failure) {
    const std::optional<UpdatePublicKey> key = parse_update_public_key(fetch.public_key);
    // Checked first, so an unusable key costs no transfer and leaves existing files alone.
    if (!key) return failed(failure, "no usable public key for updates is set");

    const std::string installer_name = installer_file_name(fetch.release.name);
    const std::string signature_name = installer_name + ".sig";
    const fs::path installer = fetch.folder / installer_name;
    const fs::path signature_file = fetch.folder / signature_name;
    remove_with_control_file(installer);
    remove_with_control_file(signature_file);

    const std::optional<int> signature_run = run_updater_child_reading(
        file_fetch_arguments(fetch.aria2c, fetch.folder, signature_name, signature_address(fetch.release.installer_address)),
        stop, [](const std::string&) {});
    const RegularFileText signature = read_regular_file(signature_file, kLargestSignatureFile, Links::refuse);
    // Deleted before either result is looked at, so that no return below leaves it behind.
    remove_with_control_file(signature_file);
    // An absent exit code also differs from 0, so a run without one counts as failed.
    if (signature_run != 0) return failed(failure, "the signature could not be fetched");
    if (signature.outcome != FileRead::read) return failed(failure, "the signature " + signature.reason);

    const std::optional<int> installer_run = run_updater_child_reading(
        file_fetch_arguments(fetch.aria2c, fetch.folder, installer_name, fetch.release.installer_address), stop,
        [&](const std::string& text) {
            if (const std::optional<int> percent = summary_percent(text); percent && fetch.on_progress) {
                fetch.on_progress(*percent / 100.0);
            }
        });
    // Called before the outcome is examined, so it also comes after a failed or stopped transfer,
    // but not when the signature stage failed.
    if (fetch.on_transfer_end) fetch.on_transfer_end();
    if (installer_run != 0) {
        remove_with_control_file(installer);
        return failed(failure, stop.stop_requested() ? "stopped" : "the installer could not be fetched");
    }

    const Status verdict = verify_installer_signature(installer, signature.content, *key);
    if (!verdict) {
        remove_with_control_file(installer);
        return failed(failure, verdict.message());
    }
    std::error_code error;
    const fs::path full = fs::absolute(installer, error);
    // When the absolute path cannot be formed, the path under the given folder still names the
    // verified file.
    return error ? installer : full;
}

}  // namespace plumo
