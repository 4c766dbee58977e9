// Whether the Preferences dialog's page titles show whole in a window of a given width:
// every shown label that reads a page's title gets at least the width it asks for.
#pragma once

#include "preferences_support.h"
#include "stringstorage.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plumo::test {

inline void expect_page_titles_whole(AppHarness& harness, int window_width, const std::string& picture) {
    gtk_window_set_default_size(harness.window(), window_width, 640);
    spin_for(std::chrono::milliseconds(300));
    // The sidebar's button, by its tooltip in the language at hand.
    const std::string tooltip = stringstorage::gettext("Preferences");
    GtkWidget* button = find_descendant(GTK_WIDGET(harness.window()), [&](GtkWidget* w) {
        const char* text = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && text && tooltip == text;
    });
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
    spin_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(harness.visible_dialog() && ADW_IS_PREFERENCES_DIALOG(harness.visible_dialog()));
    AdwPreferencesDialog* dialog = ADW_PREFERENCES_DIALOG(harness.visible_dialog());
    spin_for(std::chrono::milliseconds(500));
    std::vector<std::string> titles;
    for (auto* page : descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
        // The search's own page has no title.
        const char* title = adw_preferences_page_get_title(page);
        if (title && *title) titles.emplace_back(title);
    }
    ASSERT_EQ(titles.size(), 3u);
    int seen = 0;
    for (auto* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
        const std::string text = gtk_label_get_text(label);
        if (std::find(titles.begin(), titles.end(), text) == titles.end()) continue;
        if (!gtk_widget_get_mapped(GTK_WIDGET(label))) continue;
        ++seen;
        int natural = 0;
        gtk_widget_measure(GTK_WIDGET(label), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
        EXPECT_GE(gtk_widget_get_width(GTK_WIDGET(label)), natural) << text << " in a window " << window_width << " wide";
        // And the dialog does not cut it off at its edge either.
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label), GTK_WIDGET(dialog), &bounds));
        EXPECT_GE(bounds.origin.x, 0.0f) << text;
        EXPECT_LE(bounds.origin.x + bounds.size.width, static_cast<float>(gtk_widget_get_width(GTK_WIDGET(dialog)))) << text;
    }
    // Each page's title shows once, in the switcher.
    EXPECT_EQ(seen, 3);
    window_screenshot(harness.window(), window_width, 640, picture);
}

}  // namespace plumo::test
