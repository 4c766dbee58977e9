#include "window/preferences.h"

#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/content.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences_pages.h"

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
        g_weak_ref_clear(weak);
        delete weak;
    });
    g_weak_ref_init(dialog.get(), context.dialog);
    return [dialog](MainWindow& win, const Status& sent) {
        if (sent) return;
        auto open = GObjectPtr<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(dialog.get())));
        GtkWidget* parent = open && gtk_widget_get_root(open.get()) ? open.get() : GTK_WIDGET(win.window());
        if (!parent) return;
        present_ok_alert(parent, gettext("The download engine did not take the change"), sent.message().c_str());
    };
}

}  // namespace plumo
