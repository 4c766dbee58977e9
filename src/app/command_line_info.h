// The options a launch may name instead of items to add: --help and --version. They are
// answered before the application registers, so they never reach a running Plumo.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace plumo {

// The exit status of a launch whose command line asks for information (help, the version,
// or an option Plumo does not know, which is named on `errors`), after printing the answer;
// nothing when the items are all things to add.
std::optional<int> answer_information_request(const std::vector<std::string>& items,
                                              std::ostream& out, std::ostream& errors);

}  // namespace plumo
