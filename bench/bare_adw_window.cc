// The reference the start-up benchmark compares Plumo with: a bare libadwaita application
// window (a header bar over a status page, Plumo's default size), started as a program of its
// own, and drawn by the renderer Plumo would choose, chosen by Plumo's own code. Its argument is
// a result file, where it writes when its window was mapped and painted first and the main
// loop's longest stalls after that (start_watch.h); then it ends.
#include "bare_window_content.h"
#include "bench_support.h"
#include "start_watch.h"
#include "window/renderer_choice.h"

#include <adwaita.h>

#include <memory>
#include <string>

namespace {

void on_activate(GApplication* application, gpointer) {
    plumo::bench::present_bare_window(GTK_APPLICATION(application));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    plumo::hold_back_rasterizer_threads();
    gtk_init();
    plumo::restore_rasterizer_threads();
    plumo::prefer_cairo_without_gpu(gdk_display_get_default());
    AdwApplication* application = adw_application_new("org.plumo.BareWindow", G_APPLICATION_NON_UNIQUE);
    std::unique_ptr<plumo::bench::StartWatch> watch;
    watch = std::make_unique<plumo::bench::StartWatch>([&] {
        plumo::bench::write_result(argc, argv, watch->result());
        g_application_quit(G_APPLICATION(application));
    });
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
