/*
 * Wraps text greedily: it is split at blanks into words, which are joined again by one space or a
 * line break. Line breaks in the input count as blanks, so paragraphs are not kept.
 */
#include "line_fill.h"

#include <glib.h>

#include <vector>

namespace plumo {

std::string fill_lines(const std::string& text, std::size_t width) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified contents, so it is emptied explicitly.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));

    auto length = [](const std::string& part) {
        return static_cast<std::size_t>(g_utf8_strlen(part.c_str(), static_cast<gssize>(part.size())));
    };
    std::string filled;
    std::size_t line_length = 0;
    for (const std::string& each : words) {
        std::size_t each_length = length(each);
        if (line_length == 0) {
            filled += each;
            line_length = each_length;
        } else if (line_length + 1 + each_length <= width) {
            // The 1 is the joining space: "hello" and "world" need 5 + 1 + 5 = 11, so they share a
            // line at width 11 but not at 10.
            filled += ' ';
            filled += each;
            line_length += 1 + each_length;
        } else {
            filled += '\n';
            filled += each;
            line_length = each_length;
        }
    }
    return filled;
}

}  // namespace plumo
