// The type of a socket, without the system's socket headers: a descriptor on POSIX systems,
// a SOCKET (a pointer-sized handle) on Windows, so no socket is squeezed into an int there.
#pragma once

#include <cstdint>

namespace plumo {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

}  // namespace plumo
