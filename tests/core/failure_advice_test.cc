/*
 * Checks the step from a failure's facts to what the user reads and is offered, without an engine
 * or a server. Two helpers build the facts, one for errors the engine reports and one for failures
 * before the engine takes the download. Each test passes them to failure_advice() with a lookup
 * function for the texts and compares the kind, headline, action, details or info hash. The last
 * test swaps in a lookup that records its keys, then searches the German catalogue for them, so a
 * new text needs an entry there too.
 */
#include "failure_advice.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace plumo {
namespace {

using Kind = FailureKind;
using Action = FailureAction;

// Facts as the engine reports them. A head_status of 0 means that no status is known from a HEAD
// request; the stage keeps its default.
FailureFacts engine(std::string code, std::string message, long head_status = 0) {
    FailureFacts facts;
    facts.error_code = std::move(code);
    facts.error_message = std::move(message);
    facts.http_status = head_status;
    return facts;
}

// Facts for a failure before the engine has a download to report on: there is no error code, and
// the reason takes the place of the engine's message.
FailureFacts before_engine(FailureStage stage, std::string reason = "") {
    FailureFacts facts;
    facts.stage = stage;
    facts.reason = std::move(reason);
    return facts;
}

// An info hash in hex has 40 digits; the tests below lengthen, shorten or replace it to leave that
// form.
const std::string kHash = "718432d5e3260f7fce2396c532dc0e8a6ab1da1c";
// The engine's full sentence for code 13. It is long on purpose: the kind has to be found from it,
// and the details have to keep it uncut.
const std::string kExists =
    "File /d/payload.bin exists, but a control file(*.aria2) does not exist. Download was canceled in order to "
    "prevent your file from being truncated to 0. If you are sure to download the file all over again, then "
    "delete it or add --allow-overwrite=true option and restart aria2.";

// The rows fix which source wins. A three-digit status in the engine's words comes first, then the
// HEAD request's, so "status=403" beats a HEAD 200, and "Invalid range header." with a HEAD 416
// shows 416. "status=4031" counts as no status, not as 403. A HEAD 200 beside code 4 is no failure
// and stays out of the headline. Code 1 is sorted by its words: "Connection refused" is
// unreachable, "Permission denied" is a folder problem, and unknown words give the general
// failure.
TEST(FailureAdvice, theEnginesCodesAndWordsBecomeWhatHappenedAndWhatHelps) {
    const struct {
        const char* what;
        FailureFacts facts;
        Kind kind;
        std::string headline;
        Action action;
    } cases[] = {
        // The engine's words as a GET got them (see the engine test).
        {"404: no status in the engine's words", engine("3", "Resource not found"), Kind::not_found,
         "The server has no file at this address (404)", Action::retry},
        {"403", engine("22", "The response status is not successful. status=403"), Kind::access_denied,
         "Access denied by the server (403)", Action::retry},
        {"410: gone for good", engine("22", "The response status is not successful. status=410"), Kind::gone,
         "The file is no longer on the server (410)", Action::none},
        {"500", engine("22", "The response status is not successful. status=500"), Kind::server_problem,
         "The server ran into a problem (500)", Action::retry},
        {"503 has a code of its own", engine("29", "The response status is not successful. status=503"),
         Kind::server_problem, "The server ran into a problem (503)", Action::retry},
        {"a 429", engine("22", "The response status is not successful. status=429"), Kind::refused_by_server,
         "The server refused the download (429)", Action::retry},
        {"a 400: the same request, the same answer", engine("22", "The response status is not successful. status=400"),
         Kind::refused_by_server, "The server refused the download (400)", Action::none},
        {"code 22 without a status: the HEAD request's", engine("22", "Invalid range header.", 416),
         Kind::refused_by_server, "The server refused the download (416)", Action::retry},
        {"code 22, no status anywhere", engine("22", "Invalid range header."), Kind::refused_by_server,
         "The server refused the download", Action::retry},
        {"code 29 without a status", engine("29", ""), Kind::server_problem, "The server ran into a problem",
         Action::retry},
        {"the engine's status wins over the HEAD request's", engine("22", "... status=403", 200),
         Kind::access_denied, "Access denied by the server (403)", Action::retry},
        {"no status of 4 digits", engine("22", "status=4031"), Kind::refused_by_server,
         "The server refused the download", Action::retry},
        {"max file not found, the HEAD request's 404", engine("4", "", 404), Kind::not_found,
         "The server has no file at this address (404)", Action::retry},
        {"max file not found, no status known", engine("4", ""), Kind::not_found,
         "The server has no file at this address", Action::retry},
        {"max file not found, HEAD said 200", engine("4", "", 200), Kind::not_found,
         "The server has no file at this address", Action::retry},
        {"401 without a password", engine("24", "Authorization failed."), Kind::password_refused,
         "Authorization failed: the server asks for a password (401)", Action::retry},

        {"connection refused", engine("1", "Failed to establish connection, cause: Connection refused"),
         Kind::unreachable, "Couldn't reach the server", Action::retry},
        {"an unknown error", engine("1", "something else"), Kind::other, "The download failed", Action::retry},
        {"a name that does not resolve",
         engine("19", "CUID#52 - Name resolution for nonexistent.invalid failed:Domain name not found"),
         Kind::server_unknown, "Couldn't find the server", Action::retry},
        {"a time-out", engine("2", "Timeout."), Kind::timed_out, "The server didn't answer in time", Action::retry},
        {"a network problem", engine("6", "Got EOF from the server."), Kind::connection_lost,
         "The connection to the server was lost", Action::retry},

        {"a full disk", engine("9", "Not enough disk space: fallocate failed."), Kind::disk_full,
         "The disk is full", Action::change_folder},
        {"a full disk behind an I/O error", engine("17", "Failed to write into the file x, cause: No space left on device"),
         Kind::disk_full, "The disk is full", Action::change_folder},
        {"a read-only folder", engine("16", "Download aborted."), Kind::folder_not_writable,
         "The folder can't be written to", Action::change_folder},
        {"no permission", engine("1", "Failed to open the file x, cause: Permission denied"),
         Kind::folder_not_writable, "The folder can't be written to", Action::change_folder},
        {"a read-only file system named", engine("17", "Failed to open x, cause: Read-only file system"),
         Kind::folder_not_writable, "The folder can't be written to", Action::change_folder},
        {"a folder that cannot be made", engine("18", ""), Kind::folder_not_writable,
         "The folder can't be written to", Action::change_folder},

        {"the same torrent twice", engine("12", "InfoHash " + kHash + " is already registered."),
         Kind::torrent_in_list, "This torrent is already in the list", Action::show_existing},
        {"the same file twice", engine("11", ""), Kind::file_in_list, "This file is already being downloaded",
         Action::show_existing},
        {"data already there", engine("13", kExists), Kind::file_exists, "A file of this name is already there",
         Action::use_existing},
        {"a damaged torrent", engine("26", "Bad torrent"), Kind::damaged_torrent, "The torrent is damaged",
         Action::none},
        {"a bad magnet link", engine("27", ""), Kind::invalid_address, "This is not a valid URL.", Action::none},
        {"a checksum that does not match", engine("32", ""), Kind::checksum_mismatch,
         "The file doesn't match its checksum", Action::retry},
        {"no code at all", engine("", ""), Kind::other, "The download failed", Action::retry},

        // Before the engine.
        {"the address check", before_engine(FailureStage::invalid_address), Kind::invalid_address,
         "This is not a valid URL.", Action::none},
        {"torrenting off: Retry after turning it on", before_engine(FailureStage::torrenting_disabled),
         Kind::torrenting_disabled, "Torrenting is disabled.", Action::retry},
        {"no answer to HEAD", before_engine(FailureStage::unreachable, "Couldn't connect to server"),
         Kind::unreachable, "Couldn't reach the server", Action::retry},
        {"an add refused", before_engine(FailureStage::add_refused, "cannot reach the engine"), Kind::not_added,
         "Couldn't add the download", Action::retry},
        {"an add refused for the info hash",
         before_engine(FailureStage::add_refused, "InfoHash " + kHash + " is already registered."),
         Kind::torrent_in_list, "This torrent is already in the list", Action::show_existing},
    };
    // The EXPECT checks let the loop go on after a mismatch, so one run shows every wrong row,
    // each named by its first column.
    for (const auto& [what, facts, kind, headline, action] : cases) {
        const FailureAdvice advice = failure_advice(facts, untranslated);
        EXPECT_EQ(advice.kind, kind) << what;
        EXPECT_EQ(advice.headline, headline) << what;
        EXPECT_EQ(advice.action, action) << what;
    }
}

TEST(FailureAdvice, aPasswordSentAndRefusedSaysSo) {
    FailureFacts facts = engine("24", "Authorization failed.", 401);
    // The same code 24 without this flag gives "the server asks for a password" in the table
    // above. The flag alone tells a missing password from a refused one, because the engine's
    // words are the same for both.
    facts.sent_password = true;
    EXPECT_EQ(failure_advice(facts, untranslated).headline,
              "Authorization failed: the server refused the password (401)");
}

// Details are built as the code, a long dash and the engine's message. For the message with
// terminal colours, the escape sequences are dropped whole and the line break becomes a space, so
// "line\none" reads "line one".
TEST(FailureAdvice, theEnginesOwnWordsStayForTheDetails) {
    EXPECT_EQ(failure_advice(engine("3", "Resource not found"), untranslated).details,
              "An error occurred: 3 \u2014 Resource not found");
    // Code 9 puts "Not enough disk space: " before words that do not say so themselves, because
    // "fallocate failed." alone would not tell a reader what is wrong.
    EXPECT_EQ(failure_advice(engine("9", "fallocate failed."), untranslated).details,
              "An error occurred: 9 \u2014 Not enough disk space: fallocate failed.");
    EXPECT_EQ(failure_advice(engine("13", kExists), untranslated).details, "An error occurred: 13 \u2014 " + kExists);
    // One line, whatever the engine sent.
    EXPECT_EQ(failure_advice(engine("1", "\x1b[31mline\none\x1b[0m"), untranslated).details,
              "An error occurred: 1 \u2014 line one");
    // There is no error code before the engine, so the reason follows the colon directly, without
    // a dash.
    EXPECT_EQ(failure_advice(before_engine(FailureStage::unreachable, "Connection refused"), untranslated).details,
              "An error occurred: Connection refused");
    // With no reason given, these two stages leave the details empty instead of showing an "An
    // error occurred:" with nothing after it.
    EXPECT_EQ(failure_advice(before_engine(FailureStage::invalid_address), untranslated).details, "");
    EXPECT_EQ(failure_advice(before_engine(FailureStage::torrenting_disabled), untranslated).details, "");
}

// The hash has to equal the one of a row in the list, so it is put into lower case and taken only
// when it is exactly 40 hex digits. With 42 digits the result is empty, not the first 40, which
// could name another torrent. The kind stays torrent_in_list without a hash, so callers must
// expect an empty info_hash.
TEST(FailureAdvice, theTorrentInTheListIsNamedByItsInfoHash) {
    const struct {
        const char* what;
        std::string message, hash;
    } cases[] = {
        {"as the engine writes it", "InfoHash " + kHash + " is already registered.", kHash},
        {"upper case", "InfoHash 718432D5E3260F7FCE2396C532DC0E8A6AB1DA1C is already registered.", kHash},
        {"too short", "InfoHash 718432d5 is already registered.", ""},
        {"too long", "InfoHash " + kHash + "00 is already registered.", ""},
        {"not hex", "InfoHash " + std::string(40, 'z') + " is already registered.", ""},
        {"no hash named", "is already registered.", ""},
    };
    for (const auto& [what, message, hash] : cases) {
        const FailureAdvice advice = failure_advice(engine("12", message), untranslated);
        EXPECT_EQ(advice.kind, Kind::torrent_in_list) << what;
        EXPECT_EQ(advice.info_hash, hash) << what;
    }
    // Code 3 is about a missing resource; a hash that happens to stand in its message must not
    // point to a row.
    EXPECT_EQ(failure_advice(engine("3", "InfoHash " + kHash), untranslated).info_hash, "") << "only for the torrent";
}

TEST(FailureAdvice, onlyTheNumberGoesIntoTheHeadline) {
    // Whatever else the engine's words hold stays in the details.
    const FailureAdvice advice =
        failure_advice(engine("22", "<b>evil</b> status=403 {status} &amp;"), untranslated);
    // The message carries markup and a literal {status}. Just the digits 403 are taken from it, so
    // neither can reach the headline, where the same placeholder is filled in.
    EXPECT_EQ(advice.headline, "Access denied by the server (403)");
}

// Every text a failure can show is looked up, and the German catalogue has it.
TEST(FailureAdvice, everyHeadlineHasItsGermanTranslation) {
    // Maps each English text to its German one, as read from the catalogue below.
    std::map<std::string, std::string> german;
    {
        std::ifstream po(test::source_root() / "po" / "de.po");
        ASSERT_TRUE(po) << "po/de.po";
        std::string line, msgid;
        while (std::getline(po, line)) {
            // Cuts the seven characters before the text and the closing quote: a line of 10
            // characters holding "Hi" gives substr(7, 2). A msgid wrapped over several lines
            // begins with an empty string and is not put together here, so texts looked up by this
            // test need their msgid on one line.
            if (line.starts_with("msgid \"")) msgid = line.substr(7, line.size() - 8);
            // The empty msgid of the catalogue's header is left out. The prefix is one character
            // longer than that of msgid, hence 8 and 9.
            if (line.starts_with("msgstr \"") && !msgid.empty()) german[msgid] = line.substr(8, line.size() - 9);
        }
    }
    std::set<std::string> looked_up;
    // Stands in for the translation: it notes the key and returns it unchanged, so
    // failure_advice() runs as usual while looked_up gathers the texts it asked for. The set keeps
    // a text used by several codes once.
    auto recording = [&](const char* key) -> const char* {
        looked_up.insert(key);
        return key;
    };
    // The codes go through with an empty message, with a 404 and with a password sent, because
    // each can choose another text: code 4 has a headline with and one without the status, and
    // code 24 has one for each password case. 99 is a code the table above does not have. A code
    // with a new text has to be added here, or its translation goes unchecked.
    for (const char* code : {"1", "2", "3", "4", "6", "9", "11", "12", "13", "16", "19", "24", "26", "27", "29", "32", "99"}) {
        failure_advice(engine(code, ""), recording);
        failure_advice(engine(code, "", 404), recording);
        FailureFacts sent = engine(code, "");
        sent.sent_password = true;
        failure_advice(sent, recording);
    }
    // One status for each of four kinds: access denied, gone, server problem and refused by the
    // server.
    for (const char* status : {"403", "410", "500", "429"}) {
        failure_advice(engine("22", std::string("status=") + status), recording);
    }
    // Code 1 with an empty message gives the general failure, so these words are needed to reach
    // the text for an unreachable server.
    failure_advice(engine("1", "Connection refused"), recording);
    // A new stage with a text of its own belongs in this list; the loop cannot find it by itself.
    for (FailureStage stage : {FailureStage::add_refused, FailureStage::unreachable, FailureStage::invalid_address,
                               FailureStage::torrenting_disabled}) {
        failure_advice(before_engine(stage, "x"), recording);
    }
    for (const std::string& key : looked_up) {
        auto found = german.find(key);
        // An ASSERT, because the lines below read through found and must not do so at the end of
        // the map.
        ASSERT_NE(found, german.end()) << "no German for: " << key;
        EXPECT_FALSE(found->second.empty()) << key;
        // A German text equal to the English one counts as not translated.
        EXPECT_NE(found->second, key) << key;
        // The number is put in where {status} stands, so a translation that drops the placeholder
        // would lose it.
        if (key.find("{status}") != std::string::npos) {
            EXPECT_NE(found->second.find("{status}"), std::string::npos) << key;
        }
    }
}

}  // namespace
}  // namespace plumo
