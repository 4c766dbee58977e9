// The details dialog's speed graph over a real download: once speed figures have come, the
// graph draws a line (read back from the pixels it renders), and it takes one sample a second
// only while the dialog is open.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "sandbox.h"
#include "window/details.h"
#include "window/speed_graph.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// The pixels of the line colour in what the graph draws now.
int line_pixels(GtkWidget* graph) {
    const int width = gtk_widget_get_width(graph), height = gtk_widget_get_height(graph);
    if (width <= 0 || height <= 0) return -1;
    GdkPaintable* paintable = gtk_widget_paintable_new(graph);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return 0;
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(graph));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
    gsk_render_node_unref(node);
    const int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(tw) * th * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(tw) * 4);
    g_object_unref(texture);
    int blue = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Premultiplied BGRA (cairo's ARGB32 in memory): the line's blue, #3584e4.
        const int b = pixels[i], g = pixels[i + 1], r = pixels[i + 2], a = pixels[i + 3];
        if (a > 128 && b > 160 && b - r > 100 && g > 80 && g < 170) ++blue;
    }
    return blue;
}

TEST(SpeedGraph, drawsALineOnceSpeedFiguresCameAndSamplesOnlyWhileOpen) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto task = on_download_clicked(win, server.url("/generate/50M/graphed.bin?rate=300000"));
    ASSERT_TRUE(spin_until([&] { return task->loop_running() && task->speed.load() > 0; }, 20s));

    show_download_details_dialog(nullptr, win, task);
    AdwDialog* dialog = harness.visible_dialog();
    ASSERT_TRUE(dialog);
    GtkWidget* graph = find_descendant(GTK_WIDGET(dialog), is_speed_graph);
    ASSERT_TRUE(graph);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(graph) && gtk_widget_get_width(graph) > 0; }));
    // Nothing drawn before two samples.
    EXPECT_EQ(line_pixels(graph), 0);
    ASSERT_TRUE(spin_until([&] { return speed_graph_samples(graph) >= 6; }, 12s));
    spin_for(200ms);
    // A few samples make a short line at the right edge.
    EXPECT_GT(line_pixels(graph), 5);
    screenshot("download-details-speed-graph");

    // One sample a second while open; none once closed.
    const std::size_t now = speed_graph_samples(graph);
    spin_for(2200ms);
    const std::size_t later = speed_graph_samples(graph);
    EXPECT_GE(later, now + 1);
    EXPECT_LE(later, now + 3);
    GObjectPtr<GtkWidget> kept = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref(graph)));
    adw_dialog_force_close(dialog);
    spin_for(2200ms);
    EXPECT_EQ(speed_graph_samples(kept.get()), later);
}

}  // namespace
}  // namespace plumo::test
