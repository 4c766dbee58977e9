/*
 * Sends options one by one, blocking, and sorts what goes wrong into two lists that a single alert
 * shows later. The unreachable mark and both lists live as long as the object, so several calls of
 * send add up, and report belongs after the last of them.
 */
#include "window/global_options_at_start.h"

#include "engine_options.h"
#include "log.h"
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/sidebar.h"

namespace plumo {

using stringstorage::gettext;

void GlobalOptionsAtStart::send(const std::vector<GlobalOption>& options) {
    const EngineAccess engine = engine_option_access(win_);
    // A local engine that may not be asked counts as unreachable from the start: every option is
    // then listed without a request.
    if (!engine_requests_allowed(win_)) engine_unreachable_ = true;
    for (const GlobalOption& option : options) {
        if (engine_unreachable_) {
            not_sent_.push_back(option.name);
            continue;
        }
        const GlobalOptionResult result = send_global_option(transport_, engine, option.name, option.value);
        if (result.status.ok()) {
            if (option.name == kSpeedLimitOption) {
                show_sidebar_status_label(win_, win_.sidebar().sidebar_speed_limited_label.get());
            }
            continue;
        }
        log_line(result.status.message());
        // Tested before the expected refusals, so the option that found the engine out of reach is
        // itself listed as a failure, and only those after it as not sent.
        if (!result.engine_reached) {
            engine_unreachable_ = true;
        } else if (refusal_expected(option)) {
            continue;
        }
        failures_.push_back(option.name + " \"" + option.value + "\": " + result.reason);
    }
}

// Changes nothing in the lists, so a second call would show the same alert again.
void GlobalOptionsAtStart::report() const {
    if (failures_.empty() && not_sent_.empty()) return;
    std::string body;
    for (const std::string& failure : failures_) body += (body.empty() ? "" : "\n\n") + failure;
    if (!not_sent_.empty()) {
        std::string names;
        for (const std::string& name : not_sent_) names += (names.empty() ? "" : ", ") + name;
        body += std::string("\n\n") + gettext("Not sent, because the engine could not be reached:") +
                " " + names;
    }
    win_.show_message(gettext("The download engine did not accept some settings"), body);
}

}  // namespace plumo
