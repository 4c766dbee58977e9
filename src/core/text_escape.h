// Cleaning outside texts (engine messages, media-extractor output, file names) before they go
// into labels that use markup, and the header's total-speed line.
#pragma once

#include "translate_hook.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plumo {

// Removes every terminal escape sequence (ESC plus one character from "@" to "Z" or "\" to "_",
// or ESC "[" parameters, intermediates and a final character), then writes "&" as "&amp;".
// Nothing else is escaped.
std::string escape_special_characters(std::string_view text);

// The first half of the above alone: terminal escape sequences removed, nothing escaped. For
// texts that go where no markup is read (file names, plain labels).
std::string without_terminal_escapes(std::string_view text);

// "1.5 KB/s  ·  1/3": the summed speed of all tasks, then, when there is at least one task,
// how many of them are complete. The unit texts (" B/s", " KB/s", " MB/s", each with its
// leading space) go through `translate`.
std::string total_speed_text(std::uint64_t total_bytes_per_second, std::size_t completed,
                             std::size_t task_count, const Translate& translate);

}  // namespace plumo
