// The first step of the main window's construction: how the engine is reached, and the
// window's basics (title, sizes, style, drop target, root layout, drop overlay).
#pragma once

#include <adwaita.h>
#include <string>

namespace plumo {

class MainWindow;

// Returns -1 when the construction must stop (remote mode failed); 0 otherwise.
int initiate(MainWindow& self, AdwApplication* application, const std::string& version,
             bool first_run, bool is_snap);

// Development builds (any version text containing "dev") get the "devel" style.
void apply_development_style(GtkWindow* window, const std::string& version);

// The remote probe: one aria2.tellActive with the token; true on HTTP status 200.
bool probe_remote_engine(const std::string& endpoint, const std::string& secret);

}  // namespace plumo
