// The program's plain alert: one response "ok" labelled "OK", both default and close response.
#pragma once

#include <adwaita.h>

namespace plumo {

AdwDialog* new_ok_alert(const char* heading, const char* body);

}  // namespace plumo
