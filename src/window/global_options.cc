/*
 * Turns changes of the engine's global options into requests that run in order as jobs of the
 * engine session. The setters work out name and value on the main loop and pass them to one
 * sender, which copies everything the worker needs, so the worker does not touch the window. The
 * result travels back as a closure that looks the window up again before it calls the caller's
 * outcome.
 */
#include "window/global_options.h"

#include "download/engine_session.h"
#include "engine_launch.h"
#include "engine_options.h"
#include "http_transport.h"
#include "window/main_window.h"
#include "window/sidebar.h"

#include <utility>

namespace plumo {

namespace {

// Where the options go and whether they may, as the window knows it when the change is made;
// the check is asked again on the worker, at each request.
EngineAccess target_of(const MainWindow& win) {
    // A remote engine gets no check and so is always allowed. For the local one the check is tied
    // to the subprocess Plumo holds.
    EngineAccess target{global_option_endpoint(win.engine().aria2cLocation), win.engine().secret, std::nullopt};
    if (!win.engine().remote_successful) target.check = own_engine_check(win.engine().aria2c_subprocess);
    return target;
}

bool allowed(const EngineAccess& target) { return !target.check || target.check->may_send(); }

Status engine_gone(const EngineAccess& target) {
    return Status::failure("The engine at " + target.endpoint +
                           " cannot be reached: the engine Plumo started is not running");
}

// Returns the first failure worth telling, or success. If the first of three options is refused
// unexpectedly and the second finds no engine, the result is the first refusal and the third is
// not sent.
Status send_in_order(HttpTransport& transport, const EngineAccess& target,
                     const std::vector<GlobalOption>& options) {
    Status first_failure = Status::success();
    for (const GlobalOption& option : options) {
        // Asked before each request, since the engine may end between two of them. A Status is
        // true on success, so "engine gone" is reported only when no earlier failure is waiting to
        // be told.
        if (!allowed(target)) return first_failure ? engine_gone(target) : first_failure;
        const GlobalOptionResult result = send_global_option(transport, target, option.name, option.value);
        if (!result.status && !refusal_expected(option) && first_failure) first_failure = result.status;
        if (!result.engine_reached) break;
    }
    return first_failure;
}

// The options as one job of the engine session; without a session (before it is made, or
// once it has gone) as one exchange from here, with the same short time-outs.
void send_options(MainWindow& win, std::vector<GlobalOption> options, OptionOutcome done) {
    // Worked out here, on the main loop, and moved into the job as a value: changes to the
    // window's engine settings after this point do not affect it.
    EngineAccess target = target_of(win);
    if (!win.engine_session()) {
        HttpTransport transport;
        // This path blocks until the requests are answered or time out, and `done` runs before the
        // caller gets control back.
        done(win, send_in_order(transport, target, options));
        return;
    }
    win.engine_session()->queue_exchange(
        [ref = win.ref(), target = std::move(target), options = std::move(options),
         done = std::move(done)](HttpTransport& transport) -> EngineSession::Outcome {
            Status sent = send_in_order(transport, target, options);
            return [ref, done, sent = std::move(sent)] {
                // The window may have been closed while the job ran; then the outcome is dropped.
                if (MainWindow* win = ref.get()) done(*win, sent);
            };
        });
}

}  // namespace

EngineAccess engine_option_access(const MainWindow& win) { return target_of(win); }

bool engine_requests_allowed(const MainWindow& win) { return allowed(target_of(win)); }

void set_speed_limit(MainWindow& win, const std::string& limit, OptionOutcome done) {
    hide_sidebar_status_label(win, win.sidebar().sidebar_speed_limited_label.get());
    const SpeedLimit applied =
        speed_limit_value(win.appconf().text("download_speed_limit_enabled") == "1", limit);
    send_options(win, {{kSpeedLimitOption, applied.value}},
                 [show_label = applied.show_label, done = std::move(done)](MainWindow& win, const Status& sent) {
                     // Outcomes come in the order of the changes: the last one decides.
                     GtkLabel* label = win.sidebar().sidebar_speed_limited_label.get();
                     // Hidden again because an earlier change may have shown it since. With 500K
                     // set and then switched off at once, the first answer shows the label and the
                     // second takes it away.
                     hide_sidebar_status_label(win, label);
                     if (sent && show_label) show_sidebar_status_label(win, label);
                     done(win, sent);
                 });
}

void set_aria2c_download_directory(MainWindow& win, OptionOutcome done) {
    const std::string directory =
        engine_download_directory(win.appconf().text("remote") == "1",
                                  win.appconf().text("download_directory"),
                                  win.appconf().text("remote_location"));
    send_options(win, {{"dir", directory}}, std::move(done));
}

void set_aria2c_cookies(MainWindow& win, OptionOutcome done) {
    send_options(win, {{"header", ""}}, std::move(done));
}

void set_aria2c_custom_global_option(MainWindow& win, const std::string& name,
                                     const std::string& value, OptionOutcome done) {
    send_options(win, {{name, value}}, std::move(done));
}

void set_aria2c_custom_global_options(MainWindow& win, std::vector<GlobalOption> options,
                                      OptionOutcome done) {
    send_options(win, std::move(options), std::move(done));
}

}  // namespace plumo
