// One JSON-RPC request to the engine on 127.0.0.1:6801, for the Windows tests that look at a
// real aria2c.exe from outside.
#pragma once

#include "json_text.h"

#include <string>
#include <vector>

namespace plumo::test {

// The engine's answer to `body`, "" when nothing answers within three seconds.
std::string engine_answer(const std::string& body);

// The answer to `method` with the secret's token before `params`, parsed; a discarded value
// when nothing answers or the answer is no JSON.
Json engine_call(const std::string& secret, const std::string& method, Json params = Json::array());

// The addresses of the downloads the engine has, active, waiting or stopped (each download's
// first file's first address), with their status: {"http://...", "active"}.
std::vector<std::pair<std::string, std::string>> engine_downloads(const std::string& secret);

}  // namespace plumo::test
