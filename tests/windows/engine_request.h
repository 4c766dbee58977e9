// One JSON-RPC request to the engine on 127.0.0.1:6801, for the Windows tests that look at a
// real aria2c.exe from outside.
#pragma once

#include <string>

namespace plumo::test {

// The engine's answer to `body`, "" when nothing answers within three seconds.
std::string engine_answer(const std::string& body);

}  // namespace plumo::test
