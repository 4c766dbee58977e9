/*
 * Turns changes of the preferences into single requests to the engine. Each setter first asks
 * engine_requests_allowed and returns the engine_gone failure without sending when the answer is
 * no; otherwise it makes an HttpTransport for this one call and hands the Status of the request to
 * its caller. The address and the secret are read from win.engine at each call, so nothing about
 * the engine is kept here in between.
 */
#include "global_options.h"

#include "engine_options.h"
#include "http_transport.h"
#include "main_window.h"
#include "window/sidebar.h"

namespace plumo {

namespace {

std::string endpoint_of(const MainWindow& win) { return global_option_endpoint(win.engine.aria2cLocation); }

Status engine_gone(const MainWindow& win) {
    return Status::failure("The engine at " + endpoint_of(win) +
                           " cannot be reached: the engine Plumo started is not running");
}

}  // namespace

bool engine_requests_allowed(const MainWindow& win) {
    if (win.engine.remote_successful) return true;
    // The pointer is tested first, so having no engine process of our own gives false.
    return win.engine.aria2c_subprocess && win.engine.aria2c_subprocess->answers_on_its_port();
}

Status set_speed_limit(MainWindow& win, const std::string& limit) {
    GtkLabel* label = win.sidebar.sidebar_speed_limited_label.get();
    // Hidden before anything can fail, so a refused or failed request leaves the label hidden; it
    // comes back only after the engine took a limit worth showing.
    hide_sidebar_status_label(win, label);
    if (!engine_requests_allowed(win)) return engine_gone(win);
    const SpeedLimit applied =
        speed_limit_value(win.appconf.text("download_speed_limit_enabled") == "1", limit);
    HttpTransport transport;
    Status sent = plumo::set_speed_limit(transport, endpoint_of(win), win.engine.secret, applied);
    if (sent && applied.show_label) show_sidebar_status_label(win, label);
    return sent;
}

Status set_aria2c_download_directory(MainWindow& win) {
    const std::string directory =
        engine_download_directory(win.appconf.text("remote") == "1",
                                  win.appconf.text("download_directory"),
                                  win.appconf.text("remote_location"));
    if (!engine_requests_allowed(win)) return engine_gone(win);
    HttpTransport transport;
    return set_download_directory(transport, endpoint_of(win), win.engine.secret, directory);
}

Status set_aria2c_cookies(MainWindow& win) {
    if (!engine_requests_allowed(win)) return engine_gone(win);
    HttpTransport transport;
    return clear_global_header(transport, endpoint_of(win), win.engine.secret);
}

Status set_aria2c_custom_global_option(MainWindow& win, const std::string& name,
                                       const std::string& value) {
    if (!engine_requests_allowed(win)) return engine_gone(win);
    HttpTransport transport;
    return set_global_option(transport, endpoint_of(win), win.engine.secret, name, value);
}

}  // namespace plumo
