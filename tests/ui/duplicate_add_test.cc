// What the user just did stays in view: an address already in the list is asked about
// rather than downloaded again under a numbered name, and a new row added while the list is
// scrolled down is scrolled to and marked. Real window, real engine, real files.
#include "alert_answers.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Types `url` into the sidebar's entry and presses Download, as the user does.
void add_from_sidebar(MainWindow& win, const std::string& url) {
    gtk_editable_set_text(GTK_EDITABLE(win.sidebar().url_entry), url.c_str());
    g_signal_emit_by_name(win.sidebar().download_button, "clicked");
    spin_for(50ms);
}

GtkAdjustment* list_scroll(MainWindow& win) {
    return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(win.content().download_list));
}

class DuplicateAdd : public ::testing::Test {
protected:
    MainWindow& win() { return harness.win(); }
    TempDir root;
    HttpTestServer server{root.path()};
    AppHarness harness;
};

TEST_F(DuplicateAdd, anAddressAlreadyInTheListIsAskedAboutAndOnlyDownloadAgainMakesASecondFile) {
    const std::string url = server.url("generate/64K/twice.bin");
    add_from_sidebar(win(), url);
    ASSERT_TRUE(spin_until([&] { return win().downloads_snapshot().size() == 1 && win().downloads_snapshot()[0]->is_complete; }, 30s));
    EXPECT_EQ(alert_over(win()), nullptr) << "a first add asks nothing";

    add_from_sidebar(win(), url);
    AdwAlertDialog* alert = alert_over(win());
    ASSERT_NE(alert, nullptr) << "the second add was not asked";
    EXPECT_EQ(alert_heading(alert), "Already in the List");
    EXPECT_NE(alert_text(alert).find("“twice.bin”"), std::string::npos) << alert_text(alert);
    EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "again"), "Download Again");
    EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "show"), "Show");
    EXPECT_EQ(win().downloads_snapshot().size(), 1u) << "nothing was added before the answer";
    window_screenshot(harness.window(), 900, 560, "duplicate-add");

    // "Show" adds nothing.
    ASSERT_TRUE(answer_alert(win(), "show"));
    spin_for(500ms);
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_FALSE(fs::exists(downloads_dir() / "twice.1.bin"));

    // The same address with "http://" left out is the same download.
    add_from_sidebar(win(), url.substr(std::string("http://").size()));
    ASSERT_NE(alert_over(win()), nullptr);
    ASSERT_TRUE(answer_alert(win(), "again"));
    ASSERT_TRUE(spin_until([&] { return win().downloads_snapshot().size() == 2 && win().downloads_snapshot()[1]->is_complete; }, 30s));
    EXPECT_TRUE(fs::exists(downloads_dir() / "twice.1.bin")) << "the user asked for a second file";
}

TEST_F(DuplicateAdd, aNewRowAddedWhileTheListIsScrolledDownIsScrolledToAndMarked) {
    gtk_window_set_default_size(harness.window(), 900, 400);
    for (int i = 0; i < 25; ++i) on_download_clicked(win(), server.url("generate/4K/many-" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(spin_until([&] {
        for (const auto& task : win().downloads_snapshot()) {
            if (!task->is_complete) return false;
        }
        return true;
    }, 60s));
    GtkAdjustment* scroll = list_scroll(win());
    ASSERT_TRUE(spin_until([&] { return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) * 2; }));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    spin_for(200ms);
    ASSERT_GT(gtk_adjustment_get_value(scroll), 0.0);

    add_from_sidebar(win(), server.url("generate/8M/newest.bin?rate=100000"));
    EXPECT_TRUE(spin_until([&] { return gtk_adjustment_get_value(scroll) == 0.0; }, 5s))
        << "the new row at the top is out of sight: " << gtk_adjustment_get_value(scroll);
    auto newest = std::dynamic_pointer_cast<DownloadThread>(win().downloads_snapshot().back());
    ASSERT_NE(newest, nullptr);
    EXPECT_TRUE(spin_until([&] {
        DownloadRow* row = bound_row(win(), *newest);
        return row && gtk_widget_has_css_class(row->card, "plumo-just-added");
    }, 3s)) << "the new row is not marked";
    // Only for a moment.
    EXPECT_TRUE(spin_until([&] {
        DownloadRow* row = bound_row(win(), *newest);
        return row && !gtk_widget_has_css_class(row->card, "plumo-just-added");
    }, 5s));
}

}  // namespace
}  // namespace plumo::test
