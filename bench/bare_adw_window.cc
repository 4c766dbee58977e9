// The reference the start-up benchmark compares Plumo with: a bare libadwaita application
// window (a header bar over a status page, Plumo's default size), started as a program of its
// own. Its argument is a result file, where it writes the monotonic seconds at which its
// window was mapped and at which its first frame was painted; then it ends.
#include "bench_support.h"
#include "window_watch.h"

#include <adwaita.h>

#include <string>

namespace {

void on_activate(GApplication* application, gpointer) {
    GtkWidget* window = adw_application_window_new(GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 630);
    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), "Nothing here");
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), page);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toolbar);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gtk_init();
    AdwApplication* application = adw_application_new("org.plumo.BareWindow", G_APPLICATION_NON_UNIQUE);
    plumo::bench::FirstWindowWatch watch({}, [&] {
        plumo::bench::write_result(argc, argv,
                                   std::to_string(watch.mapped_at()) + " " + std::to_string(watch.painted_at()));
        g_application_quit(G_APPLICATION(application));
    });
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
