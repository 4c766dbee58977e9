// The program's plain alert: one response "ok" labelled "OK", both default and close response.
#pragma once

#include <adwaita.h>

namespace plumo {

AdwDialog* new_ok_alert(const char* heading, const char* body);

// An alert without responses that shows a spinner above `text` in large type, while something
// runs; the caller adds responses and presents it.
AdwDialog* new_spinner_alert(const char* text);

}  // namespace plumo
