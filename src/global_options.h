// The engine's global options changed while the program runs, from the preferences: each one
// request with the short time-outs of engine_options.h, made on the main thread so the engine
// sees the changes in the order the user made them. The result says whether the engine took
// the option, for the caller to report.
#pragma once

#include "status.h"

#include <string>

namespace plumo {

class MainWindow;

// Whether a request may go to the engine at all: a remote engine, or the local one while it
// runs on its own confirmed port (never whoever took the port after it ended).
bool engine_requests_allowed(const MainWindow& win);

// Sends the limit (such as 500K) while `download_speed_limit_enabled` is "1" and the limit is
// not zero, "0K" otherwise; the sidebar's "Speed Limited" label shows exactly while the
// engine holds a limit.
Status set_speed_limit(MainWindow& win, const std::string& limit);

// Sends "dir": `download_directory`, or `remote_location` with a remote engine.
Status set_aria2c_download_directory(MainWindow& win);

// Sends "header" with the empty text, whatever `cookies_txt` holds: the engine never holds
// cookies for all its downloads, where every site would receive every cookie. Each download
// carries the cookies of its own address instead.
Status set_aria2c_cookies(MainWindow& win);

// Sends one option, name and value unchanged.
Status set_aria2c_custom_global_option(MainWindow& win, const std::string& name,
                                       const std::string& value);

}  // namespace plumo
