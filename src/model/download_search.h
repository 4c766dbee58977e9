// The list's search: which downloads a typed query lets through. The texts come folded
// (lower case, one normal form) from the caller, which has the toolkit's Unicode tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// The words of a query, split at blanks; an empty list lets everything through.
std::vector<std::string> search_words(std::string_view folded_query);

// Whether every word stands in the name or in the address.
bool search_matches(const std::vector<std::string>& words, std::string_view folded_name,
                    std::string_view folded_address);

}  // namespace plumo
