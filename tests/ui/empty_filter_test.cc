// The pages over a list that shows no rows, in the real window over the real engine: the
// empty list's page, each sidebar filter that no download passes, and a search that finds
// nothing winning over the filter's words.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "window/list_search.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

bool on_list(MainWindow& win, AdwStatusPage* page) {
    return gtk_widget_get_parent(GTK_WIDGET(page)) == GTK_WIDGET(win.content().content_root_overlay);
}

std::string text_of(const char* text) { return text ? text : ""; }

void search_for(MainWindow& win, const char* text) {
    gtk_search_bar_set_search_mode(win.content().search_bar, TRUE);
    gtk_editable_set_text(GTK_EDITABLE(win.content().search_entry), text);
    spin_until([&] { return list_search_query(win) == text; }, std::chrono::seconds(2));
    spin_for(std::chrono::milliseconds(50));
}

TEST(EmptyFilter, eachFilterThatShowsNothingSaysWhatIsMissingAndASearchWins) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    AdwStatusPage* empty_page = win.content().status_page_widget.get();
    AdwStatusPage* page = win.content().no_match_page.get();
    EXPECT_TRUE(on_list(win, empty_page));
    EXPECT_EQ(text_of(adw_status_page_get_title(empty_page)), "No Downloads");
    EXPECT_EQ(text_of(adw_status_page_get_description(empty_page)),
              "Paste an address or a magnet link, or drop a torrent file");
    // Nothing is filtered out of an empty list: only its own page shows.
    g_signal_emit_by_name(win.sidebar().filter_button_show_failed, "clicked");
    spin_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(on_list(win, page));
    g_signal_emit_by_name(win.sidebar().filter_button_show_all, "clicked");

    auto done = on_download_clicked(win, server.url("/generate/64K/finished.bin"));
    ASSERT_TRUE(spin_until([&] { return done->is_complete.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(on_list(win, empty_page));
    EXPECT_FALSE(on_list(win, page));

    struct Case {
        GtkToggleButton* SidebarWidgets::*button;
        const char* title;   // "" when the completed download shows
    };
    const Case cases[] = {
        {&SidebarWidgets::filter_button_show_downloading, "No downloads in progress"},
        {&SidebarWidgets::filter_button_show_seeding, "No seeding torrents"},
        {&SidebarWidgets::filter_button_show_failed, "No failed downloads"},
        {&SidebarWidgets::filter_button_show_completed, ""},
        {&SidebarWidgets::filter_button_show_downloading, "No downloads in progress"},
        {&SidebarWidgets::filter_button_show_all, ""},
    };
    for (const Case& c : cases) {
        g_signal_emit_by_name(win.sidebar().*c.button, "clicked");
        const bool empty = *c.title != '\0';
        EXPECT_TRUE(spin_until([&] { return shown_tasks(win).empty() == empty; })) << c.title;
        spin_for(std::chrono::milliseconds(50));
        EXPECT_EQ(on_list(win, page), empty) << c.title;
        EXPECT_FALSE(on_list(win, empty_page)) << c.title;
        if (empty) {
            EXPECT_EQ(text_of(adw_status_page_get_title(page)), c.title);
            EXPECT_FALSE(text_of(adw_status_page_get_description(page)).empty()) << c.title;
        }
    }

    // A search text wins over the filter's words while it is set, and the filter's come back
    // when it is cleared.
    g_signal_emit_by_name(win.sidebar().filter_button_show_failed, "clicked");
    ASSERT_TRUE(spin_until([&] { return on_list(win, page); }));
    window_screenshot(harness.window(), 900, 560, "empty-filter");
    search_for(win, "zzz");
    EXPECT_TRUE(on_list(win, page));
    EXPECT_EQ(text_of(adw_status_page_get_title(page)), "No downloads match");
    g_signal_emit_by_name(win.sidebar().filter_button_show_seeding, "clicked");
    spin_for(std::chrono::milliseconds(50));
    EXPECT_EQ(text_of(adw_status_page_get_title(page)), "No downloads match");
    search_for(win, "");
    EXPECT_TRUE(on_list(win, page));
    EXPECT_EQ(text_of(adw_status_page_get_title(page)), "No seeding torrents");
    // A search that finds the download under "All" hides the page.
    g_signal_emit_by_name(win.sidebar().filter_button_show_all, "clicked");
    search_for(win, "finished");
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win).size() == 1; }));
    EXPECT_FALSE(on_list(win, page));
}

}  // namespace
}  // namespace plumo::test
