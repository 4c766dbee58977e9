// The program's own JSON text form: one line, ", " between members and items, ": " after
// keys, every non-ASCII character as a \u escape (two escapes beyond the BMP), so the text
// is plain ASCII. Used for plumo.conf, the state files and the engine requests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace plumo {

using Json = nlohmann::ordered_json;

std::string to_json_text(const Json& value);

}  // namespace plumo
