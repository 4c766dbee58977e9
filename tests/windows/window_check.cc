// A bare libadwaita window, for the check that the folder beside plumomain.exe holds what a
// GTK program needs: run from a copy of that folder, it must open its window ("Plumo layout
// check") with nothing else on its path, and it ends when the window is closed.
#include <adwaita.h>

int main(int argc, char** argv) {
    AdwApplication* app = adw_application_new("org.plumo.LayoutCheck", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* application, gpointer) {
                         GtkWidget* window = adw_application_window_new(application);
                         gtk_window_set_title(GTK_WINDOW(window), "Plumo layout check");
                         GtkWidget* page = adw_status_page_new();
                         adw_status_page_set_title(ADW_STATUS_PAGE(page), "Plumo");
                         adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), page);
                         gtk_window_present(GTK_WINDOW(window));
                     }),
                     nullptr);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
