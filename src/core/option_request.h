// The engine request that the program builds itself (global options, the remote probe):
// {"jsonrpc": "2.0", "id": "1", "method": M, "params": ["token:" + secret, {name: value}]}.
#pragma once

#include "json_text.h"

#include <optional>
#include <string>
#include <utility>

namespace plumo {

std::string option_request_body(const std::string& method, const std::string& secret,
                                const std::optional<std::pair<std::string, std::string>>& option);

}  // namespace plumo
