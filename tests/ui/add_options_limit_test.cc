// The speed limit given in the options of an address being added, over the real window and
// engine: the engine limits that download alone from its start, and its record keeps the limit.
#include "download/thread.h"
#include "download_test_support.h"
#include "window/add_options.h"
#include "window/main_window.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

class AddOptionsLimit : public RegularDownload {
protected:
    AddOptionsWidgets& options() { return *add_options_of(win().sidebar().add_options_button); }

    // Fills the popover's limit as the user does (value and unit) and presses its Download.
    std::shared_ptr<DownloadThread> download_limited(const std::string& url, double value, unsigned unit) {
        const std::size_t before = win().downloads_snapshot().size();
        gtk_editable_set_text(url_entry(win()), url.c_str());
        gtk_menu_button_popup(options().button);
        adw_spin_row_set_value(options().speed_limit.value, value);
        gtk_drop_down_set_selected(options().speed_limit.unit, unit);
        click(options().download);
        if (win().downloads_snapshot().size() == before) return nullptr;
        return task_at(win(), win().downloads_snapshot().size() - 1);
    }
};

TEST_F(AddOptionsLimit, theLimitGivenGoesToTheEngineForThatDownloadAloneAndIntoItsRecord) {
    auto limited = download_limited(server.url("/generate/50M/limited.bin?rate=100000"), 2, 1);   // 2 MiB/s
    ASSERT_TRUE(limited);
    auto plain = download_limited(server.url("/generate/50M/plain.bin?rate=100000"), 0, 0);
    ASSERT_TRUE(plain);
    // The popover starts the next address without the last one's limit.
    EXPECT_EQ(adw_spin_row_get_value(options().speed_limit.value), 0.0);
    ASSERT_TRUE(spin_until([&] { return limited->loop_running() && plain->loop_running(); }, 20s));

    EXPECT_TRUE(spin_until([&] { return engine_option(*limited, "max-download-limit") == "2097152"; }, 10s))
        << engine_option(*limited, "max-download-limit");
    EXPECT_EQ(engine_option(*plain, "max-download-limit"), "0");
    EXPECT_EQ(limited->speed_limits(), (DownloadLimits{2 * 1024 * 1024, 0}));
    records_written(win());
    EXPECT_EQ(state_of(*limited)["speed_limits"], (Json{{"download", 2097152}, {"upload", 0}}));
    EXPECT_FALSE(state_of(*plain).contains("speed_limits"));
}

// The popover filled in as a user would before pressing its Download: it opens beside the
// sidebar's button, within the window, with every field in view.
TEST_F(AddOptionsLimit, thePopoverFilledInStandsWithinTheWindow) {
    GtkWidget* window = GTK_WIDGET(harness->window());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_width(window) > 0; }));
    gtk_editable_set_text(url_entry(win()), "https://cdimage.example.org/debian-cd/13.1.0/amd64/debian-13.1.0-amd64-netinst.iso");
    gtk_menu_button_popup(options().button);
    GtkWidget* popover = GTK_WIDGET(options().popover);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(popover); }));
    gtk_editable_set_text(GTK_EDITABLE(options().file_name), "debian-13.1.0-amd64-netinst.iso");
    gtk_drop_down_set_selected(options().algorithm, 1);   // SHA-256
    gtk_editable_set_text(GTK_EDITABLE(options().checksum),
                          "658b28e209b578fe788ec5867deebae57b6aac5fce3692bbb116bab9c65568b3");
    adw_spin_row_set_value(options().speed_limit.value, 2);
    gtk_drop_down_set_selected(options().speed_limit.unit, 1);   // MiB/s
    spin_for(300ms);
    for (GtkWidget* field : {GTK_WIDGET(options().file_name), GTK_WIDGET(options().folder), GTK_WIDGET(options().checksum),
                             GTK_WIDGET(options().download)}) {
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(field, popover, &bounds));
        EXPECT_GE(bounds.origin.x, 0.0f);
        EXPECT_LE(bounds.origin.x + bounds.size.width, static_cast<float>(gtk_widget_get_width(popover)));
        EXPECT_TRUE(gtk_widget_get_mapped(field));
    }
    window_screenshot(harness->window(), 1000, 640, "add-options");
    popover_picture(options().popover, "add-options");
    gtk_popover_popdown(options().popover);
}

}  // namespace
}  // namespace plumo::test
