#pragma once

#include <string>

namespace plumo {

// A fresh secret of `bytes` random bytes from the system, as lower-case hex. Throws
// std::system_error when the system gives none.
std::string make_random_secret(std::size_t bytes = 24);

// `count` random bytes from the system, as they come. Throws like make_random_secret.
std::string make_random_bytes(std::size_t count);

}  // namespace plumo
