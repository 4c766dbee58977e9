// Dragging rows to another place in the queue, in the real window over the real engine. The
// drag goes through the list's own drag source and drop target, their signals emitted at the
// points of the rows on screen as a pointer would set them off.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "gobject_ptr.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "window/actionrow.h"
#include "window/download_item.h"
#include "window/list_order.h"
#include "window/toasts.h"
#include "window_screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

GtkWidget* list_of(MainWindow& win) { return GTK_WIDGET(win.content().download_list); }

// The list item that shows `task`, or null while none is built for it.
GtkWidget* item_of(MainWindow& win, const DownloadThread& task) {
    for (GtkWidget* item : list_children(list_of(win))) {
        GtkWidget* card = gtk_widget_get_first_child(item);
        DownloadRow* row = card ? download_row_of(card) : nullptr;
        if (row && row->state == task.row_state() && gtk_widget_get_child_visible(item)) return item;
    }
    return nullptr;
}

// A point of the list within the row of `task`: a quarter of its height from its top, or
// from its bottom.
graphene_point_t point_in_row(MainWindow& win, const DownloadThread& task, bool upper) {
    GtkWidget* item = item_of(win, task);
    EXPECT_NE(item, nullptr);
    graphene_point_t at = {0, 0};
    if (!item) return at;
    const float height = static_cast<float>(gtk_widget_get_height(item));
    const graphene_point_t inside = {static_cast<float>(gtk_widget_get_width(item)) / 3.0f,
                                     upper ? height / 4.0f : height * 3.0f / 4.0f};
    EXPECT_TRUE(gtk_widget_compute_point(item, list_of(win), &inside, &at));
    return at;
}

GtkDragSource* drag_source(MainWindow& win) {
    return GTK_DRAG_SOURCE(g_object_get_data(G_OBJECT(list_of(win)), "plumo-row-drag-source"));
}
GtkDropTarget* drop_target(MainWindow& win) {
    return GTK_DROP_TARGET(g_object_get_data(G_OBJECT(list_of(win)), "plumo-row-drop-target"));
}

// The drag source's answer to a drag that sets out from the row of `task`: what it carries,
// or null when the row does not move.
GObjectPtr<GdkContentProvider> start_drag(MainWindow& win, const DownloadThread& task) {
    const graphene_point_t at = point_in_row(win, task, true);
    GdkContentProvider* provider = nullptr;
    g_signal_emit_by_name(drag_source(win), "prepare", static_cast<double>(at.x), static_cast<double>(at.y), &provider);
    return GObjectPtr<GdkContentProvider>::adopt(provider);
}

// The pointer over the row of `target` (its upper or lower half): the action the drop target
// offers there.
GdkDragAction hover(MainWindow& win, const DownloadThread& target, bool upper) {
    const graphene_point_t at = point_in_row(win, target, upper);
    GdkDragAction action = GdkDragAction(0);
    g_signal_emit_by_name(drop_target(win), "motion", static_cast<double>(at.x), static_cast<double>(at.y), &action);
    return action;
}

// Carries `provider`'s row onto the row of `target` and lets go there: whether the drop was
// taken.
bool drop_on(MainWindow& win, GdkContentProvider* provider, const DownloadThread& target, bool upper) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, PLUMO_TYPE_DOWNLOAD_ITEM);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_content_provider_get_value(provider, &value, &error));
    g_clear_error(&error);
    EXPECT_EQ(hover(win, target, upper), GDK_ACTION_MOVE);
    const graphene_point_t at = point_in_row(win, target, upper);
    gboolean accepted = FALSE;
    g_signal_emit_by_name(drop_target(win), "drop", &value, static_cast<double>(at.x), static_cast<double>(at.y), &accepted);
    g_value_unset(&value);
    return accepted;
}

std::vector<std::string> gids_of(std::initializer_list<std::shared_ptr<DownloadThread>> tasks) {
    std::vector<std::string> gids;
    for (const auto& task : tasks) gids.push_back(task->engine_download()->gid());
    return gids;
}

TEST(RowDrag, aDroppedRowTakesItsPlaceInTheQueueTheEngineAndTheRecords) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const char* name : {"alpha.iso", "bravo.iso", "charlie.iso", "delta.iso"}) {
        DownloadRequest request;
        request.paused = true;
        tasks.push_back(on_download_clicked(win, server.url(std::string("/generate/20M/") + name), request));
        ASSERT_TRUE(spin_until([&] { return tasks.back()->loop_running(); }, 20s));
    }
    auto finished = on_download_clicked(win, server.url("/generate/64K/echo.iso"));
    ASSERT_TRUE(spin_until([&] { return finished->is_complete.load(); }, 20s));
    const auto& [a, b, c, d] = std::tie(tasks[0], tasks[1], tasks[2], tasks[3]);
    ASSERT_TRUE(spin_until([&] {
        return d->engine_download()->status() == "paused" && item_of(win, *a) && item_of(win, *b) && item_of(win, *c) &&
               item_of(win, *d) && item_of(win, *finished);
    }));
    ASSERT_EQ(waiting_gids(win), gids_of({a, b, c, d}));

    // Newest first on screen: echo, delta, charlie, bravo, alpha. Alpha, the first of the
    // queue, dropped above charlie: after it in the queue.
    auto carried = start_drag(win, *a);
    ASSERT_TRUE(carried);
    // The drag under way: the carried row fades.
    g_signal_emit_by_name(drag_source(win), "drag-begin", nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(item_of(win, *a), "dragged"));
    EXPECT_EQ(hover(win, *c, true), GDK_ACTION_MOVE);
    EXPECT_TRUE(gtk_widget_has_css_class(item_of(win, *c), "drop-above"));
    spin_for(300ms);
    window_screenshot(harness.window(), 1000, 640, "row-drag");
    // The mark follows the pointer: below the row it is a line under it; a row is no
    // place for itself.
    EXPECT_EQ(hover(win, *c, false), GDK_ACTION_MOVE);
    EXPECT_TRUE(gtk_widget_has_css_class(item_of(win, *c), "drop-below"));
    EXPECT_FALSE(gtk_widget_has_css_class(item_of(win, *c), "drop-above"));
    ASSERT_TRUE(drop_on(win, carried.get(), *c, true));
    EXPECT_FALSE(gtk_widget_has_css_class(item_of(win, *c), "drop-above"));
    g_signal_emit_by_name(drag_source(win), "drag-end", nullptr, FALSE);
    for (GtkWidget* item : list_children(list_of(win))) EXPECT_FALSE(gtk_widget_has_css_class(item, "dragged"));
    EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == gids_of({b, c, a, d}); }))
        << testing::PrintToString(waiting_gids(win));
    EXPECT_EQ(shown_tasks(win),
              (std::vector<DownloadTask*>{finished.get(), d.get(), a.get(), c.get(), b.get()}));

    // Bravo, now first, dropped below delta: right before it.
    carried = start_drag(win, *b);
    ASSERT_TRUE(carried);
    ASSERT_TRUE(drop_on(win, carried.get(), *d, false));
    EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == gids_of({c, a, b, d}); }))
        << testing::PrintToString(waiting_gids(win));
    records_written(win);
    EXPECT_EQ(state_of(*c)["index"], 0);
    EXPECT_EQ(state_of(*a)["index"], 1);
    EXPECT_EQ(state_of(*b)["index"], 2);
    EXPECT_EQ(state_of(*d)["index"], 3);

    // A finished row is in no queue: it does not move.
    EXPECT_FALSE(start_drag(win, *finished));

    // Sorted by name, a place among the rows says nothing of the queue: no drag, and a toast
    // says which order takes one.
    set_list_order(win, SortOrder{SortKey::name, false});
    spin_for(200ms);
    EXPECT_FALSE(start_drag(win, *a));
    const auto toasts = toasts_shown(win);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "To move downloads by dragging, sort them by Date Added, Descending");
    EXPECT_EQ(waiting_gids(win), gids_of({c, a, b, d}));
    set_list_order(win, SortOrder{});
}

}  // namespace
}  // namespace plumo::test
