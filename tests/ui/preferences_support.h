// What the tests of the Preferences dialog share: opening it as the user does and finding its
// rows, alerts and folder dialog.
#pragma once

#include "main_context_owner.h"
#include "app_harness.h"
#include "engine_changes.h"
#include "gobject_ptr.h"
#include "window/preferences.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumo::test {

// Opens the dialog as the sidebar's button does.
inline AdwPreferencesDialog* open_preferences(AppHarness& harness) {
    GtkWidget* button = find_descendant(GTK_WIDGET(harness.window()), [](GtkWidget* w) {
        const char* tooltip = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && tooltip && std::string(tooltip) == "Preferences";
    });
    if (!button) return nullptr;
    g_signal_emit_by_name(button, "clicked");
    spin_for(std::chrono::milliseconds(20));
    AdwDialog* dialog = harness.visible_dialog();
    return dialog && ADW_IS_PREFERENCES_DIALOG(dialog) ? ADW_PREFERENCES_DIALOG(dialog) : nullptr;
}

template <typename T = GtkWidget>
inline T* row_titled(AdwPreferencesDialog* dialog, const std::string& title) {
    return reinterpret_cast<T*>(find_descendant(GTK_WIDGET(dialog), [&](GtkWidget* w) {
        return ADW_IS_PREFERENCES_ROW(w) && title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    }));
}

inline std::vector<std::string> row_titles(GtkWidget* root) {
    std::vector<std::string> titles;
    for (auto* row : descendants<AdwPreferencesRow>(root, ADW_TYPE_PREFERENCES_ROW)) {
        // An expander's own header and inner rows belong to it.
        bool inside_expander = false;
        for (GtkWidget* up = gtk_widget_get_parent(GTK_WIDGET(row)); up; up = gtk_widget_get_parent(up)) {
            inside_expander = inside_expander || ADW_IS_EXPANDER_ROW(up);
        }
        if (inside_expander) continue;
        titles.emplace_back(adw_preferences_row_get_title(row));
    }
    return titles;
}

// The alerts over the window once the engine has answered every change made so far.
inline int alerts_shown(AppHarness& harness) {
    EXPECT_TRUE(engine_changes_settled(harness));
    return static_cast<int>(descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG).size());
}

inline std::string alert_body(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_body(ADW_ALERT_DIALOG(dialog)) : "";
}

inline PreferencesContext& context_of(AdwPreferencesDialog* dialog) {
    return *static_cast<PreferencesContext*>(g_object_get_data(G_OBJECT(dialog), kPreferencesContextKey));
}

// The folder dialog runs its own window here (no portal on the test bus): a GtkFileChooser.
inline GtkWindow* folder_chooser() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
            return window.get();
        }
    }
    return nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
inline void dismiss(GtkWindow* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); }
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace plumo::test
