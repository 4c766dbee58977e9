// Sends the engine's global options while the main window is built (main thread, before the
// window is shown) and keeps what the engine did not take, so that one alert can name it all
// once the window is up.
#pragma once

#include "http_transport.h"
#include "start_options.h"

#include <string>
#include <vector>

namespace plumo {

class MainWindow;

class GlobalOptionsAtStart {
public:
    explicit GlobalOptionsAtStart(MainWindow& win) : win_(win) {}

    // Sends each option in order. The speed limit shows the sidebar's "Speed Limited" label
    // once the engine has taken it. After the engine could not be reached once, the rest is
    // not sent (each try would wait for its time-out) but listed.
    void send(const std::vector<GlobalOption>& options);

    // One alert over the window naming the options the engine did not take and why; nothing
    // when it took them all.
    void report() const;

    // `name "value": reason` per option the engine did not take.
    const std::vector<std::string>& failures() const { return failures_; }

private:
    MainWindow& win_;
    HttpTransport transport_;
    bool engine_unreachable_ = false;
    std::vector<std::string> failures_;
    std::vector<std::string> not_sent_;
};

}  // namespace plumo
