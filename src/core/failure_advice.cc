/*
 * Turns what is known of a failed download into the row's headline, details, action and info hash.
 * failure_advice() drives it: it finds the HTTP status first, derives the kind from the stage, the
 * engine's words, its code and that status, and then lets the kind choose the action and the
 * headline. The headline is picked as a catalogue key, translated, and only then given its number,
 * so one key serves each status. Nothing is kept between calls; the result depends on the facts
 * and the translate function alone.
 */
#include "failure_advice.h"

#include "engine_error_text.h"
#include "placeholder_text.h"

#include <cctype>
#include <string_view>

// Marks a text for the catalogue; it is looked up where it is shown.
#define N_(text) text

namespace plumo {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The number after the engine's "status=", when it is an HTTP status.
long status_in_message(std::string_view message) {
    // Only the first "status=" is tried: when what follows it is not a status, the result is 0
    // even if a later one would fit.
    const auto at = message.find("status=");
    if (at == std::string_view::npos) return 0;
    // 7 is the length of "status=". substr cuts the count at the end of the text, so "status=40"
    // yields two characters and is turned down by the size test.
    std::string_view digits = message.substr(at + 7, 3);
    if (digits.size() != 3) return 0;
    long status = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        status = status * 10 + (c - '0');
    }
    // "status=4041" is no status.
    if (message.size() > at + 10 && std::isdigit(static_cast<unsigned char>(message[at + 10]))) return 0;
    // "status=404" builds up as 4, 40, 404 and passes; "status=099" and "status=600" fall outside
    // the range and give 0, which callers read as no status.
    return status >= 100 && status <= 599 ? status : 0;
}

// "InfoHash <40 hex digits> is already registered.": the hash, lower case; "" otherwise.
std::string registered_info_hash(std::string_view message) {
    constexpr std::string_view kLead = "InfoHash ";
    const auto at = message.find(kLead);
    if (at == std::string_view::npos) return "";
    const std::string_view rest = message.substr(at + kLead.size());
    // The 40 digits must end the text or be followed by a space, so a longer run is refused
    // instead of being cut to its first 40. rest[40] is read only when it exists.
    if (rest.size() < 40 || (rest.size() > 40 && rest[40] != ' ')) return "";
    std::string hash;
    for (char c : rest.substr(0, 40)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        hash += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hash;
}

// Expects a real status, not 0, since whatever matches no test ends as refused_by_server: 400 and
// 416 do, and so would 0. 503 gives server_problem.
FailureKind kind_of_status(long status) {
    if (status == 401) return FailureKind::password_refused;
    if (status == 403) return FailureKind::access_denied;
    if (status == 404) return FailureKind::not_found;
    if (status == 410) return FailureKind::gone;
    if (status >= 500) return FailureKind::server_problem;
    return FailureKind::refused_by_server;
}

// What the system's own error words in the engine's message tell, whatever the code.
FailureKind kind_of_system_words(std::string_view message) {
    // These words are matched in exact case. FailureKind::other means that none was found, and the
    // caller then goes on to its next test.
    if (contains(message, "No space left on device")) return FailureKind::disk_full;
    if (contains(message, "Read-only file system") || contains(message, "Permission denied")) {
        return FailureKind::folder_not_writable;
    }
    return FailureKind::other;
}

// The engine's exit-status codes (aria2c(1), "EXIT STATUS").
FailureKind kind_of_engine_failure(const FailureFacts& facts, long status) {
    // The order matters: the message is more exact than the code, so its words are tried first.
    // Code "1" with "No space left on device" becomes disk_full, where the code alone would give
    // other.
    const std::string& code = facts.error_code;
    const std::string& message = facts.error_message;
    if (contains(message, "is already registered")) return FailureKind::torrent_in_list;
    if (const FailureKind system = kind_of_system_words(message); system != FailureKind::other) return system;
    // Only a number in the message overrides the code here, and `status` is then that same number.
    // One known from the HEAD request alone does not: code "2" after a HEAD answer of 403 stays
    // timed_out.
    if (status_in_message(message) != 0) return kind_of_status(status);

    if (code == "1") {
        // The engine's "unknown error" also carries a failed connection.
        if (contains(message, "Failed to establish connection") || contains(message, "Connection refused")) {
            return FailureKind::unreachable;
        }
        return FailureKind::other;
    }
    if (code == "2") return FailureKind::timed_out;
    if (code == "3" || code == "4") return FailureKind::not_found;
    if (code == "6") return FailureKind::connection_lost;
    if (code == "9") return FailureKind::disk_full;
    if (code == "11") return FailureKind::file_in_list;
    if (code == "12") return FailureKind::torrent_in_list;
    if (code == "13") return FailureKind::file_exists;
    if (code == "15" || code == "16" || code == "17" || code == "18") return FailureKind::folder_not_writable;
    if (code == "19") return FailureKind::server_unknown;
    // The message held no number if this is reached, so `status` can only be the HEAD request's
    // error: 403 there gives access_denied, and 0 leaves the general refusal.
    if (code == "22") return status != 0 ? kind_of_status(status) : FailureKind::refused_by_server;
    if (code == "24") return FailureKind::password_refused;
    if (code == "25" || code == "26") return FailureKind::damaged_torrent;
    if (code == "27") return FailureKind::invalid_address;
    if (code == "29") return FailureKind::server_problem;
    if (code == "32") return FailureKind::checksum_mismatch;
    // Codes without a line above, and an empty code, end here. The codes are compared as text, so
    // "03" would not count as "3".
    return FailureKind::other;
}

FailureKind kind_of(const FailureFacts& facts, long status) {
    // Every stage but the engine's is settled here without looking at the code or the status.
    switch (facts.stage) {
        case FailureStage::invalid_address: return FailureKind::invalid_address;
        case FailureStage::torrenting_disabled: return FailureKind::torrenting_disabled;
        case FailureStage::unreachable: return FailureKind::unreachable;
        case FailureStage::add_refused:
            // A refused add has its words in `reason`, not in `error_message`, so the test for a
            // registered torrent is made again on that field.
            return contains(facts.reason, "is already registered") ? FailureKind::torrent_in_list
                                                                    : FailureKind::not_added;
        case FailureStage::engine: break;
    }
    return kind_of_engine_failure(facts, status);
}

// Retry is offered unless the same request must meet the same answer: a malformed address or
// request, a file the server says is gone for good, a damaged torrent, or a cause only another
// action removes (the torrent or file in the list, the file that is there, the folder). A
// password, a setting, the network or the server can change meanwhile, so those keep Retry.
FailureAction action_for(FailureKind kind, long status) {
    switch (kind) {
        case FailureKind::torrent_in_list:
        case FailureKind::file_in_list: return FailureAction::show_existing;
        case FailureKind::file_exists: return FailureAction::use_existing;
        case FailureKind::disk_full:
        case FailureKind::folder_not_writable: return FailureAction::change_folder;
        case FailureKind::gone:
        case FailureKind::damaged_torrent:
        case FailureKind::invalid_address: return FailureAction::none;
        // 400 says the request itself is malformed, so repeating it is pointless; 405 or 429, for
        // example, keep Retry.
        case FailureKind::refused_by_server: return status == 400 ? FailureAction::none : FailureAction::retry;
        default: return FailureAction::retry;
    }
}

// The headline's key; "{status}" stands for the number.
const char* headline_key(FailureKind kind, long status, bool sent_password) {
    // Kinds that can come without a status have a second key with no "{status}", or the row would
    // show "(0)". gone, access_denied and password_refused need none: they are reached only with a
    // status from the message, the HEAD request or code "24", which stands for 401.
    switch (kind) {
        case FailureKind::not_found:
            return status ? N_("The server has no file at this address ({status})") : N_("The server has no file at this address");
        case FailureKind::gone: return N_("The file is no longer on the server ({status})");
        case FailureKind::access_denied: return N_("Access denied by the server ({status})");
        case FailureKind::password_refused:
            return sent_password ? N_("Authorization failed: the server refused the password ({status})")
                                 : N_("Authorization failed: the server asks for a password ({status})");
        case FailureKind::server_problem:
            return status ? N_("The server ran into a problem ({status})") : N_("The server ran into a problem");
        case FailureKind::refused_by_server:
            return status ? N_("The server refused the download ({status})") : N_("The server refused the download");
        case FailureKind::unreachable: return N_("Couldn't reach the server");
        case FailureKind::server_unknown: return N_("Couldn't find the server");
        case FailureKind::timed_out: return N_("The server didn't answer in time");
        case FailureKind::connection_lost: return N_("The connection to the server was lost");
        case FailureKind::disk_full: return N_("The disk is full");
        case FailureKind::folder_not_writable: return N_("The folder can't be written to");
        case FailureKind::torrent_in_list: return N_("This torrent is already in the list");
        case FailureKind::file_in_list: return N_("This file is already being downloaded");
        case FailureKind::file_exists: return N_("A file of this name is already there");
        case FailureKind::damaged_torrent: return N_("The torrent is damaged");
        case FailureKind::checksum_mismatch: return N_("The file doesn't match its checksum");
        case FailureKind::invalid_address: return N_("This is not a valid URL.");
        case FailureKind::torrenting_disabled: return N_("Torrenting is disabled.");
        case FailureKind::not_added: return N_("Couldn't add the download");
        case FailureKind::other: break;
    }
    return N_("The download failed");
}

std::string with_status(std::string text, long status) {
    return with_placeholder(std::move(text), "{status}", std::to_string(status));
}

}  // namespace

long failure_http_status(const FailureFacts& facts) {
    // The other stages never carry a status, even when `http_status` is filled in.
    if (facts.stage != FailureStage::engine) return 0;
    if (const long status = status_in_message(facts.error_message)) return status;
    // The engine's code outranks the HEAD answer: code "3" after a HEAD status of 405 gives 404.
    if (facts.error_code == "3") return 404;
    if (facts.error_code == "24") return 401;
    // A HEAD status below 400 was no failure and does not explain this one: 200 followed by a lost
    // connection gives 0.
    return facts.http_status >= 400 && facts.http_status <= 599 ? facts.http_status : 0;
}

FailureAdvice failure_advice(const FailureFacts& facts, const Translate& translate) {
    FailureAdvice advice;
    long status = failure_http_status(facts);
    advice.kind = kind_of(facts, status);
    // The engine's "max file not found" and a HEAD request's other answer carry no 404.
    if (advice.kind == FailureKind::not_found && status != 404) status = 0;
    // Action and headline must both come after the reset above. Code "4" with a HEAD status of 503
    // is not_found, and without the reset its headline would read "no file at this address (503)".
    advice.action = action_for(advice.kind, status);
    advice.headline = with_status(translate(headline_key(advice.kind, status, facts.sent_password)), status);
    switch (facts.stage) {
        case FailureStage::engine:
            advice.details = engine_error_text(facts.error_code, facts.error_message, translate);
            break;
        case FailureStage::add_refused:
        case FailureStage::unreachable:
            // With an empty reason `details` stays "", which the row takes as having none.
            if (!facts.reason.empty()) advice.details = refusal_text(facts.reason, translate);
            break;
        case FailureStage::invalid_address:
        case FailureStage::torrenting_disabled: break;
    }
    if (advice.kind == FailureKind::torrent_in_list) {
        // The hash is read from the same field that gave the kind. Code "12" sets this kind by
        // itself, so the message may name no hash and `info_hash` is then "".
        advice.info_hash = registered_info_hash(facts.stage == FailureStage::engine ? facts.error_message : facts.reason);
    }
    return advice;
}

}  // namespace plumo
