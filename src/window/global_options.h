// The engine's global options changed while the program runs, from the preferences: each one
// request with the short time-outs of engine_options.h, made as a job of the window's engine
// session (download/engine_session.h), so that the main loop never waits for the engine and
// the engine sees the changes in the order the user made them. What the engine answered comes
// back to the main loop through the caller's outcome.
#pragma once

#include "engine_options.h"
#include "start_options.h"
#include "status.h"

#include <functional>
#include <string>
#include <vector>

namespace plumo {

class MainWindow;

// Where the window's option requests go, with the check that keeps the local engine's ones
// to the engine Plumo started.
EngineAccess engine_option_access(const MainWindow& win);

// Whether a request may go to the engine at all: a remote engine, or the local one while it
// runs on its own confirmed port (never whoever took the port after it ended).
bool engine_requests_allowed(const MainWindow& win);

// Runs on the main loop once the engine has answered a change, or once it could not be asked:
// `sent` says whether it took the change, for the caller to report. It does not run once the
// window has gone.
using OptionOutcome = std::function<void(MainWindow& win, const Status& sent)>;

// Sends the limit (such as 500K) while `download_speed_limit_enabled` is "1" and the limit is
// not zero, "0K" otherwise. The sidebar's "Speed Limited" label is taken away at once and
// shows again when the engine has taken a limit: it shows exactly while the engine holds one.
void set_speed_limit(MainWindow& win, const std::string& limit, OptionOutcome done);

// Sends "dir": `download_directory`, or `remote_location` with a remote engine.
void set_aria2c_download_directory(MainWindow& win, OptionOutcome done);

// Sends "header" with the empty text, whatever `cookies_txt` holds: the engine never holds
// cookies for all its downloads, where every site would receive every cookie. Each download
// carries the cookies of its own address instead.
void set_aria2c_cookies(MainWindow& win, OptionOutcome done);

// Sends one option, name and value unchanged.
void set_aria2c_custom_global_option(MainWindow& win, const std::string& name,
                                     const std::string& value, OptionOutcome done);

// Sends the options one request each, in order, as one job; `sent` is the first failure
// worth telling (not the refusals that refusal_expected names). Once the engine could not be
// reached the rest is not sent: each would wait for its time-out just the same.
void set_aria2c_custom_global_options(MainWindow& win, std::vector<GlobalOption> options,
                                      OptionOutcome done);

}  // namespace plumo
