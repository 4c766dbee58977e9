// The download list's search, order and selection in the real window over the real engine:
// a search on top of the sidebar's filter, every order as rows come and go, and the
// selection's menu acting on several downloads at once.
#include "alert_answers.h"
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "window/actionrow.h"
#include "window/list_order.h"
#include "window/list_search.h"
#include "window/list_selection.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <set>

namespace plumo::test {
namespace {

// A download of `size` that runs for minutes at `rate` bytes a second.
std::shared_ptr<DownloadThread> slow_download(MainWindow& win, const HttpTestServer& server, const std::string& name,
                                              const std::string& size = "50M") {
    return on_download_clicked(win, server.url("/generate/" + size + "/" + name + "?rate=200000"));
}

void wait_active(const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    ASSERT_TRUE(spin_until(
        [&] {
            for (const auto& task : tasks) {
                auto download = task->engine_download();
                if (!download || !download->is_active() || download->total_length() <= 0) return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
}

void type_search(MainWindow& win, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(win.content().search_entry), text);
    // The entry reports its change at once (no delay) from the main loop.
    spin_until([&] { return list_search_query(win) == text; }, std::chrono::seconds(2));
    spin_for(std::chrono::milliseconds(50));
}

bool no_match_page_shown(MainWindow& win) {
    return gtk_widget_get_parent(GTK_WIDGET(win.content().no_match_page.get())) ==
           GTK_WIDGET(win.content().content_root_overlay);
}

std::vector<DownloadTask*> tasks(std::initializer_list<std::shared_ptr<DownloadThread>> list) {
    std::vector<DownloadTask*> out;
    for (const auto& task : list) out.push_back(task.get());
    return out;
}

TEST(ListView, searchNarrowsOnTopOfTheFilterAndClosingShowsAllAgain) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto alpha = slow_download(win, server, "alpha-report.bin");
    auto beta = slow_download(win, server, "beta-report.bin");
    auto gamma = slow_download(win, server, "gamma.iso");
    // Typed with a user name and password: the search never looks at them.
    auto secret = on_download_clicked(
        win, "http://walter:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/generate/50M/other.bin?rate=200000");
    auto done = on_download_clicked(win, server.url("/generate/64K/delta-report.bin"));
    wait_active({alpha, beta, gamma, secret});
    ASSERT_TRUE(spin_until([&] { return done->is_complete.load(); }, std::chrono::seconds(20)));

    g_signal_emit_by_name(win.sidebar().filter_button_show_downloading, "clicked");
    ASSERT_TRUE(spin_until([&] { return shown_tasks(win).size() == 4; }));

    // Ctrl+F's action opens the bar with the entry focused.
    GAction* find = g_action_map_lookup_action(G_ACTION_MAP(harness.app().application()), "find");
    ASSERT_TRUE(find);
    g_action_activate(find, nullptr);
    ASSERT_TRUE(gtk_search_bar_get_search_mode(win.content().search_bar));
    EXPECT_TRUE(gtk_toggle_button_get_active(win.content().search_button));

    struct Case {
        const char* query;
        std::vector<DownloadTask*> shown;   // newest first
    };
    const Case cases[] = {
        {"report", tasks({beta, alpha})},             // the finished delta-report stays filtered out
        {"REPORT beta", tasks({beta})},               // any case, every word
        {"gamma", tasks({gamma})},
        {"127.0.0.1", tasks({secret, gamma, beta, alpha})},   // the address counts
        {"hunter2", {}},
        {"walter", {}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        type_search(win, c.query);
        EXPECT_EQ(shown_tasks(win), c.shown) << c.query;
        EXPECT_EQ(no_match_page_shown(win), c.shown.empty()) << c.query;
    }
    spin_for(std::chrono::milliseconds(300));
    screenshot("list-search-no-match");

    // The filter changes under a search: both hold.
    type_search(win, "report");
    g_signal_emit_by_name(win.sidebar().filter_button_show_all, "clicked");
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win) == tasks({done, beta, alpha}); }));
    spin_for(std::chrono::milliseconds(300));
    screenshot("list-search");

    // Escape in the entry closes the bar, and every row shows again.
    gtk_widget_grab_focus(GTK_WIDGET(win.content().search_entry));
    g_signal_emit_by_name(win.content().search_entry, "stop-search");
    EXPECT_FALSE(gtk_search_bar_get_search_mode(win.content().search_bar));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(win.content().search_entry)), "");
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win).size() == 5; }));
    EXPECT_FALSE(no_match_page_shown(win));
}

// The cards the list has built: an order moves downloads between them and builds none.
std::set<GtkWidget*> built_cards(MainWindow& win) {
    std::set<GtkWidget*> cards;
    for (GtkWidget* item : list_children(GTK_WIDGET(win.content().download_list))) {
        if (GtkWidget* card = gtk_widget_get_first_child(item); card && download_row_of(card)) cards.insert(card);
    }
    return cards;
}

TEST(ListView, everyOrderHoldsAsRowsComeAndGoAndIsKept) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto b = slow_download(win, server, "b-middle.bin", "30M");
    auto c = slow_download(win, server, "c-last.bin", "10M");
    auto a = slow_download(win, server, "a-first.bin", "20M");
    wait_active({a, b, c});
    ASSERT_TRUE(spin_until([&] { return row_of(a)->filename_label && label_of(row_of(a)->filename_label) == "a-first.bin"; }));
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(list_order(win), SortOrder{});
    EXPECT_EQ(shown_tasks(win), tasks({a, c, b}));
    const auto cards = built_cards(win);

    struct Case {
        SortOrder order;
        std::vector<DownloadTask*> shown;
    };
    const Case cases[] = {
        {{SortKey::added, false}, tasks({b, c, a})},
        {{SortKey::name, false}, tasks({a, b, c})},
        {{SortKey::name, true}, tasks({c, b, a})},
        {{SortKey::size, false}, tasks({c, a, b})},
        {{SortKey::size, true}, tasks({b, a, c})},
        {{SortKey::added, true}, tasks({a, c, b})},
    };
    for (const Case& k : cases) {
        set_list_order(win, k.order);
        EXPECT_EQ(shown_tasks(win), k.shown) << sort_order_name(k.order);
        EXPECT_EQ(read_config()["download_list_sort"], sort_order_name(k.order));
        EXPECT_EQ(built_cards(win), cards) << sort_order_name(k.order) << ": rows were built anew";
    }

    // Sorted by name: a new row goes to its place, a stopped one leaves the others in order.
    set_list_order(win, {SortKey::name, false});
    auto d = slow_download(win, server, "ab-second.bin", "15M");
    wait_active({d});
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win) == tasks({a, d, b, c}); }));
    b->stop();
    EXPECT_EQ(shown_tasks(win), tasks({a, d, c}));
    // Sorted by size: the new row's size is known once the engine has it.
    set_list_order(win, {SortKey::size, true});
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win) == tasks({a, d, c}); }));
    auto e = slow_download(win, server, "e-biggest.bin", "90M");
    wait_active({e});
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win) == tasks({e, a, d, c}); }, std::chrono::seconds(5)));

    // The order's menu acts through its actions.
    GActionGroup* group = G_ACTION_GROUP(g_object_get_data(G_OBJECT(win.content().content_box), "plumo-order-actions"));
    ASSERT_TRUE(group);
    g_action_group_change_action_state(group, "sort-direction", g_variant_new_string("ascending"));
    EXPECT_EQ(list_order(win), (SortOrder{SortKey::size, false}));
    EXPECT_EQ(shown_tasks(win), tasks({c, d, a, e}));
    g_action_group_change_action_state(group, "sort-key", g_variant_new_string("added"));
    EXPECT_EQ(shown_tasks(win), tasks({c, a, d, e}));
    EXPECT_EQ(read_config()["download_list_sort"], "added-ascending");
}

TEST(ListView, theSelectionsMenuPausesThreeDownloadsInTheEngine) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    std::vector<std::shared_ptr<DownloadThread>> all;
    for (int i = 0; i < 4; ++i) all.push_back(slow_download(win, server, "select-" + std::to_string(i) + ".bin"));
    wait_active(all);
    spin_for(std::chrono::milliseconds(300));

    // Ctrl+A's action takes every row shown.
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    gtk_widget_activate_action(list, "list.select-all", nullptr);
    EXPECT_EQ(selected_downloads(win).size(), 4u);
    gtk_widget_activate_action(list, "list.unselect-all", nullptr);
    EXPECT_TRUE(selected_downloads(win).empty());

    // Rows 0, 1 and 3 from the top (newest first): select-3, select-2 and select-0.
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(win.content().download_selection);
    gtk_selection_model_select_item(selection, 0, TRUE);
    gtk_selection_model_select_item(selection, 1, FALSE);
    gtk_selection_model_select_item(selection, 3, FALSE);
    const auto chosen = selected_downloads(win);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0], all[3]);
    EXPECT_EQ(chosen[2], all[0]);

    GtkWidget* menu = GTK_WIDGET(g_object_get_data(G_OBJECT(list), "plumo-selection-menu"));
    ASSERT_TRUE(menu);
    // Without a window manager the popover's grab fails and would close it before the
    // picture is taken.
    gtk_popover_set_autohide(GTK_POPOVER(menu), FALSE);
    ASSERT_TRUE(popup_selection_menu(win));
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu); }));
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gtk_widget_get_visible(menu));
    screenshot("list-selection");
    gtk_popover_popdown(GTK_POPOVER(menu));
    GActionGroup* rows = G_ACTION_GROUP(g_object_get_data(G_OBJECT(list), "plumo-row-actions"));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(g_action_group_get_action_enabled(rows, "pause"));
    EXPECT_FALSE(g_action_group_get_action_enabled(rows, "resume"));
    EXPECT_FALSE(g_action_group_get_action_enabled(rows, "open"));
    gtk_widget_activate_action(list, "rows.pause", nullptr);

    for (const auto& task : chosen) {
        EXPECT_TRUE(spin_until([&] { return engine_status(*task)["status"] == "paused"; })) << task->downloadname();
        EXPECT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::paused; }));
    }
    EXPECT_EQ(engine_status(*all[1])["status"], "active");

    // Opened again, the menu offers Resume for them, which brings them back; Copy Address
    // puts every address on the clipboard.
    ASSERT_TRUE(popup_selection_menu(win));
    EXPECT_TRUE(g_action_group_get_action_enabled(rows, "resume"));
    EXPECT_FALSE(g_action_group_get_action_enabled(rows, "pause"));
    gtk_widget_activate_action(list, "rows.resume", nullptr);
    for (const auto& task : chosen) {
        EXPECT_TRUE(spin_until([&] { return engine_status(*task)["status"] == "active"; })) << task->downloadname();
    }
    activate_selection_action(win, "copy-address");
    GdkClipboard* clipboard = gtk_widget_get_clipboard(list);
    std::string copied;
    gdk_clipboard_read_text_async(
        clipboard, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GCharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr));
            *static_cast<std::string*>(data) = text ? text.get() : "(none)";
        },
        &copied);
    ASSERT_TRUE(spin_until([&] { return !copied.empty(); }));
    EXPECT_EQ(copied, chosen[0]->url() + "\n" + chosen[1]->url() + "\n" + chosen[2]->url());

    // Delete is Stop for the selection: asked once for the three, which then go; the other
    // stays.
    GtkWidget* focus_target = list;
    gtk_widget_grab_focus(focus_target);
    activate_selection_action(win, "stop");
    ASSERT_TRUE(spin_until([&] { return alert_over(win) != nullptr; }));
    EXPECT_EQ(alert_heading(alert_over(win)), "Stop Downloads?");
    EXPECT_TRUE(answer_alert(win, "stop"));
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win) == tasks({all[1]}); }));
}

}  // namespace
}  // namespace plumo::test
