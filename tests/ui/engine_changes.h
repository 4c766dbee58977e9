// Waiting for the changes the window queued for the engine: they run as jobs of its engine
// session, one after the other, and their outcomes reach the main loop in the same order.
#pragma once

#include "app_harness.h"
#include "download/engine_session.h"
#include "window/global_options.h"
#include "window/main_window.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace plumo::test {

// Runs the main loop until every job queued so far has run and its outcome has come back: a
// marker queued last comes back last.
inline bool engine_changes_settled(MainWindow& win,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto back = std::make_shared<bool>(false);
    win.engine_session()->queue_exchange([back](HttpTransport&) -> EngineSession::Outcome {
        return [back] { *back = true; };
    });
    return spin_until([&] { return *back; }, timeout);
}
inline bool engine_changes_settled(AppHarness& harness) { return engine_changes_settled(harness.win()); }

// Changes one global option as the preferences do and waits for the engine's answer.
inline Status changed_global_option(MainWindow& win, const std::string& name, const std::string& value) {
    auto outcome = std::make_shared<std::optional<Status>>();
    set_aria2c_custom_global_option(win, name, value,
                                    [outcome](MainWindow&, const Status& sent) { *outcome = sent; });
    spin_until([&] { return outcome->has_value(); }, std::chrono::seconds(30));
    return outcome->value_or(Status::failure("the change had no outcome"));
}

}  // namespace plumo::test
