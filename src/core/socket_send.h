// Sending on a connected socket until everything has gone.
#pragma once

#include "socket_handle.h"

#include <string_view>

namespace plumo {

// Sends all of `data`, going on after interruptions; false when the connection broke (never
// with SIGPIPE).
bool send_all(SocketHandle socket, std::string_view data);

}  // namespace plumo
