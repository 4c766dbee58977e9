/*
 * Draws speed samples as a line graph in a custom GTK widget. speed_graph_add stores a sample in
 * the instance's deque and queues a redraw; the snapshot function later reads that deque, works
 * out one scale for both lines and paints frame, label and curves from it. Nothing is cached
 * between draws. The deque is a C++ object inside memory that GObject manages, so init constructs
 * it and finalize destroys it by hand.
 */
#include "window/speed_graph.h"

#include "progress_format.h"
#include "stringstorage.h"

#include <adwaita.h>

#include <algorithm>
#include <deque>
#include <new>

namespace {

// Also fixes the horizontal spacing: add_line divides the width by this count less one, however
// few samples there are.
constexpr std::size_t kSamplesKept = 300;   // five minutes at one a second
// Serves as the margin above and below the curve too, so that a stroke at zero or at the scale's
// top is not cut off.
constexpr float kLineWidth = 2.0f;
constexpr int kHeight = 120;

// Bytes per second; speed_graph_add has already raised negative values to 0.
struct Sample {
    long long download;
    long long upload;
};

}  // namespace

G_BEGIN_DECLS
#define PLUMO_TYPE_SPEED_GRAPH (plumo_speed_graph_get_type())
G_DECLARE_FINAL_TYPE(PlumoSpeedGraph, plumo_speed_graph, PLUMO, SPEED_GRAPH, GtkWidget)
G_END_DECLS

struct _PlumoSpeedGraph {
    GtkWidget parent_instance;
    // Oldest first, at most kSamplesKept after each speed_graph_add.
    std::deque<Sample> samples;
    // Decides both whether the upload line is drawn and whether upload counts towards the scale.
    bool with_upload;
};

G_DEFINE_FINAL_TYPE(PlumoSpeedGraph, plumo_speed_graph, GTK_TYPE_WIDGET)

namespace {

// The parse result is not checked, so the text must be a form GDK knows, such as "#3584e4".
GdkRGBA colour(const char* text) {
    GdkRGBA rgba;
    gdk_rgba_parse(&rgba, text);
    return rgba;
}

// The scale's top: the highest sample rounded up to 1, 2 or 5 times a power of ten in the
// unit the row would show it in (B/s, KB/s, MB/s), so the axis reads as a plain figure.
long long scale_top(const std::deque<Sample>& samples, bool with_upload) {
    // Starting at 1 keeps the scale above zero for an empty or idle graph, and add_line divides by
    // it.
    long long highest = 1;
    for (const Sample& s : samples) highest = std::max({highest, s.download, with_upload ? s.upload : 0LL});
    const long long unit = highest < 1024 ? 1 : highest < 1024 * 1024 ? 1024 : 1024 * 1024;
    const double in_unit = static_cast<double>(highest) / static_cast<double>(unit);
    // Becomes the largest power of ten not above the figure. With a highest sample of 3,500,000
    // the unit is 1024 * 1024, the figure about 3.34 and the step 1; factors 1 and 2 are too
    // small, 5 fits, and the result is 5 * 1048576 = 5242880.
    double step = 1;
    while (step * 10 <= in_unit) step *= 10;
    // Stands when even 5 steps are too low: 700 * 1024 gives a step of 100, 500 falls short, so
    // the top is 1000 * 1024.
    double top = step * 10;
    for (double factor : {1.0, 2.0, 5.0}) {
        if (step * factor >= in_unit) {
            top = step * factor;
            break;
        }
    }
    return static_cast<long long>(top * static_cast<double>(unit));
}

void add_line(GtkSnapshot* snapshot, const std::deque<Sample>& samples, bool upload, float width, float height,
              long long top, const GdkRGBA& rgba) {
    // A single point has no segment to stroke.
    if (samples.size() < 2) return;
    GskPathBuilder* builder = gsk_path_builder_new();
    // 300 samples have 299 gaps between them, so a full history begins exactly at the left edge
    // and a shorter one begins further right.
    const float step = width / static_cast<float>(kSamplesKept - 1);
    // The newest sample at the right edge.
    const float start = width - step * static_cast<float>(samples.size() - 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const long long value = upload ? samples[i].upload : samples[i].download;
        const float x = start + step * static_cast<float>(i);
        // Y grows downwards: at height 120 a value of 0 lands at 118 and one equal to the top at
        // 2.
        const float y = height - kLineWidth - (height - 2 * kLineWidth) * static_cast<float>(value) / static_cast<float>(top);
        if (i == 0) {
            gsk_path_builder_move_to(builder, x, y);
        } else {
            gsk_path_builder_line_to(builder, x, y);
        }
    }
    // This call uses up the builder, leaving only the path and the stroke to release below.
    GskPath* path = gsk_path_builder_free_to_path(builder);
    GskStroke* stroke = gsk_stroke_new(kLineWidth);
    gsk_stroke_set_line_join(stroke, GSK_LINE_JOIN_ROUND);
    gtk_snapshot_append_stroke(snapshot, path, stroke, &rgba);
    gsk_stroke_free(stroke);
    gsk_path_unref(path);
}

void add_label(GtkWidget* widget, GtkSnapshot* snapshot, const std::string& text, float x, float y, const GdkRGBA& rgba) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
    // Save and restore confine the shift to this label; what is drawn next keeps the widget's own
    // origin.
    gtk_snapshot_save(snapshot);
    const graphene_point_t at = GRAPHENE_POINT_INIT(x, y);
    gtk_snapshot_translate(snapshot, &at);
    gtk_snapshot_append_layout(snapshot, layout, &rgba);
    gtk_snapshot_restore(snapshot);
    g_object_unref(layout);
}

void plumo_speed_graph_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    auto* graph = PLUMO_SPEED_GRAPH(widget);
    const float width = static_cast<float>(gtk_widget_get_width(widget));
    const float height = static_cast<float>(gtk_widget_get_height(widget));
    if (width <= 0 || height <= 0) return;
    GdkRGBA text_colour;
    gtk_widget_get_color(widget, &text_colour);
    GdkRGBA grid = text_colour;
    grid.alpha = 0.15f;
    // The frame's top and bottom lines: the scale's top and zero.
    for (float y : {0.0f, height - 1.0f}) {
        const graphene_rect_t line = GRAPHENE_RECT_INIT(0, y, width, 1);
        gtk_snapshot_append_color(snapshot, &grid, &line);
    }
    // Worked out afresh on each draw, so the scale shrinks again once a peak has left the history.
    const long long top = scale_top(graph->samples, graph->with_upload);
    GdkRGBA dim = text_colour;
    dim.alpha = 0.55f;
    add_label(widget, snapshot, plumo::speed_text(static_cast<std::uint64_t>(top), plumo::stringstorage::gettext), 4, 2,
              dim);
    // Upload goes first, so the download line lies on top where the two cross.
    if (graph->with_upload) add_line(snapshot, graph->samples, true, width, height, top, colour("#26a269"));
    add_line(snapshot, graph->samples, false, width, height, top, colour("#3584e4"));
}

void plumo_speed_graph_measure(GtkWidget*, GtkOrientation orientation, int, int* minimum, int* natural, int*, int*) {
    *minimum = *natural = orientation == GTK_ORIENTATION_VERTICAL ? kHeight : 200;
}

// GObject frees the instance as raw memory and runs no C++ destructors, so the deque is destroyed
// here before the parent's finalize runs.
void plumo_speed_graph_finalize(GObject* object) {
    PLUMO_SPEED_GRAPH(object)->samples.~deque();
    G_OBJECT_CLASS(plumo_speed_graph_parent_class)->finalize(object);
}

}  // namespace

static void plumo_speed_graph_class_init(PlumoSpeedGraphClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = plumo_speed_graph_finalize;
    GTK_WIDGET_CLASS(klass)->snapshot = plumo_speed_graph_snapshot;
    GTK_WIDGET_CLASS(klass)->measure = plumo_speed_graph_measure;
}

// GObject zero-fills the instance; the C++ member is constructed in place here.
static void plumo_speed_graph_init(PlumoSpeedGraph* graph) { new (&graph->samples) std::deque<Sample>(); }

namespace plumo {

GtkWidget* speed_graph_new(bool with_upload) {
    auto* graph = PLUMO_SPEED_GRAPH(g_object_new(PLUMO_TYPE_SPEED_GRAPH, nullptr));
    // Not a GObject property, so it is set after construction; until then the zero-filled instance
    // reads as false.
    graph->with_upload = with_upload;
    gtk_widget_set_hexpand(GTK_WIDGET(graph), TRUE);
    return GTK_WIDGET(graph);
}

void speed_graph_add(GtkWidget* widget, long long download, long long upload) {
    auto* graph = PLUMO_SPEED_GRAPH(widget);
    graph->samples.push_back({std::max(0LL, download), std::max(0LL, upload)});
    while (graph->samples.size() > kSamplesKept) graph->samples.pop_front();
    gtk_widget_queue_draw(widget);
}

std::size_t speed_graph_samples(GtkWidget* widget) { return PLUMO_SPEED_GRAPH(widget)->samples.size(); }

bool is_speed_graph(GtkWidget* widget) { return widget && PLUMO_IS_SPEED_GRAPH(widget); }

}  // namespace plumo
