#include "window/preferences.h"

#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/content.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences_pages.h"

#include <algorithm>
#include <memory>

namespace plumo {

using stringstorage::gettext;

namespace {

// In the dialog's order.
constexpr PreferencesPageBuilder kPages[] = {
    build_basic_settings_page,
    build_torrent_settings_page,
    build_advanced_settings_page,
};

void present_ok_alert(GtkWidget* parent, const char* heading, const char* body) {
    adw_dialog_present(new_ok_alert(heading, body), parent);
}

GtkWidget* first_descendant(GtkWidget* root, GType type) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) return child;
        if (GtkWidget* found = first_descendant(child, type)) return found;
    }
    return nullptr;
}

// The labels of every switcher under `root` (the header's and the narrow layout's bar's).
void set_switcher_ellipsize(GtkWidget* root, PangoEllipsizeMode mode, bool in_switcher = false) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (in_switcher && GTK_IS_LABEL(child)) gtk_label_set_ellipsize(GTK_LABEL(child), mode);
        set_switcher_ellipsize(child, mode, in_switcher || ADW_IS_VIEW_SWITCHER(child));
    }
}

// The dialog's own width leaves its view switcher too little room for the pages' titles (its
// buttons share one width, the widest title's), so the titles were cut even in a wide window.
// The dialog asks for the width its content needs with the titles whole; a window too narrow
// for that shrinks the dialog, and the titles are cut short with an ellipsis as before.
void fit_page_titles(AdwPreferencesDialog* dialog) {
    GtkWidget* content = first_descendant(GTK_WIDGET(dialog), ADW_TYPE_TOOLBAR_VIEW);
    if (!content) return;
    set_switcher_ellipsize(GTK_WIDGET(dialog), PANGO_ELLIPSIZE_NONE);
    int needed = 0;
    gtk_widget_measure(content, GTK_ORIENTATION_HORIZONTAL, -1, &needed, nullptr, nullptr, nullptr);
    set_switcher_ellipsize(GTK_WIDGET(dialog), PANGO_ELLIPSIZE_END);
    AdwDialog* shown = ADW_DIALOG(dialog);
    adw_dialog_set_content_width(shown, std::max(adw_dialog_get_content_width(shown), needed));
}

}  // namespace

void show_preferences(GtkButton*, MainWindow& win, MyApp& app, const std::string& version) {
    if (!win.window()) return;
    hide_overlaid_sidebar(win);

    AdwPreferencesDialog* dialog = ADW_PREFERENCES_DIALOG(adw_preferences_dialog_new());
    adw_dialog_set_title(ADW_DIALOG(dialog), gettext("Preferences"));
    adw_preferences_dialog_set_search_enabled(dialog, TRUE);

    auto* context = new PreferencesContext{&win, win.alive_token(), &app, dialog, version};
    g_object_set_data_full(G_OBJECT(dialog), kPreferencesContextKey, context,
                           [](gpointer data) { delete static_cast<PreferencesContext*>(data); });
    for (PreferencesPageBuilder build : kPages) {
        adw_preferences_dialog_add(dialog, build(*context));
    }
    torrent_settings_set_sensitive(win);

#ifdef G_OS_WIN32
    int width = 0, height = 0;
    gtk_window_get_default_size(win.window(), &width, &height);
    adw_dialog_set_content_width(ADW_DIALOG(dialog), width);
    adw_dialog_set_content_height(ADW_DIALOG(dialog), height);
#endif
    adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(win.window()));
    fit_page_titles(dialog);
}

void restart_plumo_dialog(GtkWidget* parent) {
    present_ok_alert(parent, nullptr, gettext("Please restart Plumo to apply the change."));
}

void error_plumo_dialog(GtkWidget* parent) {
    present_ok_alert(parent, nullptr,
                     gettext("An error occurred while applying the change. Please ensure you have "
                             "proper permissions, or report the issue."));
}

OptionOutcome report_engine_failure(const PreferencesContext& context) {
    // The answer may come after the dialog has closed, and the context with it.
    std::shared_ptr<GWeakRef> dialog(new GWeakRef, [](GWeakRef* weak) {
        // GObject keeps the address of an initialised GWeakRef, so it is cleared before its memory
        // goes.
        g_weak_ref_clear(weak);
        delete weak;
    });
    g_weak_ref_init(dialog.get(), context.dialog);
    return [dialog](MainWindow& win, const Status& sent) {
        if (sent) return;
        auto open = GObjectPtr<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(dialog.get())));
        // A closed dialog may still be alive as an object while some reference remains; having no
        // root shows that it is off screen, and the main window takes the alert instead.
        GtkWidget* parent = open && gtk_widget_get_root(open.get()) ? open.get() : GTK_WIDGET(win.window());
        if (!parent) return;
        present_ok_alert(parent, gettext("The download engine did not take the change"), sent.message().c_str());
    };
}

}  // namespace plumo
