// The texts a row shows when the engine fails a download or refuses a request: the engine's
// own reason after the error code, so that "9" reads as a full disk.
#pragma once

#include "translate_hook.h"

#include <string>
#include <string_view>

namespace plumo {

// "An error occurred: 9 — Not enough disk space: Write disk cache flush failure index=0".
// The first part is the translated "An error occurred:" and the code; then, after " — ", what
// the code means for the few codes whose engine message says little about the cause (disk
// space, creating or writing files and folders, a checksum that does not match), and the
// engine's message. Without either,
// the text ends after the code. `code` is the engine's error code as text.
std::string engine_error_text(std::string_view code, std::string_view engine_message,
                              const Translate& translate);

// "An error occurred: GID 2089b05ecca3d829 is not found": a request the engine refused, with
// its reason as the engine (or the connection) gave it.
std::string refusal_text(std::string_view reason, const Translate& translate);

}  // namespace plumo
