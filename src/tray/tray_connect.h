// The tray program's start, the same on every system: the key the main program handed over
// in the environment, and the tray channel to the main program.
#pragma once

#include "tray_channel.h"

#include <memory>
#include <string>

namespace plumo::tray {

// Takes the key out of the environment (before anything else could inherit it), connects
// with it, trying again a few times while the main program is busy, and wipes it. Null, with
// the reason, when no key was handed over or no main program takes the connection.
std::unique_ptr<TrayChannelClient> connect_to_main_program(std::string* error);

}  // namespace plumo::tray
