// What a failed download row says and offers: what happened in plain words, the engine's own
// words for the details, and the one action that can help. Built from what is known of the
// failure: the engine's error code and message, the status of the HEAD request sent before
// the engine got the address, or the reason the download never reached the engine.
#pragma once

#include "translate_hook.h"

#include <string>

namespace plumo {

enum class FailureKind {
    not_found,             // 404 (the engine's code 3 and 4)
    gone,                  // 410
    access_denied,         // 403
    password_refused,      // 401 (the engine's code 24)
    server_problem,        // 5xx
    refused_by_server,     // any other HTTP status
    unreachable,           // no connection, no answer
    server_unknown,        // the host name does not resolve
    timed_out,
    connection_lost,
    disk_full,
    folder_not_writable,   // read-only, no permission, cannot be created
    torrent_in_list,       // the engine has a download with this info hash already
    file_in_list,          // the engine downloads the same file already
    file_exists,           // a file of this name is there and no control file says it is ours
    damaged_torrent,
    checksum_mismatch,
    invalid_address,       // refused before the engine: the address check
    torrenting_disabled,   // refused before the engine: the setting
    not_added,             // the engine refused the add, or could not be asked
    other,
};

// The one thing the row offers instead of the pause button.
enum class FailureAction {
    retry,           // the same request again: the cause may pass, or be changed elsewhere
    show_existing,   // bring the row that already has this torrent or file into view
    use_existing,    // take the file that is there: resume or verify it
    change_folder,   // the same download into another folder
    none,            // nothing the same request can mend: only Stop
};

// Where the download was when it failed.
enum class FailureStage {
    engine,             // the engine reported status "error"
    add_refused,        // the engine refused the add request (`reason`)
    unreachable,        // the HEAD request got no answer (`reason`)
    invalid_address,
    torrenting_disabled,
};

struct FailureFacts {
    FailureStage stage = FailureStage::engine;
    std::string error_code;      // the engine's errorCode, as text
    std::string error_message;   // the engine's errorMessage
    std::string reason;          // the refusal or the HEAD request's failure
    long http_status = 0;        // the HEAD request's final status; 0 when unknown
    bool sent_password = false;  // the download carried a user name and password
};

struct FailureAdvice {
    FailureKind kind = FailureKind::other;
    // One line for the row, translated: "The server has no file at this address (404)".
    std::string headline;
    // The engine's (or the connection's) own words, on one line, for the details and the
    // tooltip: "An error occurred: 3 — Resource not found". "" when there are none.
    std::string details;
    FailureAction action = FailureAction::retry;
    // torrent_in_list: the info hash the engine named (40 lower-case hex digits), or "".
    std::string info_hash;
};

// The HTTP status a failure carries: the engine's "status=NNN", else 404 for the engine's
// "resource not found", else the HEAD request's error status; 0 when none is known.
long failure_http_status(const FailureFacts& facts);

FailureAdvice failure_advice(const FailureFacts& facts, const Translate& translate);

}  // namespace plumo
