// A finished download checked against the checksum list its own server publishes beside the
// file (SHA256SUMS and the like), on a worker of the task: the list is asked for only in the
// folder the download came from, with the cookies and credentials that belong there
// (core/published_sums.h), and the file is read in chunks with its progress on the row.
#include "download/download_context.h"
#include "download/thread.h"

#include "checksum_verification.h"
#include "expected_checksum.h"
#include "gobject_ptr.h"
#include "log.h"
#include "placeholder_text.h"
#include "published_sums.h"
#include "stringstorage.h"

#include <glib.h>

#include <filesystem>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;
namespace {

namespace fs = std::filesystem;

// The name the list gives the file: the last segment of the address it came from,
// percent-decoded, without query or fragment.
std::string served_name(const std::string& url) {
    std::string path = url;
    if (auto end = path.find_first_of("?#"); end != std::string::npos) path.resize(end);
    const auto scheme = path.find("://");
    const auto first_slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (first_slash == std::string::npos) return "";
    const auto last_slash = path.rfind('/');
    GCharPtr decoded(g_uri_unescape_string(path.c_str() + last_slash + 1, "/"));
    return decoded ? decoded.get() : "";
}

std::string with_number(std::string shown, const std::string& name, const std::string& value) {
    shown = with_placeholder(std::move(shown), name, value);
    return shown;
}

}  // namespace

void DownloadThread::check_published_sums() {
    if (mode != "regular" || stopped_ || app.engine.remote_successful) return;
    if (app.appconf.text("published_sums_check") == "0") return;
    auto download = current_download();
    if (!download || download->is_torrent()) return;

    PublishedSumsRequest request;
    fs::path file;
    {
        std::lock_guard lock(fields_mutex);
        // The user's own checksum was checked by the engine already.
        if (!expected_checksum_.empty() || head_final_url_.empty() || !filepath_) return;
        request.final_url = head_final_url_;
        request.cookies = head_cookies_;
        request.credentials = head_credentials_for_final_;
        file = *filepath_;
    }
    request.file_name = served_name(request.final_url);
    if (request.file_name.empty()) return;

    sums_check_ = std::make_unique<BackgroundJobs>();
    sums_check_->start([this, request = std::move(request), file](std::stop_token stop) mutable {
        request.give_up = [stop] { return stop.stop_requested(); };
        std::optional<PublishedSum> found = find_published_sum(request);
        if (!found || stop.stop_requested()) return;
        log_line("Checking the download against " + found->list_url);
        const std::string algorithm(checksum_display_name(found->checksum));
        std::atomic<bool> cancel{false};
        std::stop_callback stopping(stop, [&cancel] { cancel = true; });
        int shown_percent = -1;
        row_state_->set_status_line(with_number(gettext("Verifying ({algorithm})…"), "{algorithm}", algorithm));
        const ChecksumVerdict verdict = verify_file_checksum(
            file, found->checksum,
            [&](std::uint64_t done, std::uint64_t total) {
                const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
                if (percent == shown_percent) return;
                shown_percent = percent;
                std::string line = with_number(gettext("Verifying ({algorithm})… {number}%"), "{algorithm}", algorithm);
                line = with_placeholder(std::move(line), "{number}", std::to_string(percent));
                row_state_->set_status_line(line);
            },
            &cancel);
        if (stop.stop_requested() || stopped_) return;
        if (!verdict.read.ok()) {
            log_line("The finished file could not be checked: " + verdict.read.message());
            row_state_->set_status_line(gettext("Download complete."));
            return;
        }
        if (verdict.matches) {
            log_line("The download matches the checksum its server publishes.");
            row_state_->set_status_line(with_number(gettext("Verified ({algorithm})"), "{algorithm}", algorithm));
            return;
        }
        log_line("The download doesn't match the checksum its server publishes: " + found->list_url);
        // The file stays where it is; the row says plainly what is wrong with it.
        const std::string message =
            with_number(gettext("The file doesn't match the {algorithm} its server publishes"), "{algorithm}", algorithm);
        row_state_->set_look(RowLook::failed);
        show_message(message);
        row_state_->set_status_tooltip(message + "\n" + found->list_url + "\n" + gettext("Expected:") + " " +
                                       found->checksum.hex + "\n" + gettext("Actual:") + " " + verdict.actual_hex);
    });
}

}  // namespace plumo
