/*
 * Splits a query into words and tests them against a download's two texts. Every word must be
 * found, but each may be found in either text, anywhere inside it.
 */
#include "model/download_search.h"

namespace plumo {

std::vector<std::string> search_words(std::string_view folded_query) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < folded_query.size()) {
        const std::size_t start = folded_query.find_first_not_of(" \t\r\n", at);
        // Only blanks are left, so trailing ones add no empty word.
        if (start == std::string_view::npos) break;
        std::size_t end = folded_query.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = folded_query.size();
        words.emplace_back(folded_query.substr(start, end - start));
        // Stands on the blank after the word, which the next search skips.
        at = end;
    }
    return words;
}

bool search_matches(const std::vector<std::string>& words, std::string_view folded_name,
                    std::string_view folded_address) {
    for (const std::string& word : words) {
        if (folded_name.find(word) == std::string_view::npos &&
            folded_address.find(word) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace plumo
