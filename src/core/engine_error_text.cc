#include "engine_error_text.h"

#include "text_escape.h"

#include <algorithm>

namespace plumo {

namespace {

// The engine's exit codes whose message often hides the cause ("Download aborted.").
const char* meaning_of(std::string_view code) {
    if (code == "9") return "Not enough disk space";
    if (code == "16") return "The file couldn't be created";
    if (code == "17") return "The file couldn't be read or written";
    if (code == "18") return "The folder couldn't be created";
    // The engine says nothing at all for a file that does not match the checksum it was given.
    if (code == "32") return "The file doesn't match its checksum";
    return nullptr;
}

// One line for a label: no terminal escapes, no line breaks, no blanks around it.
std::string one_line(std::string_view text) {
    std::string line = without_terminal_escapes(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string engine_error_text(std::string_view code, std::string_view engine_message,
                              const Translate& translate) {
    std::string text = std::string(translate("An error occurred:")) + " " + std::string(code);
    std::string reason = one_line(engine_message);
    if (const char* meaning = meaning_of(code)) {
        reason = reason.empty() ? translate(meaning) : std::string(translate(meaning)) + ": " + reason;
    }
    if (!reason.empty()) text += " \u2014 " + reason;
    return text;
}

std::string refusal_text(std::string_view reason, const Translate& translate) {
    return std::string(translate("An error occurred:")) + " " + one_line(reason);
}

}  // namespace plumo
