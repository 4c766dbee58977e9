/*
 * Sends a block piece by piece, cutting what the socket took off the front until nothing is left.
 */
#include "socket_send.h"

#include "socket_port.h"

namespace plumo {

bool send_all(SocketHandle socket, std::string_view data) {
    while (!data.empty()) {
        const long sent = send_some(socket, data.data(), data.size());
        if (sent < 0) {
            // An interrupted call sent nothing, so the same bytes are offered again.
            if (interrupted(socket_error())) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace plumo
