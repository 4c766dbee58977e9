// The Windows start-up benchmark's reference (startup_bench.py beside it): the bare libadwaita
// window of the Linux benchmark, as a Windows program that stays open until its window is
// closed, so that the benchmark can time its map on the X server and read its idle CPU from
// outside, as it does for plumomain.exe.
#include "bare_window_content.h"

int main(int argc, char** argv) {
    AdwApplication* application = adw_application_new("org.plumo.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* app, gpointer) {
                         plumo::bench::present_bare_window(GTK_APPLICATION(app));
                     }),
                     nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
