// One instance per machine on Windows (the single-instance channel, core
// single_instance_channel.h): the first launch holds the address and takes later launches'
// lists; a later launch hands its list over and ends.
#pragma once

#include "single_instance_channel.h"

#include <memory>
#include <string>

namespace plumo {

// The start of `main` on Windows: the server when this launch is the first instance. When
// the address is taken, sends `startup_arguments_json` as it came to the running instance
// ("Couldn't contact existing instance." when it cannot) and gives nothing: this launch ends.
std::unique_ptr<SingleInstanceServer> claim_single_instance(const std::string& startup_arguments_json);

// Runs handle_connection on a background thread for the life of the process. Each list goes
// to the application on the main loop, without the program path in front: its downloads are
// added and the window comes to the front.
void serve_single_instance(std::unique_ptr<SingleInstanceServer> server);

}  // namespace plumo
