// Breaking a text into lines of limited width, for dialog bodies.
#pragma once

#include <cstddef>
#include <string>

namespace plumo {

// Fills `text` greedily into lines of at most `width` characters (UTF-8 characters, not
// bytes), breaking between words only; the lines are joined by "\n". Runs of spaces between
// words count as one. A word longer than `width` stands alone on its line, unbroken.
std::string fill_lines(const std::string& text, std::size_t width);

}  // namespace plumo
