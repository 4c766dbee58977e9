#pragma once

#include <string>

namespace plumo {

// A fresh secret of `bytes` random bytes from the kernel, as lower-case hex. Throws
// std::system_error when the kernel gives none.
std::string make_random_secret(std::size_t bytes = 24);

}  // namespace plumo
